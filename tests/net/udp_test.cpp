#include <sys/ioctl.h>

#include "net/net_manager.hpp"
#include "net_support.hpp"

namespace velkor::nettest {
namespace {

struct UdpPeer {
  SocketFd fd{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;
  UdpPeer() {
    sockaddr_in a = loopback(0);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    port = local_port_of(fd.get());
  }
  void send_to(std::uint16_t to, const std::string& s) {
    sockaddr_in a = loopback(to);
    ASSERT_EQ(::sendto(fd.get(), s.data(), s.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(s.size()));
  }
  std::optional<std::string> receive(std::chrono::milliseconds t = 5s) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(t.count())) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }
};

// True once the link's socket on `port` holds no datagram: its worker has taken all out.
bool worker_took_all(std::uint16_t port) {
  return velkor::testing::wait_until([port] {
    const auto fds = own_fds_where([port](int fd) {
      int type = 0;
      socklen_t len = sizeof type;
      return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM && local_port_of(fd) == port;
    });
    int queued = -1;  // the link holds two handles of the one socket: either tells its queue
    return !fds.empty() && ::ioctl(fds[0], FIONREAD, &queued) == 0 && queued == 0;
  });
}

class UdpTest : public ::testing::Test {
 protected:
  void TearDown() override { close_net(app, *app->net); }
  std::shared_ptr<NetApp> app = std::make_shared<NetApp>();
  std::uint16_t local = free_port(SOCK_DGRAM);
};

TEST_F(UdpTest, EachDatagramIsOneChunkInOrderAndOnlyThePeerIsHeard) {
  UdpPeer peer, stranger;
  ASSERT_TRUE(open_net(app, *app->net, cfg("udp", "127.0.0.1", peer.port, local)).ok);
  ASSERT_TRUE(app->wait_states(1));
  EXPECT_EQ(app->states()[0], "connected|127.0.0.1:" + std::to_string(peer.port) + "|-");

  const std::string big(4096, 'Z');
  peer.send_to(local, "a");
  peer.send_to(local, "bb");
  peer.send_to(local, "");  // skipped
  stranger.send_to(local, "evil");
  peer.send_to(local, "ccc");
  peer.send_to(local, big);
  // The worker takes datagrams in order: once a later one is heard, the skipped ones are done.
  peer.send_to(local, "end");
  ASSERT_TRUE(app->wait([](const std::vector<Event>& ev) {
    for (auto& e : ev)
      if (e.name == "serial:rx" && rx_text(e) == "end") return true;
    return false;
  }));
  std::vector<std::string> chunks;
  for (auto& e : app->events("serial:rx")) chunks.push_back(rx_text(e));
  EXPECT_EQ(chunks, (std::vector<std::string>{"a", "bb", "ccc", big, "end"}));

  ASSERT_EQ(net_send(*app->net, bytes_of("ping")).kind, NetSendResult::Kind::Sent);
  EXPECT_EQ(peer.receive(), "ping");

  const std::string huge(70000, 'x');
  NetSendResult r = net_send(*app->net, bytes_of(huge));
  EXPECT_EQ(r.kind, NetSendResult::Kind::Failed);
  EXPECT_EQ(r.error, "发送失败: Message too long (os error 90)");
}

TEST_F(UdpTest, AnUnconnectableRemoteStillOpensButHearsNobodyElse) {
  // An IPv6 remote cannot be connected on the IPv4 socket: the link opens, sends fail, and
  // datagrams from other senders are not taken.
  UdpPeer other;
  ASSERT_TRUE(open_net(app, *app->net, cfg("udp", "::1", other.port, local)).ok);
  ASSERT_TRUE(app->wait_states(1));
  EXPECT_EQ(app->states()[0], "connected|::1:" + std::to_string(other.port) + "|-");
  other.send_to(local, "not the peer");
  NetSendResult r = net_send(*app->net, bytes_of("x"));
  EXPECT_EQ(r.kind, NetSendResult::Kind::Failed);
  EXPECT_EQ(r.error.rfind("发送失败: ", 0), 0u) << r.error;
  // The worker handles one datagram before it takes the next: once it took a second one, the
  // first was dropped or heard.
  ASSERT_TRUE(worker_took_all(local));
  other.send_to(local, "nor this");
  ASSERT_TRUE(worker_took_all(local));
  EXPECT_EQ(app->rx(), "");
}

TEST_F(UdpTest, CloseLetsTheLocalPortGoSoonAfter) {
  UdpPeer peer;
  ASSERT_TRUE(open_net(app, *app->net, cfg("udp", "127.0.0.1", peer.port, local)).ok);
  ASSERT_TRUE(close_net(app, *app->net).ok);
  // The retired worker lets go within about one read time-out.
  Outcome again;
  for (int i = 0; i < 40; ++i) {
    again = open_net(app, *app->net, cfg("udp", "127.0.0.1", peer.port, local));
    if (again.ok) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(again.ok) << again.error;
}

}  // namespace
}  // namespace velkor::nettest
