// A literal byte-at-a-time reading of the extraction rules, without any of the engine's
// shortcuts: the tests and the fuzzer compare the engine against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <span>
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

inline std::ostream& operator<<(std::ostream& o, const RefFrame& f) {
  return o << f.seq << '+' << f.bytes.size() << (f.valid ? "" : "(failed)");
}

struct RefCandidate {
  std::uint64_t start, end;  // end 0 while not known
};

struct RefState {
  std::vector<std::uint8_t> buf;
  std::uint64_t frame_start = 0;
  bool in_frame = false;
  // Templates with a checksum: every byte of the stream so far, the candidates still open, those
  // that failed and wait for their verdict, and the rows made (their spans).
  std::vector<std::uint8_t> stream;
  std::vector<RefCandidate> open, failed;
  std::vector<RefCandidate> rows;
  std::uint64_t floor = 0;      // no candidate begins before it: the end of the last valid frame
  std::uint64_t error_end = 0;  // the end of the last error row
  std::uint64_t counted = 0;    // bytes before it are in rows or counted as dropped
};

inline bool ref_ends_with(const std::vector<std::uint8_t>& buf, const std::vector<std::uint8_t>& pat) {
  if (pat.size() > buf.size()) return false;
  return std::equal(pat.begin(), pat.end(), buf.end() - static_cast<std::ptrdiff_t>(pat.size()));
}

inline bool ref_range_equals(const std::vector<std::uint8_t>& buf, std::uint64_t off,
                             const std::vector<std::uint8_t>& v) {
  if (off > buf.size() || v.size() > buf.size() - off) return false;
  return std::equal(v.begin(), v.end(), buf.begin() + static_cast<std::ptrdiff_t>(off));
}

inline bool ref_discs_hit(const FrameTemplate& t, const std::vector<std::uint8_t>& frame) {
  const Boundary& b = t.boundary;
  bool hit = true;
  if (b.disc_value && !b.disc_value->empty() && b.disc_offset)
    hit = hit && ref_range_equals(frame, *b.disc_offset, *b.disc_value);
  for (const auto& d : b.discs) {
    if (!d.value.empty()) hit = hit && ref_range_equals(frame, d.offset, d.value);
  }
  for (const auto& f : t.fields) {
    if (f.disc && !f.disc->empty()) hit = hit && ref_range_equals(frame, f.offset, *f.disc);
  }
  return hit;
}

// A template with a checksum whose boundary ends a frame by itself: its frames are found among
// candidates (below) instead of by the plain scan.
inline bool ref_checked(const FrameTemplate& t) {
  const Boundary& b = t.boundary;
  if (verify_checksum(t, {}).kind == ChecksumResult::NoChecksum) return false;
  switch (b.mode) {
    case BoundaryMode::LengthField:
      return true;
    case BoundaryMode::FixedLength:
      return b.fixed_length && *b.fixed_length >= 1 && *b.fixed_length <= b.max_len();
    case BoundaryMode::Footer:
      return b.footer_bytes && !b.footer_bytes->empty();
    default:
      return false;
  }
}

