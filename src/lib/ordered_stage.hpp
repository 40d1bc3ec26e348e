// One owned worker thread that handles items strictly in the order they were handed over,
// so a step of a road can run beside the thread that feeds it. At most `limit` items wait;
// a hand-over beyond that waits for room (the source is then held back, as a slow step would
// have held it back when it ran on the source's own thread). Items still queued are handled
// before the worker ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/panic.hpp"

namespace velkor {

template <typename Item>
class OrderedStage {
 public:
  using Handler = std::function<void(Item&)>;

  OrderedStage(std::string name, std::size_t limit, Handler handler)
      : limit_(limit), handler_(std::move(handler)), thread_([this, name = std::move(name)](std::stop_token stop) {
          set_current_thread_name(name);
          run(stop);
        }) {}
  ~OrderedStage() {
    thread_.request_stop();
    {
      std::lock_guard lk(mutex_);
      more_.notify_all();
    }
    thread_.join();
  }
  OrderedStage(const OrderedStage&) = delete;
  OrderedStage& operator=(const OrderedStage&) = delete;

  void push(Item item) {
    std::unique_lock lk(mutex_);
    room_.wait(lk, [&] { return queue_.size() < limit_; });
    queue_.push_back(std::move(item));
    more_.notify_one();
  }

  // Waits until every item handed over before the call has been handled.
  void drain() {
    std::unique_lock lk(mutex_);
    room_.wait(lk, [&] { return queue_.empty() && !busy_; });
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lk(mutex_);
    for (;;) {
      more_.wait(lk, [&] { return !queue_.empty() || stop.stop_requested(); });
      if (queue_.empty()) return;  // asked to stop and nothing is left
      Item item = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lk.unlock();
      run_guarded([&] { handler_(item); }, std::source_location::current());
      lk.lock();
      busy_ = false;
      room_.notify_all();
    }
  }

  const std::size_t limit_;
  Handler handler_;
  std::mutex mutex_;
  std::condition_variable more_, room_;
  std::deque<Item> queue_;
  bool busy_ = false;
  std::jthread thread_;  // last: it starts once everything above exists
};

}  // namespace velkor
