/*
 * Drives windows on an X11 display: finds them by title, changes their state, size, frame and
 * input shape, and measures them against the monitors. Public methods take the lock and check that
 * the connection is alive, then work through the unlocked helpers of Impl. Requests to the window
 * manager are messages sent to the root window, which it may carry out later or not at all, so
 * code that needs the result polls for it. Errors arrive through process-wide handlers that set
 * two shared flags: the last error code, and whether the connection was lost.
 */
#include "shell/x11_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace velkor::shell::x11 {

namespace {

using namespace std::chrono_literals;

// Xlib reports errors through process-wide handlers. Ours records them instead of ending the
// program (a window may vanish between two requests); a lost connection marks the display dead.
std::atomic<int> g_last_error{0};
std::atomic<bool> g_connection_lost{false};

// Xlib ignores the return value. Only the latest code is kept, and exists() is its one reader.
int record_error(::Display*, XErrorEvent* e) {
  g_last_error = e->error_code;
  return 0;
}
int record_io_error(::Display*) {
  g_connection_lost = true;
  return 0;
}
// The lost flag is never reset, so alive() stays false from then on.
void keep_running_after_io_error(::Display*, void*) { g_connection_lost = true; }

constexpr long kSourcePager = 2;  // EWMH source indication: a pager or tool, not the app
constexpr int kMaxTreeDepth = 3;  // root -> frame -> (decoration parent) -> client

}  // namespace

// The helpers here take no lock themselves: the caller must hold `mutex` for the whole call.
struct Display::Impl {
  ::Display* dpy = nullptr;
  ::Window root = 0;
  int screen = 0;
  std::mutex mutex;
  bool has_fixes = false;
  bool has_monitors = false;  // RandR 1.5

  Atom atom(const char* name) { return XInternAtom(dpy, name, False); }

