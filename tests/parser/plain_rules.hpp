// The frame rules read plainly, for tests to compare the engine with: the whole stream at once,
// left to right, every template on its own, then the verdicts of the failed candidates over all
// templates' valid frames. None of the engine's shortcuts, states or chunks.
//
// A template without a checksum is scanned byte by byte as the boundary rules say (header search,
// restart at a header copy, drop). With a checksum, every header opens a candidate whose end its
// boundary gives from its own bytes. A candidate that ends is a frame when its discriminators hit
// and its check passes, reported with the time of its last byte, also when it lies inside or over
// another frame. One whose discriminators hit and whose check fails is an error row, with the time
// of its last byte, unless a valid frame of its template begins inside it, a valid frame of any
// template holds it, or it begins inside the previous error row of its template. A frame holds
// only what its template can tell from noise: one that passed a checksum every candidate that
// begins in it, from its own first byte on; one of a template with a header of its own but no
// checksum a candidate that lies wholly inside it, after its first byte (nothing checked its bytes,
// so it vouches for none beyond them); one of a template with neither nothing at all. One whose
// discriminators miss is no frame, no error and drops nothing. A template's bytes that lie in no
// row of it and in no candidate of it that passed its check or missed its discriminators count as
// dropped, once no candidate still open or header begun at the stream's end can take them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "parser/checksum.hpp"
#include "parser/decode.hpp"
#include "parser/frame_row.hpp"
#include "parser/rules.hpp"
#include "parser_support.hpp"

