#include "shell/services/windows.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "configuration/permissions.hpp"
#include "shell/access.hpp"
#include "shell/window.hpp"

namespace velkor {

namespace {

using namespace std::chrono_literals;
using shell::x11::StateChange;
using shell::x11::WindowId;

// The main window's size limits and a widget window's defaults, in logical pixels.
constexpr shell::x11::Size kMainMinSize{1100, 700};
constexpr int kWidgetDefaultWidth = 280, kWidgetDefaultHeight = 240;
constexpr int kWidgetMinWidth = 120, kWidgetMinHeight = 80;
// How long a page's title may take to reach its window.
constexpr auto kAttachWait = 3000ms;
// A drag that never sees the button let go ends after this.
constexpr auto kDragLimit = 10min;

bool read_flag(const ArgReader& in, const Json& args, std::string_view key, bool fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw in.fail(key, "必须是 true 或 false");
  return it->get<bool>();
}

double read_number(const ArgReader& in, const Json& args, std::string_view key, std::optional<double> fallback) {
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end() && !it->is_null()) {
      if (!it->is_number() || !std::isfinite(it->get<double>())) throw in.fail(key, "必须是有限的数");
      return it->get<double>();
    }
  }
  if (!fallback) throw in.fail(key, "缺少此参数");
  return *fallback;
}

int to_physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

Json rect_json(const shell::x11::Rect& r) {
  return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

bool fragment_char_ok(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~%/:@!$&+,;=").find(c) != std::string_view::npos;
}

}  // namespace

// What a created window gets once its page has bound it.
struct WindowService::Created {
  shell::x11::Size size;
  shell::x11::Size min;
  bool above = true;
  bool decorations = false;
  std::optional<shell::x11::Point> place;  // physical pixels
};

// One call of an operation: who asked, with what, and (once checked) the caller's window.
struct WindowService::Call {
  WindowService& service;
  TaskPool& tasks;
  const std::string& label;
  const std::string& name;
  const Json& args;
  ArgReader in;
  double scale = 1;
  WindowId window{};
};

// One window operation: its name (after "shell:", also its name in the permission list), what
// it needs before its body runs, and its body.
struct WindowService::Operation {
  enum class Needs {
    Nothing,        // runs without a display too (a window creation then hands out an address)
    Display,        // a live X11 connection
    Window,         // that, and the calling page's window bound to its label
    WindowManager,  // that, and a window manager
  };
  std::string_view name;
  Needs needs;
  // How a refusal for want of a window manager names the operation.
  std::string_view what;
  Outcome (*body)(Call&);
};

