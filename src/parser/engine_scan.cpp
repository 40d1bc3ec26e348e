// The scan stage: each group's scan over a chunk, the header search and one step per boundary
// mode, or for templates with a checksum the candidates every header opens; the frames it
// completes handed to the members whose discriminators they match.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#include "parser/engine.hpp"
#include "parser/engine_spans.hpp"

namespace velkor {
namespace {

// Patterns here are a few bytes long: a plain loop beats a call to memcmp.
inline bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

}  // namespace

using engine_spans::add_to_union;
using engine_spans::push_span;

void ParserEngine::scan(std::span<const std::uint8_t> chunk, std::uint64_t chunk_start, std::uint64_t ts_ms) {
  for (Group& g : groups_) {
    g.clear_chunk();
    g.dropped = 0;
    const Plan& plan = plans()[g.members.front()];
    extract(plan, g, chunk, chunk_start, ts_ms);
    if (!plan.checked) {
      dropped_ += g.dropped * g.members.size();
      sort_done(g);
    }
  }
}

// Hands each completed frame to the members whose discriminators it matches.
void ParserEngine::sort_done(Group& g) {
  auto discs_match = [](const std::vector<Plan::Disc>& discs, std::span<const std::uint8_t> buf) {
    const std::uint64_t len = buf.size();
    for (const Plan::Disc& d : discs) {
      if (d.offset > len || d.value.size() > len - d.offset ||
          !same_bytes(buf.data() + d.offset, d.value.data(), d.value.size()))
        return false;
    }
    return true;
  };
  for (std::uint32_t k = 0; k < g.done.size(); ++k) {
    const Group::Done& d = g.done[k];
    const auto frame = g.frame(d);
    if (g.keyed) {
      if (g.key_offset >= d.len) continue;
      for (const std::uint32_t r : g.by_key[frame[g.key_offset]]) {
        if (g.key_only[r] || discs_match(plans()[g.members[r]].discs, frame)) g.hits[r].push_back(k);
      }
    } else {
      for (std::uint32_t r = 0; r < g.members.size(); ++r) {
        if (discs_match(plans()[g.members[r]].discs, frame)) g.hits[r].push_back(k);
      }
    }
  }
}

// One pass of a group's scan over the `n` bytes of the chunk (`src`, the first at stream offset
// `base`): the header search, then one step per boundary mode for each byte of an open frame;
// templates with a checksum take the candidate steps instead.
struct ParserEngine::Scan {
  using Candidate = TemplateState::Candidate;
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

  const Plan& plan;
  Group& g;
  std::span<const std::uint8_t> chunk;
  std::uint64_t chunk_start;
  const std::uint8_t* src = chunk.data();
  std::size_t n = chunk.size();
  std::uint64_t base = chunk_start;
  TemplateState& st = g.st;
  std::vector<std::uint8_t>& buf = st.buf;
  const std::uint8_t* header = plan.header.data();
  std::size_t h = plan.header.size();
  // The byte that completes the header opens the frame; the steps look at the bytes after it.
  std::size_t first = std::max<std::size_t>(h, 1);
  std::uint64_t ts = 0;
  const std::vector<Plan>* all = nullptr;  // every template's plan, for the members' discriminators

  [[gnu::always_inline]] inline void run();
  void run_checked();

 private:
  // Cuts runs of bytes that cannot begin a header; false when none is left.
  [[gnu::always_inline]] inline bool skip_noise(std::size_t& i);
  [[gnu::always_inline]] inline void search(std::uint64_t o);
  [[gnu::always_inline]] inline void footer_step(std::size_t& i, std::uint64_t o);
  [[gnu::always_inline]] inline void fixed_step(std::size_t& i);
  [[gnu::always_inline]] inline void length_step(std::size_t& i, std::uint64_t o);

