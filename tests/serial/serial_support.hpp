// Test doubles for the serial link: a scripted port and back end, a clock that only moves when
// told, and socat pseudo-terminal pairs with their ends opened raw.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "serial/link.hpp"
#include "serial/serial_port.hpp"

namespace velkor::stest {

using namespace std::chrono_literals;

// Moves only by sleeps and by the time the fake port says a read took.
class FakeClock final : public LinkClock {
 public:
  time_point now() override { return t_; }
  // Returns at once and ignores the stop token. Time slept is also summed in slept_, so a test can
  // tell waits from time spent in reads, which moves only t_.
  void sleep(std::chrono::milliseconds d, const std::stop_token&) override {
    t_ += d;
    slept_ += d;
  }
  void advance(std::chrono::milliseconds d) { t_ += d; }
  std::chrono::milliseconds since_start() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t_ - start_);
  }
  std::chrono::milliseconds slept_{0};

 private:
  // Must stay above t_, which is initialised from it.
  time_point start_{std::chrono::hours(1000)};
  time_point t_{start_};
};

// One step of a port's script.
struct Step {
  enum class Kind { Bytes, Timeout, Zero, Fail, Call } kind;
  std::vector<std::uint8_t> bytes;
  // How far the clock moves for this step; a negative value stands for the whole timeout of the
  // read that meets it.
  std::chrono::milliseconds takes{1};
  std::function<void()> call;  // Call: runs, then the read times out

  static Step data(std::vector<std::uint8_t> b, std::chrono::milliseconds t = 1ms) {
    return {Kind::Bytes, std::move(b), t, {}};
  }
  // Bytes count up from first and wrap past 255: first 254 and n 4 give 254, 255, 0, 1.
  static Step data_n(std::size_t n, std::uint8_t first, std::chrono::milliseconds t = 1ms) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return data(std::move(b), t);
  }
  static Step timeout() { return {Kind::Timeout, {}, 50ms, {}}; }
  // Nothing comes: the read waits out whatever timeout it was given.
  static Step idle() { return {Kind::Timeout, {}, -1ms, {}}; }
  // A read that succeeds with no bytes and takes no time, as opposed to one that times out.
  static Step zero() { return {Kind::Zero, {}, 0ms, {}}; }
  static Step fail() { return {Kind::Fail, {}, 1ms, {}}; }
  static Step run(std::function<void()> f) { return {Kind::Call, {}, 50ms, std::move(f)}; }
};

// Replays its script one step per read, moving the shared clock by each step's duration. It holds
// the clock by reference, so the clock must outlive it.
class FakePort final : public SerialPort {
 public:
  FakePort(FakeClock& clock, std::deque<Step> script, std::function<void()> at_end)
      : clock_(clock), script_(std::move(script)), at_end_(std::move(at_end)) {}
  // Sets the flag when the last owner lets go, so a test can see that the port was released.
  ~FakePort() override {
    if (closed_flag) *closed_flag = true;
  }

  ReadResult read(std::span<std::uint8_t> buf, std::chrono::milliseconds timeout) override {
    ++reads;
    if (script_.empty()) {
      // The callback is taken out before it is called, so it runs once per port even if it leads
      // to another read. It runs before the clock moves.
      if (at_end_) std::exchange(at_end_, nullptr)();
      clock_.advance(timeout);
      return ReadResult::timed_out();
    }
    // The step leaves the queue and its time passes before it acts, so a callback from Step::run
    // sees the clock after its 50 ms.
    Step s = std::move(script_.front());
    script_.pop_front();
    clock_.advance(s.takes < 0ms ? timeout : s.takes);
    switch (s.kind) {
      case Step::Kind::Bytes:
        // A step is delivered whole in one read, so it must fit into the caller's buffer.
        std::copy(s.bytes.begin(), s.bytes.end(), buf.begin());
        return ReadResult::data(s.bytes.size());
      case Step::Kind::Zero:
        return ReadResult::data(0);
      case Step::Kind::Fail:
        return ReadResult::failed("device fault");
      case Step::Kind::Call:
        s.call();
        return ReadResult::timed_out();
      case Step::Kind::Timeout:
        return ReadResult::timed_out();
    }
    return ReadResult::timed_out();
  }
  // All or nothing: with write_error set, no byte is recorded. The budget is stored first, so it
  // is known for failed writes too.
  WriteResult write_all(std::span<const std::uint8_t> bytes, std::chrono::milliseconds t, const WriteWatch&) override {
    last_write_budget = t;
    if (write_error) return {0, write_error, false};
    written.insert(written.end(), bytes.begin(), bytes.end());
    return {bytes.size(), std::nullopt, false};
  }
  WriteResult drain(std::chrono::milliseconds, const WriteWatch&) override {
    ++drains;
    return {0, drain_error, false};
  }
  std::size_t queued() override { return 0; }
  void discard_queued() override {}

  int reads = 0;
  int drains = 0;
  std::vector<std::uint8_t> written;
  std::optional<std::string> write_error, drain_error;
  std::chrono::milliseconds last_write_budget{0};
  std::shared_ptr<bool> closed_flag;

 private:
  FakeClock& clock_;
  std::deque<Step> script_;
  std::function<void()> at_end_;
};