const std::vector<WindowService::Operation>& WindowService::operation_table() {
  using N = Operation::Needs;
  static const std::vector<Operation> table = {
      {"window_attach", N::Display, "", [](Call& c) { return c.service.attach(c.label, c.args); }},
      {"window_close", N::Window, "",
       [](Call& c) {
         c.service.display_->close(c.window);
         return Outcome::success();
       }},
      {"window_minimize", N::WindowManager, "最小化窗口",
       [](Call& c) {
         c.service.display_->minimize(c.window);
         return Outcome::success();
       }},
      {"window_maximize", N::WindowManager, "最大化或还原窗口",
       [](Call& c) {
         c.service.display_->set_maximized(c.window, StateChange::Add);
         return Outcome::success();
       }},
      {"window_unmaximize", N::WindowManager, "最大化或还原窗口",
       [](Call& c) {
         c.service.display_->set_maximized(c.window, StateChange::Remove);
         return Outcome::success();
       }},
      {"window_toggle_maximize", N::WindowManager, "最大化或还原窗口",
       [](Call& c) {
         c.service.display_->set_maximized(c.window, StateChange::Toggle);
         return Outcome::success();
       }},
      {"window_is_maximized", N::Window, "",
       [](Call& c) { return Outcome::success(c.service.display_->is_maximized(c.window)); }},
      {"window_outer_position", N::Window, "",
       [](Call& c) {
         const auto p = c.service.display_->outer_position(c.window);
         return Outcome::success(Json{{"x", p.x}, {"y", p.y}, {"scaleFactor", c.scale}});
       }},
      {"window_inner_size", N::Window, "",
       [](Call& c) {
         const auto s = c.service.display_->inner_size(c.window);
         return Outcome::success(Json{{"width", s.width}, {"height", s.height}, {"scaleFactor", c.scale}});
       }},
      {"window_set_position", N::Window, "",
       [](Call& c) {
         c.service.display_->move(c.window, {to_physical(read_number(c.in, c.args, "x", std::nullopt), c.scale),
                                             to_physical(read_number(c.in, c.args, "y", std::nullopt), c.scale)});
         return Outcome::success();
       }},
      {"window_set_size", N::Window, "",
       [](Call& c) {
         const int width = to_physical(read_number(c.in, c.args, "width", std::nullopt), c.scale);
         const int height = to_physical(read_number(c.in, c.args, "height", std::nullopt), c.scale);
         if (width <= 0 || height <= 0) throw c.in.fail("width", "窗口大小必须大于 0");
         c.service.display_->resize(c.window, {width, height});
         return Outcome::success();
       }},
      {"window_set_always_on_top", N::WindowManager, "置顶窗口",
       [](Call& c) {
         c.service.display_->set_above(c.window,
                                       read_flag(c.in, c.args, "value", true) ? StateChange::Add : StateChange::Remove);
         return Outcome::success();
       }},
      {"window_set_ignore_cursor_events", N::Window, "",
       [](Call& c) {
         c.service.display_->set_click_through(c.window, read_flag(c.in, c.args, "value", true));
         return Outcome::success();
       }},
      {"window_start_dragging", N::Window, "",
       [](Call& c) {
         // Answered at once; the window follows the pointer until the button is let go.
         auto* display = c.service.display_.get();
         const WindowId id = c.window;
         if (!c.tasks.submit(std::string("shell-window-drag"),
                             [display, id] { display->follow_pointer(id, kDragLimit); }))
           return Outcome::failure(std::string(kTaskPoolBusyText));
         return Outcome::success();
       }},
      {"window_cursor_position", N::Display, "",
       [](Call& c) {
         const auto p = c.service.display_->pointer();
         return Outcome::success(Json{{"x", p.x}, {"y", p.y}, {"scaleFactor", c.scale}});
       }},
      {"window_current_monitor", N::Display, "",
       [](Call& c) {
         const shell::x11::Rect monitor = c.service.display_->monitor_of(c.service.window_of(c.label));
         Json m = rect_json(monitor);
         m["scaleFactor"] = c.scale;
         m["workArea"] = rect_json(c.service.display_->work_area(monitor));
         return Outcome::success(std::move(m));
       }},
      {"window_create", N::Nothing, "", [](Call& c) { return c.service.create(c.label, c.args); }},
  };
  return table;
}

std::optional<std::string> widget_window_fragment(std::string_view url, std::uint16_t port) {
  const std::string p = std::to_string(port);
  std::string_view rest;
  for (const std::string& prefix : {"http://127.0.0.1:" + p + "/", "http://localhost:" + p + "/"}) {
    if (url.substr(0, prefix.size()) == prefix) rest = url.substr(prefix.size());
  }
  if (rest.empty() || rest.front() != '#' || rest.size() > 512) return std::nullopt;
  for (char c : rest.substr(1))
    if (!fragment_char_ok(c)) return std::nullopt;
  return std::string(rest);
}

std::string widget_window_limit_text(std::size_t limit) {
  return "已打开 " + std::to_string(limit) + " 个桌面挂件窗口，这是同时能打开的上限：请先关闭一些再打开。";
}

WindowService::WindowService(std::unique_ptr<shell::x11::Display> display, std::string no_display_reason,
                             WindowLaunch launch)
    : display_(std::move(display)), no_display_reason_(std::move(no_display_reason)), launch_(std::move(launch)) {}