// Every header opens a candidate; the boundary mode's steps, applied to each candidate alone,
// say where it ends or that it is no frame. Candidates are settled in the order in which their
// last bytes arrive, the earlier start first on one byte: the first whose check passes is a valid
// row, and every candidate overlapping it goes without a row. A failed one becomes an error row
// once no open candidate and no header still to come can overlap it, unless an earlier error row
// overlaps it. Bytes before the first one that may still be in a row and that are in no row are
// dropped.
inline void ref_scan_checked(const FrameTemplate& t, RefState& st, std::span<const std::uint8_t> chunk,
                             std::uint64_t chunk_start, std::uint64_t& dropped, std::vector<RefFrame>& frames) {
  const Boundary& b = t.boundary;
  const auto& header = b.header_bytes;
  const std::uint64_t h = header.size();
  const std::uint64_t first = std::max<std::uint64_t>(h, 1);  // the byte that opens a candidate, counted from its start
  const std::uint64_t max_len = b.max_len();
  const std::uint64_t len_off = b.length_offset.value_or(0), len_size = b.length_size.value_or(1);
  const std::int64_t adjust = b.length_adjust.value_or(0);
  const bool big = b.length_endian && *b.length_endian == "big";
  const std::vector<std::uint8_t> footer = b.footer_bytes.value_or(std::vector<std::uint8_t>{});
  if (st.stream.empty()) st.counted = st.floor = chunk_start;  // offsets count from the first chunk
  const std::uint64_t base = chunk_start - st.stream.size();   // offset of stream[0]
  auto byte_at = [&](std::uint64_t o) { return st.stream[o - base]; };
  auto bytes = [&](const RefCandidate& c) {
    return std::vector<std::uint8_t>(st.stream.begin() + static_cast<std::ptrdiff_t>(c.start - base),
                                     st.stream.begin() + static_cast<std::ptrdiff_t>(c.end - base));
  };
  auto passes = [&](const RefCandidate& c) { return verify_checksum(t, bytes(c)).kind == ChecksumResult::Passed; };
  auto row = [&](const RefCandidate& c, bool valid) {
    st.rows.push_back(c);
    const auto f = bytes(c);
    if (ref_discs_hit(t, f)) frames.push_back({c.start, f, valid});
  };
  // The first offset at which a header may still begin, the stream ending with offset x.
  auto header_may_start = [&](std::uint64_t x) {
    for (std::uint64_t p = std::max(st.floor, x + 2 >= h ? x + 2 - h : 0); h >= 2 && p <= x; ++p) {
      bool prefix = true;
      for (std::uint64_t k = 0; p + k <= x; ++k) prefix = prefix && byte_at(p + k) == header[k];
      if (prefix) return p;
    }
    return x + 1;
  };
  auto decide = [&](std::uint64_t x) {
    while (!st.failed.empty()) {
      const RefCandidate c = st.failed.front();
      const bool overlapped =
          std::any_of(st.open.begin(), st.open.end(), [&](const RefCandidate& o) { return o.start < c.end; });
      if (c.start >= st.error_end) {
        if (overlapped || header_may_start(x) < c.end) return;
        row(c, false);
        st.error_end = c.end;
      }
      st.failed.erase(st.failed.begin());
    }
  };

  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const std::uint64_t x = chunk_start + i;
    st.stream.push_back(chunk[i]);
    bool header_ends = h == 0;
    if (h > 0 && x + 1 >= st.floor + h) {
      header_ends = true;
      for (std::uint64_t k = 0; k < h; ++k) header_ends = header_ends && byte_at(x + 1 - h + k) == header[k];
    }
    if (header_ends)
      st.open.push_back({x + 1 - std::max<std::uint64_t>(h, 1), 0});  // without a header, any byte opens one

    // Each open candidate by the steps of its mode, in order of start.
    std::vector<RefCandidate> ending, still;
    for (RefCandidate c : st.open) {
      const std::uint64_t len = x - c.start + 1;
      bool ends = false, gone = false;
      if (b.mode == BoundaryMode::FixedLength) {
        ends = len == *b.fixed_length;
      } else if (x >= c.start + first) {  // no step on the byte that opens it
        if (b.mode == BoundaryMode::Footer) {
          bool footer_here = len >= footer.size();
          for (std::uint64_t k = 0; footer_here && k < footer.size(); ++k)
            footer_here = byte_at(x + 1 - footer.size() + k) == footer[k];
          if (footer_here)
            ends = true;
          else if (len >= max_len)
            gone = true;
        } else if (len > max_len) {
          gone = true;
        } else if (len >= len_off + len_size) {
          std::uint64_t v = 0;
          for (std::uint64_t k = 0; k < len_size; ++k) {
            const std::uint64_t byte = byte_at(c.start + len_off + k);
            v = big ? (v << 8) | byte : v | (byte << (8 * k));
          }
          const std::int64_t l = static_cast<std::int64_t>(v) + adjust;
          if (l <= 0 || static_cast<std::uint64_t>(l) > max_len || static_cast<std::uint64_t>(l) < len)
            gone = true;
          else
            ends = static_cast<std::uint64_t>(l) == len;
        }
      }
      if (ends) {
        c.end = x + 1;
        ending.push_back(c);
      } else if (!gone) {
        still.push_back(c);
      }
    }
    st.open = still;
    for (const RefCandidate& c : ending) {
      if (passes(c)) {
        for (const RefCandidate& f : st.failed) {
          if (f.end <= c.start && f.start >= st.error_end) {
            row(f, false);
            st.error_end = f.end;
          }
        }
        row(c, true);
        st.open.clear();
        st.failed.clear();
        st.floor = c.end;
        break;
      }
      if (c.start >= st.error_end) {
        st.failed.push_back(c);
        std::stable_sort(st.failed.begin(), st.failed.end(),
                         [](const RefCandidate& a, const RefCandidate& z) { return a.start < z.start; });
      }
    }
    decide(x);
  }

  if (st.stream.empty()) return;
  const std::uint64_t end = base + st.stream.size();
  std::uint64_t live = header_may_start(end - 1);
  for (const RefCandidate& c : st.open) live = std::min(live, c.start);
  for (const RefCandidate& c : st.failed) live = std::min(live, c.start);
  for (std::uint64_t o = st.counted; o < live; ++o) {
    const bool in_row =
        std::any_of(st.rows.begin(), st.rows.end(), [&](const RefCandidate& r) { return r.start <= o && o < r.end; });
    if (!in_row) ++dropped;
  }
  st.counted = std::max(st.counted, live);
  st.buf.assign(st.stream.begin() + static_cast<std::ptrdiff_t>(std::max(live, base) - base), st.stream.end());
  st.frame_start = live;
  st.in_frame = !st.open.empty() || !st.failed.empty();
}

