/*
 * Tests a tcp-server link with loopback clients, from listening to the failure of its listener.
 * The link announces "connected" when it starts to listen, again for each client, and again when a
 * client leaves and it is back to listening, so tests tell these apart by their position in the
 * list of states. One client is served at a time and a newer one takes its place. The fixture
 * opens the server before each test, so state 0 is always the listening one.
 */
#include <atomic>

#include "lib/worker_thread.hpp"
#include "net/net_manager.hpp"
#include "net_support.hpp"

namespace velkor::nettest {
namespace {

class TcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the server starts, so a test can later tell that its worker has ended.
    workers_before = running_workers();
    port = free_port();
    ep = "127.0.0.1:" + std::to_string(port);
    Outcome out = open_net(app, *app->net, cfg("tcp-server", "", 0, port, "127.0.0.1"));
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_TRUE(app->wait_states(1));
    ASSERT_EQ(app->states()[0], "connected|" + ep + "|-");  // listening, before any client
  }
  void TearDown() override { close_net(app, *app->net); }

  // Position among all events of the nth state event, counted from 0, or the number of events if
  // there are too few. For the events state, rx, state, an nth of 1 gives 2. The counter moves on
  // state events only, because && skips k++ for the others.
  std::size_t index_of_state(std::size_t nth) {
    auto ev = app->events();
    for (std::size_t i = 0, k = 0; i < ev.size(); ++i) {
      if (ev[i].name == "serial:state" && k++ == nth) return i;
    }
    return ev.size();
  }
  // Looks for the text within a single event, so text split over two chunks is not found and gives
  // the number of events.
  std::size_t index_of_rx(const std::string& text) {
    auto ev = app->events();
    for (std::size_t i = 0; i < ev.size(); ++i) {
      if (ev[i].name == "serial:rx" && rx_text(ev[i]).find(text) != std::string::npos) return i;
    }
    return ev.size();
  }

  std::shared_ptr<NetApp> app = std::make_shared<NetApp>();
  int workers_before = 0;
  std::uint16_t port = 0;
  std::string ep;
};

// The states to expect are listening, first client, second client, and listening again after the
// second one leaves.
TEST_F(TcpServerTest, ServesOneClientAndANewerOneReplacesIt) {
  SocketFd c1 = connect_tcp(port);
  ASSERT_TRUE(app->wait_states(2));
  EXPECT_EQ(app->states()[1], "connected|" + ep + "|-");
  write_text(c1.get(), "one");
  EXPECT_TRUE(app->wait_rx("one"));
  ASSERT_EQ(net_send(*app->net, bytes_of("x")).kind, NetSendResult::Kind::Sent);
  EXPECT_EQ(read_some(c1.get(), 1), "x");

  SocketFd c2 = connect_tcp(port);
  ASSERT_TRUE(app->wait_states(3));
  EXPECT_EQ(app->states()[2], "connected|" + ep + "|-");
  // The server itself closes the replaced client's connection.
  EXPECT_TRUE(sees_close(c1.get()));
  ASSERT_EQ(net_send(*app->net, bytes_of("y")).kind, NetSendResult::Kind::Sent);
  EXPECT_EQ(read_some(c2.get(), 1), "y");

  // Bytes sent just before the client leaves reach ingest before the next "connected".
  write_text(c2.get(), "bye");
  c2.reset();
  ASSERT_TRUE(app->wait_states(4));
  EXPECT_EQ(app->states()[3], "connected|" + ep + "|-");
  // If "bye" never arrived, its index would be the number of events and the check would fail too.
  EXPECT_LT(index_of_rx("bye"), index_of_state(3));
  EXPECT_EQ(app->rx(), "onebye");

  // The server is still open but has nobody to write to, so the send fails instead of passing to
  // the serial port.
  NetSendResult r = net_send(*app->net, bytes_of("z"));
  EXPECT_EQ(r.kind, NetSendResult::Kind::Failed);
  EXPECT_EQ(r.error, kNetNotReady);
}

// A server that looked for new clients only when a read timed out would never notice the second
// one here, as the first sends every 2 ms.
TEST_F(TcpServerTest, AStreamingClientDoesNotKeepANewerOneOut) {
  SocketFd c1 = connect_tcp(port);
  ASSERT_TRUE(app->wait_states(2));
  std::atomic<bool> stop{false};
  std::thread streamer([&] {
    // Small pieces with pauses well under the read time-out.
    while (!stop) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error that ends the loop;
      // without it SIGPIPE would kill the test process.
      if (::send(c1.get(), "....", 4, MSG_NOSIGNAL) < 0) break;
      std::this_thread::sleep_for(2ms);
    }
  });
  // 64 dots are sixteen pieces of four, enough to show that the stream is under way.
  ASSERT_TRUE(app->wait_rx(std::string(64, '.')));  // the first client is streaming
  SocketFd c2 = connect_tcp(port);
  EXPECT_TRUE(app->wait_states(3, 5s));
  stop = true;
  streamer.join();
  write_text(c2.get(), "new");
  EXPECT_TRUE(app->wait_rx("new"));
}

// The listener the server worker holds, found among this process's descriptors.
int find_listener(std::uint16_t port) {
  // getsockopt fails on descriptors that are not sockets, and SO_ACCEPTCONN is set only on
  // listening ones, so just the listener on this port is left.
  const auto found = own_fds_where([port](int fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening && local_port_of(fd) == port;
  });
  return found.empty() ? -1 : found.back();
}

TEST_F(TcpServerTest, AFailingListenerEndsTheLinkAndSaysWhy) {
  int fd = find_listener(port);
  ASSERT_GE(fd, 0);
  // shutdown acts on the socket and leaves the descriptor open, so its number cannot be reused
  // while the worker still holds it.
  ASSERT_EQ(::shutdown(fd, SHUT_RDWR), 0);  // accept now fails with EINVAL: the listener itself is done
  ASSERT_TRUE(app->wait_states(2));
  EXPECT_EQ(app->states()[1], "disconnected|-|监听 " + ep + " 失败: Invalid argument (os error 22)");
  EXPECT_FALSE(net_is_open(*app->net));
  // Unlike a client's leaving, this ends the link without a close_net call, and sends are no
  // longer claimed by the network.
  EXPECT_EQ(net_send(*app->net, bytes_of("x")).kind, NetSendResult::Kind::NotHandled);
  // The link is closed for good, so a new open is accepted once the worker has let the
  // listener go.
  ASSERT_TRUE(velkor::testing::wait_until([&] { return running_workers() == workers_before; }));
  // Opening the same port again works only if the old listener is really gone.
  Outcome again = open_net(app, *app->net, cfg("tcp-server", "", 0, port, "127.0.0.1"));
  EXPECT_TRUE(again.ok) << again.error;
}

}  // namespace
}  // namespace velkor::nettest
