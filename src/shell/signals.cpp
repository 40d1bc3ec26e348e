/*
 * Blocks both termination signals in the calling thread, whose later threads inherit the mask,
 * then takes the first one synchronously with sigwait.
 */
#include "shell/signals.hpp"

#include <pthread.h>
#include <signal.h>

#include "lib/panic.hpp"

namespace velkor::shell {

void prepare_process_signals() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_signal_watcher(std::function<void(int)> on_signal) {
  spawn_detached(std::string("signals"), [on_signal = std::move(on_signal)]() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) {
        // Runs on an ordinary thread, not in a signal handler, so the callback may lock and
        // allocate.
        on_signal(sig);
        return;
      }
    }
  });
}

}  // namespace velkor::shell