  bool ends_with_header(std::size_t len) const { return len >= h && same_bytes(buf.data() + len - h, header, h); }
  void drop() {
    g.dropped += buf.size();
    buf.clear();
    st.in_frame = false;
  }
  [[gnu::always_inline]] inline bool resync(std::uint64_t o);
  // Appends the next `count` bytes after index i at once; the caller has made sure that none of
  // them would end, drop or restart the frame.
  void take(std::size_t& i, std::size_t count) {
    const std::size_t at = buf.size();
    buf.resize(at + count);
    std::memcpy(buf.data() + at, src + i + 1, count);
    i += count;
  }
  // Up to `limit` bytes from index i on that are not the last byte of a header (or, when
  // `footer_too`, of the footer).
  std::size_t quiet_run(std::size_t i, std::size_t limit, bool footer_too) const {
    if (limit == 0) return 0;
    const auto* from = src + i;
    std::size_t k = limit;
    if (h > 0) {
      const auto* p = static_cast<const std::uint8_t*>(std::memchr(from, header[h - 1], k));
      if (p) k = static_cast<std::size_t>(p - from);
    }
    if (footer_too && k > 0) {
      const auto* p = static_cast<const std::uint8_t*>(std::memchr(from, plan.footer.back(), k));
      if (p) k = static_cast<std::size_t>(p - from);
    }
    return k;
  }
  std::size_t before_header_end(std::size_t i, std::size_t limit) const { return quiet_run(i + 1, limit, false); }
  [[gnu::always_inline]] inline void finish();
  // The frame that is `len` bytes of `at`, starting at stream offset `start`.
  void keep(const std::uint8_t* at, std::size_t len, std::uint64_t start, bool passed);

  // While nothing is carried (no byte held, no frame open, no candidate undecided), frames that
  // lie whole in src and that their own bytes settle are taken straight from src, the bytes
  // before each header dropped. Stops with i at the first byte the steps below must see; false
  // once no header is left in src (nothing more for it to take).
  [[gnu::always_inline]] inline bool take_settled(std::size_t& i);
  bool nothing_carried() const { return !st.in_frame && buf.empty(); }
  // The first whole header at or after i, or n.
  std::size_t find_header(std::size_t i) const {
    if (n - i >= h && src[i] == header[0] && same_bytes(src + i + 1, header + 1, h - 1))
      return i;  // mostly: a frame follows a frame
    while (n - i >= h) {
      const auto* p = static_cast<const std::uint8_t*>(std::memchr(src + i, header[0], n - i - h + 1));
      if (!p) break;
      const std::size_t q = static_cast<std::size_t>(p - src);
      if (same_bytes(p + 1, header + 1, h - 1)) return q;
      i = q + 1;
    }
    return n;
  }
  // A header ending at one of the frame's indices first..last (restarting the frame there).
  bool header_ends_within(const std::uint8_t* f, std::size_t from, std::size_t last) const {
    if (h == 0) return false;
    const std::uint8_t h_last = header[h - 1];
    for (std::size_t j = from; j <= last; ++j) {
      if (f[j] == h_last && same_bytes(f + j + 1 - h, header, h)) return true;
    }
    return false;
  }
  // The length of the frame opening at src[q] when it ends in src and the steps below would
  // complete it without a drop, a restart or a failed check (passed: its check was made); 0
  // otherwise.
  [[gnu::always_inline]] inline std::size_t settled_length(std::size_t q, bool& passed) const;
  // A length-field frame of `len` bytes at f (with a checksum): a candidate opened inside it that
  // ends before it and passes its check, which would then be the frame.
  [[gnu::always_inline]] inline bool inner_frame_ends_first(const std::uint8_t* f, std::size_t len) const;

