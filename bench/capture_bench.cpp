// Receive step, hex search and fetch, and channel encoding, each beside the plain operation
// it is measured against (memcpy, memmem, the JSON fallback).
#include <cstring>
#include <random>

#include <benchmark/benchmark.h>

#include "busevt/bin_bus.hpp"
#include "busevt/bus_codec.hpp"
#include "busevt/frame_json.hpp"
#include "pipeline/capture_store.hpp"
#include "pipeline/hex_store.hpp"
#include "pipeline/demo.hpp"
#include "pipeline/ingest.hpp"
#include "tests/pipeline/demo_presets.hpp"

using namespace velkor;

namespace {

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// A sink that publishes nothing.
class QuietSink final : public CaptureSink {
 public:
  void emit_rx(App&, std::uint64_t, std::uint64_t, std::span<const std::uint8_t>) override {}
  void emit_tx(App&, std::uint64_t, std::span<const std::uint8_t>) override {}
  void emit_frames(App&, const FrameBatch&) override {}
};

// ingest with no templates and no bus: store, empty parser pass, spans and recorder locks.
void BM_Ingest(benchmark::State& state) {
  auto pipeline = std::make_shared<Pipeline>(std::make_shared<QuietSink>());
  AppHandle app = std::make_shared<NullApp>();
  const auto chunk = random_bytes(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) ingest(pipeline, app, chunk);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Ingest)->Arg(4096)->Arg(20480);

// The same bytes copied into a 32 MiB buffer at advancing positions, as the ring does.
void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> dst(RingStore::kCapacity, 0);
  const auto chunk = random_bytes(static_cast<std::size_t>(state.range(0)), 1);
  std::size_t pos = 0;
  for (auto _ : state) {
    if (pos + chunk.size() > dst.size()) pos = 0;
    std::memcpy(dst.data() + pos, chunk.data(), chunk.size());
    benchmark::DoNotOptimize(dst.data());
    pos += chunk.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(20480);

// ingest publishing every chunk on a channel that drops it (the encode and send path).
class DropChannel final : public Channel {
 public:
  bool send(MessageBuffer m) override {
    benchmark::DoNotOptimize(m.data());
    return true;
  }
};
void BM_IngestWithChannel(benchmark::State& state) {
  auto app = std::make_shared<NullApp>();
  auto bus = std::make_shared<BinBus>();
  auto pipeline = std::make_shared<Pipeline>(bus);
  bus->subscribe(std::make_shared<DropChannel>());
  AppHandle handle = app;
  const auto chunk = random_bytes(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) ingest(pipeline, handle, chunk);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_IngestWithChannel)->Arg(4096)->Arg(20480);

// ingest as a link hands over demo traffic (16 KiB at a time) with the ANO V7 and WIT presets
// installed: store, scan, rows and spans, then ("channel:1") the frames messages encoded for
// a subscribed binary channel, or ("channel:0") a sink that publishes nothing.
void BM_IngestPresets(benchmark::State& state) {
  auto bus = std::make_shared<BinBus>();
  const bool channel = state.range(0) != 0;
  auto pipeline = channel ? std::make_shared<Pipeline>(bus) : std::make_shared<Pipeline>(std::make_shared<QuietSink>());
  if (pipeline->store->parser.lock()->install_rules(read_parse_rules(testing::demo_preset_rules()))) {
    state.SkipWithError("presets rejected");
    return;
  }
  auto app = std::make_shared<NullApp>();
  bus->subscribe(std::make_shared<DropChannel>());
  AppHandle handle = app;
  std::vector<std::uint8_t> stream;
  for (std::uint64_t c = 0; stream.size() < (1u << 20); ++c) {
    const auto chunk = demo_chunk(c);
    stream.insert(stream.end(), chunk.begin(), chunk.end());
  }
  constexpr std::size_t kHandOver = 16384;
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += kHandOver)
      ingest(pipeline, handle, std::span(stream).subspan(at, std::min(kHandOver, stream.size() - at)));
  }
  const std::uint64_t frames = pipeline->store->parser.lock()->total();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["ns/frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IngestPresets)->ArgName("channel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

CaptureStore& full_store() {
  static CaptureStore* store = [] {
    auto* s = new CaptureStore();
    s->ring.lock()->push(random_bytes(RingStore::kCapacity, 7), 1);
    return s;
  }();
  return *store;
}

// A pattern that does not occur, so both scans run over all 32 MiB.
std::vector<std::uint8_t> absent_pattern(std::size_t m) {
  std::vector<std::uint8_t> p(m, 0x5A);
  p[0] = 0xA5;
  return p;
}

void BM_HexSearch(benchmark::State& state) {
  CaptureStore& store = full_store();
  const auto pat = absent_pattern(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = hex_search(store, pat);
    benchmark::DoNotOptimize(r.hits.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * RingStore::kCapacity);
}
BENCHMARK(BM_HexSearch)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_Memmem(benchmark::State& state) {
  std::vector<std::uint8_t> bytes;
  full_store().ring.lock()->read(0, UINT64_MAX, bytes);
  const auto pat = absent_pattern(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const void* hit = memmem(bytes.data(), bytes.size(), pat.data(), pat.size());
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * RingStore::kCapacity);
}
BENCHMARK(BM_Memmem)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond);

// 200,000 spans `spacing` bytes apart up to the store's end, of two templates taking turns,
// queued as ingest queues them: chunk by chunk (1,000 spans), a chunk's spans grouped by
// template.
void queue_spans(CaptureStore& store, std::uint64_t spacing) {
  auto spans = store.spans.lock();
  spans->clear();
  const std::uint64_t base = RingStore::kCapacity - 200000ull * spacing;
  for (std::uint64_t chunk = 0; chunk < 200000; chunk += 1000) {
    for (std::uint64_t tpl = 0; tpl < 2; ++tpl) {
      for (std::uint64_t i = chunk + tpl; i < chunk + 1000; i += 2) {
        spans->push(tpl ? "tpl-b" : "tpl-a", base + i * spacing, 13, i % 7 != 0);
      }
    }
  }
}

// A 4 KiB window while 200,000 spans are queued.
void BM_HexFetch4K(benchmark::State& state) {
  CaptureStore& store = full_store();
  queue_spans(store, 150);
  const std::uint64_t start = RingStore::kCapacity - 1000000;
  for (auto _ : state) {
    auto w = hex_fetch(store, start, start + 4096);
    auto j = hex_window_json(*w);
    benchmark::DoNotOptimize(j);
  }
  store.spans.lock()->clear();
}
BENCHMARK(BM_HexFetch4K)->Unit(benchmark::kMicrosecond);

// A 4 MiB window holding all of 200,000 queued spans, answer text included.
void BM_HexFetch4M(benchmark::State& state) {
  CaptureStore& store = full_store();
  queue_spans(store, 20);
  const std::uint64_t start = RingStore::kCapacity - (4u << 20);
  std::size_t spans = 0;
  for (auto _ : state) {
    auto w = hex_fetch(store, start, RingStore::kCapacity);
    auto j = hex_window_json(*w);
    spans = w->spans.size();
    benchmark::DoNotOptimize(j);
  }
  state.counters["spans"] = static_cast<double>(spans);
  store.spans.lock()->clear();
}
BENCHMARK(BM_HexFetch4M)->Unit(benchmark::kMillisecond);

FrameBatch thousand_rows() {
  FrameBatch b;
  b.total = 123456;
  b.emit_ts = 1700000000000;
  for (int i = 0; i < 1000; ++i) {
    FrameRow r;
    r.tpl_id = "v7-03-lk2x9a-1";
    r.tpl_name = "V7·0x03欧拉姿态";
    r.color = "#3fb950";
    r.ts_ms = 1700000000000;
    r.seq = static_cast<std::uint64_t>(i) * 13;
    r.len = 13;
    r.valid = true;
    r.bytes = random_bytes(13, static_cast<std::uint32_t>(i));
    for (int f = 0; f < 8; ++f) {
      r.fields.push_back(FrameField{"f-lk2x9a-" + std::to_string(f), "字段 " + std::to_string(f), double(i * 8 + f),
                                    (i * 8 + f) * 0.01, std::nullopt});
    }
    b.rows.push_back(std::move(r));
  }
  return b;
}

void BM_EncodeFrames1000x8(benchmark::State& state) {
  const FrameBatch b = thousand_rows();
  for (auto _ : state) {
    auto msgs = encode_frames_messages(b);
    benchmark::DoNotOptimize(msgs.data());
  }
}
BENCHMARK(BM_EncodeFrames1000x8)->Unit(benchmark::kMicrosecond);

// The fallback: the event payload built and written as text, as the shell sends it.
void BM_FramesJson1000x8(benchmark::State& state) {
  const FrameBatch b = thousand_rows();
  for (auto _ : state) {
    std::string text = frame_batch_json(b);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_FramesJson1000x8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
