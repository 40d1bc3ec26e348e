/*
 * A detached thread lists the ports at a fixed period, compares their sorted names with those of
 * the pass before and emits the whole list when they differ. The remembered names belong to a
 * PortWatch on the worker's own stack, so they need no lock.
 */
#include "serial/port_watcher.hpp"

#include <algorithm>
#include <thread>

#include "lib/events.hpp"
#include "lib/panic.hpp"

namespace velkor {

std::optional<std::vector<PortInfo>> PortWatch::step(std::vector<PortInfo> current) {
  std::vector<std::string> names;
  names.reserve(current.size());
  for (const auto& p : current) names.push_back(p.name);
  // Sorted so that the same ports listed in another order compare equal.
  std::sort(names.begin(), names.end());  // byte order
  if (names == names_) return std::nullopt;
  // Stored before the emit, so a failed emit is not repeated. The memory starts empty: the first
  // pass reports whatever ports exist, or nothing if there are none.
  names_ = std::move(names);
  return current;
}

void port_watch_pass(PortWatch& watch, SerialBackend& backend, App& app) {
  if (auto changed = watch.step(list_serial_ports(backend))) {
    try {
      app.emit_text(events::kSerialPortsChanged, port_list_json(*changed));
    } catch (const std::exception&) {
      // the pages hear of the next change
    }
  }
}

void port_watch_worker(AppHandle app) {
  PortWatch watch;
  for (;;) {
    std::this_thread::sleep_for(kPortWatchPeriod);
    port_watch_pass(watch, system_serial_backend(), *app);
  }
}

void spawn_port_watcher(AppHandle app) {
  spawn_detached(std::nullopt, [app = std::move(app)]() { port_watch_worker(app); });
}

}  // namespace velkor
