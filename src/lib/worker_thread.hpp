// Owned worker threads: started under a name with the guard every thread body has, asked to
// stop through their stop token and waited for by the object that started them.
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "lib/panic.hpp"

namespace velkor {

// A thread whose fatal errors are logged and end only that thread (as with spawn_detached),
// owned by the caller.
inline std::jthread start_worker(std::optional<std::string> name, std::function<void(std::stop_token)> body,
                                 std::source_location loc = std::source_location::current()) {
  try {
    return std::jthread([name = std::move(name), body = std::move(body), loc](std::stop_token stop) {
      set_current_thread_name(name);
      run_guarded([&] { body(std::move(stop)); }, loc);
    });
  } catch (const std::system_error&) {
    panic("failed to spawn thread", loc);
  }
}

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
