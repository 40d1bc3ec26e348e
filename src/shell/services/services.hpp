// The shell services the pages call as "shell:<name>" commands: entries of the one command
// table, each with the window permission it needs (configuration/permissions) and where it
// runs (slow ones on the task pool, the key store in its own lane).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.hpp"

namespace velkor {

// Registers every service as "shell:<name>".
void bind_shell_services(CommandTable& table);

// What this shell can do, for the front end's title bar and dialogs:
// {"frameless", "windowControls", "startDragging", "alwaysOnTop", "nativeDialogs", "restart",
//  "updater", "platform"}.
Json shell_capabilities();

// The service names, in the order of the documentation table.
const std::vector<std::string_view>& shell_service_names();
// The permission list's operation behind a service name; empty for an unknown name.
std::string_view shell_service_operation(std::string_view name);

}  // namespace velkor
