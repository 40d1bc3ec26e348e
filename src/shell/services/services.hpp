// The shell services the pages call as "shell:<name>" commands: entries of the one command
// table, each allowed to the windows the permission list (configuration/permissions) grants
// its name to, and with where it
// runs (slow ones on the task pool, the key store and the window operations each in their
// own lane).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.hpp"

namespace velkor {

class WindowService;

// Registers every service as "shell:<name>". The window operations ("shell:window_…") go to
// `windows`, the program's window service, one after another in the "shell-window" lane
// (without one they are refused); its capabilities join the answer of "shell:capabilities".
void bind_shell_services(CommandTable& table, std::shared_ptr<WindowService> windows = nullptr);

// What this shell can do, for the front end's title bar and dialogs:
// {"frameless", "windowControls", "startDragging", "alwaysOnTop", "nativeDialogs", "restart",
//  "updater", "platform"}.
Json shell_capabilities();

// Every service's name (without "shell:"): the table's, then the window operations.
const std::vector<std::string_view>& shell_service_names();

}  // namespace velkor
