#include "ring/ring_store.hpp"

#include <algorithm>
#include <cstring>

namespace velkor {

RingStore::RingStore(std::size_t capacity) : buf_(capacity, 0) {}

void RingStore::push(std::span<const std::uint8_t> bytes, std::uint64_t ts_ms) {
  const std::size_t n = bytes.size();
  if (n == 0) return;
  const std::size_t cap = buf_.size();
  // Only the last `cap` bytes of an oversized chunk can survive; skip straight to them,
  // landing where a byte-by-byte circular copy would have put them.
  std::size_t skip = n > cap ? n - cap : 0;
  std::size_t p = static_cast<std::size_t>((write_pos_ + skip) % cap);
  const std::uint8_t* src = bytes.data() + skip;
  std::size_t left = n - skip;
  while (left > 0) {
    std::size_t k = std::min(cap - p, left);
    std::memcpy(buf_.data() + p, src, k);
    src += k;
    left -= k;
    p = (p + k) % cap;
  }
  write_pos_ = p;
  total_ += n;
  filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::uint64_t(filled_) + n));
  marks_.push_back(TsMark{total_, ts_ms});
  while (marks_.size() > kMaxMarks) marks_.pop_front();
}

RingStore::Range RingStore::clamp(std::uint64_t start, std::uint64_t end) const {
  const std::uint64_t s = std::min(std::max(start, oldest()), total_);
  const std::uint64_t e = std::min(std::max(end, s), total_);
  return Range{s, static_cast<std::size_t>(e - s)};
}

void RingStore::copy(Range r, std::uint8_t* dst) const {
  if (r.len == 0) return;
  const std::size_t cap = buf_.size();
  const std::size_t p = static_cast<std::size_t>(r.start % cap);
  const std::size_t first = std::min(r.len, cap - p);
  std::memcpy(dst, buf_.data() + p, first);
  if (first < r.len) std::memcpy(dst + first, buf_.data(), r.len - first);
}

RingStore::Pieces RingStore::pieces(Range r) const {
  if (r.len == 0) return {};
  const std::size_t cap = buf_.size();
  const std::size_t p = static_cast<std::size_t>(r.start % cap);
  const std::size_t first = std::min(r.len, cap - p);
  return Pieces{{buf_.data() + p, first}, {buf_.data(), r.len - first}};
}

std::uint64_t RingStore::read(std::uint64_t start, std::uint64_t end, std::vector<std::uint8_t>& out) const {
  Range r = clamp(start, end);
  // Appended piece by piece: a resize would first zero what the copy overwrites.
  const auto [first, second] = pieces(r);
  out.clear();
  out.reserve(r.len);
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return r.start;
}

std::uint64_t RingStore::ts_at(std::uint64_t offset) const {
  // Marks are in ascending end_offset: the first one past the offset holds it.
  auto it = std::upper_bound(marks_.begin(), marks_.end(), offset,
                             [](std::uint64_t off, const TsMark& m) { return off < m.end_offset; });
  return it == marks_.end() ? 0 : it->ts_ms;
}

void RingStore::clear() {
  write_pos_ = 0;
  total_ = 0;
  filled_ = 0;
  marks_.clear();
  ++clears_;
}

}  // namespace velkor
