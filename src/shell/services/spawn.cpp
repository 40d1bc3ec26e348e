/*
 * Finds desktop helpers on PATH and runs them with posix_spawn, either capturing their output or
 * leaving them to run on their own. Both ways go through spawn(), which hands back a pid and the
 * parent's pipe ends; from then on the caller must close those descriptors and reap the pid
 * through wait_for. run_process does this on the calling thread, while start_process opens no
 * pipes and leaves the reaping to a detached thread.
 */
#include "shell/services/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "lib/panic.hpp"

extern char** environ;

namespace velkor::shell {

namespace {

// Limits on what is kept, not on what is read: run_process goes on draining a stream past its cap.
constexpr std::size_t kMaxOutput = 1 << 20;
constexpr std::size_t kMaxErrors = 64 << 10;

// Closes whatever ends it still holds, so the early returns in spawn leak nothing. An end that
// must outlive it is taken out by setting its slot to -1.
struct Pipe {
  int fd[2] = {-1, -1};
  // Close-on-exec keeps the ends out of children that other threads start meanwhile; the copies
  // made by adddup2 do not carry the flag.
  bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  ~Pipe() {
    close_end(0);
    close_end(1);
  }
};

struct Spawned {
  pid_t pid = -1;
  int in_fd = -1, out_fd = -1, err_fd = -1;  // ours to close
  std::string error;
};

// With `feed` the child reads stdin from a pipe, with `capture` its stdout and stderr go to pipes;
// the rest is /dev/null. On failure pid is -1 and error says why.
Spawned spawn(const std::vector<std::string>& argv, bool capture, bool feed) {
  Spawned s;
  if (argv.empty()) {
    s.error = "empty command";
    return s;
  }
  auto path = find_in_path(argv[0]);
  if (!path) {
    s.error = argv[0] + " not found";
    return s;
  }
  // These pointers borrow the strings of argv, which outlives the call; the list must end with a
  // null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  Pipe in, out, err;
  if ((feed && !in.open()) || (capture && (!out.open() || !err.open()))) {
    s.error = std::strerror(errno);
    return s;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (feed)
    posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // The server's sockets and files stay ours: a browser started through xdg-open would
  // otherwise hold the listening socket for as long as it runs.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A helper of its own process group does not receive the terminal's signals meant for us,
  // and it starts with default signal handling whatever this process ignores or blocks.
  sigset_t defaults, none;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  // The attributes set above take effect only through these flags. Group 0 means a new group whose
  // id is the child's own pid.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = posix_spawn(&s.pid, path->c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (rc != 0) {
    s.pid = -1;
    s.error = std::strerror(rc);
    return s;
  }
  // Moves our ends out of the guards; the child's ends close on return. If our copy of a write end
  // stayed open, run_process would never see end of file. A pipe that was not opened gives -1.
  s.in_fd = std::exchange(in.fd[1], -1);
  s.out_fd = std::exchange(out.fd[0], -1);
  s.err_fd = std::exchange(err.fd[0], -1);
  return s;
}

// Gives the exit code of a normal end, and -1 for a signal or a failed wait: exit(3) gives 3, a
// SIGKILL gives -1.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<std::string> find_in_path(const std::string& program) {
  if (program.empty()) return std::nullopt;
  // A name with a slash is taken as a path and not searched for.
  if (program.find('/') != std::string::npos) {
    if (access(program.c_str(), X_OK) == 0) return program;
    return std::nullopt;
  }
  const char* p = std::getenv("PATH");
  std::string dirs = p ? p : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    auto end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty and relative entries are skipped, as they would depend on the current directory.
    if (!dir.empty() && dir[0] == '/') {
      std::string full = dir + "/" + program;
      struct stat st {};
      // Directories can pass the X_OK test too, hence the check for a regular file.
      if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0) return full;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string* input) {
  ProcessResult r;
  Spawned s = spawn(argv, true, input != nullptr);
  if (s.pid < 0) {
    r.error = s.error;
    return r;
  }
  r.started = true;
  if (s.in_fd >= 0) {
    // Small inputs only (a password, a path): the pipe holds them before the child reads.
    std::size_t done = 0;
    while (done < input->size()) {
      ssize_t n = write(s.in_fd, input->data() + done, input->size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A failed write drops the rest of the input, but the child is still drained and reaped
      // below.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Closing our end is what tells the child that its input is complete.
    close(s.in_fd);
  }
  // Both streams at once, so a chatty child never blocks on a full pipe.
  pollfd fds[2] = {{s.out_fd, POLLIN, 0}, {s.err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  const std::size_t caps[2] = {kMaxOutput, kMaxErrors};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A child that closes its stream without unread data may raise POLLHUP alone; the read then
      // returns 0 and retires the stream. poll skips entries whose fd is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      // Output past the cap is still read, then dropped, so the child can finish writing.
      if (sinks[i]->size() < caps[i]) sinks[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  // Reaped only after both streams are done, which also waits for any descendant still holding
  // them open.
  r.exit_code = wait_for(s.pid);
  return r;
}

bool start_process(const std::vector<std::string>& argv, std::string* error) {
  Spawned s = spawn(argv, false, false);
  if (s.pid < 0) {
    if (error) *error = s.error;
    return false;
  }
  const pid_t pid = s.pid;
  // Without this wait the ended child would stay a zombie for as long as this process lives.
  spawn_detached(std::nullopt, [pid] { wait_for(pid); });
  return true;
}

}  // namespace velkor::shell
