// The commands that act on one link or on the recording, written by a page without waiting
// for their answers, take effect in the order they were written: sends reach a real peer (a
// socat pair's far end, a TCP peer of the program's TCP client link) numbered in order and
// none lost; open/close/open ends open, start/stop/start ends recording; a send goes to the
// link that was current when it was written. A write that the device does not take holds only
// what queues behind it, never the program's other commands.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/wait_until.hpp"
#include "tests/net/loopback.hpp"
#include "tests/common/ws_client.hpp"
#include "tests/serial/serial_support.hpp"

namespace velkor {
namespace {

namespace t = velkor::testing;
using namespace std::chrono_literals;

// Payload `n`: "<n>" with five digits, so the peer can read the numbers back whatever the
// pieces its reads cut.
std::string payload(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "<%05d>", n);
  return buf;
}
constexpr std::size_t kPayloadBytes = 7;

// Reads `count` payloads at the peer (or until nothing more comes for a while) and answers
// their numbers in the order they arrived.
std::vector<int> read_numbers(int fd, std::size_t count) {
  std::string text;
  auto quiet_until = std::chrono::steady_clock::now() + 10s;
  while (text.size() < count * kPayloadBytes && std::chrono::steady_clock::now() < quiet_until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) break;
    text.append(buf, static_cast<std::size_t>(got));
    quiet_until = std::chrono::steady_clock::now() + 10s;
  }
  std::vector<int> out;
  for (std::size_t at = 0; at + kPayloadBytes <= text.size(); at += kPayloadBytes)
    out.push_back(std::stoi(text.substr(at + 1, 5)));
  return out;
}

std::vector<int> numbers(int first, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(first + i);
  return out;
}

// What the peer got against what was sent: places where a number came after a larger one,
// and the first place that differs.
std::string order_report(const std::vector<int>& got, const std::vector<int>& sent) {
  int inversions = 0;
  for (std::size_t i = 1; i < got.size(); ++i) inversions += got[i] < got[i - 1];
  std::size_t first_wrong = 0;
  while (first_wrong < got.size() && first_wrong < sent.size() && got[first_wrong] == sent[first_wrong]) ++first_wrong;
  return std::to_string(got.size()) + " of " + std::to_string(sent.size()) + " arrived, " + std::to_string(inversions) +
         " inversions, the first wrong at " + std::to_string(first_wrong);
}

// Writes send_data calls numbered from `first`, `gap` apart (none: back to back), and
// waits for every answer; all must be ok.
void send_numbered(t::WsClient& ws, int first, int count, std::chrono::milliseconds gap = 0ms) {
  std::vector<std::uint64_t> ids;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (gap > 0ms) {
      std::this_thread::sleep_until(next);  // the pace of the sender, not a wait on an outcome
      next += gap;
    }
    ids.push_back(ws.send_call("send_data", {{"mode", "ascii"}, {"text", payload(first + i)}}));
  }
  for (auto id : ids) EXPECT_TRUE(ws.await_answer(id).contains("ok")) << "send " << id;
}

// 300 sends written back to back, then 100 written 3 ms apart, read at the peer in order.
void expect_sends_in_order(t::WsClient& ws, int peer) {
  send_numbered(ws, 0, 300);
  auto got = read_numbers(peer, 300);
  EXPECT_EQ(got, numbers(0, 300)) << "back to back: " << order_report(got, numbers(0, 300));

  send_numbered(ws, 300, 100, 3ms);
  got = read_numbers(peer, 100);
  EXPECT_EQ(got, numbers(300, 100)) << "3 ms apart: " << order_report(got, numbers(300, 100));
}

Json serial_config(const std::string& port, int baud = 115200) {
  return {{"port", port}, {"baud", baud}, {"dataBits", 8}, {"parity", "none"}, {"stopBits", 1}};
}

// The program with a socat pair, its port open and the far end opened raw.
struct SerialRig {
  SerialRig() : dir(stest::temp_dir("order")), pair(dir) {}
  ~SerialRig() {
    if (peer >= 0) ::close(peer);
    pair.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void open(t::WsClient& ws, int baud = 115200) {
    ASSERT_TRUE(pair.start());
    const Json opened = ws.call("open_port", {{"config", serial_config(pair.a(), baud)}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    peer = stest::open_raw(pair.b());
    ASSERT_GE(peer, 0);
  }
  std::filesystem::path dir;
  stest::SocatPair pair;
  int peer = -1;
};

class LinkOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(VELKOR_EXE)) GTEST_SKIP() << "program not built";
    exe = std::make_unique<t::ExeProcess>(VELKOR_EXE);
    ws = exe->connect();
  }
  std::unique_ptr<t::ExeProcess> exe;
  std::unique_ptr<t::WsClient> ws;
};

