// Positions of recently found frames, oldest first, at most 200,000. Template ids are
// interned: a span holds a small number instead of its own copy of the id text. Spans are
// summarised in blocks of 256 (lowest start, highest end), so the spans of a window are found
// without looking at every queued span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velkor {

struct FrameSpan {
  std::uint32_t tpl = 0;  // interned template id, see SpanQueue::tpl_id
  std::uint64_t start = 0;
  std::uint32_t len = 0;
  bool valid = false;
};

class SpanQueue {
 public:
  static constexpr std::size_t kLimit = 200000;

  explicit SpanQueue(std::size_t limit = kLimit);

  // Queues one span, dropping the oldest when the queue is full.
  void push(std::string_view tpl_id, std::uint64_t start, std::uint32_t len, bool valid);
  // Queues `count` spans of one template, item_at(i) giving the i-th, the id looked up once.
  struct Item {
    std::uint64_t start;
    std::uint32_t len;
    bool valid;
  };
  template <typename F>
  void push_run(std::string_view tpl_id, std::size_t count, F&& item_at) {
    if (limit_ == 0 || count == 0) return;
    while (spans_.size() >= limit_) pop_front();  // as push does, before the lookup
    const std::uint32_t tpl = intern(tpl_id);
    for (std::size_t i = 0; i < count; ++i) {
      const Item it = item_at(i);
      push_interned(tpl, it.start, it.len, it.valid);
    }
  }
  // Drops front spans whose bytes have all left the ring; stops at the first that has not.
  void evict_before(std::uint64_t oldest);
  void clear();

  const std::deque<FrameSpan>& spans() const { return spans_; }
  // Calls f(span) for every span with start < end and an end past begin, in queue order.
  template <typename F>
  void for_each_overlapping(std::uint64_t begin, std::uint64_t end, F&& f) const {
    for_each_block_touching(begin, end, [&](std::size_t first, std::size_t stop) {
      auto it = spans_.begin() + static_cast<std::ptrdiff_t>(first);
      for (std::size_t k = first; k < stop; ++k, ++it) {
        const FrameSpan& sp = *it;
        if (sp.start < end && begin < sp.start + sp.len) f(sp);
      }
    });
  }
  // At least as many as for_each_overlapping finds (the spans of the blocks it looks into).
  std::size_t overlapping_bound(std::uint64_t begin, std::uint64_t end) const {
    std::size_t n = 0;
    for_each_block_touching(begin, end, [&](std::size_t first, std::size_t stop) { n += stop - first; });
    return n;
  }
  const std::string& tpl_id(std::uint32_t interned) const { return ids_[interned]; }
  std::size_t size() const { return spans_.size(); }
  std::size_t limit() const { return limit_; }
  std::size_t interned_count() const { return ids_.size(); }

 private:
  std::uint32_t intern(std::string_view id);
  void push_interned(std::uint32_t tpl, std::uint64_t start, std::uint32_t len, bool valid);
  void compact_ids();

  void pop_front();

  // Calls f(first, stop) with the queue places of every block whose bounds overlap
  // [begin, end), front to back.
  template <typename F>
  void for_each_block_touching(std::uint64_t begin, std::uint64_t end, F&& f) const {
    std::size_t first = 0;  // index into spans_ of the current block's first span
    std::size_t next = kBlock - front_skip_;
    const std::size_t size = spans_.size();
    for (const Block& b : blocks_) {
      const std::size_t stop = std::min(next, size);
      if (b.low < end && begin < b.high) f(first, stop);
      first = stop;
      next = stop + kBlock;
    }
  }

  // Bounds of the spans of one block of kBlock queue places (spans gone from the front of the
  // first block leave its bounds wider than needed, never narrower).
  struct Block {
    std::uint64_t low = UINT64_MAX;
    std::uint64_t high = 0;
  };
  static constexpr std::size_t kBlock = 256;

  std::size_t limit_;
  std::deque<FrameSpan> spans_;
  std::deque<Block> blocks_;
  std::size_t front_skip_ = 0;  // places of the first block already left
  std::size_t back_fill_ = 0;   // places of the last block in use (kBlock: full)
  std::vector<std::string> ids_;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> index_;
  std::size_t compact_at_;
  std::uint32_t last_ = UINT32_MAX;  // most recent lookup: runs of one template are common
};

}  // namespace velkor
