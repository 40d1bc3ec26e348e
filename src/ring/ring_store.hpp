// The newest 32 MiB of received bytes, addressed by absolute stream offsets, with the
// arrival time of every stored chunk. Takes no lock itself: callers hold the store's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace velkor {

struct TsMark {
  std::uint64_t end_offset = 0;  // total right after the chunk: one past its last byte
  std::uint64_t ts_ms = 0;
};

class RingStore {
 public:
  static constexpr std::size_t kCapacity = 33554432;
  static constexpr std::size_t kMaxMarks = 8192;

  // The capacity is fixed for the store's life; only tests pass another one.
  explicit RingStore(std::size_t capacity = kCapacity);

  void push(std::span<const std::uint8_t> bytes, std::uint64_t ts_ms);

  // Copies the held bytes of [start, end), clamped to what is still held, into `out`
  // (replacing its content). Returns the clamped start.
  std::uint64_t read(std::uint64_t start, std::uint64_t end, std::vector<std::uint8_t>& out) const;

  // The same clamping, split in two for callers that copy into their own memory.
  struct Range {
    std::uint64_t start = 0;
    std::size_t len = 0;
  };
  Range clamp(std::uint64_t start, std::uint64_t end) const;
  void copy(Range r, std::uint8_t* dst) const;  // at most two block copies
  // The held bytes of r in the buffer itself: the part up to the buffer's end, then the rest
  // from its start (empty unless r wraps). Valid while the caller holds the store's lock.
  struct Pieces {
    std::span<const std::uint8_t> first, second;
  };
  Pieces pieces(Range r) const;

  // Arrival time of the chunk holding stream offset `offset` (0 when no mark covers it;
  // offsets older than the oldest mark get the oldest mark's time).
  std::uint64_t ts_at(std::uint64_t offset) const;

  // Back to an empty stream starting at offset 0; the buffer is not overwritten.
  void clear();

  std::size_t capacity() const { return buf_.size(); }
  std::uint64_t total() const { return total_; }
  std::size_t filled() const { return filled_; }
  std::size_t write_pos() const { return write_pos_; }
  std::uint64_t oldest() const { return total_ - filled_; }
  const std::deque<TsMark>& marks() const { return marks_; }
  // Counts clears: while it stays the same, the byte at a held offset never changes.
  std::uint64_t clears() const { return clears_; }

 private:
  std::vector<std::uint8_t> buf_;
  std::deque<TsMark> marks_;
  std::size_t write_pos_ = 0;
  std::uint64_t total_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t clears_ = 0;
};

}  // namespace velkor
