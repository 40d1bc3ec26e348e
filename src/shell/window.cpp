#include "shell/window.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "lib/panic.hpp"

extern char** environ;

namespace velkor::shell {
namespace {

std::atomic<pid_t> g_app_window_pid{-1};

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

WindowPlan plan_window(const std::string& url) {
  WindowPlan plan;
  if (!has_display()) return plan;
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (auto exe = find_executable(name)) {
      plan.kind = WindowKind::AppWindow;
      plan.argv = {*exe,
                   "--app=" + url,
                   "--user-data-dir=" + browser_profile_dir(),
                   "--window-size=1440,900",
                   "--no-first-run",
                   "--no-default-browser-check",
                   "--disable-background-networking",
                   "--disable-component-update",
                   "--disable-sync"};
      // Chromium refuses to start as root unless its sandbox is off.
      if (::geteuid() == 0) plan.argv.push_back("--no-sandbox");
      return plan;
    }
  }
  if (auto opener = find_executable("xdg-open")) {
    plan.kind = WindowKind::Browser;
    plan.argv = {*opener, url};
  }
  return plan;
}

pid_t spawn_program(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The listening socket and the pages' connections must not live on in the child.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

WindowKind open_window(const std::string& url, std::function<void()> on_app_window_exit) {
  WindowPlan plan = plan_window(url);
  if (plan.kind == WindowKind::None) return WindowKind::None;
  if (plan.kind == WindowKind::AppWindow) make_private_dirs(browser_profile_dir());
  const pid_t pid = spawn_program(plan.argv);
  if (pid < 0) {
    if (plan.kind == WindowKind::AppWindow) {
      // Fall back to the default browser.
      if (auto opener = find_executable("xdg-open")) {
        const pid_t p = spawn_program({*opener, url});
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

void close_app_window() {
  const pid_t pid = g_app_window_pid.load();
  if (pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace velkor::shell
