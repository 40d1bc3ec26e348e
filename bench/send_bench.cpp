// The send side of the receive road alone, fed rows parsed beforehand: the demo stream (ANO V7
// and WIT frames) ingested once with the presets, 16 KiB at a time as a link hands it over,
// and each chunk's bytes and rows kept. Then, timed:
//   BM_EncodeFrames  the frames encoder alone, one message per chunk (ns per row; bytes/s is
//                    the received bytes those rows came from)
//   BM_EncodeRx      the received-bytes message of each chunk
//   BM_BusSend       the staged bus: every chunk published as the ingest stage does, its two
//                    messages built and handed to a channel that drops them after reading
//                    their first byte (received bytes per second)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "busevt/bin_bus.hpp"
#include "busevt/bus_codec.hpp"
#include "parser/rules.hpp"
#include "pipeline/capture_store.hpp"
#include "pipeline/demo.hpp"
#include "pipeline/ingest.hpp"
#include "pipeline/pipeline.hpp"
#include "tests/pipeline/demo_presets.hpp"

using namespace velkor;

namespace {

struct Chunk {
  std::vector<std::uint8_t> bytes;
  FrameBatch frames;
};

// Keeps every chunk with its rows (the rows hold their templates alive).
class KeepingSink final : public CaptureSink {
 public:
  void emit_rx(App&, std::uint64_t, std::uint64_t, std::span<const std::uint8_t>) override {}
  void emit_tx(App&, std::uint64_t, std::span<const std::uint8_t>) override {}
  void emit_frames(App&, const FrameBatch&) override {}
  void publish_chunk(App&, std::uint64_t, std::span<const std::uint8_t> bytes, FrameBatch& frames) override {
    Chunk c;
    c.bytes.assign(bytes.begin(), bytes.end());
    c.frames.total = frames.total;
    c.frames.errors = frames.errors;
    c.frames.dropped = frames.dropped;
    c.frames.rows = std::move(frames.rows);
    frames.rows = {};
    chunks.push_back(std::move(c));
  }
  std::vector<Chunk> chunks;
};

// 2 MiB of demo traffic, parsed once.
const std::vector<Chunk>& parsed_chunks() {
  static const std::vector<Chunk> chunks = [] {
    auto sink = std::make_shared<KeepingSink>();
    auto pipeline = std::make_shared<Pipeline>(sink);
    if (pipeline->store->parser.lock()->install_rules(read_parse_rules(testing::demo_preset_rules()))) std::abort();
    AppHandle app = std::make_shared<NullApp>();
    std::vector<std::uint8_t> stream;
    for (std::uint64_t c = 0; stream.size() < (2u << 20); ++c) {
      const auto chunk = demo_chunk(c);
      stream.insert(stream.end(), chunk.begin(), chunk.end());
    }
    constexpr std::size_t kHandOver = 16384;
    for (std::size_t at = 0; at < stream.size(); at += kHandOver)
      ingest(pipeline, app, std::span(stream).subspan(at, std::min(kHandOver, stream.size() - at)));
    return std::move(sink->chunks);
  }();
  return chunks;
}

struct Totals {
  std::uint64_t bytes = 0, rows = 0;
};
Totals totals(const std::vector<Chunk>& chunks) {
  Totals t;
  for (const Chunk& c : chunks) {
    t.bytes += c.bytes.size();
    t.rows += c.frames.rows.size();
  }
  return t;
}

void report(benchmark::State& state, const Totals& t) {
  const auto it = static_cast<double>(state.iterations());
  // bytes/s: the received bytes the rows came from
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes));
  state.counters["rows/s"] = benchmark::Counter(it * static_cast<double>(t.rows), benchmark::Counter::kIsRate);
  state.counters["ns/row"] = benchmark::Counter(it * static_cast<double>(t.rows) / 1e9,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// As the bus stage encodes: one encoder for every batch, its messages from the bus's pool and
// back to it once dropped.
void BM_EncodeFrames(benchmark::State& state) {
  const auto& chunks = parsed_chunks();
  FramesEncoder encoder(BufferPool::create());
  std::vector<MessageBuffer> msgs;
  std::uint64_t out_bytes = 0;
  for (auto _ : state) {
    for (const Chunk& c : chunks) {
      msgs.clear();
      encoder.encode(c.frames, msgs);
      out_bytes += msgs[0].size();
      benchmark::DoNotOptimize(msgs.data());
    }
  }
  report(state, totals(chunks));
  state.counters["out B/in B"] =
      static_cast<double>(out_bytes) / static_cast<double>(state.iterations() * totals(chunks).bytes);
}
BENCHMARK(BM_EncodeFrames)->Unit(benchmark::kMillisecond);

// One chunk's rows encoded over and over: they stay in the core's cache, as the rows of a
// chunk the engine has just written are close at hand (the work without the memory's wait).
void BM_EncodeFramesHot(benchmark::State& state) {
  const Chunk& c = parsed_chunks()[1];
  FramesEncoder encoder(BufferPool::create());
  std::vector<MessageBuffer> msgs;
  for (auto _ : state) {
    msgs.clear();
    encoder.encode(c.frames, msgs);
    benchmark::DoNotOptimize(msgs.data());
  }
  report(state, Totals{c.bytes.size(), c.frames.rows.size()});
}
BENCHMARK(BM_EncodeFramesHot)->Unit(benchmark::kMicrosecond);

void BM_EncodeRx(benchmark::State& state) {
  const auto& chunks = parsed_chunks();
  auto pool = BufferPool::create();
  for (auto _ : state) {
    for (const Chunk& c : chunks) {
      auto m = encode_rx_message(1, 1, 0, c.bytes, pool.get());
      benchmark::DoNotOptimize(m.data());
    }
  }
  report(state, totals(chunks));
}
BENCHMARK(BM_EncodeRx)->Unit(benchmark::kMillisecond);

class DropChannel final : public Channel {
 public:
  bool send(MessageBuffer m) override {
    benchmark::DoNotOptimize(m[0]);
    return true;
  }
};

void BM_BusSend(benchmark::State& state) {
  const auto& chunks = parsed_chunks();
  BinBus bus(BinBus::Delivery::Staged);
  bus.subscribe(std::make_shared<DropChannel>());
  NullApp app;
  // A few chunks at a time, as many as the bus keeps row storage for: ahead of the stage, the
  // engine would write rows into storage the stage gave back (the copy stands for that).
  constexpr std::size_t kRound = 8;
  std::vector<FrameBatch> batches(kRound);
  for (auto _ : state) {
    for (std::size_t at = 0; at < chunks.size(); at += kRound) {
      const std::size_t n = std::min(kRound, chunks.size() - at);
      state.PauseTiming();
      for (std::size_t i = 0; i < n; ++i) batches[i] = chunks[at + i].frames;
      state.ResumeTiming();
      for (std::size_t i = 0; i < n; ++i) bus.publish_chunk(app, 1, chunks[at + i].bytes, batches[i]);
      bus.drain();
    }
  }
  report(state, totals(chunks));
}
BENCHMARK(BM_BusSend)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
