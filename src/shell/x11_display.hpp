// The app's windows on an X11 display, through Xlib: one connection, every call under one
// lock. Window-manager requests follow EWMH (_NET_WM_STATE, _NET_MOVERESIZE_WINDOW,
// _NET_ACTIVE_WINDOW), the missing system frame is the Motif hint, click-through an empty
// input shape (XFixes), the monitors those of RandR 1.5. Windows are found by their title, which their page sets.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::shell::x11 {

using WindowId = unsigned long;

struct Point {
  int x = 0;
  int y = 0;
};
struct Size {
  int width = 0;
  int height = 0;
};
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// What a frame adds around the window: left, right, top, bottom.
struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

enum class StateChange { Remove = 0, Add = 1, Toggle = 2 };

// The monitor of a window among `monitors`: the smallest one holding the window's centre (a
// monitor split into parts lists the parts and the whole), else the one sharing the most of
// the window; nullopt when none meets it.
std::optional<Rect> pick_monitor(const std::vector<Rect>& monitors, const Rect& window);
// Where two rectangles overlap; empty (0 × 0) where they do not.
Rect intersection(const Rect& a, const Rect& b);

class Display {
 public:
  // Connects to $DISPLAY; nullptr with the reason in `why` when there is none.
  static std::unique_ptr<Display> open(std::string* why);
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // False once the connection to the display was lost.
  bool alive() const;
  // An EWMH window manager runs (_NET_SUPPORTING_WM_CHECK); its name, empty without one.
  bool has_window_manager();
  std::string window_manager_name();

  // The top-level client window whose title (_NET_WM_NAME, else WM_NAME) is `title`.
  std::optional<WindowId> find_by_title(std::string_view title);
  bool exists(WindowId w);
  std::string title(WindowId w);

  void close(WindowId w);  // WM_DELETE_WINDOW: the program that owns it closes it
  void minimize(WindowId w);
  // Brings the window forward: un-minimised, shown and focused.
  void activate(WindowId w);
  void set_maximized(WindowId w, StateChange change);
  bool is_maximized(WindowId w);
  void set_above(WindowId w, StateChange change);
  // The names of the atoms in _NET_WM_STATE.
  std::vector<std::string> state(WindowId w);

  // The frame's top-left corner on the screen; the window's own size (without the frame).
  Point outer_position(WindowId w);
  Size inner_size(WindowId w);
  Extents frame_extents(WindowId w);
  void move(WindowId w, Point outer);
  void resize(WindowId w, Size inner);
  void set_min_size(WindowId w, Size min);

  // Sets the Motif hint. A window manager reads it when the window is mapped: on a mapped
  // window whose frame does not follow, the window is withdrawn and mapped again. True when
  // the frame is then as asked (no frame extents without decorations).
  bool set_decorations(WindowId w, bool on);

  // Pointer events go through the window (and its frame) to what lies below, or not.
  void set_click_through(WindowId w, bool on);
  // True while the window's input shape is empty (for tests and the page's state).
  bool click_through(WindowId w);

  // The pointer's position on the screen and whether the primary button is down.
  Point pointer(bool* primary_down = nullptr);
  // Moves the window after the pointer until the primary button is let go (or `limit`).
  // The page's button press holds its browser's pointer grab, which a window manager's own
  // move cannot take over from another client; following the pointer needs no grab.
  void follow_pointer(WindowId w, std::chrono::milliseconds limit);

  // The monitor that shows the window (RandR monitors, see pick_monitor); the primary
  // monitor for no window; the whole screen where the server reports no monitors.
  Rect monitor_of(std::optional<WindowId> w);
  // The part of `monitor` inside _NET_WORKAREA of the current desktop (the window manager
  // reports one area for all monitors); the monitor where the two do not meet or without one.
  Rect work_area(const Rect& monitor);
  // Xft.dpi / 96 (1 when unset): the factor between logical and physical pixels.
  double scale_factor();

 private:
  struct Impl;
  explicit Display(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::shell::x11