  // ---- candidate steps (plan.checked) ----
  // The start of a header cut by src's end, at or after index i (no whole header there), or n.
  std::size_t tail_header_start(std::size_t i) const {
    if (h < 2) return n;
    for (std::size_t p = std::max(i, n + 1 >= h ? n + 1 - h : 0); p < n; ++p) {
      if (same_bytes(src + p, header, n - p)) return p;
    }
    return n;
  }
  // Frames that lie whole in src from index i on, with no header inside them, while nothing is
  // carried; answers the index of the first header the byte-wise steps must see, or n.
  std::size_t take_whole(std::size_t i);
  // The candidate's bytes: in buf, or (`in_src`) in src at its start.
  std::span<const std::uint8_t> bytes_of(const Candidate& c) const {
    return {buf.data() + (c.start - st.frame_start), static_cast<std::size_t>(c.end - c.start)};
  }
  // A candidate whose end is known: its check, then its row or its wait by member. `InOrder`: no
  // frame listed in this chunk begins after it (take_whole's, which come by start).
  template <bool InOrder>
  void ended(const Candidate& c, std::span<const std::uint8_t> bytes, const std::uint8_t* in_chunk);
  [[gnu::noinline]] void failed(const Candidate& c, std::span<const std::uint8_t> bytes, const std::uint8_t* in_chunk);
  template <class Take>
  bool for_hit_members(std::span<const std::uint8_t> bytes, Take take) const;
  // The stream offset where a header whose first bytes end buf may begin, else buf's end.
  std::uint64_t partial_start() const;
};

void ParserEngine::extract(const Plan& plan, Group& g, std::span<const std::uint8_t> chunk, std::uint64_t chunk_start,
                           std::uint64_t ts_ms) {
  Scan scan{plan, g, chunk, chunk_start};
  scan.ts = ts_ms;
  g.scanned = chunk_start + chunk.size();
  scan.all = &plans();
  if (plan.checked) {
    if (!g.counting) {
      g.counting = true;
      g.counted = chunk_start;
    }
    scan.run_checked();
  } else {
    scan.run();
  }
}

void ParserEngine::Scan::keep(const std::uint8_t* at, std::size_t len, std::uint64_t start, bool passed) {
  if (start >= chunk_start) {
    // The frame is the chunk's own bytes from its first one on: no copy needed.
    const std::uint8_t* in_chunk = chunk.data() + (start - chunk_start);
    assert(start - chunk_start + len <= chunk.size() && std::equal(at, at + len, in_chunk));
    g.done.push_back({in_chunk, 0, start, ts, static_cast<std::uint32_t>(len), passed, false});
  } else {
    g.done.push_back({nullptr, g.arena.size(), start, ts, static_cast<std::uint32_t>(len), passed, false});
    g.arena.insert(g.arena.end(), at, at + len);
  }
}

void ParserEngine::Scan::finish() {
  keep(buf.data(), buf.size(), st.frame_start, false);
  buf.clear();
  st.in_frame = false;
}

bool ParserEngine::Scan::inner_frame_ends_first(const std::uint8_t* f, std::size_t len) const {
  // An inner candidate at p ends first when p + its length < len, its length being at least len_judged.
  if (len <= plan.len_judged + 1) return false;
  const std::size_t last = len - static_cast<std::size_t>(plan.len_judged) - 1;
  for (std::size_t p = 1; p <= last; ++p) {
    if (h > 0) {
      const auto* at = static_cast<const std::uint8_t*>(std::memchr(f + p, header[0], last - p + 1));
      if (!at) return false;  // mostly: no header byte inside
      p = static_cast<std::size_t>(at - f);
      if (!same_bytes(at + 1, header + 1, h - 1)) continue;
    }
    const std::int64_t l = plan.frame_length(f + p);
    if (l > 0 && static_cast<std::uint64_t>(l) >= plan.len_judged && static_cast<std::uint64_t>(l) < len - p &&
        plan.checksum.passes(std::span<const std::uint8_t>(f + p, static_cast<std::size_t>(l))))
      return true;
  }
  return false;
}

std::size_t ParserEngine::Scan::settled_length(std::size_t q, bool& passed) const {
  const std::uint8_t* f = src + q;
  const std::size_t room = n - q;
  auto checked_ok = [&](std::size_t len) {
    if (!plan.checksum.passes(std::span<const std::uint8_t>(f, len))) return false;
    passed = true;
    return true;
  };
  switch (plan.mode) {
    case BoundaryMode::FixedLength: {
      if (!plan.fixed_usable || plan.fixed_len > room) return 0;
      const std::size_t len = static_cast<std::size_t>(plan.fixed_len);
      return !plan.checked || checked_ok(len) ? len : 0;
    }
    case BoundaryMode::LengthField: {
      if (plan.len_end > room) return 0;
      const std::int64_t frame_len = plan.frame_length(f);
      if (frame_len <= 0 || static_cast<std::uint64_t>(frame_len) > plan.max_len ||
          static_cast<std::uint64_t>(frame_len) < plan.len_judged || static_cast<std::uint64_t>(frame_len) > room)
        return 0;
      const std::size_t len = static_cast<std::size_t>(frame_len);
      if (plan.checked) return checked_ok(len) && !inner_frame_ends_first(f, len) ? len : 0;
      // A header ending before the frame's last byte restarts the frame.
      if (len >= first + 2 && header_ends_within(f, first, len - 2)) return 0;
      return len;
    }
    case BoundaryMode::Footer: {
      const std::size_t fl = plan.footer.size();
      if (fl == 0) return 0;
      const std::uint8_t f_last = plan.footer[fl - 1];
      // With a checksum a header copy is only another candidate, which cannot end first.
      const int h_last = h > 0 && !plan.checked ? header[h - 1] : -1;
      const std::size_t limit = std::min<std::uint64_t>(room, plan.max_len);
      for (std::size_t j = first; j < limit; ++j) {
        const std::uint8_t x = f[j];
        if (x != f_last && x != h_last) continue;
        if (x == f_last && j + 1 >= fl && same_bytes(f + j + 1 - fl, plan.footer.data(), fl))
          return !plan.checked || checked_ok(j + 1) ? j + 1 : 0;
        if (x == h_last && same_bytes(f + j + 1 - h, header, h)) return 0;
      }
      return 0;  // not ended within maxLength (dropped) or not within src
    }
    case BoundaryMode::Unknown:
      break;
  }
  return 0;
}

bool ParserEngine::Scan::take_settled(std::size_t& i) {
  for (;;) {
    std::size_t q = i;
    if (h > 0) {
      q = find_header(i);
      if (q == n) return false;
    } else if (i == n) {
      return true;
    }
    bool passed = false;
    const std::size_t len = settled_length(q, passed);
    g.dropped += q - i;
    i = q;
    if (len == 0) return true;
    keep(src + q, len, base + q, passed);
    i = q + len;
  }
}

// A header at the end of an open frame restarts the frame there.
bool ParserEngine::Scan::resync(std::uint64_t o) {
  const std::size_t len = buf.size();
  if (h > 0 && len > h && buf[len - 1] == header[h - 1] && ends_with_header(len)) {
    g.dropped += len - h;
    buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len - h));
    st.frame_start = o - h + 1;
    return true;
  }
  return false;
}

