#include "configuration/permissions.hpp"

#include <algorithm>

namespace velkor::config {

bool glob_match(std::string_view p, std::string_view t) {
  // Iterative match with one backtrack point: linear enough for labels and addresses.
  std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

const std::vector<std::string_view>& capability_windows() {
  static const std::vector<std::string_view> w{"main", "aiwidget-*"};
  return w;
}

const std::vector<std::string_view>& granted_operations() {
  static const std::vector<std::string_view> ops{
      // defaults of the application information, event, path, resource and web-view services
      op::kAppVersion, op::kAppCapabilities, "app:name", "event:listen", "event:emit", "path:resolve",
      // dialog, opener and updater defaults
      op::kDialogOpen, op::kDialogSave, "dialog:message", "dialog:ask", op::kOpenUrl, op::kUpdateCheck,
      op::kUpdateInstall,
      // window operations
      "window:close", "window:maximize", "window:minimize", "window:unmaximize", "window:unminimize",
      "window:toggle_maximize", "window:show", "window:set_focus", "window:set_focusable",
      "window:set_always_on_top", "window:set_position", "window:set_size", "window:set_ignore_cursor_events",
      "window:start_dragging",
      // the window service's own defaults: finding the page's window and reading its state
      "window:attach", "window:is_maximized", "window:outer_position", "window:inner_size", "window:cursor_position",
      "window:current_monitor",
      "webview:create_webview_window", op::kRestart,
      // the assistant's key (main window only, see main_only_operations)
      op::kCredentialGet, op::kCredentialSet};
  return ops;
}

const std::vector<std::string_view>& main_only_operations() {
  static const std::vector<std::string_view> ops{op::kCredentialGet, op::kCredentialSet};
  return ops;
}

bool window_may(std::string_view window, std::string_view operation) {
  const auto& wins = capability_windows();
  const bool covered = std::any_of(wins.begin(), wins.end(), [&](auto p) { return glob_match(p, window); });
  if (!covered) return false;
  const auto& ops = granted_operations();
  if (std::find(ops.begin(), ops.end(), operation) == ops.end()) return false;
  const auto& main_only = main_only_operations();
  if (std::find(main_only.begin(), main_only.end(), operation) != main_only.end()) return window == "main";
  return true;
}

const std::vector<std::string_view>& opener_scope() {
  static const std::vector<std::string_view> s{"http://*", "https://*", "mailto:*", "tel:*"};
  return s;
}

bool opener_scope_allows(std::string_view url) {
  const auto& s = opener_scope();
  return std::any_of(s.begin(), s.end(), [&](auto p) { return glob_match(p, url); });
}

}  // namespace velkor::config
