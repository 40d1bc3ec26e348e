#include "pipeline/hex_store.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "busevt/bus_codec.hpp"
#include "lib/command.hpp"
#include "lib/huge_pages.hpp"
#include "lib/json_text.hpp"

namespace velkor {

namespace {

// Spans are queued chunk by chunk, each chunk's spans grouped by template: ascending runs
// that overlap only the runs of their own chunk. Each run is merged into the ordered part
// before it from where its first span belongs, so the work is about the spans times the
// templates of a chunk; equal starts keep their queue order. Spans far from that order
// (more work than a merge sort) are merge sorted.
void order_by_start(std::vector<SpanCopy>& spans) {
  const auto by_start = [](const SpanCopy& a, const SpanCopy& b) { return a.start < b.start; };
  const std::size_t n = spans.size();
  const std::size_t budget = 16 * n;
  std::size_t work = 0;
  std::vector<SpanCopy> earlier;  // the ordered spans the run goes in among
  for (std::size_t run = 1; run < n;) {
    std::size_t next = run + 1;
    while (next < n && spans[next - 1].start <= spans[next].start) ++next;
    const auto at = static_cast<std::size_t>(
        std::upper_bound(spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(run), spans[run], by_start) -
        spans.begin());
    work += run - at;
    if (work > budget) {
      std::stable_sort(spans.begin(), spans.end(), by_start);
      return;
    }
    earlier.assign(spans.begin() + static_cast<std::ptrdiff_t>(at), spans.begin() + static_cast<std::ptrdiff_t>(run));
    // Writing never overtakes reading: the run's unread spans stay where they are.
    std::size_t i = 0, j = run, k = at;
    while (i < earlier.size() && j < next) spans[k++] = spans[j].start < earlier[i].start ? spans[j++] : earlier[i++];
    while (i < earlier.size()) spans[k++] = earlier[i++];
    run = next;
  }
}

}  // namespace

std::optional<HexWindow> hex_fetch(CaptureStore& store, std::uint64_t start, std::uint64_t end) {
  HexWindow w;
  {
    auto ring = store.ring.lock();
    if (ring.broken()) return std::nullopt;
    w.start = ring->read(start, end, w.bytes);
    const std::uint64_t s = w.start;
    const std::uint64_t n = w.bytes.size();
    if (n > 0) {
      w.ts_first = ring->ts_at(s);
      w.ts_last = ring->ts_at(s + n - 1);
    }
    {
      // The ring's lock is held: it always comes first.
      auto spans = store.spans.lock();
      if (!spans.broken()) {
        // Interned ids to this window's own table, each id copied once.
        std::vector<std::uint32_t> local(spans->interned_count(), UINT32_MAX);
        // A large window holds many spans: reserved, they are copied once. A small one holds
        // few, and the extra pass over the blocks would cost more than it spares.
        if (n >= 64 * 1024) w.spans.reserve(spans->overlapping_bound(s, s + n));
        spans->for_each_overlapping(s, s + n, [&](const FrameSpan& sp) {
          std::uint32_t& id = local[sp.tpl];
          if (id == UINT32_MAX) {
            id = static_cast<std::uint32_t>(w.tpl_ids.size());
            w.tpl_ids.push_back(spans->tpl_id(sp.tpl));
          }
          w.spans.push_back(SpanCopy{sp.start, sp.len, id, sp.valid});
        });
      }
    }
    w.total = ring->total();
  }
  order_by_start(w.spans);
  return w;
}

namespace {

// Writes v's digits at p (at most 20); answers their end.
char* put_number(char* p, std::uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }

void append_number(std::string& out, std::uint64_t v) {
  char buf[20];
  out.append(buf, static_cast<std::size_t>(put_number(buf, v) - buf));
}

constexpr std::string_view kSpanStart = ",{\"start\":";
constexpr std::string_view kSpanLen = ",\"len\":";

// What follows a span's numbers: `,"tplId":<id>,"valid":false}` (or true).
std::string span_tail(const std::string& id, bool valid) {
  std::string out = ",\"tplId\":";
  append_json_text(out, id);
  return out + (valid ? ",\"valid\":true}" : ",\"valid\":false}");
}

// Room for the widest numbers, and for the few bytes the answer's envelope adds in place.
std::size_t window_json_bound(const HexWindow& w, std::size_t tail_bytes) {
  return (w.bytes.size() + 2) / 3 * 4 + Outcome::kEnvelopeRoom +
         w.spans.size() * (kSpanStart.size() + 20 + kSpanLen.size() + 10 + tail_bytes);
}

}  // namespace

std::size_t hex_window_json_bound(const HexWindow& w) {
  std::size_t tail_bytes = 0;
  for (const std::string& id : w.tpl_ids) tail_bytes = std::max(tail_bytes, span_tail(id, false).size());
  return window_json_bound(w, tail_bytes);
}

std::string hex_window_json(const HexWindow& w) {
  // What follows a span's numbers, for each template id and validity, written once; each
  // span then costs its two numbers and two appends.
  std::vector<std::string> tails(2 * w.tpl_ids.size());
  std::size_t tail_bytes = 0;
  for (std::size_t i = 0; i < w.tpl_ids.size(); ++i) {
    tails[2 * i] = span_tail(w.tpl_ids[i], false);
    tails[2 * i + 1] = span_tail(w.tpl_ids[i], true);
    tail_bytes = std::max(tail_bytes, tails[2 * i].size());
  }
  std::string out;
  out.reserve(window_json_bound(w, tail_bytes));
  prefer_huge_pages(out.data(), out.capacity());
  out += "{\"start\":";
  append_number(out, w.start);
  out += ",\"total\":";
  append_number(out, w.total);
  out += ",\"bytes\":\"";
  append_base64(out, w.bytes);
  out += "\",\"tsFirst\":";
  append_number(out, w.ts_first);
  out += ",\"tsLast\":";
  append_number(out, w.ts_last);
  out += ",\"spans\":[";
  char buf[64];
  std::memcpy(buf, kSpanStart.data(), kSpanStart.size());
  for (std::size_t i = 0; i < w.spans.size(); ++i) {
    const SpanCopy& s = w.spans[i];
    char* p = put_number(buf + kSpanStart.size(), s.start);
    std::memcpy(p, kSpanLen.data(), kSpanLen.size());
    p = put_number(p + kSpanLen.size(), s.len);
    const std::size_t skip = i == 0 ? 1 : 0;  // no comma before the first
    out.append(buf + skip, static_cast<std::size_t>(p - buf) - skip);
    out += tails[2 * s.tpl + (s.valid ? 1 : 0)];
  }
  out += "]}";
  return out;
}

namespace {

// Offsets from `from` on, by memmem (linear in the worst case).
void find_memmem(std::span<const std::uint8_t> hay, std::size_t from, std::span<const std::uint8_t> pattern,
                 std::uint64_t base, std::size_t limit, std::vector<std::uint64_t>& hits) {
  const std::size_t m = pattern.size();
  const std::uint8_t* p = hay.data() + from;
  const std::uint8_t* const end = hay.data() + hay.size();
  while (hits.size() < limit && static_cast<std::size_t>(end - p) >= m) {
    const void* hit = m == 1 ? std::memchr(p, pattern[0], static_cast<std::size_t>(end - p))
                             : memmem(p, static_cast<std::size_t>(end - p), pattern.data(), m);
    if (!hit) break;
    const auto* h = static_cast<const std::uint8_t*>(hit);
    hits.push_back(base + static_cast<std::uint64_t>(h - hay.data()));
    p = h + 1;  // matches may overlap
  }
}

#if defined(__x86_64__)
// Positions whose first and last byte both match, 32 at a time; each candidate is then
// compared whole. Returns where memmem has to go on: the end of what it scanned, or the
// place where too many candidates failed (long runs of equal bytes), so the worst case
// stays linear.
__attribute__((target("avx2"))) std::size_t find_avx2(std::span<const std::uint8_t> hay,
                                                      std::span<const std::uint8_t> pattern, std::uint64_t base,
                                                      std::size_t limit, std::vector<std::uint64_t>& hits) {
  const std::size_t m = pattern.size();
  const std::size_t n = hay.size();
  const std::uint8_t* h = hay.data();
  const __m256i first = _mm256_set1_epi8(static_cast<char>(pattern[0]));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(pattern[m - 1]));
  std::size_t failed = 0;
  std::size_t i = 0;
  for (; i + m - 1 + 32 <= n; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + m - 1));
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
    while (mask) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(h + at + 1, pattern.data() + 1, m - 2) == 0) {
        hits.push_back(base + at);
        if (hits.size() >= limit) return n;
      } else if (++failed > 1024 + i / 64) {
        return at + 1;
      }
      mask &= mask - 1;
    }
  }
  return i;
}
#endif

}  // namespace