void ParserEngine::Scan::run() {
  bool settled_left = plan.mode != BoundaryMode::Unknown;
  for (std::size_t i = 0; i < n; ++i) {
    if (settled_left && nothing_carried()) {
      settled_left = take_settled(i);
      if (i == n) break;
    }
    if (!st.in_frame && !skip_noise(i)) break;
    const std::uint64_t o = base + i;
    buf.push_back(src[i]);
    if (!st.in_frame) {
      search(o);
      continue;
    }
    switch (plan.mode) {
      case BoundaryMode::Footer:
        footer_step(i, o);
        break;
      case BoundaryMode::FixedLength:
        fixed_step(i);
        break;
      case BoundaryMode::LengthField:
        length_step(i, o);
        break;
      case BoundaryMode::Unknown:
        drop();
        break;
    }
  }
}

bool ParserEngine::Scan::skip_noise(std::size_t& i) {
  if (h == 0 || !buf.empty() || src[i] == header[0]) return true;
  // From an empty buffer, every h + 1 bytes without the header's first byte are cut together.
  const auto* p = static_cast<const std::uint8_t*>(std::memchr(src + i, header[0], n - i));
  const std::size_t run = p ? static_cast<std::size_t>(p - src) - i : n - i;
  const std::size_t skip = run < h + 1 ? 0 : run - run % (h + 1);  // mostly 0: a frame follows a frame
  g.dropped += skip;
  i += skip;
  return i < n;
}

