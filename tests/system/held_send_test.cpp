// A send that its device (or peer) does not take, against the real program at a socat pair and
// a loopback TCP peer: what arrives meanwhile is received and stamped as it comes; an awaited
// send costs only its bytes; 断开 (close_port, close_net) cuts a held send short at once, saying
// how much of it left, and the sends queued behind it answer as after the close; a stream at
// full speed never makes the link report a disconnect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "busevt/bus_layout.hpp"
#include "tests/common/loopback_socket.hpp"
#include "tests/common/ws_client.hpp"
#include "tests/serial/serial_support.hpp"

namespace velkor {
namespace {

namespace t = velkor::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Json serial_config(const std::string& port, int baud) {
  return {{"port", port}, {"baud", baud}, {"dataBits", 8}, {"parity", "none"}, {"stopBits", 1}};
}

std::uint64_t epoch_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Reads the peer's end until `n` bytes came or nothing came for `quiet`.
std::string read_peer(int fd, std::size_t n, std::chrono::milliseconds quiet = 3s) {
  std::string got;
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    char buf[65536];
    const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// A received chunk off the page's channel, as it came.
struct RxChunk {
  std::string bytes;
  std::uint64_t ts = 0;  // the program's stamp (ms since the epoch)
  Clock::time_point arrived;
};

// The program with its port open on a socat pair, the page's channel registered, and the far
// end opened raw.
class HeldSend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(VELKOR_EXE)) GTEST_SKIP() << "program not built";
    exe = std::make_unique<t::ExeProcess>(VELKOR_EXE);
    ws = exe->connect();
    ASSERT_TRUE(ws->call("ipc_subscribe", {{"channel", {{"__channel__", 1}}}}).contains("ok"));
  }
  void TearDown() override {
    if (peer >= 0) ::close(peer);
    pair.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void open_serial(int baud) {
    ASSERT_TRUE(pair.start());
    const Json opened = ws->call("open_port", {{"config", serial_config(pair.a(), baud)}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    ASSERT_EQ(ws->next_event("serial:state").value("status", ""), "connected");
    peer = stest::open_raw(pair.b());
    ASSERT_GE(peer, 0);
  }
  // Takes the channel's messages for `wait` at most: received chunks into `rx`, the sent
  // bytes' count into `tx_bytes`.
  void take_channel(std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    while (Clock::now() < end) {
      std::vector<std::uint8_t> m;
      try {
        m = ws->next_binary(std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()));
      } catch (const std::exception&) {
        return;  // nothing more within the wait
      }
      if (m.empty()) continue;
      if (m[0] == static_cast<std::uint8_t>(wire::Kind::Rx)) {
        const auto* at = reinterpret_cast<const char*>(m.data() + wire::rx_head.size());
        rx.push_back(
            {std::string(at, m.size() - wire::rx_head.size()), wire::get(m.data(), wire::rx::ts_last), Clock::now()});
      } else if (m[0] == static_cast<std::uint8_t>(wire::Kind::Tx)) {
        tx_bytes += m.size() - wire::tx_head.size();
      }
    }
  }
  // The payloads of the events of this name that come within `wait` of each other.
  std::vector<Json> events(const std::string& name, std::chrono::milliseconds wait) {
    std::vector<Json> out;
    try {
      for (;;) out.push_back(ws->next_event(name, wait));
    } catch (const std::runtime_error&) {
    }
    return out;
  }
  // A close (close_port, close_net) answered ok within a second.
  void close_at_once(const std::string& cmd) {
    const auto start = Clock::now();
    const Json closed = ws->call(cmd);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_TRUE(closed.contains("ok")) << closed.dump();
    EXPECT_LT(took, 1s) << cmd << " waited " << took.count() << " ms";
  }
  // Until the pages are told that a send of `total` bytes waits with bytes left (false when
  // they are not within the limit: the test goes on and shows what the program did instead).
  bool told_held(std::size_t total) {
    try {
      for (;;) {
        // generous: a program under a sanitizer takes seconds to read a call of megabytes
        const Json e = ws->next_event("serial:sending", 20s);
        if (e.value("total", 0u) == total && e.value("left", 0u) > 0) return true;
      }
    } catch (const std::runtime_error&) {
      return false;
    }
  }
  // The bytes left the pages were told of after that, once the send ended: 0 last.
  std::vector<std::size_t> shown_left(std::size_t total) {
    std::vector<std::size_t> out;
    for (const Json& e : events("serial:sending", 300ms)) {
      EXPECT_EQ(e.value("total", 0u), total) << e.dump();
      out.push_back(e.value("left", 0u));
    }
    return out;
  }

  std::unique_ptr<t::ExeProcess> exe;
  std::unique_ptr<t::WsClient> ws;
  std::filesystem::path dir = stest::temp_dir("held");
  stest::SocatPair pair{dir};
  int peer = -1;
  std::vector<RxChunk> rx;
  std::size_t tx_bytes = 0;
};

// The far end reads nothing while it writes a line every 50 ms: the program's write waits the
// whole time, and every line is in the store before the write ends, stamped as it came. The far
// end is the master of a pseudo-terminal the test holds itself: socat, once the end it relays
// to is full, waits in its own write and relays neither way.
TEST_F(HeldSend, WhatArrivesDuringAHeldWriteIsReceivedAndStampedAsItComes) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  termios raw{};
  ::tcgetattr(master, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(master, TCSANOW, &raw);
  peer = master;
  const Json opened = ws->call("open_port", {{"config", serial_config(::ptsname(master), 115200)}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const std::string big(400000, 'x');
  const auto sent = ws->send_call("send_data", {{"mode", "ascii"}, {"text", big}});
  EXPECT_TRUE(told_held(big.size())) << "the pages were not told of the held write";

  constexpr int kLines = 20;
  std::vector<std::uint64_t> written_at(kLines);
  std::thread talker([&] {
    for (int i = 0; i < kLines; ++i) {
      char line[16];
      std::snprintf(line, sizeof line, "<line %02d>\n", i);
      written_at[i] = epoch_ms();
      ASSERT_EQ(::write(peer, line, 10), 10);
      std::this_thread::sleep_for(50ms);
    }
  });
  // Everything the far end wrote, read while the write is still held.
  std::string got;
  const auto end = Clock::now() + 5s;
  while (got.size() < kLines * 10u && Clock::now() < end) {
    take_channel(100ms);
    got.clear();
    for (const auto& c : rx) got += c.bytes;
  }
  talker.join();
  const auto answers = ws->answer_order();
  EXPECT_EQ(std::count(answers.begin(), answers.end(), sent), 0) << "the held write ended before the lines came";
  ASSERT_EQ(got.size(), kLines * 10u) << got;

  // Each line's chunk was stamped soon after it was written (the hand-over waits up to 33 ms).
  std::size_t at = 0;
  for (const auto& c : rx) {
    for (std::size_t k = 0; k < c.bytes.size(); ++k, ++at) {
      if (c.bytes[k] != '\n') continue;
      const int line = static_cast<int>(at / 10);
      EXPECT_LT(c.ts, written_at[line] + 150)
          << "line " << line << " stamped " << c.ts - written_at[line] << " ms late";
      EXPECT_GE(c.ts + 5, written_at[line]) << "line " << line;
    }
  }

  // Once the far end reads, the write ends with every byte there.
  EXPECT_EQ(read_peer(peer, big.size()), big);
  EXPECT_TRUE(ws->await_answer(sent).contains("ok"));
  // and the pages are told it is over
  const auto left = shown_left(big.size());
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.back(), 0u);
}

// A script that sends a request and awaits it before the next: each answer comes within a few
// milliseconds (a pseudo-terminal has no line time of its own).
TEST_F(HeldSend, AnAwaitedSendIsAnsweredOnceItsBytesLeft) {
  ASSERT_NO_FATAL_FAILURE(open_serial(921600));
  std::atomic<bool> done{false};
  std::size_t read_back = 0;
  std::thread drain([&] {
    while (!done) read_back += read_peer(peer, 65536, 20ms).size();
  });
  std::vector<double> ms;
  const std::string line(64, 'q');
  for (int i = 0; i < 40; ++i) {
    const auto start = Clock::now();
    const Json answer = ws->call("send_data", {{"mode", "ascii"}, {"text", line}});
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  }
  done = true;
  drain.join();
  std::sort(ms.begin(), ms.end());
  // A generous bound for a loaded machine; the figures are in the send benchmark.
  EXPECT_LT(ms[ms.size() / 2], 20.0) << "median of 40 awaited sends";
}

// 断开 while the write waits on a device that never reads: the port closes at once, the send
// says how much of it left (and only that is reported as sent), the sends behind it answer as
// sends after a close.
TEST_F(HeldSend, CloseCutsAHeldWriteShort) {
  ASSERT_NO_FATAL_FAILURE(open_serial(9600));
  const std::string big(300000, 'x');
  const auto held = ws->send_call("send_data", {{"mode", "ascii"}, {"text", big}});
  const auto behind1 = ws->send_call("send_data", {{"mode", "ascii"}, {"text", "after-1"}});
  const auto behind2 = ws->send_call("send_data", {{"mode", "ascii"}, {"text", "after-2"}});
  EXPECT_TRUE(told_held(big.size())) << "the pages were not told of the held send";

  close_at_once("close_port");

  const Json cut = ws->await_answer(held, 5s);
  const std::string text = cut.value("err", "");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex("发送中止：串口已关闭，仅发出 (\\d+) / 300000 字节"))) << cut.dump();
  const std::size_t left = std::stoul(m[1]);
  EXPECT_GT(left, 0u);
  EXPECT_LT(left, big.size());
  EXPECT_EQ(ws->await_answer(behind1, 5s).value("err", ""), "串口未连接");
  EXPECT_EQ(ws->await_answer(behind2, 5s).value("err", ""), "串口未连接");

  // What was reported as sent is what left; the far end never gets more than that.
  take_channel(500ms);
  EXPECT_EQ(tx_bytes, left);
  const std::string arrived = read_peer(peer, big.size(), 1s);
  EXPECT_LE(arrived.size(), left);
  EXPECT_EQ(arrived.find_first_not_of('x'), std::string::npos);
  // The pages are told the send is over.
  const auto shown = shown_left(big.size());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), 0u);
}

