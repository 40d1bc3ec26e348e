// Network links into ingest over loopback: sustained TCP throughput (client and server
// workers) with the ANO V7 preset installed and the binary channel subscribed, checked byte
// for byte against the ring; hand-over latency while streaming and for the tail of a burst;
// UDP at 1,000 datagrams/s for 10 s.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "busevt/bin_bus.hpp"
#include "busevt/bus_layout.hpp"
#include "net/net_manager.hpp"
#include "parser/engine.hpp"
#include "parser/rules.hpp"
#include "pipeline/capture_store.hpp"
#include "pipeline/demo.hpp"
#include "pipeline/ingest.hpp"
#include "serial/serial_manager.hpp"
#include "tests/net/loopback.hpp"
#include "tests/parser/presets.hpp"

using namespace velkor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Records every received-bytes message as (arrival, bytes so far). Only the worker's thread
// sends; readers wait for `total` first.
class CountingChannel : public Channel {
 public:
  // Room for 1,048,576 marks is set aside at once, and send stops recording when it is used up, so
  // the vector never reallocates in the middle of a measurement.
  CountingChannel() { marks.reserve(1 << 20); }
  bool send(MessageBuffer m) override {
    if (m.empty()) return true;
    if (m[0] == static_cast<std::uint8_t>(wire::Kind::Frames)) {
      frames_msgs.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    if (m[0] != static_cast<std::uint8_t>(wire::Kind::Rx) || m.size() < wire::rx_head.size()) return true;
    const std::uint32_t len = wire::get(m.data(), wire::rx::byte_count);
    std::uint64_t now_total = seen + len;
    if (marks.size() < marks.capacity()) marks.push_back({Clock::now(), now_total});
    if (keep_bytes) chunks_.push_back(std::vector<std::uint8_t>(m.begin() + wire::rx_head.size(), m.end()));
    seen = now_total;
    // Stored last, with release order: a reader that sees this total with acquire also sees the
    // marks and chunks pushed before it. Moving it up would let readers look at the vectors while
    // they change.
    total.store(now_total, std::memory_order_release);
    return true;
  }
  struct Mark {
    Clock::time_point at;
    std::uint64_t total;
  };
  std::vector<Mark> marks;
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> frames_msgs{0};
  // A plain bool read on the sending thread, so set it before the link is opened.
  bool keep_bytes = false;
  std::vector<std::vector<std::uint8_t>> chunks_;

 private:
  std::uint64_t seen = 0;
};

// A whole receive path in one object: both managers share one pipeline and one status board, so
// bytes that arrive through net can be checked through serial->capture. The bus carries the
// pipeline's output to the counting channel. Passing false for rules leaves the parser without
// templates.
class BenchApp : public App {
 public:
  explicit BenchApp(bool rules = true) {
    bus = std::make_shared<BinBus>();
    auto capture = std::make_shared<Pipeline>(bus);
    auto links = std::make_shared<LinkStatusBoard>();
    serial = std::make_shared<SerialManager>(capture, links);
    net = std::make_shared<NetManager>(capture, links);
    auto parser = serial->capture->store->parser.lock();
    if (!rules) {
    } else if (auto err = parser->install_rules(read_parse_rules(Json::parse(test::ano_v7_rules_json())))) {
      std::fprintf(stderr, "rules: %s\n", err->c_str());
      std::abort();
    }
    channel = std::make_shared<CountingChannel>();
    bus->subscribe(channel);
  }
  void emit(std::string_view, const Json&) override {}
  std::shared_ptr<SerialManager> serial;
  std::shared_ptr<NetManager> net;
  std::shared_ptr<BinBus> bus;
  std::shared_ptr<CountingChannel> channel;
};

// Demo traffic: AA FF frames the preset decodes, about 1 MiB, repeated by the senders.
const std::vector<std::uint8_t>& pattern() {
  static const std::vector<std::uint8_t> p = [] {
    std::vector<std::uint8_t> out;
    // Whole chunks are appended until the size reaches 1 MiB, so the length may be somewhat more.
    // Offsets therefore have to wrap at p.size(), not at 1 MiB.
    for (std::uint64_t c = 0; out.size() < (1u << 20); ++c) {
      auto chunk = demo_chunk(c);
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
  }();
  return p;
}

// One entry per successful send call, the two vectors in step: done[i] is when write i returned
// and total[i] the stream offset it reached. total only grows, which the binary search in
// oldest_byte_waits depends on.
struct Writes {
  std::vector<Clock::time_point> done;
  std::vector<std::uint64_t> total;  // bytes sent once that write returned
};

// Waits for the worker's writer to be in the slot (the link is up).
bool wait_ready(NetManager& net) {
  // Up to 1,000 tries 5 ms apart, about 5 s. The lock is dropped before each sleep so that the
  // link can fill the slot meanwhile.
  for (int i = 0; i < 1000; ++i) {
    {
      auto slot = net.sockets->lock();
      if (slot->tcp_writer) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A connected TCP pair: `peer` is the benchmark's end, the worker reads the other.
struct TcpRig {
  std::shared_ptr<BenchApp> app;
  SocketFd peer;
  bool ok = false;

  // Early returns leave ok false, and callers must test it before using the rig. The object still
  // counts as built, so the destructor calls close_net even after a failed start.
  explicit TcpRig(bool server, bool rules = true) : app(std::make_shared<BenchApp>(rules)) {
    if (server) {
      const std::uint16_t port = nettest::free_port(SOCK_STREAM);
      if (!open_net(app, *app->net, NetConfig{"tcp-server", "", 0, port, "127.0.0.1"}).ok) return;
      // A connect to a port nobody listens on yet is refused, so the server gets a moment to
      // start.
      std::this_thread::sleep_for(50ms);
      peer.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in a = nettest::loopback(port);
      if (::connect(peer.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    } else {
      SocketFd l(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in a = nettest::loopback(0);
      ::bind(l.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::listen(l.get(), 4);
      if (!open_net(app, *app->net, NetConfig{"tcp-client", "127.0.0.1", nettest::local_port_of(l.get()), 0, ""}).ok)
        return;
      pollfd p{l.get(), POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      peer.reset(::accept(l.get(), nullptr, nullptr));
    }
    ok = peer && wait_ready(*app->net);
  }
  ~TcpRig() { close_net(app, *app->net); }

  // Sends `n` bytes of the pattern from offset `from`, in writes of `piece` bytes.
  void send_pattern(std::uint64_t from, std::uint64_t n, std::size_t piece, Writes* w) {
    const auto& p = pattern();
    std::uint64_t off = from;
    const std::uint64_t end = from + n;
    while (off < end) {
      std::size_t at = static_cast<std::size_t>(off % p.size());
      // A write ends at the piece size, the end of the pattern or the end of the request,
      // whichever is nearest. With 1,000 bytes left in the pattern and a piece of 65,536, it sends
      // at most 1,000, and the write after them starts again at offset 0 of the pattern.
      std::size_t len = std::min<std::uint64_t>({piece, p.size() - at, end - off});
      // MSG_NOSIGNAL turns a closed connection into an error return instead of SIGPIPE. The
      // function then just stops, and the shortfall shows when wait_total runs out of time.
      ssize_t k = ::send(peer.get(), p.data() + at, len, MSG_NOSIGNAL);
      if (k <= 0) return;
      off += static_cast<std::uint64_t>(k);
      if (w) {
        w->done.push_back(Clock::now());
        w->total.push_back(off);
      }
    }
  }
  bool wait_total(std::uint64_t n, std::chrono::seconds t = 60s) {
    auto end = Clock::now() + t;
    while (app->channel->total.load(std::memory_order_acquire) < n) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // The ring holds exactly the newest bytes of what was sent.
  bool ring_matches(std::uint64_t sent) {
    auto ring = app->serial->capture->store->ring.lock();
    if (ring->total() != sent) return false;
    std::vector<std::uint8_t> held;
    // read gives back the stream offset of held[0], so held[i] is stream byte start + i. After 128
    // MiB through a 32 MiB ring, start is 96 MiB, and the pattern is compared from there.
    std::uint64_t start = ring->read(ring->oldest(), ring->total(), held);
    const auto& p = pattern();
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (held[i] != p[(start + i) % p.size()]) return false;
    }
    // Without the length test, an empty or short read would pass.
    return held.size() == std::min<std::uint64_t>(sent, RingStore::kCapacity);
  }
};

// Wait of the oldest byte of every handed-over chunk: its arrival at ingest minus the time
// the write that carried it returned.
std::vector<double> oldest_byte_waits(const CountingChannel& ch, const Writes& w) {
  std::vector<double> out;
  std::uint64_t prev = 0;
  for (const auto& m : ch.marks) {
    // prev is the offset of the chunk's first byte, and the first write whose total is above prev
    // carried it. With writes ending at 65,536 and 131,072, a chunk starting at 40,000 belongs to
    // the first, and one starting at exactly 65,536 to the second.
    auto it = std::upper_bound(w.total.begin(), w.total.end(), prev);  // first write past the chunk start
    if (it != w.total.end()) {
      auto sent_at = w.done[static_cast<std::size_t>(it - w.total.begin())];
      // The worker can receive bytes before send has returned and been stamped; such negative
      // waits count as 0.
      out.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(m.at - sent_at).count()));
    }
    prev = m.total;
  }
  return out;
}

void stream_throughput(benchmark::State& state, bool server, bool rules = true) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0)) << 20;
  for (auto _ : state) {
    // A new rig for each pass starts the ring and the counters from zero. ring_matches needs this,
    // as it compares with a pattern sent from offset 0.
    TcpRig rig(server, rules);
    if (!rig.ok) {
      state.SkipWithError("link did not come up");
      return;
    }
    Writes w;
    w.done.reserve(1 << 16);
    w.total.reserve(1 << 16);
    const auto start = Clock::now();
    std::thread sender([&] { rig.send_pattern(0, n, 65536, &w); });
    const bool all = rig.wait_total(n);
    const auto end = Clock::now();
    // w belongs to the sender until the join; only after it may oldest_byte_waits read the
    // vectors.
    sender.join();
    const double secs = std::chrono::duration<double>(end - start).count();
    const auto waits = oldest_byte_waits(*rig.app->channel, w);
    state.counters["MB_per_s"] = static_cast<double>(n) / secs / 1e6;
    state.counters["lost_bytes"] = static_cast<double>(n - std::min(n, rig.app->channel->total.load()));
    state.counters["ring_ok"] = all && rig.ring_matches(n) ? 1 : 0;
    state.counters["chunks"] = static_cast<double>(rig.app->channel->marks.size());
    state.counters["frame_msgs"] = static_cast<double>(rig.app->channel->frames_msgs.load());
    state.counters["wait_p50_ms"] = bench::percentile(waits, 0.5);
    state.counters["wait_p99_ms"] = bench::percentile(waits, 0.99);
    state.SetBytesProcessed(static_cast<std::int64_t>(n));
  }
}

void BM_TcpClientStream(benchmark::State& state) { stream_throughput(state, false); }
void BM_TcpServerStream(benchmark::State& state) { stream_throughput(state, true); }
// The same road without templates: what the link itself costs.
void BM_TcpClientStreamNoTemplates(benchmark::State& state) { stream_throughput(state, false, false); }

// ingest alone, on the same bytes in 16 KiB chunks: the ceiling for the links above.
void BM_IngestOnly(benchmark::State& state) {
  auto app = std::make_shared<BenchApp>();
  const auto& p = pattern();
  std::uint64_t off = 0;
  for (auto _ : state) {
    std::size_t at = static_cast<std::size_t>(off % p.size());
    // The last chunk before the pattern wraps can be shorter, so the bytes processed come from off
    // and not from iterations times 16,384.
    std::size_t len = std::min<std::size_t>(16384, p.size() - at);
    ingest(app->serial->capture, app, std::span<const std::uint8_t>(p.data() + at, len));
    off += len;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(off));
}

// A steady trickle: 512 bytes every millisecond for 3 s.
void BM_TcpSteadyStreamLatency(benchmark::State& state) {
  for (auto _ : state) {
    TcpRig rig(false);
    if (!rig.ok) {
      state.SkipWithError("link did not come up");
      return;
    }
    Writes w;
    std::uint64_t off = 0;
    auto next = Clock::now();
    const auto stop = next + 3s;
    while (Clock::now() < stop) {
      rig.send_pattern(off, 512, 512, &w);
      off += 512;
      // The schedule advances from the planned time, not from now, so a late wake-up is made good
      // by the next writes and the average rate holds.
      next += 1ms;
      std::this_thread::sleep_until(next);
    }
    rig.wait_total(off, 5s);
    const auto waits = oldest_byte_waits(*rig.app->channel, w);
    state.counters["wait_p50_ms"] = bench::percentile(waits, 0.5);
    state.counters["wait_p99_ms"] = bench::percentile(waits, 0.99);
    state.counters["ring_ok"] = rig.ring_matches(off) ? 1 : 0;
  }
}

// Bursts of 64 KiB, 150 ms apart: how long the last bytes of a burst wait.
void BM_TcpBurstTailLatency(benchmark::State& state) {
  for (auto _ : state) {
    TcpRig rig(false);
    if (!rig.ok) {
      state.SkipWithError("link did not come up");
      return;
    }
    std::vector<double> tails;
    std::uint64_t off = 0;
    for (int b = 0; b < 40; ++b) {
      rig.send_pattern(off, 65536, 65536, nullptr);
      off += 65536;
      // Taken after the whole burst has been written, so a tail covers the wait for the last bytes
      // and not the sending.
      const auto sent = Clock::now();
      if (!rig.wait_total(off, 5s)) break;
      tails.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      std::this_thread::sleep_for(150ms);
    }
    state.counters["tail_p50_ms"] = bench::percentile(tails, 0.5);
    state.counters["tail_p99_ms"] = bench::percentile(tails, 0.99);
    state.counters["ring_ok"] = rig.ring_matches(off) ? 1 : 0;
  }
}

// 1,000 datagrams/s for 10 s, each carrying its sequence number.
void BM_UdpThousandPerSecond(benchmark::State& state) {
  for (auto _ : state) {
    auto app = std::make_shared<BenchApp>();
    app->channel->keep_bytes = true;
    SocketFd peer(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in pa = nettest::loopback(0);
    ::bind(peer.get(), reinterpret_cast<sockaddr*>(&pa), sizeof pa);
    const std::uint16_t local = nettest::free_port(SOCK_DGRAM);
    if (!open_net(app, *app->net, NetConfig{"udp", "127.0.0.1", nettest::local_port_of(peer.get()), local, ""}).ok) {
      state.SkipWithError("udp did not open");
      return;
    }
    std::this_thread::sleep_for(100ms);
    const int count = 10000;
    sockaddr_in to = nettest::loopback(local);
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
      std::uint8_t d[64] = {};
      std::memcpy(d, &i, sizeof i);
      ::sendto(peer.get(), d, sizeof d, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      next += 1ms;
      std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(300ms);
    close_net(app, *app->net);
    // chunks_ is filled on another thread without a lock, so it is read only once the link is
    // closed and traffic has had time to die down.
    std::this_thread::sleep_for(200ms);
    int in_order = 0;
    const auto& chunks = app->channel->chunks_;
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      int seq;
      std::memcpy(&seq, chunks[k].data(), sizeof seq);
      // Chunk k must be one whole datagram numbered k. A loss shifts all that follow: if number
      // 500 alone is missing, chunk 500 carries 501, and in_order ends at 500.
      in_order += chunks[k].size() == 64 && seq == static_cast<int>(k);
    }
    state.counters["sent"] = count;
    state.counters["chunks"] = static_cast<double>(chunks.size());
    state.counters["lost"] = static_cast<double>(count) - static_cast<double>(chunks.size());
    state.counters["in_order"] = in_order;
  }
}

}  // namespace

BENCHMARK(BM_IngestOnly);
// One iteration, as each pass moves the full amount and overwrites the counters. Real time is used
// because sending and receiving go on in other threads, whose CPU time the default does not count.
BENCHMARK(BM_TcpClientStream)->Arg(128)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpServerStream)->Arg(128)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpClientStreamNoTemplates)->Arg(512)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpSteadyStreamLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpBurstTailLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpThousandPerSecond)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