WindowService::~WindowService() = default;

void WindowService::set_app_window(bool yes) {
  std::lock_guard lock(mutex_);
  app_window_ = yes;
}

std::span<const std::string_view> WindowService::operations() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> n;
    for (const Operation& op : operation_table()) n.push_back(op.name);
    return n;
  }();
  return names;
}

std::optional<WindowId> WindowService::bound(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = bound_.find(label);
  if (it == bound_.end()) return std::nullopt;
  return it->second;
}

bool WindowService::raise(const std::string& label) {
  if (!display_) return false;
  const std::optional<WindowId> w = window_of(label);
  if (w) display_->activate(*w);
  return w.has_value();
}

std::optional<WindowId> WindowService::window_of(const std::string& label) {
  auto w = bound(label);
  if (w && !display_->exists(*w)) {
    std::lock_guard lock(mutex_);
    bound_.erase(label);
    return std::nullopt;
  }
  return w;
}

Json WindowService::capabilities() {
  const bool x11 = display_ && display_->alive();
  const bool wm = x11 && display_->has_window_manager();
  std::lock_guard lock(mutex_);
  return Json{{"x11", x11},
              {"windowManager", wm ? display_->window_manager_name() : std::string()},
              {"frameless", main_frameless_},
              // The page's own buttons only where the system frame is gone: never two sets.
              {"windowControls", main_frameless_ && wm},
              {"startDragging", x11},
              {"alwaysOnTop", wm},
              {"clickThrough", x11},
              {"createWindow", x11 && app_window_}};
}

void WindowService::set_up(const std::string& label, WindowId w) {
  const double scale = display_->scale_factor();
  std::shared_ptr<Created> created;
  {
    std::lock_guard lock(mutex_);
    auto it = created_.find(label);
    if (it != created_.end()) created = it->second;
  }
  if (label == "main") {
    display_->set_min_size(w, {to_physical(kMainMinSize.width, scale), to_physical(kMainMinSize.height, scale)});
    // A main window opened again (a later start asked for it) comes at the first one's size:
    // the browser keeps that size for the first launch's address only.
    bool again = false;
    {
      std::lock_guard lock(mutex_);
      again = mains_set_up_++ > 0;
    }
    if (again)
      display_->resize(w, {to_physical(shell::kMainWindowWidth, scale), to_physical(shell::kMainWindowHeight, scale)});
    const bool frameless = display_->has_window_manager() && display_->set_decorations(w, false);
    std::lock_guard lock(mutex_);
    main_frameless_ = frameless;
    return;
  }
  if (!created) return;
  {
    // Set up once: from now on the window's own place counts (cascade_place).
    std::lock_guard lock(mutex_);
    created_.erase(label);
  }
  display_->set_min_size(w, {to_physical(created->min.width, scale), to_physical(created->min.height, scale)});
  display_->resize(w, {to_physical(created->size.width, scale), to_physical(created->size.height, scale)});
  if (created->place) display_->move(w, *created->place);
  if (!created->decorations) display_->set_decorations(w, false);
  if (created->above) display_->set_above(w, StateChange::Add);
}

