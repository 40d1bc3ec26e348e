// Owned worker threads: started under a name with the guard every thread body has, asked to
// stop through their stop token and waited for by the object that started them.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "lib/panic.hpp"

namespace velkor {

// Each worker counts from its start until its body, and everything the body held, is gone.
inline std::atomic<int>& running_workers_count() {
  static std::atomic<int> count{0};
  return count;
}

// A thread whose fatal errors are logged and end only that thread (as with spawn_detached),
// owned by the caller.
inline std::jthread start_worker(std::optional<std::string> name, std::function<void(std::stop_token)> body,
                                 std::source_location loc = std::source_location::current()) {
  running_workers_count().fetch_add(1);
  try {
    return std::jthread([name = std::move(name), body = std::move(body), loc](std::stop_token stop) mutable {
      struct Ended {
        ~Ended() { running_workers_count().fetch_sub(1); }
      } ended;
      auto run = std::move(body);  // gone before the count drops, with all it holds
      set_current_thread_name(name);
      run_guarded([&] { run(std::move(stop)); }, loc);
    });
  } catch (const std::system_error&) {
    running_workers_count().fetch_sub(1);
    panic("failed to spawn thread", loc);
  }
}

// How many workers started by start_worker have not ended yet. A let-go worker cannot be
// waited for; this is where its owner (or a test) sees that it ended.
inline int running_workers() { return running_workers_count().load(); }

// Asks the worker to stop and waits until it has ended. On the worker's own thread (a close
// from inside one of its callbacks) it cannot wait: the worker is let go and ends by itself
// once the callback returns, holding only state it shares with its owner.
inline void stop_worker(std::jthread& worker) {
  worker.request_stop();
  if (!worker.joinable()) return;
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();
  } else {
    worker.join();
  }
}

}  // namespace velkor
