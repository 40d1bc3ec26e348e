// The window service on a real X server (Xvfb) under a real window manager (openbox), both
// started by the test; what the window manager made of each request is read back with xprop.
// Skipped where Xvfb, openbox or xprop are not installed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "common/wait_until.hpp"
#include "lib/task_pool.hpp"
#include "shell/services/windows.hpp"
#include "shell/window.hpp"
#include "shell/x11_display.hpp"

// Xlib last: its macros must not meet the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace {

using namespace std::chrono_literals;
namespace x11 = velkor::shell::x11;
using velkor::Json;

using velkor::testing::wait_until;

// Standard output of a program run by argument list (no shell).
std::string output_of(const std::vector<std::string>& argv) {
  // The program writes into a pipe that the parent reads to its end, so the call blocks until the
  // program has closed its output. A pipe that cannot be made gives an empty string, the same
  // answer as a program that prints nothing.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  // In the child, standard error stays as it was, so a tool's complaints still show in the test's
  // log. If execvp fails, _exit ends the child without running the test program's exit handlers or
  // flushing its copied buffers, and the parent reads empty output.
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    // execvp takes a null-terminated array of mutable pointers. They borrow the strings of argv,
    // which live until the exec replaces the process.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now, since read would not report the end of the
  // stream while that end was open. Reading comes before waitpid because a program that fills the
  // pipe would otherwise block while the parent waited for it.
  std::string out;
  std::array<char, 4096> buf{};
  ssize_t n;
  while ((n = ::read(fds[0], buf.data(), buf.size())) > 0) out.append(buf.data(), static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

// Each call starts a process with its own connection, so the answer is what the X server holds,
// independent of the display code under test. It is one reading at one moment, so callers put it
// in wait_until when the window manager still has to act.
std::string xprop(x11::WindowId w, const char* property) {
  return output_of({"xprop", "-id", std::to_string(w), property});
}

// One server and one window manager serve all tests of the suite. The test's windows belong to
// probe_, a connection apart from display_api_, so the code under test meets them as another
// client's windows. Most tests leave their window mapped, which is why each test uses a title of
// its own.
class X11Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A missing tool ends the set-up before anything is started. SetUp then skips each test, and
    // the tear-down finds only null pointers and process ids of -1.
    for (const char* tool : {"Xvfb", "openbox", "xprop"}) {
      if (!velkor::shell::find_executable(tool)) {
        skip_ = std::string(tool) + " is not installed";
        return;
      }
    }
    // A display number nobody uses.
    int n = 200 + ::getpid() % 500;
    while (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) ++n;
    // A process id of 1234 gives 200 + 234, so ":434", or the next number without a lock file.
    // DISPLAY is set before the programs start because openbox and xprop are given no display by
    // argument.
    display_ = ":" + std::to_string(n);
    ::setenv("DISPLAY", display_.c_str(), 1);
    // The later tests rely on this screen size: they expect a monitor 1280 wide and a work area no
    // higher than 800.
    server_ = velkor::shell::spawn_program(
        {*velkor::shell::find_executable("Xvfb"), display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, true);
    std::string why;
    // XOpenDisplay gives null until the server accepts connections, so trying again is the
    // readiness check. The first connection that succeeds is kept as probe_. Only then is openbox
    // started, as it needs a running server.
    ASSERT_TRUE(wait_until([&] { return (probe_ = XOpenDisplay(display_.c_str())) != nullptr; }, 15s))
        << "Xvfb did not start";
    wm_ = velkor::shell::spawn_program({*velkor::shell::find_executable("openbox"), "--sm-disable"}, true);
    display_api_ = x11::Display::open(&why);
    ASSERT_TRUE(display_api_) << why;
    ASSERT_TRUE(wait_until([] { return display_api_->has_window_manager(); }, 15s)) << "openbox did not start";
    // It names itself before it manages new windows: wait until a window gets managed.
    ASSERT_TRUE(wait_until(
        [] {
          // Each attempt maps a fresh window, gives it one second to reach the Normal state and
          // destroys it whatever the result, so no trial window is left for the tests. The flushes
          // matter because Xlib buffers requests, and xprop would not see a window that is still
          // in the buffer.
          const ::Window w = XCreateSimpleWindow(probe_, DefaultRootWindow(probe_), 0, 0, 10, 10, 0, 0, 0);
          XMapWindow(probe_, w);
          XFlush(probe_);
          const bool managed = wait_until([&] { return xprop(w, "WM_STATE").find("Normal") != std::string::npos; }, 1s);
          XDestroyWindow(probe_, w);
          XFlush(probe_);
          return managed;
        },
        20s))
        << "openbox manages no windows";
  }

  // Both connections are closed before the server is stopped, because Xlib by default ends the
  // whole process when a connection breaks. Closing probe_ also destroys the windows the tests
  // left behind. The window manager goes before the server it depends on.
  static void TearDownTestSuite() {
    display_api_.reset();
    if (probe_) XCloseDisplay(probe_);
    probe_ = nullptr;
    for (pid_t p : {wm_, server_}) {
      // The ids start at -1, and kill with -1 would signal every process the user may signal, so a
      // program that was not started must be passed over.
      if (p > 0) {
        ::kill(p, SIGTERM);
        ::waitpid(p, nullptr, 0);
      }
    }
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }

  // A client window of the test's own, titled `title`, mapped and managed by openbox.
  x11::WindowId make_window(const std::string& title, int width = 300, int height = 200) {
    // The window is returned once openbox reports it Normal, so a test's first request concerns a
    // managed window. A failure is recorded with EXPECT because a gtest ASSERT cannot be used in a
    // function that returns a value.
    const ::Window w = XCreateSimpleWindow(probe_, DefaultRootWindow(probe_), 40, 40, static_cast<unsigned>(width),
                                           static_cast<unsigned>(height), 0, 0, 0xffffff);
    // Both the old title property and the UTF-8 one are written here, while set_title changes only
    // the second. After set_title the two differ, so a lookup by the new title has to read
    // _NET_WM_NAME.
    XStoreName(probe_, w, title.c_str());
    XChangeProperty(probe_, w, XInternAtom(probe_, "_NET_WM_NAME", False), XInternAtom(probe_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    // By declaring this protocol the window asks to be told of a close by message. Without it a
    // window manager may cut the client's connection instead, and that client is the test process
    // itself.
    Atom del = XInternAtom(probe_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(probe_, w, &del, 1);
    XSelectInput(probe_, w, StructureNotifyMask);
    XMapWindow(probe_, w);
    XFlush(probe_);
    EXPECT_TRUE(wait_until([&] { return xprop(w, "WM_STATE").find("Normal") != std::string::npos; }))
        << "openbox did not manage " << title;
    return w;
  }

  // The flush sends the new title off before the service looks for it over a connection of its
  // own.
  void set_title(x11::WindowId w, const std::string& title) {
    XChangeProperty(probe_, w, XInternAtom(probe_, "_NET_WM_NAME", False), XInternAtom(probe_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XFlush(probe_);
  }

  // Client messages for this window are taken off the queue as they are read, so a request found
  // once is not found again. The check does not block; wait_until repeats it until the message
  // comes or its time is up. The first data item of the message holds the protocol's atom.
  bool got_delete_request(x11::WindowId w) {
    return wait_until([&] {
      XEvent ev;
      while (XCheckTypedWindowEvent(probe_, w, ClientMessage, &ev)) {
        if (static_cast<Atom>(ev.xclient.data.l[0]) == XInternAtom(probe_, "WM_DELETE_WINDOW", False)) return true;
      }
      return false;
    });
  }

  // This searches xprop's text, so `atom` must be the full name of a state: "_NET_WM_STATE" alone
  // would match the property's own label. A window without the property counts as not having the
  // state.
  static bool state_has(x11::WindowId w, const char* atom) {
    return xprop(w, "_NET_WM_STATE").find(atom) != std::string::npos;
  }

  // Empty means the tests run; otherwise it holds the reason shown for each skipped test.
  static inline std::string skip_;
  static inline std::string display_;
  static inline pid_t server_ = -1;
  static inline pid_t wm_ = -1;
  static inline ::Display* probe_ = nullptr;
  // The connection under test, shared by the tests; the service tests open another for the service
  // and use this one as an independent observer.
  static inline std::unique_ptr<x11::Display> display_api_;
};

TEST_F(X11Session, FindsAWindowByItsTitleOnly) {
  const auto w = make_window("velkor-test-find");
  EXPECT_EQ(display_api_->find_by_title("velkor-test-find"), w);
  // A title that is only the beginning of the window's title must not match, and an empty title
  // must find nothing.
  EXPECT_EQ(display_api_->find_by_title("velkor-test"), std::nullopt);
  EXPECT_EQ(display_api_->find_by_title(""), std::nullopt);
  EXPECT_EQ(display_api_->window_manager_name(), "Openbox");
}

TEST_F(X11Session, KeepAboveMaximiseAndMinimiseAsTheWindowManagerReportsThem) {
  const auto w = make_window("velkor-test-state");
  display_api_->set_above(w, x11::StateChange::Add);
  EXPECT_TRUE(wait_until([&] { return state_has(w, "_NET_WM_STATE_ABOVE"); })) << xprop(w, "_NET_WM_STATE");
  display_api_->set_above(w, x11::StateChange::Remove);
  EXPECT_TRUE(wait_until([&] { return !state_has(w, "_NET_WM_STATE_ABOVE"); })) << xprop(w, "_NET_WM_STATE");

  display_api_->set_maximized(w, x11::StateChange::Toggle);
  // The second toggle has to wait for the first to take effect, because a toggle reverses whatever
  // state the window manager holds at that moment.
  EXPECT_TRUE(wait_until([&] { return display_api_->is_maximized(w); }));
  EXPECT_TRUE(state_has(w, "_NET_WM_STATE_MAXIMIZED_VERT") && state_has(w, "_NET_WM_STATE_MAXIMIZED_HORZ"));
  display_api_->set_maximized(w, x11::StateChange::Toggle);
  EXPECT_TRUE(wait_until([&] { return !display_api_->is_maximized(w); }));

  display_api_->minimize(w);
  EXPECT_TRUE(wait_until([&] { return xprop(w, "WM_STATE").find("Iconic") != std::string::npos; }));
  display_api_->activate(w);
  EXPECT_TRUE(wait_until([&] { return xprop(w, "WM_STATE").find("Normal") != std::string::npos; }));
}

TEST_F(X11Session, WithoutDecorationsTheWindowHasNoFrame) {
  const auto w = make_window("velkor-test-frame");
  // The frame has to exist first, or the zero extents checked below would prove nothing. The
  // checks after set_decorations do not wait, so they require the call to return only when the
  // extents have already changed.
  EXPECT_TRUE(wait_until([&] { return display_api_->frame_extents(w).top > 0; })) << "openbox gave no frame";
  EXPECT_TRUE(display_api_->set_decorations(w, false));
  EXPECT_NE(xprop(w, "_NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"), std::string::npos) << xprop(w, "_NET_FRAME_EXTENTS");
  EXPECT_TRUE(display_api_->set_decorations(w, true));
  EXPECT_GT(display_api_->frame_extents(w).top, 0);
}

TEST_F(X11Session, MovesResizesAndFollowsThePointer) {
  const auto w = make_window("velkor-test-move");
  display_api_->move(w, {200, 150});
  EXPECT_TRUE(wait_until([&] {
    const auto p = display_api_->outer_position(w);
    return p.x == 200 && p.y == 150;
  })) << display_api_->outer_position(w).x
      << "," << display_api_->outer_position(w).y;
  display_api_->resize(w, {410, 290});
  EXPECT_TRUE(wait_until([&] {
    const auto s = display_api_->inner_size(w);
    return s.width == 410 && s.height == 290;
  }));

  // A drag: the window follows the pointer while the button is down, and stops after.
  if (!velkor::shell::find_executable("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  // The pointer goes down at (300, 250), inside the window now at (200, 150) with size 410 × 290.
  // Moving it to (360, 280) is a shift of 60 and 30, so the window should arrive at (260, 180).
  const auto before = display_api_->outer_position(w);
  output_of({"xdotool", "mousemove", "300", "250", "mousedown", "1"});
  // follow_pointer blocks for the length of the drag, so it runs on its own thread while this one
  // moves the mouse. The short sleep gives it time to begin before the pointer moves; a late start
  // would miss part of the shift.
  std::thread drag([&] { display_api_->follow_pointer(w, 20s); });
  std::this_thread::sleep_for(100ms);
  output_of({"xdotool", "mousemove", "360", "280"});
  EXPECT_TRUE(wait_until([&] {
    const auto p = display_api_->outer_position(w);
    return p.x == before.x + 60 && p.y == before.y + 30;
  }));
  // The release must come before the join, since it is what ends the drag the thread is following.
  output_of({"xdotool", "mouseup", "1"});
  drag.join();
  output_of({"xdotool", "mousemove", "500", "500"});
  // Waiting until the pointer has really arrived gives the next check its meaning: the window had
  // a movement to follow and did not.
  EXPECT_TRUE(wait_until([&] { return display_api_->pointer().x == 500; }));
  EXPECT_EQ(display_api_->outer_position(w).x, before.x + 60);  // the drag has ended: it stays
}

TEST_F(X11Session, ClickThroughEmptiesTheInputShapeAndGivesItBack) {
  const auto w = make_window("velkor-test-click");
  // These readings need no wait: the shape is set and read over the same connection, and the
  // window manager has no part in it. The service test below does wait, because there the two go
  // over different connections.
  EXPECT_FALSE(display_api_->click_through(w));
  display_api_->set_click_through(w, true);
  EXPECT_TRUE(display_api_->click_through(w));
  display_api_->set_click_through(w, false);
  EXPECT_FALSE(display_api_->click_through(w));
}

TEST_F(X11Session, CloseAsksTheOwnerOfTheWindow) {
  const auto w = make_window("velkor-test-close");
  display_api_->close(w);
  EXPECT_TRUE(got_delete_request(w));
}

TEST_F(X11Session, ServiceBindsAPageToItsWindowByTitleAndRunsItsOperations) {
  velkor::TaskPool tasks;
  // The service gets its own connection and an empty launch, so it can work on existing windows
  // but cannot open one.
  velkor::WindowService service(x11::Display::open(nullptr), "", velkor::WindowLaunch{});
  const auto w = make_window("Velkor+");
  const auto call = [&](const std::string& label, const std::string& name, const Json& args = Json::object()) {
    return service.call(tasks, label, name, args);
  };

  // Before it is bound, a window's own operations are refused with what to do.
  auto out = call("main", "window_is_maximized");
  ASSERT_FALSE(out.ok);
  EXPECT_NE(out.error.find("shell:window_attach"), std::string::npos) << out.error;

  // Binding takes two calls. The first, without a title, answers with a title to wear; the page
  // puts it on its window and calls again with it, and the service finds the window by that title.
  out = call("main", "window_attach");
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value["attached"], false);
  const std::string marker = out.value["title"];
  // Another title than the one handed out binds nothing.
  EXPECT_FALSE(call("main", "window_attach", {{"title", "Velkor+"}}).ok);
  set_title(w, marker);
  out = call("main", "window_attach", {{"title", marker}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value["attached"], true);
  EXPECT_EQ(service.bound("main"), w);
  // The ordinary title comes back once the window is bound. The next attach still succeeds, so the
  // binding holds the window itself and does not depend on the title any more.
  set_title(w, "Velkor+");
  // Bound once: a reloaded page is bound at its first call.
  EXPECT_EQ(call("main", "window_attach").value["attached"], true);

  // The main window: at least 1100 × 700, and no system frame, so the page shows its buttons.
  EXPECT_TRUE(wait_until([&] {
    return xprop(w, "WM_NORMAL_HINTS").find("minimum size: 1100 by 700") != std::string::npos;
  })) << xprop(w, "WM_NORMAL_HINTS");
  EXPECT_TRUE(wait_until([&] { return xprop(w, "_NET_FRAME_EXTENTS").find("= 0, 0, 0, 0") != std::string::npos; }));
  const Json caps = service.capabilities();
  EXPECT_EQ(caps["x11"], true);
  EXPECT_EQ(caps["frameless"], true);
  EXPECT_EQ(caps["windowControls"], true);
  EXPECT_EQ(caps["windowManager"], "Openbox");
  EXPECT_EQ(caps["createWindow"], false);  // no browser window of its own here

  EXPECT_TRUE(call("main", "window_set_always_on_top", {{"value", true}}).ok);
  EXPECT_TRUE(wait_until([&] { return state_has(w, "_NET_WM_STATE_ABOVE"); }));
  EXPECT_TRUE(call("main", "window_toggle_maximize").ok);
  EXPECT_TRUE(wait_until([&] { return call("main", "window_is_maximized").value == true; }));
  // The window is restored before it is moved and resized, since the window manager decides the
  // geometry of a maximised one.
  EXPECT_TRUE(call("main", "window_unmaximize").ok);
  EXPECT_TRUE(wait_until([&] { return call("main", "window_is_maximized").value == false; }));
  EXPECT_TRUE(call("main", "window_set_position", {{"x", 120}, {"y", 90}}).ok);
  EXPECT_TRUE(wait_until([&] {
    const Json p = call("main", "window_outer_position").value;
    return p["x"] == 120 && p["y"] == 90;
  }));
  // 1200 × 760 lies above the minimum of 1100 × 700 and within the 1280 × 800 screen, so neither
  // limit alters the size asked for.
  EXPECT_TRUE(call("main", "window_set_size", {{"width", 1200}, {"height", 760}}).ok);
  EXPECT_TRUE(wait_until([&] { return call("main", "window_inner_size").value["width"] == 1200; }));
  // A value of the wrong type must be refused with an error that names the argument.
  EXPECT_EQ(
      call("main", "window_set_size", {{"width", "wide"}, {"height", 1}}).error.find("width") != std::string::npos,
      true);
  EXPECT_TRUE(call("main", "window_set_ignore_cursor_events", {{"value", true}}).ok);
  EXPECT_TRUE(wait_until([&] { return display_api_->click_through(w); }));
  EXPECT_TRUE(call("main", "window_set_ignore_cursor_events", {{"value", false}}).ok);
  EXPECT_TRUE(wait_until([&] { return !display_api_->click_through(w); }));
  const Json monitor = call("main", "window_current_monitor").value;
  EXPECT_EQ(monitor["width"], 1280);
  EXPECT_EQ(monitor["scaleFactor"], 1.0);
  EXPECT_LE(monitor["workArea"]["height"].get<int>(), 800);

  // A page whose window is another one cannot reach this one.
  EXPECT_FALSE(call("aiwidget-1a2b3c4d", "window_close").ok);
  EXPECT_TRUE(call("main", "window_close").ok);
  EXPECT_TRUE(got_delete_request(w));
}

TEST_F(X11Session, CurrentMonitorIsTheOneShowingTheWindow) {
  velkor::TaskPool tasks;
  velkor::WindowService service(x11::Display::open(nullptr), "", velkor::WindowLaunch{});
  const auto monitor_of = [&](const std::string& label) {
    return service.call(tasks, label, "window_current_monitor", Json::object()).value;
  };
  // two monitors side by side on the one screen, the right one primary
  const ::Window root = DefaultRootWindow(probe_);
  // Each rectangle is x, y, width, height: two halves of 640 that together cover the 1280 of the
  // screen.
  const std::array<std::pair<const char*, x11::Rect>, 2> halves{
      {{"VK-LEFT", {0, 0, 640, 800}}, {"VK-RIGHT", {640, 0, 640, 800}}}};
  for (const auto& [name, r] : halves) {
    // The monitor is allocated with no outputs, so its place and size are just the numbers given
    // here. The right half, the one with x above 0, is primary. The structure belongs to the test
    // and is freed once the request has been made.
    XRRMonitorInfo* m = XRRAllocateMonitor(probe_, 0);
    m->name = XInternAtom(probe_, name, False);
    m->x = r.x;
    m->y = r.y;
    m->width = r.width;
    m->height = r.height;
    m->mwidth = 160;
    m->mheight = 200;
    m->primary = r.x > 0;
    XRRSetMonitor(probe_, root, m);
    XRRFreeMonitors(m);
  }
  // Unlike a flush, this waits until the server has handled the requests, so the service sees both
  // monitors over its other connection.
  XSync(probe_, False);
  // the monitors go again even when a check below stops the test, so later tests see one
  struct Forget {
    // The destructor calls `run` without a check, so it must always hold something callable; an
    // empty std::function would throw there. What the lambda captures by reference is declared
    // earlier and so outlives it.
    std::function<void()> run;
    ~Forget() { run(); }
  } forget{[&] {
    for (const auto& [name, r] : halves) XRRDeleteMonitor(probe_, root, XInternAtom(probe_, name, False));
    XSync(probe_, False);
  }};

  const auto w = make_window("Velkor+ monitors", 200, 150);
  // a widget window's label: the service leaves the window's size as it is
  const std::string label = "aiwidget-0f0f0f0f";
  auto out = service.call(tasks, label, "window_attach", Json::object());
  ASSERT_TRUE(out.ok) << out.error;
  set_title(w, out.value["title"]);
  ASSERT_TRUE(service.call(tasks, label, "window_attach", {{"title", out.value["title"]}}).ok);
  set_title(w, "Velkor+ monitors");

  // Only x is compared. That is enough because each place used below has a different x, so the
  // position before a move cannot pass for the new one.
  const auto place = [&](int x, int y) {
    display_api_->move(w, {x, y});
    return wait_until([&] { return display_api_->outer_position(w).x == x; });
  };
  ASSERT_TRUE(place(100, 100));
  Json m = monitor_of(label);
  EXPECT_EQ(m["x"], 0);
  EXPECT_EQ(m["width"], 640);
  EXPECT_EQ(m["workArea"]["x"], 0);
  EXPECT_LE(m["workArea"]["width"].get<int>(), 640);
  ASSERT_TRUE(place(900, 300));
  m = monitor_of(label);
  EXPECT_EQ(m["x"], 640);
  EXPECT_EQ(m["width"], 640);
  EXPECT_GE(m["workArea"]["x"].get<int>(), 640);
  // mostly on the right one, though its corner is on the left
  ASSERT_TRUE(place(600, 300));
  // Leaving the frame aside, the window spans 600 to 800: 40 pixels on the left monitor and 160 on
  // the right, with its centre at 700, past the split at 640.
  EXPECT_EQ(monitor_of(label)["x"], 640);
  // a page without a window of its own gets the primary monitor
  EXPECT_EQ(monitor_of("main")["x"], 640);

  // This removes the monitors now and leaves a callable that does nothing for the destructor, so
  // they are not deleted twice. The whole screen then counts as one monitor of 1280 again.
  std::exchange(forget.run, [] {})();
  EXPECT_EQ(monitor_of(label)["width"], 1280);
  XDestroyWindow(probe_, w);
  XFlush(probe_);
}

TEST(PickMonitor, SmallestHoldingTheCentreElseMostSharedElseNone) {
  // The full monitor overlaps both halves and stands first, so simply taking the first match would
  // fail.
  const std::vector<x11::Rect> split{{0, 0, 1920, 1080}, {0, 0, 960, 1080}, {960, 0, 960, 1080}};
  struct Case {
    x11::Rect window;
    std::optional<int> x, width;
  };
  // The first window's centre, (250, 200), lies in the full monitor and the left half, and the
  // smaller wins. The second's, at x 1050, is in the right half. The third's is at x -100, on no
  // monitor; its visible strip of 50 × 200 is shared equally by the full monitor and the left
  // half, and the smaller is expected again.
  for (const Case& c : std::vector<Case>{
           {{100, 100, 300, 200}, 0, 960},                        // inside the left half
           {{900, 100, 300, 200}, 960, 960},                      // centre right of the split
           {{-250, 100, 300, 200}, 0, 960},                       // centre off every monitor: the one sharing most
           {{5000, 5000, 300, 200}, std::nullopt, std::nullopt},  // on none
       }) {
    const auto m = x11::pick_monitor(split, c.window);
    // This stops the test when only one side has a value, so the optionals read below are known to
    // be filled.
    ASSERT_EQ(m.has_value(), c.x.has_value()) << c.window.x;
    if (m) {
      EXPECT_EQ(std::make_pair(m->x, m->width), std::make_pair(*c.x, *c.width)) << c.window.x;
    }
  }
  EXPECT_EQ(x11::pick_monitor({}, {0, 0, 10, 10}), std::nullopt);
  // Rectangles that do not meet must give a size of 0 by 0. Plain subtraction of the edges would
  // give 10 - 20, a negative width.
  const x11::Rect none = x11::intersection({0, 0, 10, 10}, {20, 20, 5, 5});
  EXPECT_EQ(std::make_pair(none.width, none.height), std::make_pair(0, 0));
}

TEST(WindowServiceWithoutDisplay, RefusesWithTheReasonAndHandsOutAWidgetAddress) {
  velkor::TaskPool tasks;
  // Counts the window codes handed out, so the end of the test can tell that refused requests did
  // not use one.
  int granted = 0;
  velkor::WindowService service(nullptr, "没有 X11 显示（DISPLAY 未设置）",
                                velkor::WindowLaunch{[&](const std::string& label, const std::string&) {
                                                       ++granted;
                                                       return velkor::shell::WindowCode{"code-for-" + label};
                                                     },
                                                     4321});
  auto out = service.call(tasks, "main", "window_minimize", Json::object());
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "此平台不支持窗口操作：没有 X11 显示（DISPLAY 未设置）。");
  EXPECT_EQ(service.capabilities()["x11"], false);
  EXPECT_EQ(service.capabilities()["windowControls"], false);

  // Without a display the window is not opened, but the caller still gets an address to open
  // itself. It carries the code made for the label in its query, followed by the fragment of the
  // given URL unchanged.
  out = service.call(tasks, "main", "window_create",
                     {{"label", "aiwidget-1a2b3c4d"}, {"url", "http://127.0.0.1:4321/#/aiwidget-desktop/1a2b3c4d-x"}});
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.value["opened"], false);
  EXPECT_EQ(out.value["address"], "/?window-code=code-for-aiwidget-1a2b3c4d#/aiwidget-desktop/1a2b3c4d-x");
  EXPECT_EQ(out.value["reason"], "没有 X11 显示（DISPLAY 未设置）");

  // Only widget windows of the app's own page.
  struct Case {
    const char* label;
    const char* url;
  };
  // The first two fail by their label, the next two by port and host. The rest have a proper label
  // and origin but a path, a query or characters in the fragment that are not accepted.
  for (const Case& c : {Case{"main", "http://127.0.0.1:4321/#/x"}, Case{"other", "http://127.0.0.1:4321/#/x"},
                        Case{"aiwidget-1", "http://127.0.0.1:9999/#/x"}, Case{"aiwidget-1", "http://evil.example/#/x"},
                        Case{"aiwidget-1", "http://127.0.0.1:4321/assets/x.js"},
                        Case{"aiwidget-1", "http://127.0.0.1:4321/?launch=1#/x"},
                        Case{"aiwidget-1", "http://127.0.0.1:4321/#/\"><script>"}}) {
    EXPECT_FALSE(service.call(tasks, "main", "window_create", {{"label", c.label}, {"url", c.url}}).ok)
        << c.label << " " << c.url;
  }
  // Only the accepted request took a code, so label and URL have to be checked before the grant
  // function is called.
  EXPECT_EQ(granted, 1);
  // The name localhost is accepted like the numeric address, and the escaped space stays escaped.
  EXPECT_EQ(velkor::widget_window_fragment("http://localhost:4321/#/aiwidget-desktop/a%20b", 4321),
            "#/aiwidget-desktop/a%20b");
}

}  // namespace
