// Calls whose arguments cost many times their text once read (CommandEntry::heavy_args:
// thousands of small records) are read a few at a time for the whole program: one large
// message at a time, and small ones while their texts together fit a room. The next waits,
// and its page's reading with it, until a call let in before it is gone: a large one with no
// more of it read than its first MiB (the rest waits in the socket), a small one as text.
// Each kind goes in arrival order.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velkor::shell {

class HeavyCallGate {
 public:
  // Held by the call it let in until that call is gone, its arguments included.
  using Pass = std::shared_ptr<void>;
  using Go = std::function<void(Pass)>;

  // Messages of `large_from` bytes or more are large; `small_room`: the text of small ones
  // read at once.
  HeavyCallGate(std::size_t large_from, std::size_t small_room)
      : state_(std::make_shared<State>(large_from, small_room)) {}

  // Runs `go` with a pass once a call of `text_bytes` may be read: at once, on this thread,
  // or later, on the thread that let go of the pass before it.
  void enter(std::size_t text_bytes, Go go) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    auto& queue = s.queue_for(text_bytes);
    if (!queue.empty() || !s.fits(text_bytes)) {
      queue.emplace_back(text_bytes, std::move(go));
      return;
    }
    s.take(text_bytes);
    lock.unlock();
    go(make_pass(state_, text_bytes));
  }

 private:
  struct State {
    State(std::size_t large, std::size_t room) : large_from(large), small_room(room) {}
    bool large(std::size_t n) const { return n >= large_from; }
    bool fits(std::size_t n) const { return large(n) ? !large_in : small_in == 0 || small_in + n <= small_room; }
    void take(std::size_t n) { large(n) ? void(large_in = true) : void(small_in += n); }
    std::deque<std::pair<std::size_t, Go>>& queue_for(std::size_t n) {
      return large(n) ? large_waiting : small_waiting;
    }

    const std::size_t large_from;
    const std::size_t small_room;
    std::mutex mutex;
    bool large_in = false;
    std::size_t small_in = 0;
    std::deque<std::pair<std::size_t, Go>> large_waiting, small_waiting;
  };

  static Pass make_pass(const std::shared_ptr<State>& state, std::size_t n) {
    return Pass(nullptr, [state, n](void*) { leave(state, n); });
  }

  // The call of `n` bytes is gone: the waiting calls that fit now go on.
  static void leave(const std::shared_ptr<State>& state, std::size_t n) {
    State& s = *state;
    std::vector<std::pair<std::size_t, Go>> let_in;
    {
      std::lock_guard lock(s.mutex);
      s.large(n) ? void(s.large_in = false) : void(s.small_in -= n);
      for (auto* queue : {&s.large_waiting, &s.small_waiting}) {
        while (!queue->empty() && s.fits(queue->front().first)) {
          s.take(queue->front().first);
          let_in.push_back(std::move(queue->front()));
          queue->pop_front();
        }
      }
    }
    for (auto& [bytes, go] : let_in) go(make_pass(state, bytes));
  }

  std::shared_ptr<State> state_;
};

}  // namespace velkor::shell
