// The window: Chromium in app mode at the page's address, else the desktop's default
// browser, else nothing (the address is on standard output anyway). Programs are started
// by argument list, never through a shell.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velkor::shell {

enum class WindowKind { AppWindow, Browser, None };

struct WindowPlan {
  WindowKind kind = WindowKind::None;
  std::vector<std::string> argv;  // program path first
};

// Where the app window keeps its browser profile: $XDG_CONFIG_HOME/velkor-rezu/browser
// (or ~/.config/velkor-rezu/browser).
std::string browser_profile_dir();

// Finds a program in PATH; nullopt when none is executable.
std::optional<std::string> find_executable(const std::string& name);

// What open_window would start for this address (no side effects besides looking up PATH
// and the display). The address goes on the browser's command line, which every local user
// can read: it must carry no secret (the program passes its launch page's file:// address).
// `own_port` is the program's port on 127.0.0.1: the app window's browser sends it whatever
// is not for 127.0.0.1 (as to a proxy, which the program is not: it refuses it all), so the
// window reaches nothing else and looks no name up.
WindowPlan plan_window(const std::string& url, std::uint16_t own_port);

// The name under which the browser keeps the placement of the app window opened on
// `app_url`: its host, "_" and its path (no query, no fragment).
std::string app_window_name(const std::string& app_url);

// Writes the settings the app window's browser profile must start with into its preferences
// file under `profile_dir`, keeping the browser's other settings: network prediction off, and
// (for a non-empty `app_url`) the main window's place and size, 1440 × 900, for the app window
// opened on that address. False when the file could not be written.
bool seed_browser_preferences(const std::string& profile_dir, const std::string& app_url = "");

// True when plan_window would start something.
bool window_available();

// The main window's first size, in logical pixels.
inline constexpr int kMainWindowWidth = 1440, kMainWindowHeight = 900;

// Starts the window: the program's own Chromium on `app_url`, else the default browser on
// what `browser_url` answers (asked only then: that browser runs without the program's
// settings, so it gets an address that does not say otherwise). When the app window's
// browser exits, `on_app_window_exit` runs on a watcher thread (the program then ends).
// Returns the kind actually started.
WindowKind open_window(const std::string& app_url, const std::function<std::string()>& browser_url,
                       std::function<void()> on_app_window_exit, std::uint16_t own_port);

// Opens one more window on `url` (a launch page's file) as open_window would, in the app
// window's browser when that runs already (it takes the window over from the new start, which
// ends). False when nothing could be started.
bool open_more_window(const std::string& url, std::uint16_t own_port);

// Starts a program by argument list with a clean signal state, /dev/null as its standard
// streams and no other inherited descriptor. With `die_with_parent` it gets SIGTERM when the
// calling thread ends (so that a window never outlives a program that crashed). Returns the
// pid, or -1 when the program could not be executed.
pid_t spawn_program(const std::vector<std::string>& argv, bool die_with_parent = false);

}  // namespace velkor::shell

namespace velkor::shell {
// Asks the app window's browser to end (when the program ends by a signal).
void close_app_window();
}  // namespace velkor::shell
