// A page that never reads and emits large events as fast as it can (each one goes to every
// page), over one connection or many with its ticket, beside a page that reads the channel of
// a fast link stream: what the emitter may cost the reader is bounded, so the reader gets the
// stream as it does alone; the emitter's events beyond its share are refused, and only the
// emitter is told.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/page_events.hpp"
#include "common/ws_client.hpp"
#include "pipeline/capture_support.hpp"

namespace {

using velkor::Json;
using namespace std::chrono_literals;
namespace t = velkor::testing;
namespace wire = velkor::wire;

constexpr std::size_t kStream = 16u << 20;
constexpr std::size_t kEventPayload = 256u << 10;

Json ok(const Json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.value("ok", Json());
}

std::uint64_t totals_rx(std::span<const std::uint8_t> m) {
  t::WireReader r(m);
  return wire::get(r.section(wire::totals_head), wire::totals::rx_bytes);
}

struct Rig {
  t::ExeProcess exe{VELKOR_EXE};
  std::unique_ptr<t::WsClient> reader;
  t::TcpClientLink link;

  Rig() {
    t::WsOptions o = exe.page_options();
    o.keep_events_up_to = 4096;
    // A page that takes 16 MiB/s: four times the stream.
    o.read_bytes_per_second = 16u << 20;
    reader = std::make_unique<t::WsClient>(exe.port(), o);
    ok(reader->call("ipc_subscribe", {{"channel", {{"__channel__", 1}}}}));
    reader->next_binary();  // the registration's first totals
    ok(link.open(*reader));
  }

  // Sends the stream; answers the received bytes of it that reached the reader (the
  // rest the totals say were sent and the reader missed).
  std::uint64_t stream_to_reader() {
    std::vector<std::uint8_t> bytes(kStream);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 13));
    // 4 MiB/s, in pieces of 64 KiB: the reader keeps up with it alone.
    std::thread sender([&] {
      const auto start = std::chrono::steady_clock::now();
      constexpr std::size_t kPiece = 64u << 10;
      for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(at / 4));  // 4 bytes per µs
        if (::send(link.peer, bytes.data() + at, kPiece, MSG_NOSIGNAL) != static_cast<ssize_t>(kPiece)) return;
      }
    });
    std::uint64_t got = 0;
    while (got < kStream) {
      const auto m = reader->next_binary(60s);
      const auto kind = static_cast<wire::Kind>(m.at(0));
      if (kind == wire::Kind::Rx) got += t::rx_payload(m).size();
      if (kind == wire::Kind::Totals && totals_rx(m) == kStream) break;
    }
    sender.join();
    return got;
  }
};

// Emits events of kEventPayload bytes as fast as its socket takes them, never reading.
class Emitter {
 public:
  explicit Emitter(t::ExeProcess& exe) {
    t::WsOptions o = exe.page_options();
    o.paused = true;
    o.receive_buffer = 64 << 10;
    o.keep_events_up_to = 4096;
    ws = std::make_unique<t::WsClient>(exe.port(), o);
    thread_ = std::thread([this] {
      const Json payload{{"text", std::string(kEventPayload, 'x')}};
      while (!stop_) {
        if (ws->unsent() > 4) {
          std::this_thread::sleep_for(100us);
          continue;
        }
        ws->send_emit("script:log", payload);
        ++sent;
      }
    });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~Emitter() { stop(); }

  std::unique_ptr<t::WsClient> ws;
  std::atomic<std::size_t> sent{0};

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(EmittingPage, CannotCrowdOutAnotherPagesChannel) {
  std::uint64_t alone = 0;
  {
    Rig rig;
    alone = rig.stream_to_reader();
  }
  EXPECT_EQ(alone, kStream);
  // The emitting page's connections, all with the one ticket: more of them bring no more room.
  for (const int connections : {1, 16}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    Rig rig;
    std::vector<std::unique_ptr<Emitter>> emitters;
    for (int i = 0; i < connections; ++i) emitters.push_back(std::make_unique<Emitter>(rig.exe));
    // The emitter is going at full speed before the stream starts.
    for (auto& e : emitters)
      while (e->sent < 64) std::this_thread::sleep_for(1ms);
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t beside = rig.stream_to_reader();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::size_t sent = 0;
    for (auto& e : emitters) {
      e->stop();
      sent += e->sent;
    }
    const std::size_t reader_events = rig.reader->events_seen();

    EXPECT_GE(static_cast<double>(beside), 0.99 * static_cast<double>(kStream));
    // The reader got some of the emitter's events, far fewer than were sent.
    EXPECT_LT(reader_events * 4, sent);

    // The emitter is told that its events were refused; the reader never is.
    emitters.front()->ws->resume_reading();
    const Json refused = emitters.front()->ws->next_event("shell:emit-refused", 30s);
    EXPECT_EQ(velkor::testing::payload_keys_differ("shell:emit-refused", refused), "");
    EXPECT_EQ(refused.value("event", ""), "script:log");
    EXPECT_NE(refused.value("error", "").find("script:log"), std::string::npos);
    EXPECT_FALSE(rig.reader->saw_event("shell:emit-refused", 200ms));
    std::printf(
        "reading page: alone %.1f %% of the stream, beside the emitter's %d connections %.1f %% (%.2f s); they "
        "sent %zu events of %zu KiB, the reader got %zu of them\n",
        100.0 * static_cast<double>(alone) / kStream, connections, 100.0 * static_cast<double>(beside) / kStream,
        seconds, sent, kEventPayload >> 10, reader_events);
  }
}

}  // namespace
