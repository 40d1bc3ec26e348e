// The termios back end: ttys opened exclusively in raw mode, poll-based reads and writes.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "serial/line_settings.hpp"
#include "serial/port_texts.hpp"
#include "serial/serial_port.hpp"
#include "serial/sysfs_ports.hpp"
#include "serial/termios2.hpp"
#include "serial/termios_port.hpp"

namespace velkor {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Never negative, because poll takes a negative timeout as endless. Fractions are dropped, so less
// than one millisecond left counts as 0, and the cap keeps the value within int.
int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// nullopt makes open_termios_port set the rate through termios2: 250000, for example, has no case
// here.
std::optional<speed_t> standard_speed(std::uint32_t baud) {
  switch (baud) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 576000:
      return B576000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1152000:
      return B1152000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    case 2500000:
      return B2500000;
    case 3000000:
      return B3000000;
    case 3500000:
      return B3500000;
    case 4000000:
      return B4000000;
    default:
      return std::nullopt;
  }
}

// Owns the descriptor and closes it when destroyed. It relies on the descriptor being
// non-blocking: read and write return at once, and the waiting is done by poll or the watch, where
// a deadline can bound it. last_full_ is used by read alone, so a send on another thread does not
// touch it.
class TermiosPort final : public SerialPort {
 public:
  explicit TermiosPort(int fd) : fd_(fd) {}
  ~TermiosPort() override {
    // Bytes stuck behind a stalled line would make close() wait for the driver's closing time.
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) tcflush(fd_, TCOFLUSH);
    ::close(fd_);
  }

  ReadResult read(std::span<std::uint8_t> buf, milliseconds timeout) override {
    // A full buffer last time means more is probably waiting: read before polling. A raw tty
    // without bytes queued answers 0 there (VMIN 0), which is no hang-up: poll then tells.
    if (last_full_) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) {
        // With a 1000-byte buffer and 1500 bytes waiting, one call returns 1000 and sets the flag;
        // the next takes the other 500 here without polling and clears it.
        last_full_ = static_cast<std::size_t>(n) == buf.size();
        return ReadResult::data(static_cast<std::size_t>(n));
      }
      last_full_ = false;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return ReadResult::failed(io_error_text(errno));
    }
    // Fixed once, so a retry after a signal waits only for the time that remains.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int rc = ::poll(&p, 1, ms_left(deadline));
      if (rc < 0) {
        if (errno == EINTR) continue;
        return ReadResult::failed(io_error_text(errno));
      }
      if (rc == 0) return ReadResult::timed_out();
      if (p.revents & POLLNVAL) return ReadResult::failed(port_closed_text());
      // Read whatever is there first: a device that hangs up can still hold bytes.
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) {
        last_full_ = static_cast<std::size_t>(n) == buf.size();
        return ReadResult::data(static_cast<std::size_t>(n));
      }
      const bool hung_up = (p.revents & (POLLHUP | POLLERR)) != 0;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return ReadResult::failed(io_error_text(errno));
      // Nothing read and no error: only a hang-up the poll reported ends the link.
      if (hung_up) return ReadResult::failed(hung_up_text());
      // Data with a count of 0 rather than TimedOut, since the timeout has not passed.
      return ReadResult::data(0);
    }
  }

  // Tries the write first and waits only when the driver refuses more, so the deadline is looked
  // at only after a refusal. A partial write moves taken forward and the loop resumes from there.
  // On an error or a cut, taken still tells how many bytes the driver accepted.
  WriteResult write_all(std::span<const std::uint8_t> bytes, milliseconds timeout, const WriteWatch& watch) override {
    const auto deadline = Clock::now() + timeout;
    WriteResult r;
    while (r.taken < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + r.taken, bytes.size() - r.taken);
      if (n > 0) {
        r.taken += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        r.error = io_error_text(errno);
        return r;
      }
      // The device takes no more for now.
      if (watch.waiting) watch.waiting(r.taken);
      const int left = ms_left(deadline);
      if (left == 0) {
        r.error = io_timeout_text(IoWait::Write, timeout);
        return r;
      }
      switch (watch.wait(fd_, POLLOUT, milliseconds(left))) {
        case WriteWatch::Wait::Cut:
          r.cut = true;
          return r;
        case WriteWatch::Wait::Idle:
          // This continues the outer loop and retries the write, while the break for Ready leaves
          // only the switch and goes on to the hang-up check.
          continue;
        case WriteWatch::Wait::Ready:
          break;
      }
      // A poll with no timeout, just for the current state. While POLLOUT is set, the next write
      // is left to decide, as its errno gives a more exact reason.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) && !(p.revents & POLLOUT)) {
        r.error = hung_up_text();
        return r;
      }
    }
    return r;
  }

  WriteResult drain(milliseconds timeout, const WriteWatch& watch) override {
    // tcdrain() cannot be bounded; watch the output queue instead.
    const auto deadline = Clock::now() + timeout;
    WriteResult r;
    for (;;) {
      int queued = 0;
      if (ioctl(fd_, TIOCOUTQ, &queued) != 0) {
        r.error = io_error_text(errno);
        return r;
      }
      // Tested before the deadline, so a queue that empties at the last moment counts as success.
      if (queued <= 0) return r;
      if (Clock::now() >= deadline) {
        r.error = io_timeout_text(IoWait::Flush, timeout);
        return r;
      }
      // Passing 0 does not lower the progress in serial_send: it has already set its count to the
      // full size and keeps the larger value, so the amount still held comes from queued().
      if (watch.waiting) watch.waiting(0);
      // No descriptor is given because POLLOUT would report room in the queue, not that it is
      // empty. The queue is looked at again after a wait of about a millisecond.
      if (watch.wait(-1, 0, milliseconds(1)) == WriteWatch::Wait::Cut) {
        r.cut = true;
        return r;
      }
    }
  }

  std::size_t queued() override {
    int n = 0;
    // A failed query counts as nothing queued, so a send that is cut then reports all the bytes
    // taken as sent.
    return ioctl(fd_, TIOCOUTQ, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  void discard_queued() override { tcflush(fd_, TCOFLUSH); }

 private:
  int fd_;
  bool last_full_ = false;
};

// Takes the framing from t but asks the driver for the rate through termios2, because a speed code
// cannot express a custom rate. If that query fails, baud keeps the value LineSettings starts
// with.
LineSettings read_back(int fd, const termios& t) {
  LineSettings s;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      s.data_bits = 5;
      break;
    case CS6:
      s.data_bits = 6;
      break;
    case CS7:
      s.data_bits = 7;
      break;
    default:
      s.data_bits = 8;
      break;
  }
  // PARODD means something only while PARENB is set, so PARENB is tested first.
  s.parity = !(t.c_cflag & PARENB) ? "none" : (t.c_cflag & PARODD) ? "odd" : "even";
  s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  std::uint32_t baud = 0;
  if (termios2::get_baud(fd, &baud) == 0) s.baud = baud;
  return s;
}

}  // namespace

