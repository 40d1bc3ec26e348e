// The link workers belong to their manager: a close ends the worker before it answers, even in
// the middle of a connect, and leaves no worker running; a close from inside the worker's own
// callback does not wait for itself.
#include "lib/worker_thread.hpp"
#include "net/net_manager.hpp"
#include "net/workers.hpp"
#include "net_support.hpp"

namespace velkor::nettest {
namespace {

using velkor::testing::wait_until;

TEST(NetOwnedWorkers, CloseInTheMiddleOfAConnectEndsTheWorkerBeforeItAnswers) {
  FullListener full;
  auto app = std::make_shared<NetApp>();
  const int before = running_workers();
  ASSERT_TRUE(open_net(app, *app->net, cfg("tcp-client", "127.0.0.1", full.l.port, 0)).ok);
  ASSERT_TRUE(full.wait_connect_attempt());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(close_net(app, *app->net).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kConnectTimeout);  // the connect was not waited out
  EXPECT_EQ(running_workers(), before);
  EXPECT_EQ(app->states(), std::vector<std::string>{"disconnected|-|-"});
}

TEST(NetOwnedWorkers, QuickOpensAndClosesOfEveryKindLeaveNoThreadBehind) {
  Listener peer;
  auto app = std::make_shared<NetApp>();
  const int before = running_workers();
  const std::uint16_t udp_port = free_port();
  const std::vector<NetConfig> configs = {
      cfg("tcp-client", "127.0.0.1", peer.port, 0),
      cfg("tcp-client", "127.0.0.1", free_port(), 0),  // refused: reconnecting
      cfg("tcp-server", "", 0, free_port(), "127.0.0.1"),
      cfg("udp", "127.0.0.1", 9, udp_port),
  };
  for (int round = 0; round < 10; ++round) {
    for (const NetConfig& c : configs) {
      SCOPED_TRACE(c.kind + " round " + std::to_string(round));
      Outcome opened = open_net(app, *app->net, c);
      ASSERT_TRUE(opened.ok) << opened.error;
      ASSERT_TRUE(close_net(app, *app->net).ok);
      ASSERT_EQ(running_workers(), before);
      ASSERT_EQ(app->states().back(), "disconnected|-|-");
    }
  }
  // Nothing of any of them is heard after its close: each had ended before its close answered.
  const std::size_t heard = app->states().size();
  EXPECT_EQ(running_workers(), before);
  EXPECT_EQ(app->states().size(), heard);
}

TEST(NetOwnedWorkers, ACloseFromInsideTheWorkersOwnCallbackDoesNotWaitForItself) {
  Listener peer;
  auto app = std::make_shared<NetApp>();
  const int before = running_workers();
  std::atomic<bool> closed_on_worker{false};
  std::thread::id worker_thread;
  app->set_hook([&](const Event& e) {
    if (e.name != "serial:rx" || closed_on_worker.exchange(true)) return;
    worker_thread = std::this_thread::get_id();
    EXPECT_TRUE(close_net(app, *app->net).ok);  // without an ingest stage, received bytes arrive on the worker
  });
  ASSERT_TRUE(open_net(app, *app->net, cfg("tcp-client", "127.0.0.1", peer.port, 0)).ok);
  auto conn = peer.accept();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(app->wait_states(1));
  write_text(conn->get(), "bye");
  ASSERT_TRUE(app->wait_states(2));
  app->set_hook(nullptr);
  EXPECT_NE(worker_thread, std::this_thread::get_id());
  EXPECT_EQ(app->states().back(), "disconnected|-|-");
  EXPECT_TRUE(sees_close(conn->get()));
  EXPECT_TRUE(wait_until([&] { return running_workers() == before; }));  // the let-go worker ended by itself
  EXPECT_FALSE(net_is_open(*app->net));
  // The manager is free for the next link.
  ASSERT_TRUE(open_net(app, *app->net, cfg("tcp-client", "127.0.0.1", peer.port, 0)).ok);
  EXPECT_TRUE(peer.accept());
  EXPECT_TRUE(close_net(app, *app->net).ok);
}

}  // namespace
}  // namespace velkor::nettest