Outcome WindowService::attach(const std::string& label, const Json& args) {
  ArgReader in("shell:window_attach", args);
  const std::optional<std::string> title = in.opt_text("title");
  if (!title) {
    if (window_of(label)) return Outcome::success(Json{{"attached", true}});
    const std::string marker = "velkor-window-" + shell::random_secret_hex(12);
    std::lock_guard lock(mutex_);
    markers_[label] = marker;
    return Outcome::success(Json{{"attached", false}, {"title", marker}});
  }
  {
    std::lock_guard lock(mutex_);
    auto it = markers_.find(label);
    if (it == markers_.end() || !shell::secret_equals(it->second, *title))
      return Outcome::failure("窗口标记不对：请先不带标题调用 shell:window_attach，再以收到的标题调用。");
  }
  const auto end = std::chrono::steady_clock::now() + kAttachWait;
  std::optional<WindowId> w;
  while (!(w = display_->find_by_title(*title)) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  if (!w) return Outcome::failure("找不到显示此页面的窗口：没有标题为“" + *title + "”的窗口。");
  {
    std::lock_guard lock(mutex_);
    markers_.erase(label);
    bound_[label] = *w;
  }
  set_up(label, *w);
  std::lock_guard lock(mutex_);
  return Outcome::success(Json{{"attached", true}, {"frameless", label == "main" ? main_frameless_ : true}});
}

shell::x11::Point WindowService::cascade_place(const std::string& caller, shell::x11::Size size, double scale) {
  // The corner's margin and the step between two windows, in logical pixels.
  constexpr int kMargin = 48, kStep = 32;
  std::optional<WindowId> from = window_of(caller);
  if (!from) from = window_of("main");
  const shell::x11::Rect area = display_->work_area(display_->monitor_of(from));
  const int margin = to_physical(kMargin, scale), step = std::max(1, to_physical(kStep, scale));
  // Places taken: those given to windows not set up yet, and where the bound ones are now.
  std::vector<shell::x11::Point> taken;
  std::vector<WindowId> others;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [label, c] : created_)
      if (c->place) taken.push_back(*c->place);
    for (const auto& [label, w] : bound_)
      if (label != "main") others.push_back(w);
  }
  for (WindowId w : others)
    if (display_->exists(w)) taken.push_back(display_->outer_position(w));
  // Down the diagonal as far as the area holds the window, then the next diagonal a window's
  // width further right, wrapping within the area.
  const int free_x = std::max(1, area.width - size.width - 2 * margin + 1);
  const int free_y = std::max(1, area.height - size.height - 2 * margin + 1);
  const int per_line = std::max(1, std::min(free_x, free_y) / step + 1);
  auto place = [&](int k) {
    const int x = ((k % per_line) * step + (k / per_line) * (size.width + step)) % free_x;
    const int y = ((k % per_line) * step) % free_y;
    return shell::x11::Point{area.x + margin + x, area.y + margin + y};
  };
  auto near = [&](shell::x11::Point a, shell::x11::Point b) {
    return std::abs(a.x - b.x) < step / 2 && std::abs(a.y - b.y) < step / 2;
  };
  const int candidates = static_cast<int>(taken.size()) + 1;
  for (int k = 0; k < candidates; ++k) {
    const shell::x11::Point p = place(k);
    if (std::ranges::none_of(taken, [&](shell::x11::Point t) { return near(p, t); })) return p;
  }
  return place(candidates);
}

