// A literal byte-at-a-time reading of the extraction rules, without any of the engine's
// shortcuts: the tests and the fuzzer compare the engine against it.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "parser/checksum.hpp"
#include "parser/rules.hpp"

namespace velkor::test {

struct RefFrame {
  std::uint64_t seq;
  std::vector<std::uint8_t> bytes;
  bool valid = true;  // false: its checksum failed
  bool operator==(const RefFrame&) const = default;
};

struct RefState {
  std::vector<std::uint8_t> buf;
  std::uint64_t frame_start = 0;
  bool in_frame = false;
  // A length-field frame with a checksum that failed it, while the bytes after its first byte
  // are scanned again: an error row unless a valid frame starts inside it.
  std::vector<std::uint8_t> failed;
  std::uint64_t failed_start = 0;
  std::uint64_t held = 0;  // bytes dropped since it failed
};

inline bool ref_ends_with(const std::vector<std::uint8_t>& buf, const std::vector<std::uint8_t>& pat) {
  if (pat.size() > buf.size()) return false;
  return std::equal(pat.begin(), pat.end(), buf.end() - static_cast<std::ptrdiff_t>(pat.size()));
}

inline bool ref_range_equals(const std::vector<std::uint8_t>& buf, std::uint64_t off, const std::vector<std::uint8_t>& v) {
  if (off > buf.size() || v.size() > buf.size() - off) return false;
  return std::equal(v.begin(), v.end(), buf.begin() + static_cast<std::ptrdiff_t>(off));
}

inline void ref_scan(const FrameTemplate& t, RefState& st, std::span<const std::uint8_t> chunk, std::uint64_t chunk_start,
                     std::uint64_t& dropped, std::vector<RefFrame>& frames) {
  if (!t.enabled) return;
  const Boundary& b = t.boundary;
  const auto& header = b.header_bytes;
  const std::size_t h = header.size();
  const std::uint64_t max_len = b.max_len();
  const bool fixed_usable = b.fixed_length && *b.fixed_length >= 1 && *b.fixed_length <= max_len;
  const std::uint64_t len_off = b.length_offset.value_or(0), len_size = b.length_size.value_or(1);
  const std::int64_t adjust = b.length_adjust.value_or(0);
  const bool big = b.length_endian && *b.length_endian == "big";
  const std::vector<std::uint8_t> footer = b.footer_bytes.value_or(std::vector<std::uint8_t>{});
  const bool checked = verify_checksum(t, {}).kind != ChecksumResult::NoChecksum;
  const bool recheck = b.mode == BoundaryMode::LengthField && checked;

  // Bytes still to scan, with their stream offsets: a failed frame's bytes go back in front.
  std::deque<std::pair<std::uint64_t, std::uint8_t>> todo;
  for (std::size_t i = 0; i < chunk.size(); ++i) todo.emplace_back(chunk_start + i, chunk[i]);

  auto count_dropped = [&](std::uint64_t n) { (st.failed.empty() ? dropped : st.held) += n; };
  auto hits = [&](const std::vector<std::uint8_t>& frame) {
    bool hit = true;
    if (b.disc_value && !b.disc_value->empty() && b.disc_offset) hit = hit && ref_range_equals(frame, *b.disc_offset, *b.disc_value);
    for (const auto& d : b.discs) {
      if (!d.value.empty()) hit = hit && ref_range_equals(frame, d.offset, d.value);
    }
    for (const auto& f : t.fields) {
      if (f.disc && !f.disc->empty()) hit = hit && ref_range_equals(frame, f.offset, *f.disc);
    }
    return hit;
  };
  auto close = [&] {
    st.buf.clear();
    st.in_frame = false;
  };
  // The open frame's bytes after the first are scanned again.
  auto rescan = [&] {
    for (std::size_t k = st.buf.size(); k-- > 1;) todo.emplace_front(st.frame_start + k, st.buf[k]);
    close();
  };
  // Once the first byte held lies past the failed frame, no frame can start inside it any more.
  auto settle = [&](std::uint64_t next) {
    if (st.failed.empty() || next - st.buf.size() < st.failed_start + st.failed.size()) return;
    if (hits(st.failed)) frames.push_back({st.failed_start, st.failed, false});
    dropped += st.held - (st.failed.size() - 1);
    st.failed.clear();
    st.held = 0;
  };
  auto finish = [&] {
    const bool valid = !checked || verify_checksum(t, st.buf).kind == ChecksumResult::Passed;
    if (recheck && !valid) {
      if (st.failed.empty()) {
        st.failed = st.buf;
        st.failed_start = st.frame_start;
      } else {
        ++st.held;
      }
      rescan();
      return;
    }
    if (recheck && !st.failed.empty()) {
      dropped += st.held + 1;
      st.failed.clear();
      st.held = 0;
    }
    if (hits(st.buf)) frames.push_back({st.frame_start, st.buf, valid});
    close();
  };
  auto drop = [&] {
    if (recheck) {
      count_dropped(1);
      rescan();
      return;
    }
    count_dropped(st.buf.size());
    close();
  };
  auto resync = [&](std::uint64_t o) {
    if (h > 0 && st.buf.size() > h && ref_ends_with(st.buf, header)) {
      count_dropped(st.buf.size() - h);
      st.buf.erase(st.buf.begin(), st.buf.end() - static_cast<std::ptrdiff_t>(h));
      st.frame_start = o - h + 1;
    }
  };

  while (!todo.empty()) {
    const auto [o, byte] = todo.front();
    todo.pop_front();
    settle(o);
    st.buf.push_back(byte);
    const std::size_t len = st.buf.size();
    if (!st.in_frame) {
      if (h == 0) {
        st.in_frame = true;
        st.frame_start = o;
      } else if (len < h) {
        continue;
      } else if (ref_ends_with(st.buf, header)) {
        if (len > h) {
          count_dropped(len - h);
          st.buf.erase(st.buf.begin(), st.buf.end() - static_cast<std::ptrdiff_t>(h));
        }
        st.in_frame = true;
        st.frame_start = o - h + 1;
      } else if (len == h) {
        continue;
      } else {
        while (st.buf.size() > h) {
          std::size_t p = 1;
          while (p < st.buf.size() && st.buf[p] != header[0]) ++p;
          count_dropped(p);
          st.buf.erase(st.buf.begin(), st.buf.begin() + static_cast<std::ptrdiff_t>(p));
        }
        continue;
      }
      if (b.mode == BoundaryMode::FixedLength && fixed_usable && st.buf.size() == *b.fixed_length) finish();
      continue;
    }
    if (b.mode == BoundaryMode::Footer) {
      if (footer.empty()) drop();
      else if (len >= footer.size() && ref_ends_with(st.buf, footer)) finish();
      else if (len >= max_len) drop();
      else resync(o);
    } else if (b.mode == BoundaryMode::FixedLength) {
      if (!fixed_usable || len > *b.fixed_length) drop();
      else if (len == *b.fixed_length) finish();
    } else if (b.mode == BoundaryMode::LengthField) {
      if (len > max_len) {
        drop();
      } else if (len < len_off + len_size) {
        resync(o);
      } else {
        std::uint64_t v = 0;
        for (std::uint64_t k = 0; k < len_size; ++k) {
          const std::uint64_t x = st.buf[len_off + k];
          v = big ? (v << 8) | x : v | (x << (8 * k));
        }
        const std::int64_t l = static_cast<std::int64_t>(v) + adjust;
        if (l <= 0 || static_cast<std::uint64_t>(l) > max_len || static_cast<std::uint64_t>(l) < len) drop();
        else if (static_cast<std::uint64_t>(l) == len) finish();
        else if (!recheck) resync(o);
      }
    } else {
      drop();
    }
  }
  settle(chunk_start + chunk.size());
}

}  // namespace velkor::test
