// The window service: the "shell:window_…" operations of the pages on their own window, and
// the creation of desktop widget windows (each a popup the main window's page opens in the
// program's own browser, at its size from its first moment).
//
// A page's window is found by its title: the page asks for a marker (`window_attach`), shows
// it as its title and asks again with it; the window that carries it is bound to the page's
// label from then on. Without an X11 display (Wayland only, no display) or without a window
// manager for what needs one, the operations answer a refusal that says so.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.hpp"
#include "shell/admission.hpp"
#include "shell/x11_display.hpp"

namespace velkor {

// How a created window reaches its page: a one-time code for its label, asked for by the
// window `opener` (none while a page of that label is connected, nor beyond the desktop widget
// windows that may live), and the app's port.
struct WindowLaunch {
  std::function<shell::WindowCode(const std::string& label, const std::string& opener)> grant_code;
  std::uint16_t port = 0;
  // The window of a label shows this title from its page's first load (none: no title of its own).
  std::function<void(const std::string& label, const std::string& title)> set_title;
  // Asks the main window's page to open a window: {"label", "address", "width", "height"} and
  // where the display is known its place {"x", "y"} (logical pixels). False when no page of the
  // main window is connected to be asked.
  std::function<bool(const Json& request)> open_in_main;
};

class WindowService {
 public:
  // Without `display`, every operation answers `no_display_reason`.
  WindowService(std::unique_ptr<shell::x11::Display> display, std::string no_display_reason, WindowLaunch launch);
  ~WindowService();

  // The main window is this program's own browser window, so its page can open new windows in
  // that browser (whose profile holds the session); else `window_create` hands the page an
  // address.
  void set_app_window(bool yes);

  // Every window service name ("window_…", after "shell:"; also its name in the permission list).
  static std::span<const std::string_view> operations();
  // Runs one operation for the calling window; may wait for the display (never for a drag,
  // which runs on a task of its own).
  Outcome call(TaskPool& tasks, const std::string& label, const std::string& name, const Json& args);

  // {"x11", "windowManager", "frameless", "windowControls", "startDragging", "alwaysOnTop",
  //  "clickThrough", "createWindow"}
  Json capabilities();

  // Brings the window bound to `label` to the front; false where none is bound.
  bool raise(const std::string& label);

  // The window bound to a label (tests).
  std::optional<shell::x11::WindowId> bound(const std::string& label);

 private:
  struct Created;
  struct Call;
  struct Operation;
  // The one list of operations: name, what each needs, its body.
  static const std::vector<Operation>& operation_table();
  Outcome run(TaskPool& tasks, const std::string& label, const std::string& name, const Json& args);
  Outcome attach(const std::string& label, const Json& args);
  Outcome create(const std::string& caller, const Json& args);
  // Where a new widget window of `size` (physical pixels) opens: on the monitor of the caller's
  // window, cascaded from the corner of its work area past the places other widget windows
  // take or were given.
  shell::x11::Point cascade_place(const std::string& caller, shell::x11::Size size, double scale);
  void set_up(const std::string& label, shell::x11::WindowId w);
  std::optional<shell::x11::WindowId> window_of(const std::string& label);

  std::unique_ptr<shell::x11::Display> display_;
  const std::string no_display_reason_;
  const WindowLaunch launch_;
  std::mutex mutex_;
  bool app_window_ = false;
  bool main_frameless_ = false;
  int mains_set_up_ = 0;  // main windows bound so far
  std::map<std::string, shell::x11::WindowId> bound_;
  std::map<std::string, std::string> markers_;
  std::map<std::string, std::shared_ptr<Created>> created_;
};

// The address a created window opens, from the page's `url`: only the app's own page at "/"
// with a fragment of plain characters; nullopt for anything else (another host, port, path
// or a query).
std::optional<std::string> widget_window_fragment(std::string_view url, std::uint16_t port);

// The refusal of a desktop widget window beyond the `limit` that may be open at once.
std::string widget_window_limit_text(std::size_t limit);

}  // namespace velkor
