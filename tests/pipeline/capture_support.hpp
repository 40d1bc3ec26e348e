// Test doubles for the capture core: a channel that keeps its messages and a recording app
// with the capture's state registered.
#pragma once

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "busevt/bin_bus.hpp"
#include "common/recording_app.hpp"
#include "lib/app.hpp"
#include "parser/frame_row.hpp"
#include "pipeline/serial_manager.hpp"

namespace velkor::testing {

class RecordingChannel final : public Channel {
 public:
  bool send(std::vector<std::uint8_t> message) override {
    std::lock_guard l(m_);
    messages_.push_back(std::move(message));
    return true;
  }
  std::vector<std::vector<std::uint8_t>> messages() {
    std::lock_guard l(m_);
    return messages_;
  }

 private:
  std::mutex m_;
  std::vector<std::vector<std::uint8_t>> messages_;
};

// An app with SerialManager and BinBus registered, as start-up builds it.
inline std::shared_ptr<RecordingApp> make_app() {
  auto app = std::make_shared<RecordingApp>();
  app->manage(std::make_shared<SerialManager>());
  app->manage(std::make_shared<BinBus>());
  return app;
}

inline std::string to_hex(const std::vector<std::uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

inline std::vector<std::uint8_t> from_hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Walks a type-1 message the way the page's decoder does; fails on any count that does not
// agree with what follows.
struct Decoded {
  std::uint64_t total = 0;
  std::vector<std::string> table;
  std::vector<FrameRow> rows;
};
inline Decoded decode_frames(const std::vector<std::uint8_t>& m) {
  Decoded d;
  std::size_t p = 0;
  auto need = [&](std::size_t n) {
    if (p + n > m.size()) throw std::runtime_error("truncated");
  };
  auto get = [&](auto& v) {
    need(sizeof v);
    std::memcpy(&v, m.data() + p, sizeof v);
    p += sizeof v;
  };
  std::uint8_t kind;
  get(kind);
  if (kind != 1) throw std::runtime_error("kind");
  std::uint64_t emit, errors, dropped;
  get(emit);
  get(d.total);
  get(errors);
  get(dropped);
  std::uint16_t k;
  get(k);
  for (int i = 0; i < k; ++i) {
    std::uint16_t n;
    get(n);
    need(n);
    d.table.emplace_back(reinterpret_cast<const char*>(m.data() + p), n);
    p += n;
  }
  auto str = [&]() {
    std::uint16_t id;
    get(id);
    return d.table.at(id);
  };
  std::uint32_t r;
  get(r);
  for (std::uint32_t i = 0; i < r; ++i) {
    FrameRow row;
    row.tpl_id = str();
    row.tpl_name = str();
    row.color = str();
    get(row.ts_ms);
    get(row.seq);
    get(row.len);
    std::uint8_t valid;
    get(valid);
    row.valid = valid == 1;
    std::uint16_t err;
    get(err);
    if (err != 0xFFFF) row.error = d.table.at(err);
    std::uint8_t has;
    get(has);
    if (has == 1) {
      std::uint32_t n;
      get(n);
      need(n);
      row.bytes.assign(m.begin() + p, m.begin() + p + n);
      p += n;
    }
    std::uint16_t f;
    get(f);
    for (int j = 0; j < f; ++j) {
      FrameField fld;
      fld.id = str();
      fld.name = str();
      get(fld.raw);
      get(fld.value);
      std::uint8_t t;
      get(t);
      if (t == 1) fld.text = str();
      row.fields.push_back(fld);
    }
    d.rows.push_back(row);
  }
  if (p != m.size()) throw std::runtime_error("trailing bytes");
  return d;
}

template <typename F>
bool wait_until(F&& cond, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace velkor::testing