namespace velkor::test {

struct PlainRow {
  std::size_t tpl;  // index among the templates
  std::uint64_t seq, end;
  bool valid;
  std::string text;  // everything the row says (row_text)
};

struct PlainResult {
  std::vector<PlainRow> rows;  // by template, then seq, then length
  std::uint64_t total = 0, errors = 0, dropped = 0;
};

namespace plain {

inline bool equal_at(std::span<const std::uint8_t> s, std::uint64_t at, const std::vector<std::uint8_t>& v) {
  return at <= s.size() && v.size() <= s.size() - at &&
         std::equal(v.begin(), v.end(), s.begin() + static_cast<std::ptrdiff_t>(at));
}

inline bool discs_hit(const FrameTemplate& t, std::span<const std::uint8_t> f) {
  const Boundary& b = t.boundary;
  if (b.disc_value && !b.disc_value->empty() && b.disc_offset && !equal_at(f, *b.disc_offset, *b.disc_value))
    return false;
  for (const auto& d : b.discs) {
    if (!d.value.empty() && !equal_at(f, d.offset, d.value)) return false;
  }
  for (const auto& fd : t.fields) {
    if (fd.disc && !fd.disc->empty() && !equal_at(f, fd.offset, *fd.disc)) return false;
  }
  return true;
}

inline bool has_check(const FrameTemplate& t) { return verify_checksum(t, {}).kind != ChecksumResult::NoChecksum; }

inline std::string row_of(const FrameTemplate& t, std::span<const std::uint8_t> f, std::uint64_t seq,
                          std::uint64_t ts) {
  FrameRow r;
  r.tpl_id = Text::borrow(t.id);
  r.tpl_name = Text::borrow(t.name);
  r.color = Text::borrow(t.color);
  r.ts_ms = ts;
  r.seq = seq;
  r.len = f.size();
  const ChecksumResult c = verify_checksum(t, f);
  r.valid = c.kind != ChecksumResult::Failed;
  if (r.valid)
    r.fields = decode_fields(t, f);
  else
    r.error = c.error;
  r.bytes.assign(f.begin(), f.end());
  return row_text(r);
}

inline std::uint64_t length_value(const Boundary& b, std::span<const std::uint8_t> s, std::uint64_t at) {
  const std::uint64_t size = b.length_size.value_or(1);
  const bool big = b.length_endian && *b.length_endian == "big";
  std::uint64_t v = 0;
  for (std::uint64_t k = 0; k < size; ++k) {
    const std::uint64_t x = s[at + k];
    v = big ? (v << 8) | x : v | (x << (8 * k));
  }
  return v;
}

// A template without a checksum, as its boundary mode's steps say, byte by byte.
inline void scan_unchecked(const FrameTemplate& t, std::size_t ti, std::span<const std::uint8_t> s,
                           std::span<const std::uint64_t> ts, PlainResult& out) {
  const Boundary& b = t.boundary;
  const auto& header = b.header_bytes;
  const std::size_t h = header.size();
  const std::uint64_t max_len = b.max_len();
  const bool fixed_usable = b.fixed_length && *b.fixed_length >= 1 && *b.fixed_length <= max_len;
  const std::uint64_t len_end = b.length_offset.value_or(0) + b.length_size.value_or(1);
  const std::vector<std::uint8_t> footer = b.footer_bytes.value_or(std::vector<std::uint8_t>{});
  std::vector<std::uint8_t> buf;
  std::uint64_t start = 0;
  bool in_frame = false;
  auto ends_with = [&](const std::vector<std::uint8_t>& p) {
    return p.size() <= buf.size() && std::equal(p.begin(), p.end(), buf.end() - static_cast<std::ptrdiff_t>(p.size()));
  };
  auto finish = [&](std::uint64_t o) {
    if (discs_hit(t, buf)) out.rows.push_back({ti, start, start + buf.size(), true, row_of(t, buf, start, ts[o])});
    buf.clear();
    in_frame = false;
  };
  auto drop = [&] {
    out.dropped += buf.size();
    buf.clear();
    in_frame = false;
  };
  auto resync = [&](std::uint64_t o) {
    if (h > 0 && buf.size() > h && ends_with(header)) {
      out.dropped += buf.size() - h;
      buf.erase(buf.begin(), buf.end() - static_cast<std::ptrdiff_t>(h));
      start = o - h + 1;
    }
  };
  for (std::uint64_t o = 0; o < s.size(); ++o) {
    buf.push_back(s[o]);
    const std::size_t len = buf.size();
    if (!in_frame) {
      if (h == 0) {
        in_frame = true;
        start = o;
      } else if (len < h) {
        continue;
      } else if (ends_with(header)) {
        out.dropped += len - h;
        buf.erase(buf.begin(), buf.end() - static_cast<std::ptrdiff_t>(h));
        in_frame = true;
        start = o - h + 1;
      } else {
        while (buf.size() > h) {
          std::size_t p = 1;
          while (p < buf.size() && buf[p] != header[0]) ++p;
          out.dropped += p;
          buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(p));
        }
        continue;
      }
      if (b.mode == BoundaryMode::FixedLength && fixed_usable && buf.size() == *b.fixed_length) finish(o);
      continue;
    }
    if (b.mode == BoundaryMode::Footer) {
      if (footer.empty())
        drop();
      else if (ends_with(footer))
        finish(o);
      else if (len >= max_len)
        drop();
      else
        resync(o);
    } else if (b.mode == BoundaryMode::FixedLength) {
      if (!fixed_usable || len > *b.fixed_length)
        drop();
      else if (len == *b.fixed_length)
        finish(o);
    } else if (b.mode == BoundaryMode::LengthField) {
      if (len > max_len) {
        drop();
      } else if (len < len_end) {
        resync(o);
      } else {
        const std::int64_t l =
            static_cast<std::int64_t>(length_value(b, buf, b.length_offset.value_or(0))) + b.length_adjust.value_or(0);
        if (l <= 0 || static_cast<std::uint64_t>(l) > max_len || static_cast<std::uint64_t>(l) < len)
          drop();
        else if (static_cast<std::uint64_t>(l) == len)
          finish(o);
        else
          resync(o);
      }
    } else {
      drop();
    }
  }
}

struct Candidate {
  std::uint64_t start, end;
  bool passes;
};

// Whether the valid frame `v` of template `t` holds the failed candidate f.
inline bool holds(const FrameTemplate& t, const PlainRow& v, const Candidate& f) {
  if (has_check(t)) return v.seq <= f.start && f.start < v.end;
  if (!t.boundary.header_bytes.empty()) return v.seq < f.start && f.end <= v.end;
  return false;
}

}  // namespace plain

