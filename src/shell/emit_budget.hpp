// How much one page may emit. Each event a page emits goes to every page, into each one's
// outbox, where events take room from binary frames: without a bound, a page that emits
// large events as fast as it can crowds every other page's channel out.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>

namespace velkor::shell {

struct EmitLimits {
  // A page's emits refill at this rate up to `burst_bytes`; each one costs its message's
  // bytes plus `per_message` (what a message costs every page whatever its size).
  std::size_t bytes_per_second = 1u << 20;
  std::size_t burst_bytes = 4u << 20;
  std::size_t per_message = 256;
};

class EmitBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit EmitBudget(EmitLimits limits) : limits_(limits), room_(static_cast<double>(limits.burst_bytes)) {}

  enum class Take { Sent, Refused, FirstRefused };
  // Whether an emit of a message of `bytes` may go out at `now`. FirstRefused starts a run of
  // refusals (the page is told once per run).
  Take take(std::size_t bytes, Clock::time_point now = Clock::now()) {
    std::lock_guard lk(mutex_);
    const double refill =
        std::chrono::duration<double>(now - last_).count() * static_cast<double>(limits_.bytes_per_second);
    room_ = std::min(static_cast<double>(limits_.burst_bytes), room_ + std::max(0.0, refill));
    last_ = now;
    const double cost = static_cast<double>(bytes) + static_cast<double>(limits_.per_message);
    if (cost <= room_) {
      room_ -= cost;
      refusing_ = false;
      return Take::Sent;
    }
    const bool first = !refusing_;
    refusing_ = true;
    return first ? Take::FirstRefused : Take::Refused;
  }

 private:
  const EmitLimits limits_;
  std::mutex mutex_;
  double room_;
  Clock::time_point last_ = Clock::now();
  bool refusing_ = false;
};

}  // namespace velkor::shell
