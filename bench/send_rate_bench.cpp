// The send rate through the real command path: the executable's TCP client link to a loopback
// peer of this program, and a page that writes `send_data` calls of 16 numbered bytes each,
// keeping SEND_WINDOW of them unanswered (a script that sends without waiting). Prints the
// calls per second until the peer read the last byte, and what arrived out of order.
//
//   build/send_rate_bench [executable]   SEND_CALLS=20000, SEND_WINDOW=64
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

#include "bench/bench_support.hpp"
#include "tests/common/ws_client.hpp"

namespace t = velkor::testing;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "send_rate_bench: %s\n", why.c_str());
  std::exit(1);
}

constexpr std::size_t kPayload = 16;

std::string payload(long n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "<%013ld>\n", n);
  return std::string(buf, kPayload);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe_path = argc > 1 ? argv[1] : std::string(VELKOR_BINARY_DIR) + "/velkor-rezu";
  const long calls = velkor::bench::env_long("SEND_CALLS", 20000);
  const long window = std::max(1L, velkor::bench::env_long("SEND_WINDOW", 64));

  t::ExeProcess exe(exe_path);
  auto ws = exe.connect();
  t::TcpClientLink link;
  if (!link.open(*ws).contains("ok") || link.peer < 0) fail("the link did not open");
  while (ws->next_event("serial:state").value("status", "") != "connected") {
  }

  // The peer reads everything and checks the numbers as they come.
  std::atomic<long> inversions{0};
  std::atomic<std::size_t> received{0};
  std::thread peer([&] {
    std::string pending;
    long last = -1;
    const std::size_t want = static_cast<std::size_t>(calls) * kPayload;
    std::size_t got = 0;
    while (got < want) {
      pollfd p{link.peer, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      char buf[65536];
      const ssize_t n = ::read(link.peer, buf, sizeof buf);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t at = 0;
      for (; at + kPayload <= pending.size(); at += kPayload) {
        const long v = std::strtol(pending.c_str() + at + 1, nullptr, 10);
        if (v < last) ++inversions;
        last = v;
      }
      pending.erase(0, at);
      received = got;
    }
  });

  const auto start = std::chrono::steady_clock::now();
  std::deque<std::uint64_t> open;
  long failed = 0;
  for (long i = 0; i < calls; ++i) {
    if (static_cast<long>(open.size()) >= window) {
      failed += !ws->await_answer(open.front(), 60s).contains("ok");
      open.pop_front();
    }
    open.push_back(ws->send_call("send_data", {{"mode", "ascii"}, {"text", payload(i)}}));
  }
  for (auto id : open) failed += !ws->await_answer(id, 60s).contains("ok");
  peer.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("send_data calls: %ld, window %ld, failed %ld, bytes at the peer %zu of %zu, inversions %ld\n", calls,
              window, failed, received.load(), static_cast<std::size_t>(calls) * kPayload, inversions.load());
  std::printf("send rate at a TCP peer: %.0f calls/s (%.3f s)\n", static_cast<double>(calls) / seconds, seconds);
  return 0;
}