inline void ref_scan(const FrameTemplate& t, RefState& st, std::span<const std::uint8_t> chunk,
                     std::uint64_t chunk_start, std::uint64_t& dropped, std::vector<RefFrame>& frames) {
  if (!t.enabled) return;
  if (ref_checked(t)) {
    ref_scan_checked(t, st, chunk, chunk_start, dropped, frames);
    return;
  }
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

  auto close = [&] {
    st.buf.clear();
    st.in_frame = false;
  };
  auto finish = [&] {
    const bool valid = !checked || verify_checksum(t, st.buf).kind == ChecksumResult::Passed;
    if (ref_discs_hit(t, st.buf)) frames.push_back({st.frame_start, st.buf, valid});
    close();
  };
  auto drop = [&] {
    dropped += st.buf.size();
    close();
  };
  auto resync = [&](std::uint64_t o) {
    if (h > 0 && st.buf.size() > h && ref_ends_with(st.buf, header)) {
      dropped += st.buf.size() - h;
      st.buf.erase(st.buf.begin(), st.buf.end() - static_cast<std::ptrdiff_t>(h));
      st.frame_start = o - h + 1;
    }
  };

  for (std::size_t i = 0; i < chunk.size(); ++i) {
    const std::uint64_t o = chunk_start + i;
    st.buf.push_back(chunk[i]);
    const std::size_t len = st.buf.size();
    if (!st.in_frame) {
      if (h == 0) {
        st.in_frame = true;
        st.frame_start = o;
      } else if (len < h) {
        continue;
      } else if (ref_ends_with(st.buf, header)) {
        if (len > h) {
          dropped += len - h;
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
          dropped += p;
          st.buf.erase(st.buf.begin(), st.buf.begin() + static_cast<std::ptrdiff_t>(p));
        }
        continue;
      }
      if (b.mode == BoundaryMode::FixedLength && fixed_usable && st.buf.size() == *b.fixed_length) finish();
      continue;
    }
    if (b.mode == BoundaryMode::Footer) {
      if (footer.empty())
        drop();
      else if (len >= footer.size() && ref_ends_with(st.buf, footer))
        finish();
      else if (len >= max_len)
        drop();
      else
        resync(o);
    } else if (b.mode == BoundaryMode::FixedLength) {
      if (!fixed_usable || len > *b.fixed_length)
        drop();
      else if (len == *b.fixed_length)
        finish();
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
        if (l <= 0 || static_cast<std::uint64_t>(l) > max_len || static_cast<std::uint64_t>(l) < len)
          drop();
        else if (static_cast<std::uint64_t>(l) == len)
          finish();
        else
          resync(o);
      }
    } else {
      drop();
    }
  }
}

}  // namespace velkor::test
