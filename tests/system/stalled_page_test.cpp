// A page subscribed to the channel that stops reading but goes on calling, with templates
// decoding the traffic: however long that goes on, the program holds no more for it than
// its outbox's bound.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "common/loopback_socket.hpp"
#include "common/ws_client.hpp"
#include "pipeline/demo.hpp"
#include "pipeline/demo_presets.hpp"

namespace {

using velkor::Json;
using namespace std::chrono_literals;
namespace t = velkor::testing;

Json ok(const Json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.value("ok", Json());
}

TEST(StalledPage, GoingOnCallingHoldsNoMoreThanTheOutbox) {
  t::ExeProcess exe(VELKOR_EXE);
  auto control = exe.connect();
  ok(control->call("parser_set_rules", {{"rules", t::demo_preset_rules()}}));
  t::WsOptions o;
  o.cookie = exe.cookie();
  o.ticket = exe.ticket();
  o.receive_buffer = 4096;
  t::WsClient page(exe.port(), o);
  ok(page.call("ipc_subscribe", {{"channel", {{"__channel__", 1}}}}));
  page.pause_reading();

  std::uint16_t port = 0;
  const int listener = t::listen_loopback(port);
  ok(control->call(
      "open_net",
      {{"config", {{"kind", "tcp-client"}, {"remoteHost", "127.0.0.1"}, {"remotePort", port}, {"localPort", 0}}}}));
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  std::vector<std::uint8_t> traffic;
  for (std::uint64_t c = 0; traffic.size() < (1u << 20); ++c) {
    const auto chunk = velkor::demo_chunk(c);
    traffic.insert(traffic.end(), chunk.begin(), chunk.end());
  }
  // The demo source's small chunks beside the link's large ones: small messages end up in
  // the storage of large ones that were dropped.
  ok(control->call("demo_start"));
  auto received = [&] {
    return ok(control->call("hex_fetch", {{"start", 0}, {"end", 0}}))["total"].get<std::uint64_t>();
  };
  std::uint64_t sent = 0;
  // Sends `n` bytes of the demo's frames on the link and waits until the program has taken
  // them in.
  auto feed = [&](std::size_t n) {
    const std::uint64_t from = received();
    for (std::size_t done = 0; done < n;) {
      const std::size_t at = (sent + done) % traffic.size();
      const std::size_t piece = std::min<std::size_t>({16384, traffic.size() - at, n - done});
      ASSERT_EQ(::send(peer, traffic.data() + at, piece, MSG_NOSIGNAL), static_cast<ssize_t>(piece));
      done += piece;
    }
    sent += n;
    while (received() < from + n) std::this_thread::sleep_for(10ms);
  };
  // Waits for a few chunks of the demo source.
  auto demo_chunks = [&](int n) {
    const std::uint64_t from = received();
    while (received() < from + n * velkor::demo_chunk(0).size()) std::this_thread::sleep_for(10ms);
  };

  // Far more than the outbox holds; then a call now and then: the room its answer makes goes
  // to the demo's chunks, then the link's large ones are dropped.
  feed(64u << 20);
  auto round = [&] {
    page.send_call("demo_running");
    demo_chunks(4);
    feed(512u << 10);
  };
  for (int i = 0; i < 10; ++i) round();
  const long settled = exe.status("VmRSS");  // KiB
  constexpr int kRounds = 60;
  for (int i = 0; i < kRounds; ++i) round();
  const long grown = exe.status("VmRSS") - settled;
  EXPECT_LT(grown, 8l << 10) << "KiB more after " << kRounds << " calls of a page that does not read";

  // The page still gets its answers once it reads.
  page.resume_reading();
  EXPECT_EQ(page.await_answer(1 + 10 + kRounds, 60s)["ok"], true);
  ::close(peer);
  ::close(listener);
}

}  // namespace