// Checks the request and the path, opens and claims the device, applies the settings, then reads
// them back, since a driver may quietly keep others. Until the last line the descriptor belongs to
// this function, and each failure after the open goes through fail, which closes it.
OpenResult open_termios_port(const SerialConfig& c, const std::filesystem::path& sys_root) {
  // Rate 0 tells a tty to hang up.
  if (c.baud == 0) return {nullptr, no_rate_text()};
  if (c.parity != "none" && c.parity != "odd" && c.parity != "even") return {nullptr, "unknown parity " + c.parity};
  // Checked before opening: opening some devices has effects of its own.
  if (auto problem = tty_device_problem(c.port, sys_root)) return {nullptr, *problem};

  // O_NONBLOCK keeps the open from waiting for a carrier signal and stays set for the read and
  // write loops. O_NOCTTY keeps the tty from becoming the controlling terminal, and O_CLOEXEC
  // keeps programs started later from inheriting the port.
  const int fd = ::open(c.port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return {nullptr, open_error_text(errno)};
  }
  // Callers build the text from errno before fail runs, so close cannot overwrite the reason.
  auto fail = [fd](std::string text) {
    ::close(fd);
    return OpenResult{nullptr, std::move(text)};
  };
  // Two readers of one port would each see half of the bytes.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(port_in_use_text());
    return fail(open_error_text(errno));
  }
  // The lock is advisory and holds off only programs that ask for it; TIOCEXCL makes the kernel
  // answer further opens with EBUSY, except from privileged processes.
  if (ioctl(fd, TIOCEXCL) != 0) return fail(open_error_text(errno));

  termios t{};
  if (tcgetattr(fd, &t) != 0) return fail(not_a_terminal_text());
  cfmakeraw(&t);
  // CLOCAL ignores the modem status lines, so a cable without carrier detect works; CREAD turns
  // the receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  // cfmakeraw leaves the previous user's stop bits, parity sense and hardware flow control in
  // place, so they are cleared before the wanted ones are set.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= c.data_bits == 7 ? CS7 : CS8;
  if (c.parity != "none") {
    t.c_cflag |= PARENB;
    if (c.parity == "odd") t.c_cflag |= PARODD;
    t.c_iflag |= INPCK;
  }
  if (c.stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once with whatever is there.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  const std::optional<speed_t> speed = standard_speed(c.baud);
  // A custom rate is set through termios2 afterwards; until then a real rate, never B0 (hang-up).
  cfsetispeed(&t, speed.value_or(B38400));
  cfsetospeed(&t, speed.value_or(B38400));
  // glibc answers EINVAL when a pseudo-terminal dropped parity or the character size; the
  // read-back below names the setting.
  const int set_error = tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : errno;
  if (set_error != 0 && set_error != EINVAL) return fail(open_error_text(set_error));
  // Skipped after EINVAL, so that the read-back can name the refused setting first.
  if (!speed && set_error == 0) {
    if (int e = termios2::set_baud(fd, c.baud)) return fail(rate_refused_text(c.baud, e));
  }

  // tcsetattr reports success when any of the changes was made, so only reading the settings back
  // shows whether all of them were.
  termios back{};
  if (tcgetattr(fd, &back) != 0) return fail(open_error_text(errno));
  if (auto mismatch = settings_mismatch(c, read_back(fd, back))) return fail(*mismatch);
  // An EINVAL that the comparison could not tie to a setting still fails the open.
  if (set_error != 0) return fail(open_error_text(set_error));
  return {std::make_shared<TermiosPort>(fd), {}};
}

namespace {

class SystemBackend final : public SerialBackend {
 public:
  std::optional<std::vector<RawPortEntry>> enumerate() override { return enumerate_sysfs_ports("/sys", "/dev"); }
  std::optional<bool> is_listed(const std::string& name) override {
    auto ports = enumerate();
    // Keeps a failed enumeration apart from a port that is absent, which answers false.
    if (!ports) return std::nullopt;
    return port_is_listed(*ports, name);
  }
  OpenResult open(const SerialConfig& config) override { return open_termios_port(config, "/sys"); }
};

}  // namespace

SerialBackend& system_serial_backend() {
  // Built on the first call, which the language makes thread-safe, and shared by all callers; it
  // has no fields, so there is no state to guard.
  static SystemBackend backend;
  return backend;
}

}  // namespace velkor
