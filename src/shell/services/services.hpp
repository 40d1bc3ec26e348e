// The shell services the pages call as "shell:<name>" commands.
//
// The server hands every such call to run_shell_service with the calling window's label; the
// window's permission is checked first. Slow services answer later from the task pool (a full
// pool answers kTaskPoolBusyText at once); every call is answered exactly once.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.hpp"

namespace velkor {

class WindowService;

// `name` is the part after "shell:". Never blocks the caller for long. The window operations
// ("window_…") go to `windows`, the program's window service (none: they are refused).
void run_shell_service(TaskPool& tasks, WindowService* windows, const std::string& window, const std::string& name,
                       const Json& args, std::function<void(velkor::Outcome)> respond);
inline void run_shell_service(TaskPool& tasks, const std::string& window, const std::string& name, const Json& args,
                              std::function<void(velkor::Outcome)> respond) {
  run_shell_service(tasks, nullptr, window, name, args, std::move(respond));
}

// What this shell can do, for the front end's title bar and dialogs:
// {"frameless", "windowControls", "startDragging", "alwaysOnTop", "nativeDialogs", "restart",
//  "updater", "platform"}.
Json shell_capabilities();

// The service names, in the order of the documentation table.
const std::vector<std::string_view>& shell_service_names();
// The permission list's operation behind a service name; empty for an unknown name.
std::string_view shell_service_operation(std::string_view name);

}  // namespace velkor
