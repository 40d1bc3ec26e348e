// Positions of recently found frames, oldest first, at most 200,000. Template ids are
// interned: a span holds a small number instead of its own copy of the id text.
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
  // Drops front spans whose bytes have all left the ring; stops at the first that has not.
  void evict_before(std::uint64_t oldest);
  void clear();

  const std::deque<FrameSpan>& spans() const { return spans_; }
  const std::string& tpl_id(std::uint32_t interned) const { return ids_[interned]; }
  std::size_t size() const { return spans_.size(); }
  std::size_t limit() const { return limit_; }
  std::size_t interned_count() const { return ids_.size(); }

 private:
  std::uint32_t intern(std::string_view id);
  void compact_ids();

  std::size_t limit_;
  std::deque<FrameSpan> spans_;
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