TEST_F(LinkOrder, SendsReachASerialPeerInTheOrderWritten) {
  SerialRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.open(*ws));
  expect_sends_in_order(*ws, rig.peer);
}

TEST_F(LinkOrder, SendsReachATcpPeerInTheOrderWritten) {
  t::TcpClientLink link;
  ASSERT_TRUE(link.open(*ws).contains("ok"));
  ASSERT_GE(link.peer, 0);
  // the link takes sends once its worker reports it connected
  while (ws->next_event("serial:state").value("status", "") != "connected") {
  }
  expect_sends_in_order(*ws, link.peer);
}

TEST_F(LinkOrder, PortCommandsWrittenBackToBackEndAsWritten) {
  SerialRig rig;
  ASSERT_TRUE(rig.pair.start());
  const Json config = serial_config(rig.pair.a());
  rig.peer = stest::open_raw(rig.pair.b());
  ASSERT_GE(rig.peer, 0);
  for (int round = 0; round < 20; ++round) {
    const auto open1 = ws->send_call("open_port", {{"config", config}});
    const auto send1 = ws->send_call("send_data", {{"mode", "ascii"}, {"text", payload(2 * round)}});
    const auto close = ws->send_call("close_port");
    const auto open2 = ws->send_call("open_port", {{"config", config}});
    const auto send2 = ws->send_call("send_data", {{"mode", "ascii"}, {"text", payload(2 * round + 1)}});
    for (auto id : {open1, send1, close, open2, send2})
      EXPECT_EQ(ws->await_answer(id), (Json{{"id", id}, {"ok", nullptr}})) << "round " << round;
    // the port is open at the end: a send written after the answers reaches the peer
    const auto closing = ws->call("close_port");
    ASSERT_TRUE(closing.contains("ok")) << closing.dump();
  }
  const auto got = read_numbers(rig.peer, 40);
  EXPECT_EQ(got, numbers(0, 40)) << order_report(got, numbers(0, 40));
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(LinkOrder, RecordingCommandsWrittenBackToBackEndAsWritten) {
  SerialRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.open(*ws));
  for (int round = 0; round < 10; ++round) {
    const auto first = rig.dir / ("first-" + std::to_string(round) + ".log");
    const auto last = rig.dir / ("last-" + std::to_string(round) + ".log");
    const auto start1 = ws->send_call("start_record", {{"path", first.string()}});
    const auto stop = ws->send_call("stop_record");
    const auto start2 = ws->send_call("start_record", {{"path", last.string()}});
    for (auto id : {start1, stop, start2})
      EXPECT_EQ(ws->await_answer(id), (Json{{"id", id}, {"ok", nullptr}})) << "round " << round;
    // recording is on at the end, into the last file: what the device sends now lands there
    const std::string marker = payload(round);
    ASSERT_EQ(::write(rig.peer, marker.data(), marker.size()), static_cast<ssize_t>(marker.size()));
    EXPECT_TRUE(t::wait_until([&] { return file_text(last) == marker; }))
        << "round " << round << ": " << file_text(last);
    EXPECT_EQ(file_text(first), "") << "round " << round;
  }
  EXPECT_TRUE(ws->call("stop_record").contains("ok"));
}

// A UDP socket of the test on 127.0.0.1, and the config of the program's UDP link to it.
struct UdpPeer {
  UdpPeer() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = nettest::loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~UdpPeer() { ::close(fd); }
  Json config() const {
    return {{"kind", "udp"},
            {"remoteHost", "127.0.0.1"},
            {"remotePort", nettest::local_port_of(fd)},
            {"localPort", local_port},
            {"localHost", ""}};
  }
  // The numbers of the datagrams that came, in order, until none came for a while.
  std::vector<int> numbers() const {
    std::vector<int> out;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) return out;
      char buf[64];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == static_cast<ssize_t>(kPayloadBytes)) out.push_back(std::stoi(std::string(buf + 1, 5)));
    }
  }
  int fd = -1;
  std::uint16_t local_port = nettest::free_port(SOCK_DGRAM);
};