// The byte at offset o was just appended while no frame is open.
void ParserEngine::Scan::search(std::uint64_t o) {
  const std::size_t len = buf.size();
  if (h == 0) {
    st.in_frame = true;
    st.frame_start = o;
  } else {
    if (len < h) return;
    if (buf[len - 1] == header[h - 1] && ends_with_header(len)) {
      if (len > h) {
        g.dropped += len - h;
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len - h));
      }
      st.in_frame = true;
      st.frame_start = o - h + 1;
    } else {
      if (len > h) {
        std::uint64_t cut = 0;
        while (buf.size() > h) {
          const auto* p = static_cast<const std::uint8_t*>(std::memchr(buf.data() + 1, header[0], buf.size() - 1));
          const std::size_t k = p ? static_cast<std::size_t>(p - buf.data()) : buf.size();
          cut += k;
          buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(k));
        }
        g.dropped += cut;
      }
      return;
    }
  }
  // A fixed length equal to the header (or 1 without one) completes on the byte that opens it.
  if (plan.mode == BoundaryMode::FixedLength && plan.fixed_usable && buf.size() == plan.fixed_len) finish();
}

void ParserEngine::Scan::footer_step(std::size_t& i, std::uint64_t o) {
  const std::size_t len = buf.size();
  const std::size_t f = plan.footer.size();
  if (f == 0) {
    drop();
  } else if (len >= f && buf[len - 1] == plan.footer[f - 1] &&
             same_bytes(buf.data() + len - f, plan.footer.data(), f)) {
    finish();
  } else if (len >= plan.max_len) {
    drop();
  } else if (!resync(o)) {
    // Bytes that are neither a footer's nor a header's last byte only wait, up to maxLength - 1.
    const std::size_t k = quiet_run(i + 1, std::min<std::uint64_t>(n - i - 1, plan.max_len - 1 - len), true);
    if (k > 0) take(i, k);
  }
}

void ParserEngine::Scan::fixed_step(std::size_t& i) {
  const std::size_t len = buf.size();
  if (!plan.fixed_usable || len > plan.fixed_len) {
    drop();
  } else if (len == plan.fixed_len) {
    finish();
  } else {
    // Nothing inside a fixed-length frame is looked at: take the rest of it in one go.
    const std::size_t want = static_cast<std::size_t>(plan.fixed_len - len);
    const std::size_t count = std::min(want, n - i - 1);
    if (count > 0) {
      take(i, count);
      if (count == want) finish();
    }
  }
}

void ParserEngine::Scan::length_step(std::size_t& i, std::uint64_t o) {
  const std::size_t len = buf.size();
  if (len > plan.max_len) {
    drop();
    return;
  }
  if (len < plan.len_end) {
    // Before the length is complete, too, only a header's last byte can change anything.
    if (!resync(o)) {
      const std::size_t limit =
          before_header_end(i, std::min<std::uint64_t>({n - i - 1, plan.len_end - len - 1, plan.max_len - len}));
      if (limit > 0) take(i, limit);
    }
    return;
  }
  const std::int64_t frame_len = plan.frame_length(buf.data());
  if (frame_len <= 0 || static_cast<std::uint64_t>(frame_len) > plan.max_len ||
      static_cast<std::uint64_t>(frame_len) < len) {
    drop();
    return;
  }
  if (static_cast<std::uint64_t>(frame_len) == len) {
    finish();
    return;
  }
  // Up to one byte short of the length, only a header's last byte can change anything.
  if (resync(o)) return;
  const std::size_t limit =
      before_header_end(i, std::min<std::uint64_t>(n - i - 1, static_cast<std::uint64_t>(frame_len) - len - 1));
  if (limit > 0) take(i, limit);
}