Outcome WindowService::create(const std::string& caller, const Json& args) {
  ArgReader in("shell:window_create", args);
  const std::string label = in.text("label");
  if (!shell::window_label_valid(label) || !config::glob_match("aiwidget-*", label))
    throw in.fail("label", "只能创建“aiwidget-”开头的挂件窗口");
  const auto fragment = widget_window_fragment(in.text("url"), launch_.port);
  if (!fragment) throw in.fail("url", "只能打开本程序自己的页面（本机地址、本端口、路径 /，带 # 后的路由）");
  auto created = std::make_shared<Created>();
  created->size = {static_cast<int>(read_number(in, args, "width", kWidgetDefaultWidth)),
                   static_cast<int>(read_number(in, args, "height", kWidgetDefaultHeight))};
  created->min = {static_cast<int>(read_number(in, args, "minWidth", kWidgetMinWidth)),
                  static_cast<int>(read_number(in, args, "minHeight", kWidgetMinHeight))};
  created->above = read_flag(in, args, "alwaysOnTop", true);
  created->decorations = read_flag(in, args, "decorations", false);
  // the window's title from its page's first load
  const std::string title = in.opt_text("title").value_or("");
  if (created->size.width <= 0 || created->size.height <= 0) throw in.fail("width", "窗口大小必须大于 0");

  if (display_) {
    if (auto w = window_of(label)) {
      display_->activate(*w);
      return Outcome::success(Json{{"opened", true}, {"existing", true}});
    }
  }
  // A window of that label is open (its page is connected) even where it is not bound here.
  const shell::WindowCode code = launch_.grant_code(label, caller);
  if (code.refused == shell::WindowCode::Refused::Open)
    return Outcome::success(Json{{"opened", true}, {"existing", true}});
  if (code.refused == shell::WindowCode::Refused::Full) return Outcome::failure(widget_window_limit_text(code.limit));
  if (!title.empty() && launch_.set_title) launch_.set_title(label, title);
  const std::string address = "/?window-code=" + code.code + *fragment;
  bool app_window = false;
  {
    std::lock_guard lock(mutex_);
    app_window = app_window_;
  }
  Json request{
      {"label", label}, {"address", address}, {"width", created->size.width}, {"height", created->size.height}};
  if (display_ && display_->alive()) {
    // Each at a place of its own, not all at one spot over each other.
    const double scale = display_->scale_factor();
    created->place = cascade_place(
        caller, {to_physical(created->size.width, scale), to_physical(created->size.height, scale)}, scale);
    request["x"] = std::lround(created->place->x / scale);
    request["y"] = std::lround(created->place->y / scale);
  }
  auto hand_over = [&](const std::string& reason) {
    Json answer{{"opened", false}, {"reason", reason}, {"address", address}};
    if (request.contains("x")) {
      answer["x"] = request["x"];
      answer["y"] = request["y"];
    }
    return Outcome::success(std::move(answer));
  };
  if (!display_) return hand_over(no_display_reason_);
  if (!app_window) return hand_over("主窗口不是本程序打开的浏览器窗口，无法在同一浏览器中新建窗口");
  {
    std::lock_guard lock(mutex_);
    // Windows whose page never came are not kept past this many.
    if (created_.size() >= 2 * shell::WindowAdmissions::kMaxOpenCodes) created_.erase(created_.begin());
    created_[label] = created;
  }
  // The main window's page opens it as a popup of its own: the browser makes a popup at the
  // size it is asked for from its first moment, where a new app window of a running browser
  // would first take another window's size.
  if (!launch_.open_in_main || !launch_.open_in_main(request))
    return hand_over("主窗口的页面没有连接，由发起的页面打开窗口");
  return Outcome::success(Json{{"opened", true}, {"existing", false}});
}

Outcome WindowService::call(TaskPool& tasks, const std::string& label, const std::string& name, const Json& args) {
  try {
    return run(tasks, label, name, args);
  } catch (const ArgError& err) {
    return Outcome::failure(err.what());
  }
}

Outcome WindowService::run(TaskPool& tasks, const std::string& label, const std::string& name, const Json& args) {
  using N = Operation::Needs;
  const Operation* op = nullptr;
  for (const Operation& o : operation_table())
    if (o.name == name) op = &o;
  // A name of no operation is refused like one that needs the caller's window, where it is bound.
  const N needs = op ? op->needs : N::Window;
  if (needs != N::Nothing && (!display_ || !display_->alive())) {
    return Outcome::failure("此平台不支持窗口操作：" +
                            (display_ ? std::string("与 X11 显示的连接已断开") : no_display_reason_) + "。");
  }
  Call call{*this, tasks, label, name, args, ArgReader("shell:" + name, args)};
  if (needs == N::Window || needs == N::WindowManager) {
    const std::optional<WindowId> w = window_of(label);
    if (!w) return Outcome::failure("窗口“" + label + "”尚未与窗口服务关联：页面需先调用 shell:window_attach。");
    call.window = *w;
  }
  if (needs == N::WindowManager && !display_->has_window_manager())
    return Outcome::failure("没有窗口管理器，无法" + std::string(op->what) + "。");
  if (!op) return Outcome::failure(CommandTable::not_found_text("shell:" + name));
  if (needs != N::Nothing) call.scale = display_->scale_factor();
  return op->body(call);
}

}  // namespace velkor