  // One property's items of the given format (8 or 32 bits; 32-bit items are longs in Xlib).
  template <typename Item>
  std::vector<Item> property(::Window w, Atom prop, Atom type, int wanted_format, long max_items) {
    std::vector<Item> out;
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, prop, 0, max_items, False, type, &actual, &format, &n, &after, &data) == Success &&
        data) {
      // A missing property, another type or another format all end as an empty vector, so callers
      // only have to test for empty or for too few items.
      if (format == wanted_format) {
        const Item* v = reinterpret_cast<const Item*>(data);
        out.assign(v, v + n);
      }
      XFree(data);
    }
    return out;
  }

  std::vector<long> longs(::Window w, Atom prop, Atom type) { return property<long>(w, prop, type, 32, 1024); }

  // Xlib counts the requested length in 32-bit units whatever the format, so 4096 here admits up
  // to 16384 bytes of text.
  std::string text(::Window w, Atom prop, Atom type) {
    const auto bytes = property<char>(w, prop, type, 8, 4096);
    return std::string(bytes.begin(), bytes.end());
  }

  std::string title_of(::Window w) {
    std::string t = text(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
    // WM_NAME may come in several encodings, so any type is accepted and the bytes are returned
    // unconverted.
    if (t.empty()) t = text(w, XA_WM_NAME, AnyPropertyType);
    return t;
  }

  ::Window wm_check() {
    const auto v = longs(root, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    if (v.empty()) return 0;
    // The check window must name itself too, else it is left over from a window manager gone.
    const auto self = longs(static_cast<::Window>(v[0]), atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    // If the check window is already gone, the read fails, the handler records the error and
    // `self` stays empty, which also gives 0.
    return !self.empty() && self[0] == v[0] ? static_cast<::Window>(v[0]) : 0;
  }

  // Goes to the root with the two substructure masks, which is where a window manager listens; `w`
  // only names the window meant. Nothing is flushed here, so the caller has to do it.
  void client_message(::Window w, Atom type, long a, long b, long c, long d, long e) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = a;
    ev.xclient.data.l[1] = b;
    ev.xclient.data.l[2] = c;
    ev.xclient.data.l[3] = d;
    ev.xclient.data.l[4] = e;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  }

  // The values of StateChange are the action numbers EWMH defines, so they go out as they are. Two
  // states fit in one message, which lets maximizing change both axes in a single step.
  void wm_state(::Window w, StateChange change, const char* first, const char* second) {
    client_message(w, atom("_NET_WM_STATE"), static_cast<long>(change), static_cast<long>(atom(first)),
                   second ? static_cast<long>(atom(second)) : 0, kSourcePager, 0);
    XFlush(dpy);
  }

  bool has_state(::Window w, const char* name) {
    const auto v = longs(w, atom("_NET_WM_STATE"), XA_ATOM);
    const long a = static_cast<long>(atom(name));
    return std::find(v.begin(), v.end(), a) != v.end();
  }

  // Depth first, parents before children. The root has depth 0 and windows at depth 3 are still
  // compared but not opened further. A window that vanishes on the way ends only its own branch.
  std::optional<::Window> search(::Window w, std::string_view title, int depth) {
    if (title_of(w) == title) return w;
    if (depth >= kMaxTreeDepth) return std::nullopt;
    ::Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &r, &parent, &kids, &n)) return std::nullopt;
    std::optional<::Window> found;
    for (unsigned i = 0; i < n && !found; ++i) found = search(kids[i], title, depth + 1);
    if (kids) XFree(kids);
    return found;
  }

  // The window and its ancestors below the root (the window manager's frame).
  std::vector<::Window> with_frames(::Window w) {
    std::vector<::Window> out;
    // The limit counts the window itself, so at most three come back: client, decoration parent
    // and frame. A window directly under the root yields just itself.
    for (int i = 0; i < kMaxTreeDepth && w && w != root; ++i) {
      out.push_back(w);
      ::Window r = 0, parent = 0, *kids = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy, w, &r, &parent, &kids, &n)) break;
      if (kids) XFree(kids);
      w = parent;
    }
    return out;
  }

  Extents extents(::Window w) {
    const auto v = longs(w, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
    // No usable property means all zeros, which set_decorations reads as a window without a frame.
    if (v.size() < 4) return {};
    return Extents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  }

  Point inner_origin(::Window w) {
    int x = 0, y = 0;
    ::Window child = 0;
    // Translating the window's own corner gives root coordinates however many frames lie between;
    // the x and y of its attributes would be relative to its parent.
    XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &child);
    return {x, y};
  }

  bool mapped(::Window w) {
    XWindowAttributes a{};
    // A window that is mapped inside an unmapped parent (IsUnviewable) counts as mapped too.
    return XGetWindowAttributes(dpy, w, &a) && a.map_state != IsUnmapped;
  }

  void set_motif(::Window w, bool decorations) {
    // flags: decorations given; functions, decorations, input mode, status.
    long hints[5] = {2, 0, decorations ? 1 : 0, 0, 0};
    const Atom a = atom("_MOTIF_WM_HINTS");
    XChangeProperty(dpy, w, a, a, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints), 5);
    XFlush(dpy);
  }
};

std::unique_ptr<Display> Display::open(std::string* why) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    if (why) *why = (wl && *wl) ? "只有 Wayland 显示，没有 X11 显示" : "没有 X11 显示（DISPLAY 未设置）";
    return nullptr;
  }
  static std::once_flag handlers;
  // The handlers belong to the process, not to a connection, so they are installed once, and
  // before connecting.
  std::call_once(handlers, [] {
    XSetErrorHandler(record_error);
    XSetIOErrorHandler(record_io_error);
  });
  ::Display* dpy = XOpenDisplay(name);
  if (!dpy) {
    if (why) *why = std::string("无法连接 X11 显示 ") + name;
    return nullptr;
  }
  // Without this, Xlib ends the process as soon as the I/O error handler returns. It is set per
  // connection and therefore needs the open display.
  XSetIOErrorExitHandler(dpy, keep_running_after_io_error, nullptr);
  auto impl = std::make_unique<Impl>();
  impl->dpy = dpy;
  impl->screen = DefaultScreen(dpy);
  impl->root = RootWindow(dpy, impl->screen);
  int ev = 0, err = 0;
  impl->has_fixes = XFixesQueryExtension(dpy, &ev, &err);
  if (impl->has_fixes) {
    int major = 5, minor = 0;
    XFixesQueryVersion(dpy, &major, &minor);
    // Regions exist from XFixes 2 on; with less, set_click_through does nothing.
    impl->has_fixes = major >= 2;
  }
  if (XRRQueryExtension(dpy, &ev, &err)) {
    int major = 0, minor = 0;
    if (XRRQueryVersion(dpy, &major, &minor)) impl->has_monitors = major > 1 || (major == 1 && minor >= 5);
  }
  return std::unique_ptr<Display>(new Display(std::move(impl)));
}

