// The serial reader on a socat pseudo-terminal pair: throughput into ingest against the raw relay
// ceiling (cat), the delay from a byte written by the peer to its ingest (streaming and a lone
// byte), and the reader's CPU use while the line is idle. SERIAL_BENCH_NO_INGEST=1 counts the
// hand-overs without ingest; SERIAL_BENCH_DUMP=1 lists the slow pieces of the streaming runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bench_support.hpp"
#include "lib/app.hpp"
#include "lib/panic.hpp"
#include "pipeline/ingest.hpp"
#include "serial/serial_manager.hpp"
#include "tests/common/capture_rig.hpp"
#include "serial/link.hpp"
#include "tests/serial/serial_support.hpp"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Loops because write may accept fewer bytes than asked. An error or a zero result ends it
// silently, so a shortfall shows only in the count on the receiving side.
void write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// A running link whose hand-overs go through the real ingest and are counted with their times.
struct Rig {
  // Declared ahead of pair, which is built from it; members are initialised in declaration order,
  // so the two must not be swapped.
  std::filesystem::path dir = stest::temp_dir("bench");
  stest::SocatPair pair{dir};
  std::shared_ptr<SerialManager> manager = testing::CaptureRig{}.make<SerialManager>();
  AppHandle app = std::make_shared<NullApp>();
  struct Counts {
    std::mutex m;
    // One entry per hand-over, its first value being the running total with that batch included.
    // arrival_of searches it by bisection, so the totals must stay ascending.
    std::vector<std::pair<std::uint64_t, Clock::time_point>> arrivals;  // cumulative bytes, time
    // Atomic so that wait_total can poll it without taking the lock.
    std::atomic<std::uint64_t> total{0};
  };
  // Shared with the ingest callback, which keeps its own reference and so does not depend on the
  // Rig's lifetime for its counters.
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();

  bool start_pair() { return pair.start(); }
  bool open_link_on_a() {
    LinkServices s = system_link_services(app, *manager);
    s.ingest = [pipeline = manager->capture, app = app, c = counts](std::span<const std::uint8_t> b) {
      if (!std::getenv("SERIAL_BENCH_NO_INGEST")) ingest(pipeline, app, b);
      // Taken after ingest returns, so the measured delays include the time spent in ingest.
      const auto now = Clock::now();
      // fetch_add yields the total before the addition, hence the second b.size(): after 100
      // bytes, a batch of 64 is recorded as 164.
      const std::uint64_t t = c->total.fetch_add(b.size()) + b.size();
      std::lock_guard l(c->m);
      c->arrivals.emplace_back(t, now);
    };
    s.emit = [](const LinkStatus&) {};
    // The last argument runs the opening job at once on the thread it is called from.
    return open_link(*manager, SerialConfig{pair.a(), 4000000, 8, "none", 1}, s,
                     [](const OpenJob& job) { return job(); })
        .ok;
  }
  // The pair and the link on ttyA; on failure the benchmark is skipped.
  bool start_link(benchmark::State& state) {
    // The order matters: the link opens the terminal that the started pair provides, and a failed
    // start skips the opening.
    if (start_pair() && open_link_on_a()) return true;
    state.SkipWithError("no link");
    return false;
  }
  void close() { close_link(*manager, system_link_services(app, *manager)); }
  // Polls every 200 µs until n bytes in all have been handed over, counted since the Rig was made
  // and not since the call; false means the limit passed first.
  bool wait_total(std::uint64_t n, std::chrono::seconds limit = 60s) {
    const auto end = Clock::now() + limit;
    while (counts->total.load() < n) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(200us);
    }
    return true;
  }
  // When the byte at cumulative offset `n` (1-based) was handed over.
  Clock::time_point arrival_of(std::uint64_t n) {
    std::lock_guard l(counts->m);
    // Finds the first batch whose running total reaches n. With totals 100 and 164, byte 100
    // belongs to the first batch and bytes 101 to 164 to the second. An offset beyond the last
    // entry gives time_point::max(), which shows up as an enormous delay.
    auto it = std::lower_bound(counts->arrivals.begin(), counts->arrivals.end(), n,
                               [](const auto& a, std::uint64_t v) { return a.first < v; });
    return it == counts->arrivals.end() ? Clock::time_point::max() : it->second;
  }
  // Stops the pair before its directory is removed. The error_code overload keeps a failed removal
  // from throwing out of the destructor. The link is not closed here: a benchmark that opened it
  // calls close() first.
  ~Rig() {
    pair.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// 32 MiB is exactly 512 chunks of 65536 bytes, so the writers' loops end on this very count and
// the readers can wait for it.
constexpr std::size_t kVolume = 32u << 20;

// The pty's own ceiling: cat reading ttyA, its output counted through a pipe.
void BM_PtyCeilingCat(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig;
    if (!rig.start_pair()) {
      state.SkipWithError("socat did not start");
      return;
    }
    int out[2];
    if (::pipe(out) != 0) return;
    // The child becomes cat with its standard output on the pipe. If exec fails, _exit leaves
    // without flushing stdio buffers copied from the parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("cat", "cat", rig.pair.a().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Gives cat time to start and open its terminal before the clock runs and the peer writes.
    std::this_thread::sleep_for(100ms);
    const int peer = stest::open_raw(rig.pair.b());
    std::vector<std::uint8_t> chunk(65536, 0x5A);
    const auto t0 = Clock::now();
    // Writing needs its own thread: the terminal and the pipe buffer far less than 32 MiB, so a
    // single thread would block in write with nobody emptying the pipe.
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < kVolume; sent += chunk.size()) write_all(peer, chunk.data(), chunk.size());
    });
    std::size_t got = 0;
    std::vector<std::uint8_t> buf(1 << 16);
    while (got < kVolume) {
      const ssize_t n = ::read(out[0], buf.data(), buf.size());
      // The parent has closed its write end, so cat's exit reads as end of file here instead of
      // blocking forever.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
    ::close(peer);
    state.SetIterationTime(secs);
    // Uses the bytes really read, as the loop may have ended early.
    state.counters["MB/s"] = static_cast<double>(got) / secs / 1e6;
  }
}

