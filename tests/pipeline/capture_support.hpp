// Test doubles for the capture core: a channel that keeps its messages and a recording app
// with the capture's state registered.
#pragma once

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "busevt/bin_bus.hpp"
#include "busevt/bus_layout.hpp"
#include "common/capture_rig.hpp"
#include "common/recording_app.hpp"
#include "common/wait_until.hpp"
#include "lib/app.hpp"
#include "parser/frame_row.hpp"
#include "pipeline/commands.hpp"

namespace velkor::testing {

// Stores its own copy of what it is sent, in arrival order. The mutex lets a test read while
// another thread sends. The true from send is unconditional, so code under test sees a channel
// that accepts everything.
class RecordingChannel final : public Channel {
 public:
  bool send(MessageBuffer message) override {
    std::lock_guard l(m_);
    messages_.push_back(message.to_vector());
    return true;
  }
  // Hands back a copy made under the lock, so the caller can walk it while sends go on; messages
  // that arrive later need another call.
  std::vector<std::vector<std::uint8_t>> messages() {
    std::lock_guard l(m_);
    return messages_;
  }

 private:
  std::mutex m_;
  std::vector<std::vector<std::uint8_t>> messages_;
};

// A recording app with the receive road and the demo as start-up builds them.
struct CaptureApp : CaptureRig {
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  // Built on the capture of the base, which is ready by then because bases are initialised before
  // members.
  std::shared_ptr<DemoSource> demo = std::make_shared<DemoSource>(capture);
  CaptureParts parts() const { return CaptureParts{capture, bus, links, demo}; }
};

// Two lowercase digits per byte, high half first, so 0xAF becomes "af" and 5 becomes "05".
inline std::string to_hex(const std::vector<std::uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// Takes the digits in pairs and drops an odd one at the end: "0aff1" gives 10 and 255. A pair such
// as "zz" throws from std::stoi.
inline std::vector<std::uint8_t> from_hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Reads a message section by section in the declared layout; fails on any count that does
// not agree with what follows.
class WireReader {
 public:
  // Only a view is held, so the message must outlive the reader and the pointers it hands out.
  explicit WireReader(std::span<const std::uint8_t> m) : m_(m) {}
  // The start of the next section.
  template <typename S>
  const std::uint8_t* section(const S& s) {
    return take(s.size());
  }
  const std::uint8_t* take(std::size_t n) {
    // Checked before moving on, so a count larger than what is left throws with the position
    // unchanged instead of yielding a pointer past the end.
    if (p_ + n > m_.size()) throw std::runtime_error("truncated");
    const std::uint8_t* at = m_.data() + p_;
    p_ += n;
    return at;
  }
  // Callers test this last, so surplus bytes fail the decode as short messages do.
  bool at_end() const { return p_ == m_.size(); }

 private:
  std::span<const std::uint8_t> m_;
  std::size_t p_ = 0;
};

// The bytes a received-bytes message carries.
inline std::vector<std::uint8_t> rx_payload(std::span<const std::uint8_t> m) {
  WireReader r(m);
  const std::uint8_t* head = r.section(wire::rx_head);
  if (wire::get(head, wire::rx::kind) != static_cast<std::uint8_t>(wire::Kind::Rx)) throw std::runtime_error("kind");
  const std::uint32_t n = wire::get(head, wire::rx::byte_count);
  const std::uint8_t* bytes = r.take(n);
  if (!r.at_end()) throw std::runtime_error("trailing bytes");
  return {bytes, bytes + n};
}

// Walks a type-1 message the way the page's decoder does.
struct Decoded {
  std::uint64_t total = 0;
  std::vector<std::string> table;
  std::vector<FrameRow> rows;
};
// Rows carry indexes into a text table, so the table is read in full before the first row. The
// order of reads is the layout itself: skipping or swapping a section would misread all that
// follows.
inline Decoded decode_frames(std::span<const std::uint8_t> m) {
  Decoded d;
  WireReader r(m);
  const std::uint8_t* head = r.section(wire::frames_head);
  if (wire::get(head, wire::frames::kind) != static_cast<std::uint8_t>(wire::Kind::Frames))
    throw std::runtime_error("kind");
  d.total = wire::get(head, wire::frames::total);
  const std::uint16_t k = wire::get(head, wire::frames::text_count);
  for (int i = 0; i < k; ++i) {
    const std::uint16_t n = wire::get(r.section(wire::text_entry_section), wire::text_entry::length);
    d.table.emplace_back(reinterpret_cast<const char*>(r.take(n)), n);
  }
  // Uses at(), so an index beyond the table throws std::out_of_range rather than reading a stray
  // string.
  auto str = [&](std::uint16_t id) { return d.table.at(id); };
  const std::uint32_t rows = wire::get(r.section(wire::rows_section), wire::rows::row_count);
  for (std::uint32_t i = 0; i < rows; ++i) {
    FrameRow row;
    const std::uint8_t* rh = r.section(wire::row_head);
    row.tpl_id = str(wire::get(rh, wire::row::tpl_id));
    row.tpl_name = str(wire::get(rh, wire::row::tpl_name));
    row.color = str(wire::get(rh, wire::row::color));
    row.ts_ms = wire::get(rh, wire::row::ts_ms);
    row.seq = wire::get(rh, wire::row::seq);
    row.len = wire::get(rh, wire::row::len);
    row.valid = wire::get(rh, wire::row::valid) == 1;
    const std::uint16_t err = wire::get(rh, wire::row::error);
    // The no-text mark is not an index, so it is tested before the lookup, and the row's error
    // then stays unset.
    if (err != wire::kNoText) row.error = d.table.at(err);
    // The count and bytes are in the message only when this flag is 1; reading them regardless
    // would swallow the start of the fields section.
    if (wire::get(rh, wire::row::has_bytes) == 1) {
      const std::uint32_t n = wire::get(r.section(wire::row_bytes_section), wire::row_bytes::byte_count);
      const std::uint8_t* bytes = r.take(n);
      row.bytes.assign(bytes, bytes + n);
    }
    const std::uint16_t f = wire::get(r.section(wire::row_fields_section), wire::row_fields::field_count);
    for (int j = 0; j < f; ++j) {
      FrameField fld;
      const std::uint8_t* fh = r.section(wire::field_section);
      fld.id = str(wire::get(fh, wire::field::id));
      fld.name = str(wire::get(fh, wire::field::name));
      fld.raw = wire::get(fh, wire::field::raw);
      fld.value = wire::get(fh, wire::field::value);
      // As with row bytes, the section with the text index follows only when the flag is set.
      if (wire::get(fh, wire::field::has_text) == 1)
        fld.text = str(wire::get(r.section(wire::field_text_section), wire::field_text::text));
      row.fields.push_back(fld);
    }
    d.rows.push_back(row);
  }
  if (!r.at_end()) throw std::runtime_error("trailing bytes");
  return d;
}

}  // namespace velkor::testing
