// Which shell services each window may call, by the window's label.
#pragma once

#include <string_view>
#include <vector>

namespace velkor::config {

// Glob match where '*' stands for any run of characters (also none).
bool glob_match(std::string_view pattern, std::string_view text);

// The window patterns of the one capability ("main", "aiwidget-*").
const std::vector<std::string_view>& capability_windows();
// The shell services that capability grants, by the one name each service has (the name it is
// called by, without the command table's "shell:").
const std::vector<std::string_view>& granted_services();
// Services that only the main window may call (the assistant's key).
const std::vector<std::string_view>& main_only_services();

// True when the window with this label may call the service; every other label gets nothing.
bool window_may(std::string_view window, std::string_view service);

// The opener's scope: "http://*", "https://*", "mailto:*", "tel:*".
const std::vector<std::string_view>& opener_scope();
// Scope check of an already parsed and normalised address (see the opener service).
bool opener_scope_allows(std::string_view url);

}  // namespace velkor::config
