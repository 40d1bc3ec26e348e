// How much one page may emit. Each event a page emits goes to every page, into each one's
// outbox, where events take room from binary frames: without a bound, a page that emits
// large events as fast as it can crowds every other page's channel out. The bound is the
// window's, not the connection's: a page may open many connections with its ticket, and each
// more would otherwise bring room of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace velkor::shell {

struct EmitLimits {
  // A window's emits refill at this rate up to `burst_bytes`; each one costs its message's
  // bytes plus `per_message` (what a message costs every page whatever its size).
  std::size_t bytes_per_second = 1u << 20;
  std::size_t burst_bytes = 4u << 20;
  std::size_t per_message = 256;
};

// The room one window's emits draw from, shared by every connection of the window.
class EmitRoom {
 public:
  using Clock = std::chrono::steady_clock;
  explicit EmitRoom(EmitLimits limits) : limits_(limits), room_(static_cast<double>(limits.burst_bytes)) {}

  // Takes the cost of a message of `bytes` when it fits at `now`.
  bool take(std::size_t bytes, Clock::time_point now) {
    std::lock_guard lk(mutex_);
    refill(now);
    const double cost = static_cast<double>(bytes) + static_cast<double>(limits_.per_message);
    if (cost > room_) return false;
    room_ -= cost;
    return true;
  }
  // Whether the room has refilled to its burst by `now`.
  bool full(Clock::time_point now) {
    std::lock_guard lk(mutex_);
    refill(now);
    return room_ >= static_cast<double>(limits_.burst_bytes);
  }

 private:
  void refill(Clock::time_point now) {
    const double back =
        std::chrono::duration<double>(now - last_).count() * static_cast<double>(limits_.bytes_per_second);
    room_ = std::min(static_cast<double>(limits_.burst_bytes), room_ + std::max(0.0, back));
    last_ = std::max(last_, now);
  }

  const EmitLimits limits_;
  std::mutex mutex_;
  double room_;
  Clock::time_point last_ = Clock::now();
};

// The rooms of the program's windows, by window label.
class EmitRooms {
 public:
  using Clock = EmitRoom::Clock;
  explicit EmitRooms(EmitLimits limits) : limits_(limits) {}

  // The room of the window with this label (made on its first connection).
  std::shared_ptr<EmitRoom> of_window(const std::string& label, Clock::time_point now = Clock::now()) {
    std::lock_guard lk(mutex_);
    // A room no connection holds is let go only once it is full again: a page cannot get
    // fresh room by closing its connections and opening new ones.
    std::erase_if(rooms_, [&](auto& entry) { return entry.second.use_count() == 1 && entry.second->full(now); });
    auto& room = rooms_[label];
    if (!room) room = std::make_shared<EmitRoom>(limits_);
    return room;
  }

 private:
  const EmitLimits limits_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<EmitRoom>, std::less<>> rooms_;
};

// One connection's emits against its window's room; the connection is told of refusals once
// per run of them.
class EmitBudget {
 public:
  using Clock = EmitRoom::Clock;
  explicit EmitBudget(std::shared_ptr<EmitRoom> room) : room_(std::move(room)) {}
  explicit EmitBudget(EmitLimits limits) : EmitBudget(std::make_shared<EmitRoom>(limits)) {}

  enum class Take { Sent, Refused, FirstRefused };
  // Whether an emit of a message of `bytes` may go out at `now`. FirstRefused starts a run of
  // refusals on this connection.
  Take take(std::size_t bytes, Clock::time_point now = Clock::now()) {
    if (room_->take(bytes, now)) {
      refusing_ = false;
      return Take::Sent;
    }
    return refusing_.exchange(true) ? Take::Refused : Take::FirstRefused;
  }

 private:
  const std::shared_ptr<EmitRoom> room_;
  std::atomic<bool> refusing_{false};
};

}  // namespace velkor::shell
