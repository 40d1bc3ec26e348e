/*
 * Records fatal errors in a log file and keeps exceptions from leaving the thread bodies it wraps.
 * A panic writes its entry where it is raised and then throws PanicError; the guard and the
 * terminate handler log other exceptions but pass over that type, so one failure is not entered
 * twice. The thread wrappers set a thread-local name before running the body, and the log writer
 * reads it back for its second record.
 */
#include "lib/panic.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>

#include "lib/fd_write.hpp"

namespace velkor {
namespace {

thread_local std::optional<std::string> t_thread_name;

std::string location_text(const std::optional<PanicLocation>& loc) {
  if (!loc) return "None";
  return "Some(Location { file: " + debug_quote(loc->file) + ", line: " + std::to_string(loc->line) +
         ", column: " + std::to_string(loc->column) + " })";
}

PanicLocation from_source(const std::source_location& loc) {
  return PanicLocation{loc.file_name(), loc.line(), loc.column()};
}

void log_exception(std::exception_ptr ep, const std::source_location& where) {
  try {
    // Rethrown to sort it by type. PanicError derives from std::exception, so its handler has to
    // stand first or a panic would be logged again.
    std::rethrow_exception(ep);
  } catch (const PanicError&) {
    // logged where it was raised
  } catch (const std::exception& e) {
    // The place is the guard's, not the throw's: a standard exception carries no source position.
    write_panic_log(from_source(where), std::string(e.what()));
  } catch (...) {
    write_panic_log(from_source(where), std::nullopt);
  }
}

void on_terminate() {
  if (auto ep = std::current_exception()) {
    log_exception(ep, std::source_location::current());
  } else {
    write_panic_log(std::nullopt, std::string("terminate called without an active exception"));
  }
  // A terminate handler must not return. _Exit skips atexit handlers and static destructors, whose
  // objects other threads may still be using.
  std::_Exit(101);
}

}  // namespace

std::uint64_t panic_timestamp_ms() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  // A clock set before the epoch would otherwise wrap to a huge unsigned value.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

std::filesystem::path panic_log_path() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; it would otherwise make the path relative to the working
  // directory.
  std::filesystem::path dir = (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
  return dir / "velkor-rezu-panic.log";
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

void write_panic_log(const std::optional<PanicLocation>& location, const std::optional<std::string>& message) {
  const std::uint64_t ts = panic_timestamp_ms();  // read once, when the hook starts
  // The temporary directory is shared: never follow a planted link, never wait on a planted
  // FIFO or device (O_NONBLOCK), and only append to a regular file of ours with no second
  // name (a hard link would make us write into someone else's file).
  int fd = ::open(panic_log_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return;
  struct stat st {};
  // Checked on the open descriptor rather than the path, so the file examined is the very one
  // written to, even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    ::close(fd);
    return;
  }
  std::string report = "panicked at ";
  if (location) {
    report += location->file + ":" + std::to_string(location->line) + ":" + std::to_string(location->column);
  } else {
    report += "<unknown>";
  }
  if (message) report += ":\n" + *message;
  // Both records carry the same stamp, which lets a reader pair them when several threads fail
  // together.
  const std::string stamp = "[ts=" + std::to_string(ts) + "ms] ";
  // Failures (EAGAIN too) are ignored: the log is best effort and never waits.
  write_all(fd, stamp + "PANIC: " + report + "\n");
  const auto name = current_thread_name();
  write_all(fd, stamp + "thread=" + (name ? "Some(" + debug_quote(*name) + ")" : std::string("None")) +
                    " loc=" + location_text(location) + "\n");
  ::close(fd);
}

void panic(const std::string& message, std::source_location loc) {
  write_panic_log(from_source(loc), message);
  throw PanicError(message);
}

std::optional<std::string> current_thread_name() { return t_thread_name; }

void set_current_thread_name(std::optional<std::string> name) {
  if (name) {
    // pthread_setname_np refuses a longer name instead of cutting it. The log still gets the full
    // name from the thread-local copy.
    std::string os_name = name->substr(0, 15);  // the kernel keeps 15 bytes
    pthread_setname_np(pthread_self(), os_name.c_str());
  }
  t_thread_name = std::move(name);
}

void install_panic_hook() {
  // The handler holds for the whole process, but the name only for the calling thread, so this
  // belongs on the main thread.
  std::set_terminate(on_terminate);
  set_current_thread_name(std::string("main"));
}

bool run_guarded(const std::function<void()>& body, std::source_location loc) {
  try {
    body();
    return true;
  } catch (...) {
    // The exception ends here and the caller sees only false, which is what lets a worker go on to
    // its next job.
    log_exception(std::current_exception(), loc);
    return false;
  }
}

void spawn_detached(std::optional<std::string> name, std::function<void()> body, std::source_location loc) {
  try {
    // The closure owns the name, the body and the location, since a detached thread can outlive
    // the caller's frame. The location is the spawner's, so a logged exception points to who
    // started the thread.
    std::thread([name = std::move(name), body = std::move(body), loc]() {
      set_current_thread_name(name);
      run_guarded(body, loc);
    }).detach();
  } catch (const std::system_error&) {
    // Raised on the calling thread, as the new one never ran.
    panic("failed to spawn thread", loc);
  }
}

bool run_on_thread_with_stack(std::optional<std::string> name, std::size_t stack_bytes,
                              const std::function<void()>& body, std::source_location loc) {
  // Lives on this function's stack and points to the caller's body without copying it. That holds
  // only because the function joins the thread before it returns; an early return after a
  // successful create would leave the thread with dangling pointers.
  struct Ctx {
    std::optional<std::string> name;
    const std::function<void()>* body;
    std::source_location loc;
    bool ok = false;
  } ctx{std::move(name), &body, loc};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t tid;
  auto entry = [](void* p) -> void* {
    auto* c = static_cast<Ctx*>(p);
    set_current_thread_name(c->name);
    c->ok = run_guarded(*c->body, c->loc);
    return nullptr;
  };
  int rc = pthread_create(&tid, &attr, entry, &ctx);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::ostringstream msg;
    // Shifting by 20 turns bytes into whole MiB: 8388608 is reported as 8MiB.
    msg << "unable to create thread with " << (stack_bytes >> 20) << "MiB stack";
    panic(msg.str(), loc);
  }
  // The join also makes the thread's write to ok visible here, so the flag needs no lock.
  pthread_join(tid, nullptr);
  return ctx.ok;
}

}  // namespace velkor
