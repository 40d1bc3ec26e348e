// Calls whose arguments cost many times their text once read (CommandEntry::heavy_args:
// thousands of small records) are read a few at a time for the whole program: one large
// message at a time, and small ones while their texts together fit a room. The next waits,
// and its page's reading with it, until a call let in before it is gone: a large one with no
// more of it read than its first MiB (the rest waits in the socket), a small one as text.
// Each kind takes the windows in turn: a window's next call goes after one call of every
// other window waiting, so however many calls one window queued, another waits at most one
// turn for each window ahead of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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

  // Runs `go` with a pass once a call of `text_bytes` of the window `window` may be read: at
  // once, on this thread, or later, on the thread that let go of the pass before it.
  void enter(const std::string& window, std::size_t text_bytes, Go go) {
    std::vector<Waiting> let_in;
    {
      std::lock_guard lock(state_->mutex);
      state_->kind_of(text_bytes).add(window, text_bytes, std::move(go));
      state_->let_in(let_in);
    }
    run(state_, let_in);
  }

 private:
  struct Waiting {
    std::uint64_t turn;     // the round it is served in (a window's calls take rounds one by one)
    std::uint64_t arrival;  // within a round, first come first served
    std::size_t bytes;
    Go go;
  };

  // The waiting calls of one kind and their rounds: a call's round is the round being served,
  // or the one after its window's last call, whichever is later.
  struct Kind {
    std::vector<Waiting> waiting;
    std::map<std::string, std::uint64_t, std::less<>> last_turn;  // by window
    std::uint64_t serving = 0;
    std::uint64_t arrivals = 0;

    void add(const std::string& window, std::size_t bytes, Go go) {
      // Windows whose last round is past hold no claim any more.
      std::erase_if(last_turn, [&](const auto& entry) { return entry.second < serving; });
      auto [it, fresh] = last_turn.try_emplace(window, serving);
      if (!fresh) it->second = std::max(serving, it->second + 1);
      waiting.push_back(Waiting{it->second, ++arrivals, bytes, std::move(go)});
    }
    // The next call to let in.
    std::vector<Waiting>::iterator next() {
      auto best = waiting.begin();
      for (auto it = waiting.begin(); it != waiting.end(); ++it)
        if (std::pair(it->turn, it->arrival) < std::pair(best->turn, best->arrival)) best = it;
      return best;
    }
  };

  struct State {
    State(std::size_t large, std::size_t room) : large_from(large), small_room(room) {}
    bool large(std::size_t n) const { return n >= large_from; }
    bool fits(std::size_t n) const { return large(n) ? !large_in : small_in == 0 || small_in + n <= small_room; }
    void take(std::size_t n) { large(n) ? void(large_in = true) : void(small_in += n); }
    Kind& kind_of(std::size_t n) { return large(n) ? large_kind : small_kind; }
    // Moves the calls that may go in now, in their turns, to `out`.
    void let_in(std::vector<Waiting>& out) {
      for (Kind* kind : {&large_kind, &small_kind}) {
        while (!kind->waiting.empty()) {
          auto next = kind->next();
          if (!fits(next->bytes)) break;
          take(next->bytes);
          kind->serving = std::max(kind->serving, next->turn);
          out.push_back(std::move(*next));
          kind->waiting.erase(next);
        }
      }
    }

    const std::size_t large_from;
    const std::size_t small_room;
    std::mutex mutex;
    bool large_in = false;
    std::size_t small_in = 0;
    Kind large_kind, small_kind;
  };

  static Pass make_pass(const std::shared_ptr<State>& state, std::size_t n) {
    return Pass(nullptr, [state, n](void*) { leave(state, n); });
  }

  static void run(const std::shared_ptr<State>& state, std::vector<Waiting>& let_in) {
    for (Waiting& w : let_in) w.go(make_pass(state, w.bytes));
  }

  // The call of `n` bytes is gone: the waiting calls that fit now go on.
  static void leave(const std::shared_ptr<State>& state, std::size_t n) {
    State& s = *state;
    std::vector<Waiting> let_in;
    {
      std::lock_guard lock(s.mutex);
      s.large(n) ? void(s.large_in = false) : void(s.small_in -= n);
      s.let_in(let_in);
    }
    run(state, let_in);
  }

  std::shared_ptr<State> state_;
};

}  // namespace velkor::shell