// ---- templates with a checksum ----
//
// Every header opens a candidate frame whose end the boundary mode gives from its own bytes (its
// length field, the fixed length, the first footer). A candidate that ends is a frame of every
// member whose discriminators it hits and whose check passes, reported at once; a frame inside a
// frame, or overlapping one, is a frame too. One that hits a member's discriminators and fails
// its check waits for its verdict (ParserEngine::decide): an error row, unless a valid frame of
// that member begins inside it, a valid frame of any template holds it (its first byte, as far
// as that template tells frames from noise, Plan::holds_after; a frame that no checksum verified
// only a candidate that also ends inside it), or it begins inside that member's
// previous error row. A member's bytes in no row of it and in no candidate that passed its check
// or missed its discriminators (a frame of another member) are counted as dropped once no frame
// can take them.

std::uint64_t ParserEngine::Scan::partial_start() const {
  const std::uint64_t end = st.frame_start + buf.size();
  if (h < 2) return end;
  const std::size_t len = buf.size();
  for (std::size_t p = len >= h - 1 ? len - (h - 1) : 0; p < len; ++p) {
    if (same_bytes(buf.data() + p, header, len - p)) return st.frame_start + p;
  }
  return end;
}

namespace {
template <class Discs>
[[gnu::always_inline]] inline bool discs_hit(const Discs& discs, std::span<const std::uint8_t> f) {
  const std::uint64_t len = f.size();
  for (const auto& d : discs) {
    if (d.offset > len || d.value.size() > len - d.offset ||
        !same_bytes(f.data() + d.offset, d.value.data(), d.value.size()))
      return false;
  }
  return true;
}
}  // namespace

// Calls take(r) for each member r whose discriminators the candidate's bytes hit; answers
// whether there was one.
template <class Take>
[[gnu::always_inline]] inline bool ParserEngine::Scan::for_hit_members(std::span<const std::uint8_t> bytes,
                                                                       Take take) const {
  bool any = false;
  if (g.keyed) {
    if (g.key_offset < bytes.size()) {
      for (const std::uint32_t r : g.by_key[bytes[g.key_offset]]) {
        if (g.key_only[r] || discs_hit((*all)[g.members[r]].discs, bytes)) {
          take(r);
          any = true;
        }
      }
    }
  } else {
    for (std::uint32_t r = 0; r < g.members.size(); ++r) {
      if (discs_hit((*all)[g.members[r]].discs, bytes)) {
        take(r);
        any = true;
      }
    }
  }
  return any;
}

template <bool InOrder>
void ParserEngine::Scan::ended(const Candidate& c, std::span<const std::uint8_t> bytes, const std::uint8_t* in_chunk) {
  if (!plan.checksum.passes(bytes)) {
    failed(c, bytes, in_chunk);
    return;
  }
  const std::uint32_t k = static_cast<std::uint32_t>(g.done.size());
  const std::uint64_t len = bytes.size();
  // Before a frame listed already: then each member's own list is looked at.
  const bool behind = !InOrder && k > 0 && (c.start < g.top_start || (c.start == g.top_start && len < g.top_len));
  const bool any = for_hit_members(
      bytes, [&](std::uint32_t r) __attribute__((always_inline)) {
        std::vector<std::uint32_t>& hits = g.hits[r];
        if (behind && !hits.empty()) {
          const Group::Done& l = g.done[hits.back()];
          if (c.start < l.frame_start || (c.start == l.frame_start && len < l.len)) g.unsorted[r] = 1;
        }
        hits.push_back(k);
      });
  add_to_union(g.cover, Span{c.start, c.end});
  if (!any) return;
  if (!InOrder && k > 0) {
    const Group::Done& last = g.done.back();
    if (c.start < last.frame_start || (c.start == last.frame_start && len < last.len)) g.done_sorted = false;
  }
  if (!behind) {
    g.top_start = c.start;
    g.top_len = len;
  }
  g.longest = std::max<std::uint64_t>(g.longest, len);
  g.done.push_back({in_chunk, in_chunk ? 0 : g.arena.size(), c.start, ts, static_cast<std::uint32_t>(len), true, true});
  if (!in_chunk) g.arena.insert(g.arena.end(), bytes.begin(), bytes.end());
}