// Written without waiting, with the serial port open throughout: sends, close_net, sends,
// open_net, round after round. Each send goes to the link that was current when it was
// written: the network link while it is open, else the serial port.
TEST_F(LinkOrder, NetworkOpensAndClosesKeepTheirPlaceAmongTheSends) {
  SerialRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.open(*ws));
  UdpPeer udp;
  ASSERT_TRUE(ws->call("open_net", {{"config", udp.config()}}).contains("ok"));
  std::vector<std::uint64_t> ids;
  std::vector<int> to_udp, to_serial;
  int n = 0;
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 20; ++i, ++n) {
      ids.push_back(ws->send_call("send_data", {{"mode", "ascii"}, {"text", payload(n)}}));
      to_udp.push_back(n);
    }
    ids.push_back(ws->send_call("close_net"));
    for (int i = 0; i < 5; ++i, ++n) {
      ids.push_back(ws->send_call("send_data", {{"mode", "ascii"}, {"text", payload(n)}}));
      to_serial.push_back(n);
    }
    ids.push_back(ws->send_call("open_net", {{"config", udp.config()}}));
  }
  for (auto id : ids) EXPECT_EQ(ws->await_answer(id), (Json{{"id", id}, {"ok", nullptr}}));
  const auto at_udp = udp.numbers();
  EXPECT_EQ(at_udp, to_udp) << "at the UDP peer: " << order_report(at_udp, to_udp);
  const auto at_serial = read_numbers(rig.peer, to_serial.size());
  EXPECT_EQ(at_serial, to_serial) << "at the serial peer: " << order_report(at_serial, to_serial);
}

// With no serial port: open_net, a send and close_net written back to back; the send goes to
// the network link it was written after.
TEST_F(LinkOrder, ASendWrittenAfterOpenNetFindsTheNetworkLinkOpen) {
  UdpPeer udp;
  std::vector<std::uint64_t> ids;
  for (int n = 0; n < 20; ++n) {
    ids.push_back(ws->send_call("open_net", {{"config", udp.config()}}));
    ids.push_back(ws->send_call("send_data", {{"mode", "ascii"}, {"text", payload(n)}}));
    ids.push_back(ws->send_call("close_net"));
  }
  for (auto id : ids) EXPECT_EQ(ws->await_answer(id), (Json{{"id", id}, {"ok", nullptr}}));
  EXPECT_EQ(udp.numbers(), numbers(0, 20));
}

TEST_F(LinkOrder, AWriteTheDeviceDoesNotTakeHoldsOnlyWhatQueuesBehindIt) {
  SerialRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.open(*ws, 9600));
  // Far more than the pair buffers: the write waits for a peer that reads nothing yet.
  const std::string big(512 * 1024, 'x');
  const auto slow = ws->send_call("send_data", {{"mode", "ascii"}, {"text", big}});
  const auto behind = ws->send_call("send_data", {{"mode", "ascii"}, {"text", payload(1)}});
  // The program's other commands are answered meanwhile, the link's and the page's alike.
  EXPECT_TRUE(ws->call("list_ports").at("ok").is_array());
  EXPECT_TRUE(ws->call("hex_fetch", {{"start", 0}, {"end", 16}}).contains("ok"));
  EXPECT_TRUE(ws->call("demo_running").contains("ok"));
  const auto order = ws->answer_order();
  EXPECT_EQ(std::count(order.begin(), order.end(), slow), 0) << "the slow write was answered before the peer read";
  EXPECT_EQ(std::count(order.begin(), order.end(), behind), 0) << "a send behind the slow one went ahead of it";

  // Once the device reads, the held write ends, then the one behind it, in that order.
  std::string got;
  while (got.size() < big.size() + kPayloadBytes) {
    pollfd p{rig.peer, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char buf[65536];
    const ssize_t n = ::read(rig.peer, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(ws->await_answer(slow).contains("ok"));
  EXPECT_TRUE(ws->await_answer(behind).contains("ok"));
  ASSERT_EQ(got.size(), big.size() + kPayloadBytes);
  EXPECT_EQ(got.substr(big.size()), payload(1));
  EXPECT_EQ(got.find_first_not_of('x'), big.size());
}

}  // namespace
}  // namespace velkor
