// The port watcher: lists the ports every 1.5 s and tells the pages when the set of names changed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "serial/port_info.hpp"

namespace velkor {

inline constexpr auto kPortWatchPeriod = std::chrono::milliseconds(1500);

// The watcher's memory: the sorted names of the last list it emitted (or tried to).
class PortWatch {
 public:
  // The list to emit when its names differ from the remembered ones (which it then replaces).
  std::optional<std::vector<PortInfo>> step(std::vector<PortInfo> current);

 private:
  std::vector<std::string> names_;
};

// One pass: list, compare, emit "serial:ports-changed" (emission failures ignored).
void port_watch_pass(PortWatch& watch, SerialBackend& backend, App& app);

// Never returns.
[[noreturn]] void port_watch_worker(AppHandle app);

// Starts the watcher on its own detached thread (called once at start-up).
void spawn_port_watcher(AppHandle app);

}  // namespace velkor
