// The bytes of one outgoing message, and the pool their storage goes back to once the message
// has been written. At the receive road's rates the messages are gigabytes per second: each is
// sized once and written through raw pointers into storage that is neither zero-filled nor
// allocated anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace velkor {

class BufferPool;

class MessageBuffer {
 public:
  MessageBuffer() = default;
  MessageBuffer(std::initializer_list<std::uint8_t> bytes) : MessageBuffer(std::span(bytes.begin(), bytes.size())) {}
  // A copy of `bytes` in storage of its own (tests, small messages).
  explicit MessageBuffer(std::span<const std::uint8_t> bytes) {
    reserve(bytes.size());
    append(bytes.data(), bytes.size());
  }
  MessageBuffer(MessageBuffer&& o) noexcept
      : data_(std::move(o.data_)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)),
        home_(std::move(o.home_)) {}
  MessageBuffer& operator=(MessageBuffer&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::move(o.data_);
      size_ = std::exchange(o.size_, 0);
      capacity_ = std::exchange(o.capacity_, 0);
      home_ = std::move(o.home_);
    }
    return *this;
  }
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;
  ~MessageBuffer() { release(); }

  // Room for `capacity` bytes in all; the bytes written so far stay.
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);  // not zero-filled
    if (size_) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  // The next `n` bytes of the message, for the caller to write; they must lie within the
  // reserved room.
  std::uint8_t* extend(std::size_t n) {
    std::uint8_t* at = data_.get() + size_;
    size_ += n;
    return at;
  }
  void append(const void* src, std::size_t n) {
    if (n) std::memcpy(extend(n), src, n);
  }
  void clear() { size_ = 0; }

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }
  const std::uint8_t* begin() const { return data_.get(); }
  const std::uint8_t* end() const { return data_.get() + size_; }
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  operator std::span<const std::uint8_t>() const { return bytes(); }
  std::vector<std::uint8_t> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const MessageBuffer& a, const MessageBuffer& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }
  friend bool operator==(const MessageBuffer& a, const std::vector<std::uint8_t>& b) {
    return a.size_ == b.size() && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }

 private:
  friend class BufferPool;
  inline void release();

  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::shared_ptr<BufferPool> home_;  // where the storage goes when the message is done
};

// Storage of messages that were written, kept for the next ones. Any thread may take from it
// and give back to it (a message goes back from whichever thread drops it, after the socket
// write). It keeps at most a few buffers, none larger than kMaxKept, so what it holds
// stays small beside the outbox's own bound.
class BufferPool : public std::enable_shared_from_this<BufferPool> {
 public:
  static constexpr std::size_t kMaxIdle = 16;
  static constexpr std::size_t kMaxKept = 1u << 20;
  // A message takes an idle buffer at most this many times its size: a queued message holds its
  // whole storage while the outbox counts only its bytes, so small messages in large buffers
  // would let a page that stops reading hold many times its bound.
  static constexpr std::size_t kMaxSpare = 2;
  static std::shared_ptr<BufferPool> create() { return std::shared_ptr<BufferPool>(new BufferPool()); }

  // An empty message with room for at least `capacity` bytes.
  MessageBuffer take(std::size_t capacity) {
    MessageBuffer m;
    {
      std::lock_guard lk(mutex_);
      // The buffer given back last that is large enough, and not much larger: its memory is
      // the likeliest to be still in a cache, and a queued message holds its whole buffer
      // (the outbox bounds the bytes of the messages it holds, not of their buffers).
      for (std::size_t i = idle_.size(); i-- > 0;) {
        if (idle_[i].second < capacity || idle_[i].second > kMaxSpare * capacity) continue;
        m.data_ = std::move(idle_[i].first);
        m.capacity_ = idle_[i].second;
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    // A little more than asked: the next message of this kind is rarely the same size.
    if (!m.data_) m.reserve(capacity + capacity / 8);
    if (capacity <= kMaxKept) m.home_ = shared_from_this();
    return m;
  }

  std::size_t idle_count() const {
    std::lock_guard lk(mutex_);
    return idle_.size();
  }

 private:
  friend class MessageBuffer;
  BufferPool() = default;

  void give_back(std::unique_ptr<std::uint8_t[]> data, std::size_t capacity) {
    if (capacity > kMaxKept) return;
    std::lock_guard lk(mutex_);
    if (idle_.size() < kMaxIdle) {
      idle_.emplace_back(std::move(data), capacity);
      return;
    }
    // Full: keep the larger buffer of the smallest idle one and this one.
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < idle_.size(); ++i)
      if (idle_[i].second < idle_[smallest].second) smallest = i;
    if (idle_[smallest].second < capacity) idle_[smallest] = {std::move(data), capacity};
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<std::unique_ptr<std::uint8_t[]>, std::size_t>> idle_;
};

inline void MessageBuffer::release() {
  if (home_ && data_) home_->give_back(std::move(data_), capacity_);
  data_.reset();
  home_.reset();
  size_ = capacity_ = 0;
}

}  // namespace velkor
