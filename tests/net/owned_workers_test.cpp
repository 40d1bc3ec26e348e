// The link workers belong to their manager: a close ends the worker before it answers, even in
// the middle of a connect, and leaves no thread behind; a close from inside the worker's own
// callback does not wait for itself.
#include "common/thread_count.hpp"
#include "net/net_manager.hpp"
#include "net/workers.hpp"
#include "net_support.hpp"

namespace velkor::nettest {
namespace {

using velkor::testing::thread_count;
using velkor::testing::threads_back_to;

TEST(NetOwnedWorkers, CloseInTheMiddleOfAConnectEndsTheWorkerBeforeItAnswers) {
  FullListener full;
  auto app = std::make_shared<NetApp>();
  const int before = thread_count();
  ASSERT_TRUE(open_net(app, *app->net, cfg("tcp-client", "127.0.0.1", full.l.port, 0)).ok);
  std::this_thread::sleep_for(300ms);  // inside its connect now
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(close_net(app, *app->net).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kConnectTimeout);  // the connect was not waited out
  EXPECT_TRUE(threads_back_to(before));
  EXPECT_EQ(app->states(), std::vector<std::string>{"disconnected|-|-"});
}

TEST(NetOwnedWorkers, QuickOpensAndClosesOfEveryKindLeaveNoThreadBehind) {
  Listener peer;
  auto app = std::make_shared<NetApp>();
  const int before = thread_count();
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
      ASSERT_TRUE(threads_back_to(before));
      ASSERT_EQ(app->states().back(), "disconnected|-|-");
    }
  }
  // Nothing of any of them is heard after its close.
  const std::size_t heard = app->states().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app->states().size(), heard);
}

TEST(NetOwnedWorkers, ACloseFromInsideTheWorkersOwnCallbackDoesNotWaitForItself) {
  Listener peer;
  auto app = std::make_shared<NetApp>();
  const int before = thread_count();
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
  EXPECT_TRUE(threads_back_to(before, 5s));
  EXPECT_FALSE(net_is_open(*app->net));
  // The manager is free for the next link.
  ASSERT_TRUE(open_net(app, *app->net, cfg("tcp-client", "127.0.0.1", peer.port, 0)).ok);
  EXPECT_TRUE(peer.accept());
  EXPECT_TRUE(close_net(app, *app->net).ok);
}

}  // namespace
}  // namespace velkor::nettest