// The same volume through the reader into ingest.
void BM_ReaderThroughputIntoIngest(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig;
    if (!rig.start_link(state)) return;
    const int peer = stest::open_raw(rig.pair.b());
    std::vector<std::uint8_t> chunk(65536, 0x5A);
    const auto t0 = Clock::now();
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < kVolume; sent += chunk.size()) write_all(peer, chunk.data(), chunk.size());
    });
    const bool all = rig.wait_total(kVolume);
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    writer.join();
    rig.close();
    ::close(peer);
    if (!all) state.SkipWithError("bytes missing");
    std::size_t batches = 0, largest = 0;
    {
      std::lock_guard l(rig.counts->m);
      batches = rig.counts->arrivals.size();
      std::uint64_t prev = 0;
      for (auto& a : rig.counts->arrivals) {
        // The difference of neighbouring running totals is the size of one batch: 100 then 164
        // means 64 bytes.
        largest = std::max<std::size_t>(largest, a.first - prev);
        prev = a.first;
      }
    }
    state.SetIterationTime(secs);
    state.counters["MB/s"] = static_cast<double>(kVolume) / secs / 1e6;
    state.counters["batches"] = static_cast<double>(batches);
    state.counters["largest"] = static_cast<double>(largest);
  }
}

// Peer writes `piece` bytes every `gap`; delay = hand-over of a piece's last byte - its write.
void BM_LatencyStreaming(benchmark::State& state) {
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  const auto gap = std::chrono::microseconds(state.range(1));
  for (auto _ : state) {
    Rig rig;
    if (!rig.start_link(state)) return;
    const int peer = stest::open_raw(rig.pair.b());
    std::vector<std::uint8_t> chunk(piece, 0xA5);
    std::vector<Clock::time_point> written;
    // A gap of 1000 µs gives 3000 pieces over the 3 seconds.
    const std::size_t pieces = static_cast<std::size_t>(3s / gap);
    auto next = Clock::now();
    for (std::size_t i = 0; i < pieces; ++i) {
      // Sleeps to an absolute schedule, so one late wake-up does not shift all later pieces; they
      // catch up instead.
      std::this_thread::sleep_until(next);
      // Stamped before the write, so time blocked in write counts as delay.
      written.push_back(Clock::now());
      write_all(peer, chunk.data(), chunk.size());
      next += gap;
    }
    rig.wait_total(pieces * piece, 10s);
    std::vector<double> ms;
    for (std::size_t i = 0; i < pieces; ++i)
      ms.push_back(std::chrono::duration<double, std::milli>(rig.arrival_of((i + 1) * piece) - written[i]).count());
    rig.close();
    ::close(peer);
    if (std::getenv("SERIAL_BENCH_DUMP"))
      for (std::size_t i = 0; i < ms.size(); ++i)
        if (ms[i] > 36) std::fprintf(stderr, "piece %zu: %.1f ms\n", i, ms[i]);
    state.counters["p50_ms"] = bench::percentile(ms, 0.50);
    state.counters["p99_ms"] = bench::percentile(ms, 0.99);
    state.counters["max_ms"] = bench::percentile(ms, 1.0);
    // The offered rate, computed from the arguments and not measured: 4096 bytes every 1000 µs is
    // 4096 KB/s.
    state.counters["KB/s"] = static_cast<double>(piece) / std::chrono::duration<double>(gap).count() / 1e3;
  }
}

// Each byte is awaited before the next is sent, after a 60 ms pause, so byte i is also cumulative
// offset i and meets a quiet line.
void BM_LatencyLoneByte(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig;
    if (!rig.start_link(state)) return;
    const int peer = stest::open_raw(rig.pair.b());
    std::vector<double> ms;
    std::uint8_t b = 1;
    for (std::uint64_t i = 1; i <= 60; ++i) {
      std::this_thread::sleep_for(60ms);
      const auto t = Clock::now();
      write_all(peer, &b, 1);
      if (!rig.wait_total(i, 5s)) break;
      ms.push_back(std::chrono::duration<double, std::milli>(rig.arrival_of(i) - t).count());
    }
    rig.close();
    ::close(peer);
    state.counters["p50_ms"] = bench::percentile(ms, 0.50);
    state.counters["p99_ms"] = bench::percentile(ms, 0.99);
  }
}

// User plus system time of the whole process, all threads together, not of the reader alone.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// An open, quiet line for 5 s (two presence checks included).
void BM_IdleCpu(benchmark::State& state) {
  for (auto _ : state) {
    Rig rig;
    if (!rig.start_link(state)) return;
    // The baseline is read after the link is open, which keeps the cost of opening out of the
    // figure.
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(5s);
    const double cpu = cpu_seconds() - c0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    rig.close();
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
  }
}

// Manual time reports only what SetIterationTime was given, leaving out the set-up and tear-down
// of each Rig.
BENCHMARK(BM_PtyCeilingCat)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderThroughputIntoIngest)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
// The arguments are the piece size in bytes and the gap in microseconds. The results to read are
// the counters, since the iteration time also covers set-up and sleeping.
BENCHMARK(BM_LatencyStreaming)->Args({64, 1000})->Args({4096, 1000})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LatencyLoneByte)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velkor

BENCHMARK_MAIN();
