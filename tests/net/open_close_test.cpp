// open_net / close_net / net_send as one table of (config, state) -> (answer, open, worker
// started, events), on loopback sockets.
#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "net/net_manager.hpp"
#include "net_support.hpp"
#include "pipeline/recorder.hpp"

namespace velkor::nettest {
namespace {

// The state a row starts from: Idle is a fresh NetApp, Open adds a tcp-client link that has
// already been refused once, and Broken has the lock of its socket slot marked as broken before
// the call.
enum class Prep { Idle, Open, Broken };

struct Row {
  const char* name;
  Prep prep;
  std::optional<NetConfig> open;      // nullopt: close_net
  std::optional<std::string> answer;  // nullopt: null
  // What net_is_open must say after the call.
  bool active;
  bool worker;                      // a worker was started (and still belongs to the manager)
  std::vector<std::string> events;  // "status|port|error" after the call ("-" for null)
  // How long the row keeps listening before its events are compared, so that one event too many is
  // caught. It must stay below the client's retry pause of about a second, or "client with local
  // port 0" would see a second "reconnecting".
  std::chrono::milliseconds settle = 300ms;
};

// Runtime ports, filled into the texts as {busy}, {udpbusy}, {free} and {refused}.
struct Ports {
  Listener busy;  // a TCP port already listened on
  // Stays open as long as Ports lives, which is what keeps its port taken for the "port in use"
  // cases.
  SocketFd udp_busy{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  std::uint16_t udp_busy_port = 0;
  std::uint16_t free_tcp = free_port();
  std::uint16_t refused = free_port();
  // Binding to port 0 lets the kernel choose a free port, which is then read back. A UDP socket
  // needs no listen call to occupy its port.
  Ports() {
    sockaddr_in a = loopback(0);
    ::bind(udp_busy.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    udp_busy_port = local_port_of(udp_busy.get());
  }
  std::string fill(std::string s) const {
    const std::map<std::string, std::uint16_t> vars = {
        {"{busy}", busy.port}, {"{udpbusy}", udp_busy_port}, {"{free}", free_tcp}, {"{refused}", refused}};
    for (auto& [k, v] : vars) {
      for (auto pos = s.find(k); pos != std::string::npos; pos = s.find(k)) s.replace(pos, k.size(), std::to_string(v));
    }
    return s;
  }
  // Turns a lone placeholder into its number, so "{free}" gives free_tcp. std::stoi throws on a
  // text that does not start with a number, such as a misspelt placeholder.
  std::uint16_t port(const std::string& s) const { return static_cast<std::uint16_t>(std::stoi(fill(s))); }
};

TEST(NetOpenClose, Table) {
  Ports ports;
  // A config needs its ports as numbers right away, while the answers and events keep their
  // placeholders until the loop fills them in.
  auto P = [&](const char* s) { return ports.port(s); };
  const std::string refused = "连接失败: Connection refused (os error 111)";
  // The cfg arguments are kind, remote host, remote port, local port and, for a server, the host
  // to listen on. A failed listen is both answered and announced as "disconnected", whereas a
  // failed udp open is only answered, and its text names the remote even when the local port is
  // the one in use.
  const std::vector<Row> rows = {
      {"open while open",
       Prep::Open,
       cfg("udp", "127.0.0.1", 9, P("{free}")),
       "网络接口已打开，请先关闭当前连接",
       true,
       true,
       {}},
      {"kind in upper case",
       Prep::Idle,
       cfg("TCP-client", "127.0.0.1", 9, 0),
       "不支持的网络接口类型: TCP-client",
       false,
       false,
       {}},
      {"kind with a blank", Prep::Idle, cfg(" udp", "127.0.0.1", 9, 1), "不支持的网络接口类型:  udp", false, false, {}},
      {"kind with a trailing blank",
       Prep::Idle,
       cfg("tcp-server ", "", 9, 1),
       "不支持的网络接口类型: tcp-server ",
       false,
       false,
       {}},
      {"udp blank remote", Prep::Idle, cfg("udp", " \t", 9, 1), "远程地址不能为空", false, false, {}},
      {"client ideographic blank remote",
       Prep::Idle,
       cfg("tcp-client", "\u3000", 9, 0),
       "远程地址不能为空",
       false,
       false,
       {}},
      {"udp local port 0", Prep::Idle, cfg("udp", "127.0.0.1", 9, 0), "本地端口不能为 0", false, false, {}},
      {"server local port 0",
       Prep::Idle,
       cfg("tcp-server", "", 9, 0, "127.0.0.1"),
       "本地端口不能为 0",
       false,
       false,
       {}},
      {"server ignores a blank remote",
       Prep::Idle,
       cfg("tcp-server", "", 0, P("{free}"), "127.0.0.1"),
       std::nullopt,
       true,
       true,
       {"connected|127.0.0.1:{free}|-"}},
      {"server trims its host",
       Prep::Idle,
       cfg("tcp-server", " ", 0, P("{free}"), " 127.0.0.1 "),
       std::nullopt,
       true,
       true,
       {"connected|127.0.0.1:{free}|-"}},
      {"server port in use",
       Prep::Idle,
       cfg("tcp-server", "", 0, P("{busy}"), "127.0.0.1"),
       "打开 127.0.0.1:{busy} 失败，请检查地址与端口",
       false,
       false,
       {"disconnected|-|监听 127.0.0.1:{busy} 失败: Address already in use (os error 98)"}},
      {"udp port in use names the remote",
       Prep::Idle,
       cfg("udp", "127.0.0.1", 9, P("{udpbusy}")),
       "打开 127.0.0.1:9 失败，请检查地址与端口",
       false,
       false,
       {}},
      {"udp with the slot lock broken",
       Prep::Broken,
       cfg("udp", "127.0.0.1", 9, P("{free}")),
       "打开 127.0.0.1:9 失败，请检查地址与端口",
       false,
       false,
       {}},
      {"client with local port 0",
       Prep::Idle,
       cfg("tcp-client", "127.0.0.1", P("{refused}"), 0),
       std::nullopt,
       true,
       true,
       {"reconnecting|127.0.0.1:{refused}|" + refused}},
      {"close while idle", Prep::Idle, std::nullopt, std::nullopt, false, false, {"disconnected|-|-"}},
      // The client ends within the close, in the middle of its pause, without a word.
      {"close an open link", Prep::Open, std::nullopt, std::nullopt, false, false, {"disconnected|-|-"}},
      {"close with the slot lock broken", Prep::Broken, std::nullopt, "状态锁中毒", false, false, {}},
  };

  // Each row gets its own NetApp, so no link or event carries over, but all rows share the one set
  // of ports.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto app = std::make_shared<NetApp>();
    NetManager& net = *app->net;
    if (row.prep == Prep::Open) {
      // Nothing accepts on this port, so the link stays open with its worker between attempts. The
      // first "reconnecting" is awaited and then cleared, which leaves only events caused by the
      // call under test.
      ASSERT_TRUE(open_net(app, net, cfg("tcp-client", "127.0.0.1", ports.refused, 0)).ok);
      ASSERT_TRUE(app->wait_states(1));
      app->clear();
    } else if (row.prep == Prep::Broken) {
      net.sockets->mark_broken_for_test();
    }
    // A row without a config tests close_net; the others test open_net.
    Outcome out = row.open ? open_net(app, net, *row.open) : close_net(app, net);

    if (row.answer) {
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.error, ports.fill(*row.answer));
    } else {
      EXPECT_TRUE(out.ok) << out.error;
      EXPECT_TRUE(out.value.is_null());
    }
    EXPECT_EQ(net_is_open(net), row.active);
    EXPECT_EQ(net.worker.joinable(), row.worker);
    // The result is ignored on purpose of the comparison below: if events are missing, it fails
    // and prints both lists.
    app->wait_states(row.events.size(), 5s);
    std::this_thread::sleep_for(row.settle);
    std::vector<std::string> want;
    for (auto& e : row.events) want.push_back(ports.fill(e));
    EXPECT_EQ(app->states(), want);

    // Several rows use {free}, so a link still open here has to release it before a later row
    // binds it again.
    if (net_is_open(net) && !net.sockets->is_broken()) close_net(app, net);
  }
}

// A failed open must not leave the manager marked as open, or the second call would be answered
// with the "already open" error instead of starting a server.
TEST(NetOpenClose, FailedOpenLeavesTheNextOpenFree) {
  Ports ports;
  auto app = std::make_shared<NetApp>();
  NetManager& net = *app->net;
  EXPECT_FALSE(open_net(app, net, cfg("udp", "127.0.0.1", 9, ports.udp_busy_port)).ok);
  EXPECT_FALSE(net_is_open(net));
  Outcome again = open_net(app, net, cfg("tcp-server", "", 0, ports.free_tcp, "127.0.0.1"));
  EXPECT_TRUE(again.ok) << again.error;
  EXPECT_TRUE(net.worker.joinable());
  close_net(app, net);
}

// Closing with no link open still has to end a recording that is running on the serial side's
// capture.
TEST(NetOpenClose, CloseEndsARecordingEvenWithoutALink) {
  auto app = std::make_shared<NetApp>();
  // The process id keeps test runs at the same time from sharing a file.
  auto path = std::filesystem::temp_directory_path() / ("velkor-net-rec-" + std::to_string(::getpid()));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    // The recording is put in place by hand. The block ends the lock before close_net runs, since
    // close_net has to reach the same recorder to clear it.
    auto rec = app->serial->capture->recorder->lock();
    rec->current.emplace();
    rec->current->file = FileHandle(fd);
  }
  EXPECT_TRUE(close_net(app, *app->net).ok);
  EXPECT_FALSE(app->serial->capture->recorder->lock()->current.has_value());
  std::filesystem::remove(path);
}

// Walks through the answers of net_send when nothing can be written: NotHandled without a link,
// and Failed with a link that has no client or whose slot lock is broken.
TEST(NetSend, OutcomesWithoutAWriter) {
  Ports ports;
  auto app = std::make_shared<NetApp>();
  NetManager& net = *app->net;
  const std::string b = "x";
  EXPECT_EQ(net_send(net, bytes_of(b)).kind, NetSendResult::Kind::NotHandled);

  // A server without a client has nothing to write to.
  ASSERT_TRUE(open_net(app, net, cfg("tcp-server", "", 0, ports.free_tcp, "127.0.0.1")).ok);
  NetSendResult r = net_send(net, bytes_of(b));
  EXPECT_EQ(r.kind, NetSendResult::Kind::Failed);
  EXPECT_EQ(r.error, kNetNotReady);

  net.sockets->mark_broken_for_test();
  r = net_send(net, bytes_of(b));
  EXPECT_EQ(r.kind, NetSendResult::Kind::Failed);
  EXPECT_EQ(r.error, "状态锁中毒");
  // The close reports the broken lock but still does its work: the link counts as closed and the
  // worker has been joined.
  EXPECT_EQ(close_net(app, net).error, "状态锁中毒");
  EXPECT_FALSE(net_is_open(net));
  EXPECT_FALSE(net.worker.joinable());
}

}  // namespace
}  // namespace velkor::nettest