// The same on the network link: a TCP peer that never reads, then 断开.
TEST_F(HeldSend, CloseNetCutsAHeldTcpSendShort) {
  std::uint16_t port = 0;
  const int listener = t::listen_loopback(port);
  ASSERT_GE(listener, 0);
  // A small receive window (taken over by the accepted connection): the peer's side fills soon.
  const int small = 16384;
  ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  const Json opened = ws->call("open_net", {{"config",
                                             {{"kind", "tcp-client"},
                                              {"remoteHost", "127.0.0.1"},
                                              {"remotePort", port},
                                              {"localPort", 0},
                                              {"localHost", "0.0.0.0"}}}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const int tcp_peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(tcp_peer, 0);
  ASSERT_EQ(ws->next_event("serial:state").value("status", ""), "connected");

  const std::string big(8u << 20, 'y');
  const auto held = ws->send_call("send_data", {{"mode", "ascii"}, {"text", big}});
  const auto behind = ws->send_call("send_data", {{"mode", "ascii"}, {"text", "after"}});
  EXPECT_TRUE(told_held(big.size())) << "the pages were not told of the held send";

  close_at_once("close_net");
  const std::string text = ws->await_answer(held, 5s).value("err", "");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex("发送中止：网络连接已关闭，仅发出 (\\d+) / 8388608 字节"))) << text;
  const std::size_t left = std::stoul(m[1]);
  EXPECT_LT(left, big.size());
  // Written while the network link was current: it fails, and goes to no other link.
  EXPECT_EQ(ws->await_answer(behind, 5s).value("err", ""), "发送中止：网络连接已关闭，仅发出 0 / 5 字节");
  take_channel(500ms);
  EXPECT_EQ(tx_bytes, left);
  // The peer gets no more than what was reported as sent.
  std::size_t arrived = 0;
  for (;;) {
    char buf[65536];
    pollfd p{tcp_peer, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) break;
    const ssize_t r = ::recv(tcp_peer, buf, sizeof buf, 0);
    if (r <= 0) break;
    arrived += static_cast<std::size_t>(r);
  }
  EXPECT_LE(arrived, left);
  ::close(tcp_peer);
  ::close(listener);
}

// A stream at full speed into the port: the link never reports a disconnect (nor reopens the
// port), and every byte is in the store.
TEST_F(HeldSend, AFloodAtFullSpeedChangesNoStateAndLosesNothing) {
  ASSERT_NO_FATAL_FAILURE(open_serial(921600));
  constexpr std::size_t kFlood = 40u << 20;
  std::thread flood([&] {
    const std::string piece(1u << 16, 'f');
    for (std::size_t sent = 0; sent < kFlood;) {
      const ssize_t n = ::write(peer, piece.data(), std::min(piece.size(), kFlood - sent));
      ASSERT_GT(n, 0);
      sent += static_cast<std::size_t>(n);
    }
  });
  flood.join();
  // Everything written has reached the store once its total stops growing at the flood's size.
  std::uint64_t total = 0;
  const auto end = Clock::now() + 60s;
  while (total < kFlood && Clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    total = ws->call("hex_fetch", {{"start", 0}, {"end", 0}}).at("ok").value("total", 0u);
  }
  EXPECT_EQ(total, kFlood);
  EXPECT_EQ(events("serial:state", 200ms), std::vector<Json>{}) << "the link's state changed during the flood";
}

}  // namespace
}  // namespace velkor