// A failing candidate is listed with the members whose discriminators it hits.
void ParserEngine::Scan::failed(const Candidate& c, std::span<const std::uint8_t> bytes, const std::uint8_t* in_chunk) {
  Group::Failing& failing = g.failing.emplace_back();
  failing.span = {c.start, c.end};
  if (!g.spare_hits.empty()) {
    failing.hit = std::move(g.spare_hits.back());
    g.spare_hits.pop_back();
    failing.hit.clear();
  }
  for_hit_members(bytes, [&](std::uint32_t r) {
    auto& list = g.member[r].failed;
    // Bytes that lie in the chunk are copied only if it still waits once the chunk is decided.
    std::vector<std::uint8_t> kept;
    if (!in_chunk) {
      if (!g.spare_bytes.empty()) {
        kept = std::move(g.spare_bytes.back());
        g.spare_bytes.pop_back();
      }
      kept.assign(bytes.begin(), bytes.end());
    }
    Group::Failed f{c.start, c.end, ts, std::move(kept), in_chunk};
    if (list.empty() || list.back().start <= c.start) {
      list.push_back(std::move(f));
    } else {
      auto at = std::upper_bound(list.begin(), list.end(), c.start,
                                 [](std::uint64_t s, const Group::Failed& x) { return s < x.start; });
      list.insert(at, std::move(f));
    }
    failing.hit.push_back(r);
  });
}

std::size_t ParserEngine::Scan::take_whole(std::size_t i) {
  while (i < n) {
    if (h == 0) return i;
    const std::size_t q = find_header(i);
    if (q == n) {
      // Only the start of a header can be left at the end of the chunk.
      const std::size_t p = tail_header_start(i);
      if (p < n) {
        buf.assign(src + p, src + n);
        st.frame_start = base + p;
      }
      return n;
    }
    const std::uint8_t* f = src + q;
    const std::size_t room = n - q;
    std::size_t len = 0;
    bool gone = false;
    switch (plan.mode) {
      case BoundaryMode::FixedLength:
        if (plan.fixed_len > room) return q;
        len = static_cast<std::size_t>(plan.fixed_len);
        break;
      case BoundaryMode::LengthField: {
        const std::uint64_t judged = plan.len_judged;
        if (judged > plan.max_len) {
          gone = true;
          break;
        }
        if (judged > room) return q;
        const std::int64_t l = plan.frame_length(f);
        if (l <= 0 || static_cast<std::uint64_t>(l) > plan.max_len || static_cast<std::uint64_t>(l) < judged) {
          gone = true;
          break;
        }
        if (static_cast<std::uint64_t>(l) > room) return q;
        len = static_cast<std::size_t>(l);
        break;
      }
      case BoundaryMode::Footer: {
        const std::size_t fl = plan.footer.size();
        const std::size_t limit = static_cast<std::size_t>(std::max<std::uint64_t>(first + 1, plan.max_len));
        const std::uint8_t f_last = plan.footer[fl - 1];
        for (std::size_t j = first; j < limit && j < room; ++j) {
          if (f[j] == f_last && j + 1 >= fl && same_bytes(f + j + 1 - fl, plan.footer.data(), fl)) {
            len = j + 1;
            break;
          }
        }
        if (len == 0) {
          if (room < limit) return q;
          gone = true;
        }
        break;
      }
      case BoundaryMode::Unknown:
        return q;
    }
    if (gone) {
      i = q + 1;
      continue;
    }
    // A header beginning inside opens a candidate of its own: the search goes on from the next
    // byte, so that candidates end here in the order they begin.
    bool inner = false;
    for (std::size_t p = 1; p < len && !inner; ++p) {
      const auto* at = static_cast<const std::uint8_t*>(std::memchr(f + p, header[0], len - p));
      if (!at) break;
      p = static_cast<std::size_t>(at - f);
      inner = same_bytes(at, header, std::min<std::size_t>(h, room - p));
    }
    ended<true>({base + q, base + q + len, 0}, {f, len}, f);
    i = inner ? q + 1 : q + len;
  }
  return n;
}

