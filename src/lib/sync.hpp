// A lock that remembers when its holder failed: a guard destroyed while its thread unwinds
// from a fatal error marks the lock broken for good. Callers still get the guard and decide
// what a broken lock means for them (a fixed error text, skipping a step, ...).
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace velkor {

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m) : m_(&m), unwinding_at_start_(std::uncaught_exceptions()) {
      m_->mutex_.lock();
      broken_ = m_->broken_.load(std::memory_order_relaxed);
    }
    Guard(Guard&& o) noexcept
        : m_(std::exchange(o.m_, nullptr)), unwinding_at_start_(o.unwinding_at_start_), broken_(o.broken_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!m_) return;
      if (std::uncaught_exceptions() > unwinding_at_start_) m_->broken_.store(true, std::memory_order_relaxed);
      m_->mutex_.unlock();
    }
    // True when an earlier holder failed while holding the lock.
    bool broken() const { return broken_; }

   private:
    PoisonMutex* m_;
    int unwinding_at_start_;
    bool broken_ = false;
  };

  Guard lock() { return Guard(*this); }
  bool is_broken() const { return broken_.load(std::memory_order_relaxed); }
  // For tests of the broken-lock paths.
  void mark_broken_for_test() { broken_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

// A value behind a PoisonMutex.
template <typename T>
class Guarded {
 public:
  class Access {
   public:
    Access(PoisonMutex::Guard g, T& v) : guard_(std::move(g)), value_(&v) {}
    T* operator->() { return value_; }
    T& operator*() { return *value_; }
    bool broken() const { return guard_.broken(); }

   private:
    PoisonMutex::Guard guard_;
    T* value_;
  };

  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Access lock() { return Access(mutex_.lock(), value_); }
  bool is_broken() const { return mutex_.is_broken(); }
  void mark_broken_for_test() { mutex_.mark_broken_for_test(); }

 private:
  PoisonMutex mutex_;
  T value_;
};

// The error text of an operation that found its state's lock broken.
inline constexpr const char* kStateLockBroken = "状态锁中毒";

}  // namespace velkor
