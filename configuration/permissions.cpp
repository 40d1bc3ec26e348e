/*
 * Decides by window label which shell services may be called, and which addresses the opener
 * accepts, from fixed lists and one glob matcher. window_may puts a call through up to three
 * tests: label pattern, granted service, main-window restriction. Failing one of them refuses the
 * call.
 */
#include "configuration/permissions.hpp"

#include <algorithm>

namespace velkor::config {

// After a mismatch the latest '*' takes in one more character and matching resumes behind it. For
// "a*bc" and "abbc" the star first takes nothing, fails at the second 'b', then takes the first
// 'b' and matches. A '*' in the pattern cannot be escaped.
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

const std::vector<std::string_view>& granted_services() {
  static const std::vector<std::string_view> names{
      // application information, dialogs, opener, restart and updater
      "version", "capabilities", "dialog_open", "dialog_save", "open_url", "restart", "update_check", "update_install",
      // window operations, and creating a web-view window
      "window_attach", "window_close", "window_minimize", "window_maximize", "window_unmaximize",
      "window_toggle_maximize", "window_is_maximized", "window_outer_position", "window_inner_size",
      "window_set_position", "window_set_size", "window_set_always_on_top", "window_set_ignore_cursor_events",
      "window_start_dragging", "window_cursor_position", "window_current_monitor", "window_create",
      // the assistant's key (main window only, see main_only_services)
      "credential_get", "credential_set"};
  return names;
}

const std::vector<std::string_view>& main_only_services() {
  static const std::vector<std::string_view> names{"credential_get", "credential_set"};
  return names;
}

bool window_may(std::string_view window, std::string_view service) {
  const auto& wins = capability_windows();
  const bool covered = std::any_of(wins.begin(), wins.end(), [&](auto p) { return glob_match(p, window); });
  if (!covered) return false;
  const auto& granted = granted_services();
  if (std::find(granted.begin(), granted.end(), service) == granted.end()) return false;
  const auto& main_only = main_only_services();
  // Reached only for granted services, so a main-only name must be listed in granted_services too.
  // The label is compared exactly here, not by pattern.
  if (std::find(main_only.begin(), main_only.end(), service) != main_only.end()) return window == "main";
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