void ParserEngine::Scan::run_checked() {
  const bool footer_mode = plan.mode == BoundaryMode::Footer;
  const std::size_t fl = plan.footer.size();
  std::size_t i = 0;
  while (i < n) {
    if (st.open.empty() && buf.empty()) {
      i = take_whole(i);
      if (i == n) break;
    }
    const std::uint64_t x = base + i;
    const std::uint8_t b = src[i++];
    if (buf.empty()) st.frame_start = x;
    buf.push_back(b);
    const std::size_t len_buf = buf.size();
    if (h == 0 || (len_buf >= h && b == header[h - 1] && same_bytes(buf.data() + len_buf - h, header, h))) {
      Candidate c{x + 1 - first, 0, 0};
      switch (plan.mode) {
        case BoundaryMode::FixedLength:
          c.end = c.start + plan.fixed_len;
          c.due = c.end - 1;
          break;
        case BoundaryMode::LengthField:
          c.due = c.start + std::min<std::uint64_t>(plan.len_judged, plan.max_len + 1) - 1;
          break;
        default:
          c.due = c.start + std::max<std::uint64_t>(first + 1, plan.max_len) - 1;
          break;
      }
      st.open.push_back(c);
    }
    const bool footer_ends = footer_mode && len_buf >= fl && b == plan.footer[fl - 1] &&
                             same_bytes(buf.data() + len_buf - fl, plan.footer.data(), fl);
    std::uint64_t next_due = std::numeric_limits<std::uint64_t>::max();
    std::size_t kept = 0;
    for (std::size_t k = 0; k < st.open.size(); ++k) {
      Candidate c = st.open[k];
      const std::uint64_t len = x - c.start + 1;
      bool ends = false, gone = false;
      if (footer_mode) {
        if (footer_ends && len >= first + 1 && len >= fl) {
          c.end = x + 1;
          ends = true;
        } else if (c.due == x) {
          gone = true;
        }
      } else if (c.due == x) {
        if (plan.mode == BoundaryMode::FixedLength || c.end != 0) {
          ends = true;
        } else if (len > plan.max_len) {
          gone = true;
        } else {
          const std::int64_t l = plan.frame_length(buf.data() + (c.start - st.frame_start));
          if (l <= 0 || static_cast<std::uint64_t>(l) > plan.max_len || static_cast<std::uint64_t>(l) < len) {
            gone = true;
          } else {
            c.end = c.start + static_cast<std::uint64_t>(l);
            c.due = c.end - 1;
            ends = c.due == x;
          }
        }
      }
      if (ends) {
        ended<false>(c, bytes_of(c), nullptr);
      } else if (!gone) {
        st.open[kept++] = c;
        next_due = std::min(next_due, c.due);
      }
    }
    st.open.resize(kept);
    // Bytes before the first open candidate and before the start of a header can be let go.
    const std::uint64_t keep_from =
        st.open.empty() ? partial_start() : std::min(st.open.front().start, partial_start());
    if (keep_from > st.frame_start) {
      const std::size_t cut = static_cast<std::size_t>(std::min<std::uint64_t>(keep_from - st.frame_start, buf.size()));
      if (st.open.empty() || cut > plan.max_len) {
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(cut));
        st.frame_start += cut;
      }
    }
    if (!st.open.empty() && h > 0 && i < n) {
      // Until the next due byte, only a header's (or a footer's) last byte can change anything.
      const std::size_t k = quiet_run(i, std::min<std::uint64_t>(n - i, next_due - (base + i)), footer_mode);
      buf.insert(buf.end(), src + i, src + i + k);
      i += k;
    }
  }
  st.in_frame = !st.open.empty();
}

}  // namespace velkor