Display::Display(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Display::~Display() {
  // Closing would still try to exchange requests with the server, so a lost connection is left as
  // it is.
  if (impl_->dpy && !g_connection_lost) XCloseDisplay(impl_->dpy);
}

bool Display::alive() const { return !g_connection_lost; }

// Locks for the rest of the scope and names the Impl `x`. The mutex is not recursive: inside such
// a scope use the helpers of `x`, since calling another locking method of Display would deadlock.
#define VK_X11_LOCK                   \
  std::lock_guard lock(impl_->mutex); \
  auto& x = *impl_;                   \
  (void)x

bool Display::has_window_manager() {
  VK_X11_LOCK;
  return alive() && x.wm_check() != 0;
}

std::string Display::window_manager_name() {
  VK_X11_LOCK;
  if (!alive()) return {};
  const ::Window check = x.wm_check();
  return check ? x.title_of(check) : std::string();
}

std::optional<WindowId> Display::find_by_title(std::string_view title) {
  VK_X11_LOCK;
  // An empty title is refused because every window without a title would match it.
  if (!alive() || title.empty()) return std::nullopt;
  // The window manager's list holds exactly the client windows; without one, the tree.
  for (long w : x.longs(x.root, x.atom("_NET_CLIENT_LIST"), XA_WINDOW))
    if (x.title_of(static_cast<::Window>(w)) == title) return static_cast<WindowId>(w);
  // Reached as well when the list exists but has no such title. The search starts at the root,
  // which is no client window, so a match there counts as none.
  auto found = x.search(x.root, title, 0);
  if (found && *found != x.root) return static_cast<WindowId>(*found);
  return std::nullopt;
}

bool Display::exists(WindowId w) {
  VK_X11_LOCK;
  if (!alive()) return false;
  XWindowAttributes a{};
  g_last_error = 0;
  const bool ok = XGetWindowAttributes(x.dpy, w, &a) != 0;
  // Waits until the server has handled everything sent, so that the handler has run before the
  // code is read.
  XSync(x.dpy, False);
  return ok && g_last_error == 0;
}

std::string Display::title(WindowId w) {
  VK_X11_LOCK;
  return alive() ? x.title_of(w) : std::string();
}

void Display::close(WindowId w) {
  VK_X11_LOCK;
  if (!alive()) return;
  // Sent straight to the window with an empty event mask, which delivers it to the client that
  // created it, unlike client_message, which addresses the window manager.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = x.atom("WM_PROTOCOLS");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(x.atom("WM_DELETE_WINDOW"));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.dpy, w, False, NoEventMask, &ev);
  XFlush(x.dpy);
}

void Display::minimize(WindowId w) {
  VK_X11_LOCK;
  if (!alive()) return;
  XIconifyWindow(x.dpy, w, x.screen);
  XFlush(x.dpy);
}

void Display::activate(WindowId w) {
  VK_X11_LOCK;
  if (!alive()) return;
  // Mapping brings an iconified window back; the message after it asks the window manager for the
  // focus.
  XMapRaised(x.dpy, w);
  x.client_message(w, x.atom("_NET_ACTIVE_WINDOW"), kSourcePager, CurrentTime, 0, 0, 0);
  XFlush(x.dpy);
}

void Display::set_maximized(WindowId w, StateChange change) {
  VK_X11_LOCK;
  if (alive()) x.wm_state(w, change, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
}

bool Display::is_maximized(WindowId w) {
  VK_X11_LOCK;
  // Both axes are required: a window stretched in one direction only is not maximized.
  return alive() && x.has_state(w, "_NET_WM_STATE_MAXIMIZED_VERT") && x.has_state(w, "_NET_WM_STATE_MAXIMIZED_HORZ");
}

void Display::set_above(WindowId w, StateChange change) {
  VK_X11_LOCK;
  if (alive()) x.wm_state(w, change, "_NET_WM_STATE_ABOVE", nullptr);
}

std::vector<std::string> Display::state(WindowId w) {
  VK_X11_LOCK;
  std::vector<std::string> out;
  if (!alive()) return out;
  for (long a : x.longs(w, x.atom("_NET_WM_STATE"), XA_ATOM)) {
    if (char* name = XGetAtomName(x.dpy, static_cast<Atom>(a))) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  return out;
}

Point Display::outer_position(WindowId w) {
  VK_X11_LOCK;
  if (!alive()) return {};
  const Point inner = x.inner_origin(w);
  const Extents e = x.extents(w);
  // With the inner corner at (110, 130) and extents of 10 left and 30 top, the result is (100,
  // 100).
  return {inner.x - e.left, inner.y - e.top};
}

Size Display::inner_size(WindowId w) {
  VK_X11_LOCK;
  XWindowAttributes a{};
  if (!alive() || !XGetWindowAttributes(x.dpy, w, &a)) return {};
  return {a.width, a.height};
}

Extents Display::frame_extents(WindowId w) {
  VK_X11_LOCK;
  return alive() ? x.extents(w) : Extents{};
}

void Display::move(WindowId w, Point outer) {
  VK_X11_LOCK;
  if (!alive()) return;
  if (x.wm_check()) {
    // Gravity north-west: the position is the frame's corner. Bits 8, 9: x and y given.
    constexpr long kNorthWest = 1;
    // The flags come to 1 + 256 + 512 + 8192 = 8961. The bits for width and height stay clear, so
    // the two zeros at the end do not resize the window.
    x.client_message(w, x.atom("_NET_MOVERESIZE_WINDOW"), kNorthWest | (1L << 8) | (1L << 9) | (kSourcePager << 12),
                     outer.x, outer.y, 0, 0);
  } else {
    XMoveWindow(x.dpy, w, outer.x, outer.y);
  }
  XFlush(x.dpy);
}

void Display::resize(WindowId w, Size inner) {
  VK_X11_LOCK;
  // X refuses a zero size, and a negative one would become huge in the cast to unsigned.
  if (!alive() || inner.width <= 0 || inner.height <= 0) return;
  XResizeWindow(x.dpy, w, static_cast<unsigned>(inner.width), static_cast<unsigned>(inner.height));
  XFlush(x.dpy);
}

void Display::set_min_size(WindowId w, Size min) {
  VK_X11_LOCK;
  if (!alive()) return;
  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  // Setting the hints replaces the whole property, so the present ones are read first and only the
  // minimum is changed. Where there are none, the structure stays zeroed as allocated.
  XGetWMNormalHints(x.dpy, w, hints, &supplied);
  hints->flags |= PMinSize;
  hints->min_width = min.width;
  hints->min_height = min.height;
  XSetWMNormalHints(x.dpy, w, hints);
  XFree(hints);
  XSync(x.dpy, False);
}

// Works in up to three stages: set the hint and watch the frame for about 300 ms, then withdraw
// the window and wait up to about a second, then map it and watch for about another second. The
// lock is released during every sleep, so other calls can run in between.
bool Display::set_decorations(WindowId w, bool on) {
  // Takes the lock itself through frame_extents, so it may only be called outside a locked scope.
  auto frame_follows = [&] {
    const Extents e = frame_extents(w);
    const bool none = e.left == 0 && e.right == 0 && e.top == 0 && e.bottom == 0;
    return on ? !none : none;
  };
  {
    VK_X11_LOCK;
    if (!alive()) return false;
    x.set_motif(w, on);
    if (!x.wm_check()) return !on;  // nothing draws a frame
  }
  for (int i = 0; i < 10; ++i) {
    if (frame_follows()) return true;
    std::this_thread::sleep_for(30ms);
  }
  // The window manager read the hint when the window was mapped: map it again.
  {
    VK_X11_LOCK;
    // A window that is not mapped needs no remapping: the hint is already in place for when it is
    // mapped.
    if (!x.mapped(w)) return false;
    XWithdrawWindow(x.dpy, w, x.screen);
    XSync(x.dpy, False);
  }
  for (int i = 0; i < 50; ++i) {
    {
      VK_X11_LOCK;
      // The window manager drops WM_STATE when it has let go of the window; mapped again too
      // early, the window might not be treated as new. After the last try the code goes on
      // regardless, so the window does not stay hidden.
      if (x.longs(w, x.atom("WM_STATE"), x.atom("WM_STATE")).empty() && !x.mapped(w)) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  {
    VK_X11_LOCK;
    x.set_motif(w, on);
    XMapWindow(x.dpy, w);
    XSync(x.dpy, False);
  }
  for (int i = 0; i < 50; ++i) {
    // Zero extents alone prove nothing when the frame is to go, since a vanished or not yet mapped
    // window has them too; hence the two further checks.
    if (frame_follows() && exists(w)) {
      VK_X11_LOCK;
      if (x.mapped(w)) return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void Display::set_click_through(WindowId w, bool on) {
  VK_X11_LOCK;
  if (!alive() || !x.has_fixes) return;
  // An empty region lets all pointer input through, while None removes the shape and gives the
  // window its full input area back.
  XserverRegion empty = on ? XFixesCreateRegion(x.dpy, nullptr, 0) : None;
  // The frame takes the pointer where the window lets it through, so it gets the shape too.
  for (::Window part : x.with_frames(w)) XFixesSetWindowShapeRegion(x.dpy, part, ShapeInput, 0, 0, empty);
  if (on) XFixesDestroyRegion(x.dpy, empty);
  XSync(x.dpy, False);  // in force when the page hears back
}

bool Display::click_through(WindowId w) {
  VK_X11_LOCK;
  if (!alive()) return false;
  int n = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(x.dpy, w, ShapeInput, &n, &ordering);
  if (rects) XFree(rects);
  // A window without an input shape of its own reports one rectangle covering it, so zero means an
  // empty shape.
  return n == 0;
}

Point Display::pointer(bool* primary_down) {
  VK_X11_LOCK;
  // On a lost connection `primary_down` is not written, so callers initialise their variable.
  if (!alive()) return {};
  ::Window r = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(x.dpy, x.root, &r, &child, &rx, &ry, &wx, &wy, &mask);
  if (primary_down) *primary_down = (mask & Button1Mask) != 0;
  return {rx, ry};
}

// Blocks the calling thread until the drag ends, and does nothing if the button is already up. The
// lock is taken per step, not for the whole drag.
void Display::follow_pointer(WindowId w, std::chrono::milliseconds limit) {
  bool down = false;
  const Point start = pointer(&down);
  if (!down) return;
  const Point origin = outer_position(w);
  Point last = start;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end && alive()) {
    std::this_thread::sleep_for(15ms);
    const Point p = pointer(&down);
    if (!down) break;
    if (p.x == last.x && p.y == last.y) continue;
    last = p;
    // Measured from the start rather than from the last step, so errors cannot add up. A frame at
    // (200, 100) grabbed at (250, 110) goes to (250, 140) when the pointer is at (300, 150).
    move(w, {origin.x + p.x - start.x, origin.y + p.y - start.y});
  }
}

Rect intersection(const Rect& a, const Rect& b) {
  const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
  // Rectangles that merely touch do not overlap: x from 0 to 100 against x from 100 gives left =
  // right = 100.
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

std::optional<Rect> pick_monitor(const std::vector<Rect>& monitors, const Rect& window) {
  const int cx = window.x + window.width / 2, cy = window.y + window.height / 2;
  const auto area = [](const Rect& r) { return static_cast<long>(r.width) * r.height; };
  const Rect* best = nullptr;
  for (const Rect& m : monitors) {
    // Right and bottom edges are exclusive, so a centre at x = 1920 belongs to the monitor
    // starting there, not to the one ending there.
    const bool holds = cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height;
    if (holds && (!best || area(m) < area(*best))) best = &m;
  }
  if (best) return *best;
  // Reached when the centre lies on no monitor. A window {-300, 0, 400, 200} has its centre at x =
  // -100 but shares 100 × 200 = 20000 pixels with a monitor at the origin, which is then chosen.
  // Equal shares go to the smaller monitor.
  long most = 0;
  for (const Rect& m : monitors) {
    const long shared = area(intersection(m, window));
    if (shared > most || (shared == most && best && area(m) < area(*best))) {
      most = shared;
      if (shared > 0) best = &m;
    }
  }
  if (best) return *best;
  return std::nullopt;
}

Rect Display::monitor_of(std::optional<WindowId> w) {
  VK_X11_LOCK;
  // Both sizes come from data Xlib holds locally, so this answer needs no request and works on a
  // lost connection too.
  const Rect whole{0, 0, DisplayWidth(x.dpy, x.screen), DisplayHeight(x.dpy, x.screen)};
  if (!alive() || !x.has_monitors) return whole;
  std::vector<Rect> monitors;
  std::optional<Rect> primary;
  int n = 0;
  if (XRRMonitorInfo* list = XRRGetMonitors(x.dpy, x.root, True, &n)) {
    for (int i = 0; i < n; ++i) {
      const Rect m{list[i].x, list[i].y, list[i].width, list[i].height};
      if (m.width <= 0 || m.height <= 0) continue;
      monitors.push_back(m);
      if (list[i].primary && !primary) primary = m;
    }
    XRRFreeMonitors(list);
  }
  if (monitors.empty()) return whole;
  XWindowAttributes a{};
  if (w && XGetWindowAttributes(x.dpy, *w, &a)) {
    const Point inner = x.inner_origin(*w);
    if (auto m = pick_monitor(monitors, {inner.x, inner.y, a.width, a.height})) return *m;
  }
  // Also the answer for a window that has vanished or meets no monitor; without a primary one the
  // first listed is taken.
  return primary ? *primary : monitors.front();
}

Rect Display::work_area(const Rect& monitor) {
  VK_X11_LOCK;
  if (!alive()) return monitor;
  const auto areas = x.longs(x.root, x.atom("_NET_WORKAREA"), XA_CARDINAL);
  const auto desk = x.longs(x.root, x.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  const std::size_t i = desk.empty() ? 0 : static_cast<std::size_t>(desk[0]);
  // The property holds four numbers per desktop: desktop 2 starts at index 8 and needs at least 12
  // entries.
  if (areas.size() < (i + 1) * 4) return monitor;
  const Rect area{static_cast<int>(areas[i * 4]), static_cast<int>(areas[i * 4 + 1]),
                  static_cast<int>(areas[i * 4 + 2]), static_cast<int>(areas[i * 4 + 3])};
  const Rect shared = intersection(monitor, area);
  // An empty intersection is all zeros, so testing the width is enough. A monitor {0, 0, 1920,
  // 1080} with the area {0, 30, 3840, 1050} gives {0, 30, 1920, 1050}.
  return shared.width > 0 ? shared : monitor;
}

double Display::scale_factor() {
  VK_X11_LOCK;
  if (!alive()) return 1;
  // Xlib fetched this string when it connected, so a later change of the setting is not seen on
  // this connection.
  const char* rms = XResourceManagerString(x.dpy);
  if (!rms) return 1;
  std::string_view all(rms);
  constexpr std::string_view key = "Xft.dpi:";
  const auto at = all.find(key);
  if (at == std::string_view::npos) return 1;
  const double dpi = std::strtod(std::string(all.substr(at + key.size(), 16)).c_str(), nullptr);
  // 144 dpi gives 1.5. Text that is no number parses as 0 and, like any value outside 48 to 960,
  // falls back to 1.
  return dpi >= 48 && dpi <= 960 ? dpi / 96.0 : 1;
}

}  // namespace velkor::shell::x11
