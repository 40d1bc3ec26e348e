#include "pipeline/hex_store.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "busevt/bus_codec.hpp"
#include "lib/json_text.hpp"

namespace velkor {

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
        for (const FrameSpan& sp : spans->spans()) {
          if (sp.start < s + n && s < sp.start + sp.len) {
            w.spans.push_back(SpanCopy{sp.start, sp.len, spans->tpl_id(sp.tpl), sp.valid});
          }
        }
      }
    }
    w.total = ring->total();
  }
  std::stable_sort(w.spans.begin(), w.spans.end(),
                   [](const SpanCopy& a, const SpanCopy& b) { return a.start < b.start; });
  return w;
}

std::string hex_window_json(const HexWindow& w) {
  std::string out;
  out.reserve(w.bytes.size() * 4 / 3 + 96 + w.spans.size() * 64);
  out += "{\"start\":" + std::to_string(w.start);
  out += ",\"total\":" + std::to_string(w.total);
  out += ",\"bytes\":\"";
  append_base64(out, w.bytes);
  out += "\",\"tsFirst\":" + std::to_string(w.ts_first);
  out += ",\"tsLast\":" + std::to_string(w.ts_last);
  out += ",\"spans\":[";
  for (std::size_t i = 0; i < w.spans.size(); ++i) {
    const SpanCopy& s = w.spans[i];
    if (i) out.push_back(',');
    out += "{\"start\":" + std::to_string(s.start);
    out += ",\"len\":" + std::to_string(s.len);
    out += ",\"tplId\":";
    append_json_text(out, s.tpl_id);
    out += s.valid ? ",\"valid\":true}" : ",\"valid\":false}";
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

// The store is searched block by block: each block is copied under the ring's lock and
// searched after the lock is released, so received chunks wait at most one block copy.
// Bytes at a held offset never change until a clear, so the blocks together are exactly
// the bytes held when the search began, as long as no block has left the store meanwhile.
constexpr std::size_t kSearchBlock = 256 * 1024;
constexpr int kSearchAttempts = 3;

enum class Pass { Done, Broken, Overtaken };

Pass search_blocks(CaptureStore& store, std::span<const std::uint8_t> pattern, std::vector<std::uint8_t>& scratch,
                   std::vector<std::uint64_t>& hits) {
  const std::size_t m = pattern.size();
  hits.clear();
  std::uint64_t clears = 0, end = 0, pos = 0;
  for (bool first = true;; first = false) {
    std::size_t len;
    {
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
      len = static_cast<std::size_t>(std::min<std::uint64_t>(kSearchBlock + m - 1, end - pos));
      ring->copy(RingStore::Range{pos, len}, scratch.data());
    }
    // A block of kSearchBlock + m - 1 bytes holds the matches starting in its first
    // kSearchBlock bytes; later starts belong to the next block.
    find_all({scratch.data(), len}, pattern, pos, kMaxSearchHits, hits);
    if (hits.size() >= kMaxSearchHits) return Pass::Done;
    pos += kSearchBlock;
    if (pos >= end) return Pass::Done;
  }
}

}  // namespace

SearchResult hex_search(CaptureStore& store, std::span<const std::uint8_t> pattern) {
  SearchResult r;
  if (pattern.empty()) return SearchResult{false, kEmptyPattern, {}};
  std::vector<std::uint8_t> scratch(kSearchBlock + pattern.size() - 1);
  for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
    switch (search_blocks(store, pattern, scratch, r.hits)) {
      case Pass::Done:
        return r;
      case Pass::Broken:
        return SearchResult{false, kBufferLockBroken, {}};
      case Pass::Overtaken:
        break;  // the store moved past an unread block: search again from a new start
    }
  }
  // Received bytes keep overtaking the search: copy everything in one go instead.
  std::vector<std::uint8_t> all;
  std::uint64_t base;
  {
    auto ring = store.ring.lock();
    if (ring.broken()) return SearchResult{false, kBufferLockBroken, {}};
    base = ring->read(0, UINT64_MAX, all);
  }
  r.hits.clear();
  find_all(all, pattern, base, kMaxSearchHits, r.hits);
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
