// Test doubles for the capture core: an App that keeps its events and a channel that keeps
// its messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "busevt/bin_bus.hpp"
#include "lib/app.hpp"
#include "pipeline/serial_manager.hpp"

namespace velkor::testing {

struct Event {
  std::string name;
  Json payload;
};

class RecordingApp final : public App {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard l(m_);
    events_.push_back(Event{std::string(event), payload});
  }
  std::vector<Event> events() {
    std::lock_guard l(m_);
    return events_;
  }
  std::vector<Event> events_named(std::string_view name) {
    std::vector<Event> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  void clear() {
    std::lock_guard l(m_);
    events_.clear();
  }

 private:
  std::mutex m_;
  std::vector<Event> events_;
};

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
