#include "shell/services/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "lib/panic.hpp"

namespace velkor::shell {

namespace {

std::mutex hook_mutex;
std::function<void()> before_restart;

}  // namespace

std::string self_exe_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/proc/self/exe";
  std::string path(buf, static_cast<std::size_t>(n));
  // After an update the running image's file was renamed over: the link then names the
  // replaced file with this suffix, and the new executable lives at the plain path.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    path.resize(path.size() - kDeleted.size());
  return path;
}

std::vector<std::string> self_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void set_before_restart(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  before_restart = std::move(hook);
}

void schedule_restart() {
  spawn_detached(std::nullopt, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string exe = self_exe_path();
    std::vector<std::string> args = self_arguments();
    if (args.empty()) args.push_back(exe);
    if (const char* log = std::getenv("VELKOR_TEST_RESTART_LOG"); log && *log) {
      std::ofstream out(log, std::ios::app);
      out << exe;
      for (std::size_t i = 1; i < args.size(); ++i) out << ' ' << args[i];
      out << '\n';
      return;
    }
    {
      std::lock_guard lock(hook_mutex);
      if (before_restart) before_restart();
    }
    // Sockets and files of this image must not leak into the next one.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // The old image keeps running when exec fails; the page stays usable.
  });
}

}  // namespace velkor::shell