void find_all(std::span<const std::uint8_t> hay, std::span<const std::uint8_t> pattern, std::uint64_t base,
              std::size_t limit, std::vector<std::uint64_t>& hits) {
  const std::size_t m = pattern.size();
  if (m == 0 || m > hay.size() || hits.size() >= limit) return;
  std::size_t from = 0;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  // Longer patterns let memmem skip ahead, which beats looking at every position.
  if (avx2 && m >= 2 && m <= 16) from = find_avx2(hay, pattern, base, limit, hits);
#endif
  find_memmem(hay, from, pattern, base, limit, hits);
}

namespace {

// The store is searched block by block in its own memory, each block under one hold of the
// ring's lock, so received chunks wait at most one block's search. Bytes at a held offset
// never change until a clear, so the blocks together are exactly the bytes held when the
// search began, as long as no block has left the store meanwhile.
constexpr std::size_t kSearchBlock = 256 * 1024;
constexpr int kSearchAttempts = 3;

// Matches that start in [r.start, r.start + r.len - m] of the held range r, ascending. The
// range lies in at most two pieces of the ring's buffer; matches across the seam are found in
// a copy of its 2 (m - 1) bytes.
void search_held(const RingStore& ring, RingStore::Range r, std::span<const std::uint8_t> pattern,
                 std::vector<std::uint8_t>& seam, std::vector<std::uint64_t>& hits) {
  const std::size_t m = pattern.size();
  const auto [first, second] = ring.pieces(r);
  find_all(first, pattern, r.start, kMaxSearchHits, hits);
  if (second.empty()) return;
  const std::size_t left = std::min(first.size(), m - 1);
  const std::size_t right = std::min(second.size(), m - 1);
  seam.assign(first.end() - static_cast<std::ptrdiff_t>(left), first.end());
  seam.insert(seam.end(), second.begin(), second.begin() + static_cast<std::ptrdiff_t>(right));
  find_all(seam, pattern, r.start + first.size() - left, kMaxSearchHits, hits);
  find_all(second, pattern, r.start + first.size(), kMaxSearchHits, hits);
}

enum class Pass { Done, Broken, Overtaken };

Pass search_blocks(CaptureStore& store, std::span<const std::uint8_t> pattern, std::vector<std::uint8_t>& seam,
                   std::vector<std::uint64_t>& hits) {
  const std::size_t m = pattern.size();
  hits.clear();
  std::uint64_t clears = 0, end = 0, pos = 0;
  for (bool first = true;; first = false) {
    auto ring = store.ring.lock();
    if (ring.broken()) return Pass::Broken;
    if (first) {
      clears = ring->clears();
      end = ring->total();
      pos = ring->oldest();
    } else if (ring->clears() != clears || ring->oldest() > pos) {
      return Pass::Overtaken;
    }
    if (end - pos < m) return Pass::Done;
    // A block of kSearchBlock + m - 1 bytes holds the matches starting in its first
    // kSearchBlock bytes; later starts belong to the next block.
    const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(kSearchBlock + m - 1, end - pos));
    search_held(*ring, RingStore::Range{pos, len}, pattern, seam, hits);
    if (hits.size() >= kMaxSearchHits) return Pass::Done;
    pos += kSearchBlock;
    if (pos >= end) return Pass::Done;
  }
}

}  // namespace

