#include "shell/window.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/panic.hpp"

extern char** environ;

namespace velkor::shell {
namespace {

std::atomic<pid_t> g_app_window_pid{-1};

// The browser's own offset from the work area's corner for a window of no saved place.
constexpr int kMainWindowOrigin = 10;

void make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
}

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

std::string browser_profile_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg == '/') {
    base = xdg;
  } else if (home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = "/tmp";
  }
  return (base / "velkor-rezu" / "browser").string();
}

std::optional<std::string> find_executable(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = (path && *path) ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

WindowPlan plan_window(const std::string& url, std::uint16_t own_port) {
  WindowPlan plan;
  if (!has_display()) return plan;
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (auto exe = find_executable(name)) {
      plan.kind = WindowKind::AppWindow;
      // No --window-size: the browser would give that size to every window it opens later,
      // the desktop widget windows too. The main window's size is in the profile instead
      // (seed_browser_preferences).
      plan.argv = {*exe, "--app=" + url, "--user-data-dir=" + browser_profile_dir(), "--no-first-run",
                   "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                   "--disable-sync",
                   // The page is in the language the user chose: no offer to translate it.
                   "--disable-features=Translate",
                   // Behind the pages' own lock-down of peer connections: no UDP that a proxy
                   // does not carry, should one still be made.
                   "--webrtc-ip-handling-policy=disable_non_proxied_udp",
                   // The window only ever talks to the program on 127.0.0.1. Everything else
                   // goes to the program's port as to a proxy, which refuses it (a proxy is
                   // asked the name: the browser looks none up), so neither a frame's hint nor
                   // the browser's own services reach another address or carry a chosen name
                   // out through the resolver. Unlike a rule for the browser's resolver, these
                   // flags put no warning bar across the window.
                   "--proxy-server=http://127.0.0.1:" + std::to_string(own_port),
                   // not even localhost or [::1] directly: 127.0.0.1 alone
                   "--proxy-bypass-list=<-loopback>;127.0.0.1",
                   // Without a usable GPU (a VM, a remote desktop) WebGL falls back to the
                   // software renderer; a machine with a GPU still uses it. The price: shader
                   // code of any page, a widget's too, then runs in a CPU compiler less
                   // hardened than a driver.
                   "--enable-unsafe-swiftshader",
                   // The main page opens the desktop widget windows when the back end asks it to,
                   // with no click to go with it. Untrusted frames open none: their sandbox has
                   // no allow-popups.
                   "--disable-popup-blocking"};
      // Test setting: more browser arguments (a remote-debugging port), space-separated.
      if (const char* extra = std::getenv("VELKOR_TEST_BROWSER_ARGS"); extra && *extra) {
        std::string_view rest(extra);
        while (!rest.empty()) {
          const auto sp = rest.find(' ');
          if (sp != 0) plan.argv.emplace_back(rest.substr(0, sp));
          if (sp == std::string_view::npos) break;
          rest.remove_prefix(sp + 1);
        }
      }
      // Chromium refuses to start as root unless its sandbox is off; --test-type keeps the
      // warning bar about that flag off the app.
      if (::geteuid() == 0) {
        plan.argv.push_back("--no-sandbox");
        plan.argv.push_back("--test-type");
      }
      return plan;
    }
  }
  if (auto opener = find_executable("xdg-open")) {
    plan.kind = WindowKind::Browser;
    plan.argv = {*opener, url};
  }
  return plan;
}

std::string app_window_name(const std::string& app_url) {
  // The browser keys an app window's placement by its address's host, "_" and path.
  std::string_view rest(app_url);
  const auto scheme = rest.find("://");
  if (scheme == std::string_view::npos) return "_";
  rest.remove_prefix(scheme + 3);
  const auto path_at = rest.find('/');
  std::string_view host = rest.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view("/") : rest.substr(path_at);
  path = path.substr(0, path.find_first_of("?#"));
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  host = host.substr(0, host.find(':'));
  return std::string(host) + "_" + std::string(path);
}

