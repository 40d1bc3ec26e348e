/*
 * Drives a tcp-client link against real loopback listeners and checks both what the peer sees and
 * which events the app hears. A link's worker connects, announces "connected", passes received
 * bytes on as "serial:rx", and announces "reconnecting" when a connect fails or the peer leaves.
 * Sends go through net_send on the test's thread and need a connection that is up at that moment.
 * Several tests compare running_workers() before and after, because a close must have ended the
 * worker by the time it answers.
 */
#include "lib/worker_thread.hpp"
#include "net/net_manager.hpp"
#include "net/workers.hpp"
#include "net_support.hpp"

namespace velkor::nettest {
namespace {

class TcpClientTest : public ::testing::Test {
 protected:
  // Every test ends with a close, so that no worker keeps retrying into the next one.
  void TearDown() override { close_net(app, *app->net); }
  std::shared_ptr<NetApp> app = std::make_shared<NetApp>();
};

// Follows one link through a full cycle: connect, bytes both ways, loss of the peer, a refused
// send, and a second connection to the same listener.
TEST_F(TcpClientTest, ConnectsReceivesSendsAndReconnectsAfterThePeerCloses) {
  Listener peer;
  const std::string ep = "127.0.0.1:" + std::to_string(peer.port);
  ASSERT_TRUE(open_net(app, *app->net, cfg("tcp-client", "127.0.0.1", peer.port, 0)).ok);
  auto conn = peer.accept();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(app->wait_states(1));
  EXPECT_EQ(app->states()[0], "connected|" + ep + "|-");

  write_text(conn->get(), "hello");
  EXPECT_TRUE(app->wait_rx("hello"));

  const std::string out = "abc";
  NetSendResult r = net_send(*app->net, bytes_of(out));
  ASSERT_EQ(r.kind, NetSendResult::Kind::Sent) << r.error;
  // net_send only writes. The "serial:tx" report is this separate step, and tx() below depends on
  // it.
  note_net_tx(app, *app->net, bytes_of(out));
  EXPECT_EQ(read_some(conn->get(), 3), "abc");
  EXPECT_EQ(app->tx(), "abc");
  EXPECT_EQ(app->rx(), "hello");  // sent bytes never come back as received ones

  // The last bytes before the close are handed over before "reconnecting".
  write_text(conn->get(), "tail");
  conn.reset();
  ASSERT_TRUE(app->wait_states(2));
  EXPECT_EQ(app->states()[1], "reconnecting|" + ep + "|连接已断开，正在重连…");
  {
    auto ev = app->events();
    // ev.size() stands for "not found". If "tail" never arrives, rx_tail stays at the end and the
    // comparison below fails, as it should.
    std::size_t rx_tail = ev.size(), reconnecting = ev.size();
    for (std::size_t i = 0; i < ev.size(); ++i) {
      if (ev[i].name == "serial:rx" && rx_text(ev[i]).find("tail") != std::string::npos) rx_tail = i;
      // Only the first "reconnecting" counts, since later retries could add more.
      if (ev[i].name == "serial:state" && ev[i].payload["status"] == "reconnecting" && reconnecting == ev.size())
        reconnecting = i;
    }
    EXPECT_LT(rx_tail, reconnecting);
  }

  // Refused while reconnecting: no writer, and no fall-back.
  r = net_send(*app->net, bytes_of(out));
  // Failed, not NotHandled: the link is still open between connections, so a caller must not turn
  // to the serial port.
  EXPECT_EQ(r.kind, NetSendResult::Kind::Failed);
  EXPECT_EQ(r.error, kNetNotReady);

  auto again = peer.accept();
  ASSERT_TRUE(again);
  ASSERT_TRUE(app->wait_states(3));
  EXPECT_EQ(app->states()[2], "connected|" + ep + "|-");
  write_text(again->get(), "second");
  EXPECT_TRUE(app->wait_rx("second"));
  EXPECT_EQ(net_send(*app->net, bytes_of(out)).kind, NetSendResult::Kind::Sent);
  EXPECT_EQ(read_some(again->get(), 3), "abc");
}

// A peer that reads nothing: the send waits while the peer takes nothing for the write
// timeout, then fails in the program's own words, and nothing is reported as sent.
TEST_F(TcpClientTest, ASendThePeerDoesNotTakeFailsAfterTheWriteTimeout) {
  Listener peer;
  const int small = 16384;
  // Accepted sockets inherit the listener's buffer size, so it is set before the client connects.
  ASSERT_EQ(::setsockopt(peer.fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_TRUE(open_net(app, *app->net, cfg("tcp-client", "127.0.0.1", peer.port, 0)).ok);
  auto conn = peer.accept();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(app->wait_states(1));
  // 16 MiB is far more than the small receive buffer and the sender's own buffer can hold, so the
  // write has to stall.
  const std::string big(16u << 20, 'z');
  const auto start = std::chrono::steady_clock::now();
  const auto answer = net_send_and_report(app, *app->net, bytes_of(big));
  const auto took = std::chrono::steady_clock::now() - start;
  // A value means the network link dealt with the send, here by failing; without one the send
  // would pass on to the serial port.
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error, "发送失败: 写入超时：对端 1000 ms 内未接收数据");
  EXPECT_GE(took, kNetWriteTimeout);
  EXPECT_LT(took, kNetWriteTimeout + 2s);
  EXPECT_EQ(app->tx(), "");
}

// Two refusals with the pause between them must take about a second. The bound is 900 ms to leave
// room for timing differences.
TEST_F(TcpClientTest, RefusedConnectsAreRetriedEverySecond) {
  const std::uint16_t port = free_port();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_net(app, *app->net, cfg("tcp-client", "127.0.0.1", port, 0)).ok);
  ASSERT_TRUE(app->wait_states(2));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  const std::string want =
      "reconnecting|127.0.0.1:" + std::to_string(port) + "|连接失败: Connection refused (os error 111)";
  EXPECT_EQ(app->states()[0], want);
  EXPECT_EQ(app->states()[1], want);
}

// The listener leaves the connect hanging instead of refusing it, so only the worker's own time
// limit can end the attempt.
TEST_F(TcpClientTest, ConnectGivesUpAfterThreeSeconds) {
  FullListener full;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_net(app, *app->net, cfg("tcp-client", "127.0.0.1", full.l.port, 0)).ok);
  ASSERT_TRUE(app->wait_states(1, 15s));
  const auto took = std::chrono::steady_clock::now() - start;
  // This text has no "os error" number, unlike the refused connect.
  EXPECT_EQ(app->states()[0],
            "reconnecting|127.0.0.1:" + std::to_string(full.l.port) + "|连接失败: connection timed out");
  // The lower bound sits just under three seconds, and the upper one is loose enough for a slow
  // machine.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 8s);
}

// A worker closed in the middle of its connect must not announce anything or replace the writer
// once a second link is open.
TEST_F(TcpClientTest, ARetiredConnectingWorkerNeverTouchesTheNewLink) {
  FullListener full;
  const int before = running_workers();
  ASSERT_TRUE(open_net(app, *app->net, cfg("tcp-client", "127.0.0.1", full.l.port, 0)).ok);
  ASSERT_TRUE(full.wait_connect_attempt());  // the old worker is inside its connect now
  ASSERT_TRUE(close_net(app, *app->net).ok);
  // It has ended, connect and all: nothing more can be heard of it.
  EXPECT_EQ(running_workers(), before);

  Listener peer;
  ASSERT_TRUE(open_net(app, *app->net, cfg("tcp-client", "127.0.0.1", peer.port, 0)).ok);
  auto conn = peer.accept();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(app->wait_states(2));
  // The close's "disconnected" followed directly by the new link's "connected" shows that the
  // first worker added nothing in between.
  const std::vector<std::string> want = {"disconnected|-|-", "connected|127.0.0.1:" + std::to_string(peer.port) + "|-"};
  EXPECT_EQ(app->states(), want);
  const std::string out = "still here";
  EXPECT_EQ(net_send(*app->net, bytes_of(out)).kind, NetSendResult::Kind::Sent);
  EXPECT_EQ(read_some(conn->get(), out.size()), out);
}

// The only "disconnected" comes from the close itself; the worker must not add a "reconnecting"
// when its connection goes away.
TEST_F(TcpClientTest, CloseRetiresAConnectedWorkerSilently) {
  Listener peer;
  const int before = running_workers();
  ASSERT_TRUE(open_net(app, *app->net, cfg("tcp-client", "127.0.0.1", peer.port, 0)).ok);
  auto conn = peer.accept();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(app->wait_states(1));
  ASSERT_TRUE(close_net(app, *app->net).ok);
  EXPECT_TRUE(sees_close(conn->get()));  // the worker lets go within one read time-out
  EXPECT_EQ(running_workers(), before);  // ended: it can say nothing more
  const std::vector<std::string> want = {"connected|127.0.0.1:" + std::to_string(peer.port) + "|-", "disconnected|-|-"};
  EXPECT_EQ(app->states(), want);
  // With the link closed the answer is NotHandled again, which leaves the send to the serial port.
  EXPECT_EQ(net_send(*app->net, bytes_of("x")).kind, NetSendResult::Kind::NotHandled);
}

}  // namespace
}  // namespace velkor::nettest