// Opens FakePorts with the next queued script; presence answers come from a function.
class FakeBackend final : public SerialBackend {
 public:
  explicit FakeBackend(FakeClock& clock) : clock_(clock) {}

  std::optional<std::vector<RawPortEntry>> enumerate() override { return ports; }
  // Each check is counted and stamped with fake time, so a test can verify when the checks were
  // made. Without a listed function the port counts as present.
  std::optional<bool> is_listed(const std::string& name) override {
    ++presence_checks;
    presence_times.push_back(clock_.since_start());
    if (listed) return listed(name);
    return true;
  }
  // Calls and configs are recorded even for opens that fail. The hook runs before open_ok is read,
  // so it can still decide this result. A refused open uses up no script: with open_ok holding
  // false, true and one script queued, the second open gets it. With no script left, the port only
  // times out.
  OpenResult open(const SerialConfig& config) override {
    ++opens;
    opened_configs.push_back(config);
    if (open_hook) open_hook();
    if (!open_ok.empty()) {
      const bool ok = open_ok.front();
      open_ok.pop_front();
      if (!ok) return {nullptr, "Device or resource busy"};
    }
    std::deque<Step> script;
    if (!scripts.empty()) {
      script = std::move(scripts.front());
      scripts.pop_front();
    }
    auto port = std::make_shared<FakePort>(clock_, std::move(script), at_end);
    last_port = port;
    return {port, {}};
  }

  std::optional<std::vector<RawPortEntry>> ports = std::vector<RawPortEntry>{};
  std::function<std::optional<bool>(const std::string&)> listed;
  std::deque<bool> open_ok;  // per open: false fails it; empty means every open works
  std::deque<std::deque<Step>> scripts;
  std::function<void()> at_end;  // runs when a port's script is used up
  std::function<void()> open_hook;
  int opens = 0;
  int presence_checks = 0;
  std::vector<std::chrono::milliseconds> presence_times;
  std::vector<SerialConfig> opened_configs;
  // Weak, so the backend does not keep a dropped port alive and hide that the reader let it go.
  std::weak_ptr<FakePort> last_port;

 private:
  FakeClock& clock_;
};

// What a reader did, in order: "ingest:<n>" and "<status>|<port>|<error>".
struct Journal {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> log;
  std::vector<std::vector<std::uint8_t>> batches;
  std::vector<std::chrono::milliseconds> batch_times;
  std::vector<LinkStatus> statuses;
  std::vector<std::uint8_t> bytes;

  void add_batch(std::span<const std::uint8_t> b, std::chrono::milliseconds at) {
    std::lock_guard l(m);
    batches.emplace_back(b.begin(), b.end());
    batch_times.push_back(at);
    bytes.insert(bytes.end(), b.begin(), b.end());
    log.push_back("ingest:" + std::to_string(b.size()));
    cv.notify_all();
  }
  void add_status(const LinkStatus& s) {
    std::lock_guard l(m);
    statuses.push_back(s);
    log.push_back(s.status + "|" + s.port.value_or("-") + "|" + s.error.value_or("-"));
    cv.notify_all();
  }
  // Waits in real time, not on the fake clock, and returns false if pred still fails at the limit.
  // pred runs with m held, so it must not call add_batch or add_status, which lock m themselves;
  // count_status takes no lock and can be used there.
  template <typename Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds limit = 20s) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return pred(*this); });
  }
  std::size_t count_status(const std::string& status) {
    std::size_t n = 0;
    for (auto& s : statuses) n += s.status == status;
    return n;
  }
};

// A socat pseudo-terminal pair: DIR/ttyA and DIR/ttyB, relayed both ways.
class SocatPair {
 public:
  explicit SocatPair(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~SocatPair() { stop(); }
  std::string a() const { return (dir_ / "ttyA").string(); }
  std::string b() const { return (dir_ / "ttyB").string(); }

  // Can be called again to plug the pair back in under the same paths. Old links are removed first
  // because their presence is the sign that socat is up. It polls 500 times with 10 ms between,
  // about 5 seconds; after a timeout the child is left for stop to end.
  bool start() {
    stop();
    std::error_code ec;
    std::filesystem::remove(a(), ec);
    std::filesystem::remove(b(), ec);
    const std::string left = "pty,raw,echo=0,link=" + a();
    const std::string right = "pty,raw,echo=0,link=" + b();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) ::dup2(devnull, 2);
      ::execlp("socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) return false;
    for (int i = 0; i < 500; ++i) {
      if (std::filesystem::exists(a(), ec) && std::filesystem::exists(b(), ec)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The "unplug": socat ends and both ends hang up.
  void stop() {
    // Makes a second stop do nothing, and keeps kill from getting -1, which would signal every
    // process it may reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// A pseudo-terminal end (the peer's side of a pair) opened raw; -1 when it cannot be opened.
inline int open_raw(const std::string& path, int flags = O_RDWR) {
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. The caller
  // closes the descriptor.
  const int fd = ::open(path.c_str(), flags | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}

// A fresh folder under the temporary directory.
inline std::filesystem::path temp_dir(const std::string& tag) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("velkor-serial-" + tag + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in place, so it needs the writable string. Failure gives an empty
  // path, and a folder that was made is the caller's to remove.
  const char* made = ::mkdtemp(pattern.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

}  // namespace velkor::stest