bool seed_browser_preferences(const std::string& profile_dir, const std::string& app_url) {
  const std::filesystem::path dir = std::filesystem::path(profile_dir) / "Default";
  const std::filesystem::path file = dir / "Preferences";
  nlohmann::json prefs = nlohmann::json::object();
  if (std::ifstream in(file); in) {
    std::stringstream text;
    text << in.rdbuf();
    // a file the browser cannot read either is started afresh, as the browser itself would
    nlohmann::json read = nlohmann::json::parse(text.str(), nullptr, false);
    if (read.is_object()) prefs = std::move(read);
  }
  // Network prediction off: no preconnect or name lookup on a page's resource hints (a sandboxed
  // frame's own hints included), nor ahead of the links the user may follow.
  if (!prefs["net"].is_object()) prefs["net"] = nlohmann::json::object();
  prefs["net"]["network_prediction_options"] = 2;
  // The main window opens at its size from its first moment: the placement the browser keeps
  // for this app window. Only this launch's entry: each launch has an address of its own, and
  // the earlier ones are never asked for again.
  if (!app_url.empty()) {
    if (!prefs["browser"].is_object()) prefs["browser"] = nlohmann::json::object();
    prefs["browser"]["app_window_placement"] =
        nlohmann::json::object({{app_window_name(app_url),
                                 {{"left", kMainWindowOrigin},
                                  {"top", kMainWindowOrigin},
                                  {"right", kMainWindowOrigin + kMainWindowWidth},
                                  {"bottom", kMainWindowOrigin + kMainWindowHeight},
                                  {"maximized", false}}}});
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path temp = dir / "Preferences.velkor-tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    if (!out) return false;
    out << prefs.dump();
    if (!out.flush()) return false;
  }
  ::chmod(temp.c_str(), 0600);
  std::filesystem::rename(temp, file, ec);
  return !ec;
}

bool window_available() { return plan_window("about:blank", 0).kind != WindowKind::None; }

pid_t spawn_program(const std::vector<std::string>& argv, bool die_with_parent) {
  if (argv.empty()) return -1;
  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int report[2];  // the child writes errno here when exec fails; EOF means it ran
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    if (die_with_parent) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    // The listening socket and the pages' connections must not live on in the child.
    const int keep = report[1];
    if (keep > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
    ::execve(args[0], args.data(), environ);
    const int err = errno;
    [[maybe_unused]] ssize_t n = ::write(keep, &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n > 0) {
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

WindowKind open_window(const std::string& app_url, const std::function<std::string()>& browser_url,
                       std::function<void()> on_app_window_exit, std::uint16_t own_port) {
  WindowPlan plan = plan_window(app_url, own_port);
  if (plan.kind == WindowKind::None) return WindowKind::None;
  if (plan.kind == WindowKind::Browser) plan.argv.back() = browser_url();
  if (plan.kind == WindowKind::AppWindow) {
    make_private_dirs(browser_profile_dir());
    seed_browser_preferences(browser_profile_dir(), app_url);
  }
  const pid_t pid = spawn_program(plan.argv, plan.kind == WindowKind::AppWindow);
  if (pid < 0) {
    if (plan.kind == WindowKind::AppWindow) {
      // Fall back to the default browser.
      if (auto opener = find_executable("xdg-open")) {
        const pid_t p = spawn_program({*opener, browser_url()});
        if (p > 0) {
          spawn_detached(std::nullopt, [p]() { ::waitpid(p, nullptr, 0); });
          return WindowKind::Browser;
        }
      }
    }
    return WindowKind::None;
  }
  if (plan.kind == WindowKind::AppWindow) {
    g_app_window_pid = pid;
    spawn_detached(std::string("window-watch"), [pid, cb = std::move(on_app_window_exit)]() {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      g_app_window_pid = -1;
      if (cb) cb();
    });
  } else {
    // The opener hands the address to the browser and ends; only reap it.
    spawn_detached(std::nullopt, [pid]() { ::waitpid(pid, nullptr, 0); });
  }
  return plan.kind;
}

bool open_more_window(const std::string& url, std::uint16_t own_port) {
  const WindowPlan plan = plan_window(url, own_port);
  if (plan.kind == WindowKind::None) return false;
  const pid_t pid = spawn_program(plan.argv);
  if (pid < 0) return false;
  spawn_detached(std::nullopt, [pid]() { ::waitpid(pid, nullptr, 0); });
  return true;
}

void close_app_window() {
  const pid_t pid = g_app_window_pid.load();
  if (pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace velkor::shell
