// Sending to a serial port through the real command path: the executable's serial link to one
// end of a socat pseudo-terminal pair, this program reading the other end as fast as it comes.
//   latency  awaited `send_data` calls of 64 bytes one after another (a script that sends a
//            request and waits): the time from the call written to its answer, median, p90, max
//   file     1 MiB as the console's file sender sends it: pieces of 2048 bytes as hex text,
//            each awaited, at 921600 baud: the whole time, and the bytes at the peer
//
//   build/serial_send_bench [executable]   SEND_LATENCY_CALLS=200, SEND_FILE_KIB=1024
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "tests/common/ws_client.hpp"
#include "tests/serial/serial_support.hpp"

namespace t = velkor::testing;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "serial_send_bench: %s\n", why.c_str());
  std::exit(1);
}

// Reads the peer's end until told to stop, counting the bytes.
class Drain {
 public:
  explicit Drain(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~Drain() {
    stop_ = true;
    thread_.join();
  }
  std::size_t bytes() const { return bytes_; }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    while (bytes_ < n && Clock::now() < end) std::this_thread::sleep_for(1ms);
    return bytes_ >= n;
  }

 private:
  void run() {
    char buf[65536];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) bytes_ += static_cast<std::size_t>(n);
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> bytes_{0};
  std::thread thread_;
};

std::string hex_text(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = from; i < from + n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe_path = argc > 1 ? argv[1] : std::string(VELKOR_BINARY_DIR) + "/velkor-rezu";
  const long calls = std::max(1L, velkor::bench::env_long("SEND_LATENCY_CALLS", 200));
  const std::size_t file_bytes =
      static_cast<std::size_t>(std::max(1L, velkor::bench::env_long("SEND_FILE_KIB", 1024))) * 1024;

  const auto dir = velkor::stest::temp_dir("send-bench");
  velkor::stest::SocatPair pair(dir);
  if (!pair.start()) fail("socat did not start");
  t::ExeProcess exe(exe_path);
  auto ws = exe.connect();
  const Json config = {{"port", pair.a()}, {"baud", 921600}, {"dataBits", 8}, {"parity", "none"}, {"stopBits", 1}};
  if (!ws->call("open_port", {{"config", config}}).contains("ok")) fail("the port did not open");
  const int peer = velkor::stest::open_raw(pair.b());
  if (peer < 0) fail("the peer's end did not open");

  long failed = 0;
  std::vector<double> ms;
  {
    Drain drain(peer);
    const std::string line(64, 'L');
    for (long i = 0; i < calls; ++i) {
      const auto start = Clock::now();
      failed += !ws->call("send_data", {{"mode", "ascii"}, {"text", line}}).contains("ok");
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    drain.wait_for(static_cast<std::size_t>(calls) * line.size(), 10s);
  }
  std::printf(
      "awaited send of 64 bytes to a pseudo-terminal, %ld calls (%ld failed): median %.2f ms, p90 %.2f ms, "
      "max %.2f ms\n",
      calls, failed, velkor::bench::percentile(ms, 0.5), velkor::bench::percentile(ms, 0.9),
      velkor::bench::percentile(ms, 1.0));

  std::vector<std::uint8_t> file(file_bytes);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  constexpr std::size_t kPiece = 2048;  // the console's file sender's piece
  failed = 0;
  std::size_t arrived = 0;
  double seconds = 0;
  std::vector<double> piece_ms;
  {
    Drain drain(peer);
    const auto start = Clock::now();
    for (std::size_t at = 0; at < file.size(); at += kPiece) {
      const std::size_t n = std::min(kPiece, file.size() - at);
      const auto piece_start = Clock::now();
      failed += !ws->call("send_data", {{"mode", "hex"}, {"text", hex_text(file, at, n)}}, 120s).contains("ok");
      piece_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - piece_start).count());
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    drain.wait_for(file.size(), 10s);
    arrived = drain.bytes();
  }
  const double line_seconds = static_cast<double>(file.size()) * 10 / 921600;
  std::printf(
      "file of %zu bytes in %zu-byte pieces at 921600 baud (%ld failed): %.2f s, %zu bytes at the peer "
      "(line time %.2f s); a piece: median %.2f ms, p90 %.2f ms, max %.2f ms\n",
      file.size(), kPiece, failed, seconds, arrived, line_seconds, velkor::bench::percentile(piece_ms, 0.5),
      velkor::bench::percentile(piece_ms, 0.9), velkor::bench::percentile(piece_ms, 1.0));
  ::close(peer);
  pair.stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