// `ts[i]` is the arrival time of byte i.
inline PlainResult read_plainly(const std::vector<FrameTemplate>& templates, std::span<const std::uint8_t> s,
                                std::span<const std::uint64_t> ts) {
  using plain::Candidate;
  PlainResult out;
  const std::uint64_t n = s.size();
  struct Checked {
    std::size_t tpl;
    std::vector<Candidate> failed;  // by start
    std::vector<Candidate> cover;   // passed their check, or missed the discriminators
    std::uint64_t live;
  };
  std::vector<Checked> checked;
  for (std::size_t ti = 0; ti < templates.size(); ++ti) {
    const FrameTemplate& t = templates[ti];
    if (!t.enabled) continue;
    if (!plain::has_check(t)) {
      plain::scan_unchecked(t, ti, s, ts, out);
      continue;
    }
    const Boundary& b = t.boundary;
    const auto& header = b.header_bytes;
    const std::uint64_t h = header.size(), first = std::max<std::uint64_t>(h, 1), max_len = b.max_len();
    Checked c{ti, {}, {}, n};
    for (std::uint64_t p = 0; p < n; ++p) {
      if (p + h > n) {
        // a header begun at the stream's end
        if (std::equal(s.begin() + static_cast<std::ptrdiff_t>(p), s.end(), header.begin()))
          c.live = std::min(c.live, p);
        continue;
      }
      if (!plain::equal_at(s, p, header)) continue;
      std::uint64_t end = 0;  // 0: open at the stream's end; kGone: no frame
      constexpr std::uint64_t kGone = ~0ull;
      if (b.mode == BoundaryMode::FixedLength) {
        end = p + *b.fixed_length;
      } else if (b.mode == BoundaryMode::LengthField) {
        const std::uint64_t judged =
            std::max(b.length_offset.value_or(0) + b.length_size.value_or(1), first + 1);  // the length is judged here
        if (p + std::min(judged, max_len + 1) > n) {
          end = 0;
        } else if (judged > max_len) {
          end = kGone;
        } else {
          const std::int64_t l = static_cast<std::int64_t>(plain::length_value(b, s, p + b.length_offset.value_or(0))) +
                                 b.length_adjust.value_or(0);
          end = l <= 0 || static_cast<std::uint64_t>(l) > max_len || static_cast<std::uint64_t>(l) < judged
                    ? kGone
                    : p + static_cast<std::uint64_t>(l);
        }
      } else {
        const auto& footer = *b.footer_bytes;
        end = kGone;
        for (std::uint64_t len = first + 1; len <= std::max(first + 1, max_len); ++len) {
          if (p + len > n) {
            end = 0;
            break;
          }
          if (len >= footer.size() && plain::equal_at(s, p + len - footer.size(), footer)) {
            end = p + len;
            break;
          }
        }
      }
      if (end == kGone) continue;
      if (end == 0 || end > n) {
        c.live = std::min(c.live, p);
        continue;
      }
      const auto f = s.subspan(p, end - p);
      const bool passes = verify_checksum(t, f).kind == ChecksumResult::Passed;
      const bool hit = plain::discs_hit(t, f);
      if (passes || !hit) c.cover.push_back({p, end, passes});
      if (!hit) continue;
      if (passes)
        out.rows.push_back({ti, p, end, true, plain::row_of(t, f, p, ts[end - 1])});
      else
        c.failed.push_back({p, end, false});
    }
    checked.push_back(std::move(c));
  }
  // Verdicts of the failed candidates, over every template's valid frames.
  const std::vector<PlainRow> valid = out.rows;
  for (Checked& c : checked) {
    const FrameTemplate& t = templates[c.tpl];
    std::uint64_t error_end = 0;
    for (const Candidate& f : c.failed) {
      bool error = f.start >= error_end;
      for (const PlainRow& v : valid) {
        if (v.tpl == c.tpl && f.start < v.seq && v.seq < f.end) error = false;
        if (plain::holds(templates[v.tpl], v, f)) error = false;
      }
      if (!error) continue;
      error_end = f.end;
      out.rows.push_back({c.tpl, f.start, f.end, false,
                          plain::row_of(t, s.subspan(f.start, f.end - f.start), f.start, ts[f.end - 1])});
    }
    // Dropped: before `live`, in no row and in no passing candidate.
    std::vector<bool> kept(c.live, false);
    auto mark = [&](std::uint64_t a, std::uint64_t z) {
      for (std::uint64_t i = a; i < z && i < c.live; ++i) kept[i] = true;
    };
    for (const Candidate& k : c.cover) mark(k.start, k.end);
    for (const PlainRow& r : out.rows) {
      if (r.tpl == c.tpl) mark(r.seq, r.end);
    }
    out.dropped += static_cast<std::uint64_t>(std::count(kept.begin(), kept.end(), false));
  }
  std::sort(out.rows.begin(), out.rows.end(), [](const PlainRow& a, const PlainRow& b) {
    return a.tpl != b.tpl ? a.tpl < b.tpl : a.seq != b.seq ? a.seq < b.seq : a.end < b.end;
  });
  out.total = out.rows.size();
  out.errors = static_cast<std::uint64_t>(
      std::count_if(out.rows.begin(), out.rows.end(), [](const PlainRow& r) { return !r.valid; }));
  return out;
}

}  // namespace velkor::test
