#include "pipeline/hex_store.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "busevt/bus_codec.hpp"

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

Json hex_window_json(const HexWindow& w) {
  Json spans = Json::array();
  for (const auto& s : w.spans) {
    Json j = Json::object();
    j["start"] = s.start;
    j["len"] = s.len;
    j["tplId"] = s.tpl_id;
    j["valid"] = s.valid;
    spans.push_back(std::move(j));
  }
  Json j = Json::object();
  j["start"] = w.start;
  j["total"] = w.total;
  j["bytes"] = base64_encode(w.bytes);
  j["tsFirst"] = w.ts_first;
  j["tsLast"] = w.ts_last;
  j["spans"] = std::move(spans);
  return j;
}

void find_all(std::span<const std::uint8_t> hay, std::span<const std::uint8_t> pattern, std::uint64_t base,
              std::size_t limit, std::vector<std::uint64_t>& hits) {
  const std::size_t m = pattern.size();
  if (m == 0 || m > hay.size()) return;
  const std::uint8_t* p = hay.data();
  const std::uint8_t* const end = hay.data() + hay.size();
  while (hits.size() < limit && static_cast<std::size_t>(end - p) >= m) {
    const void* hit = memmem(p, static_cast<std::size_t>(end - p), pattern.data(), m);
    if (!hit) break;
    const auto* h = static_cast<const std::uint8_t*>(hit);
    hits.push_back(base + static_cast<std::uint64_t>(h - hay.data()));
    p = h + 1;  // matches may overlap
  }
}

namespace {
// Scratch for the copy of the store, kept between searches: allocating and faulting in
// 32 MiB every time would cost more than the search. Searches run one at a time on the
// command thread; the mutex only guards against a second caller.
struct SearchScratch {
  std::mutex mutex;
  std::unique_ptr<std::uint8_t[]> buf;
  std::size_t cap = 0;
};
SearchScratch& scratch() {
  static SearchScratch s;
  return s;
}
}  // namespace

SearchResult hex_search(CaptureStore& store, std::span<const std::uint8_t> pattern) {
  SearchResult r;
  if (pattern.empty()) return SearchResult{false, kEmptyPattern, {}};
  auto& sc = scratch();
  std::lock_guard hold(sc.mutex);
  RingStore::Range range;
  {
    auto ring = store.ring.lock();
    if (ring.broken()) return SearchResult{false, kBufferLockBroken, {}};
    range = ring->clamp(0, UINT64_MAX);
    if (sc.cap < range.len) {
      sc.buf.reset(new std::uint8_t[range.len]);
      sc.cap = range.len;
    }
    ring->copy(range, sc.buf.get());
  }
  // The ring's lock is released: received chunks do not wait for the scan.
  find_all({sc.buf.get(), range.len}, pattern, range.start, kMaxSearchHits, r.hits);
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
