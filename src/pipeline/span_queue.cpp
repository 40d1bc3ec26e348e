/*
 * Keeps the queued frame spans in step with two side structures: the table of interned template
 * ids and the block bounds used for window searches. Every span enters through push_interned and
 * leaves singly through pop_front, so the block counters stay matched to the queue.
 */
#include "pipeline/span_queue.hpp"

#include <algorithm>

namespace velkor {

namespace {
// Template ids change with every rule install; past this many distinct ids the table is
// rebuilt from the spans still queued, so it cannot grow without bound.
constexpr std::size_t kCompactAt = 4096;
}  // namespace

SpanQueue::SpanQueue(std::size_t limit) : limit_(limit), compact_at_(kCompactAt) {}

std::uint32_t SpanQueue::intern(std::string_view id) {
  if (last_ != UINT32_MAX && ids_[last_] == id) return last_;
  auto it = index_.find(id);
  if (it != index_.end()) return last_ = it->second;
  // Compaction renumbers the ids and drops those no queued span uses, so it must run before the
  // new number is taken from the table size.
  if (ids_.size() >= compact_at_) compact_ids();
  auto n = static_cast<std::uint32_t>(ids_.size());
  ids_.emplace_back(id);
  index_.emplace(ids_.back(), n);
  return last_ = n;
}

void SpanQueue::compact_ids() {
  std::vector<std::uint32_t> remap(ids_.size(), UINT32_MAX);
  std::vector<std::string> kept;
  for (auto& s : spans_) {
    // Numbers are given in order of first use: spans holding 5, 9, 5 end up holding 0, 1, 0.
    if (remap[s.tpl] == UINT32_MAX) {
      remap[s.tpl] = static_cast<std::uint32_t>(kept.size());
      kept.push_back(std::move(ids_[s.tpl]));
    }
    s.tpl = remap[s.tpl];
  }
  ids_ = std::move(kept);
  index_.clear();
  for (std::uint32_t i = 0; i < ids_.size(); ++i) index_.emplace(ids_[i], i);
  last_ = UINT32_MAX;
  // Leaves room to grow before the next rebuild: 3000 ids kept set the mark at 6000, 100 kept
  // leave it at 4096.
  compact_at_ = std::max(kCompactAt, 2 * ids_.size());
}

void SpanQueue::push(std::string_view tpl_id, std::uint64_t start, std::uint32_t len, bool valid) {
  if (limit_ == 0) return;
  while (spans_.size() >= limit_) pop_front();  // before the lookup, which may compact the ids of what is queued
  push_interned(intern(tpl_id), start, len, valid);
}

void SpanQueue::push_interned(std::uint32_t tpl, std::uint64_t start, std::uint32_t len, bool valid) {
  while (spans_.size() >= limit_) pop_front();
  spans_.push_back(FrameSpan{tpl, start, len, valid});
  if (blocks_.empty() || back_fill_ == kBlock) {
    blocks_.emplace_back();
    back_fill_ = 0;
  }
  Block& b = blocks_.back();
  b.low = std::min(b.low, start);
  b.high = std::max(b.high, start + len);
  ++back_fill_;
}

void SpanQueue::pop_front() {
  spans_.pop_front();
  // The front block goes once all its places are left, or with the last span even if it was only
  // partly filled.
  if (++front_skip_ == kBlock || spans_.empty()) {
    blocks_.pop_front();
    front_skip_ = 0;
    if (blocks_.empty()) back_fill_ = 0;
  }
}

// The end is exclusive: a span at 100 of length 20 is dropped once oldest reaches 120.
void SpanQueue::evict_before(std::uint64_t oldest) {
  while (!spans_.empty() && spans_.front().start + spans_.front().len <= oldest) pop_front();
}

void SpanQueue::clear() {
  spans_.clear();
  blocks_.clear();
  front_skip_ = 0;
  back_fill_ = 0;
  ids_.clear();
  index_.clear();
  last_ = UINT32_MAX;
  compact_at_ = kCompactAt;
}

}  // namespace velkor
