// Which shell operations each window may call, by the window's label.
#pragma once

#include <string_view>
#include <vector>

namespace velkor::config {

// Operation names, "<service>:<operation>".
namespace op {
inline constexpr std::string_view kAppVersion = "app:version";
inline constexpr std::string_view kAppCapabilities = "app:capabilities";
inline constexpr std::string_view kDialogOpen = "dialog:open";
inline constexpr std::string_view kDialogSave = "dialog:save";
inline constexpr std::string_view kOpenUrl = "opener:open_url";
inline constexpr std::string_view kRestart = "process:restart";
inline constexpr std::string_view kUpdateCheck = "updater:check";
inline constexpr std::string_view kUpdateInstall = "updater:install";
inline constexpr std::string_view kCredentialGet = "credential:get";
inline constexpr std::string_view kCredentialSet = "credential:set";
}  // namespace op

// Glob match where '*' stands for any run of characters (also none).
bool glob_match(std::string_view pattern, std::string_view text);

// The window patterns of the one capability ("main", "aiwidget-*").
const std::vector<std::string_view>& capability_windows();
// What that capability grants, in the list's order.
const std::vector<std::string_view>& granted_operations();
// Operations that only the main window may call (the assistant's key).
const std::vector<std::string_view>& main_only_operations();

// True when the window with this label may call the operation; every other label gets nothing.
bool window_may(std::string_view window, std::string_view operation);

// The opener's scope: "http://*", "https://*", "mailto:*", "tel:*".
const std::vector<std::string_view>& opener_scope();
// Scope check of an already parsed and normalised address (see the opener service).
bool opener_scope_allows(std::string_view url);

}  // namespace velkor::config