SearchResult hex_search(CaptureStore& store, std::span<const std::uint8_t> pattern) {
  SearchResult r;
  if (pattern.empty()) return SearchResult{false, kEmptyPattern, {}};
  std::vector<std::uint8_t> seam;
  for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
    switch (search_blocks(store, pattern, seam, r.hits)) {
      case Pass::Done:
        return r;
      case Pass::Broken:
        return SearchResult{false, kBufferLockBroken, {}};
      case Pass::Overtaken:
        break;  // the store moved past an unsearched block: search again from a new start
    }
  }
  // Received bytes keep overtaking the search: search everything under one hold instead.
  auto ring = store.ring.lock();
  if (ring.broken()) return SearchResult{false, kBufferLockBroken, {}};
  r.hits.clear();
  search_held(*ring, ring->clamp(0, UINT64_MAX), pattern, seam, r.hits);
  return r;
}

void hex_clear(CaptureStore& store) {
  std::lock_guard order(store.order);
  {
    auto ring = store.ring.lock();
    if (!ring.broken()) ring->clear();
  }
  {
    auto spans = store.spans.lock();
    if (!spans.broken()) spans->clear();
  }
  {
    auto parser = store.parser.lock();
    if (!parser.broken()) parser->reset_after_clear();
  }
}

}  // namespace velkor
