// Frame parser throughput: one length-field template on clean and on damaged streams, the
// 22-template flight-controller preset, the receive road's presets on demo traffic (ns per
// frame), and heap allocations per received chunk; "refill:1" writes each chunk's rows over the
// previous chunk's, as ingest does.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "bench_support.hpp"
#include "lib/json_read.hpp"
#include "parser/checksum.hpp"
#include "parser/engine.hpp"
#include "pipeline/demo.hpp"
#include "tests/parser/presets.hpp"

namespace {
std::atomic<std::uint64_t> g_allocs{0};
}

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace velkor;

namespace {

constexpr std::size_t kChunk = 16384;

const char* kLengthTemplate = R"({"templates":[{"id":"bench","name":"Bench16","color":"#4e9cef","enabled":true,
  "boundary":{"mode":"lengthField","headerBytes":[170,85],"lengthOffset":2,"lengthSize":1,"lengthAdjust":0,"maxLength":64},
  "checksum":{"algo":"crc16_modbus","coverageStart":0,"coverageEnd":-2,"endian":"little"},
  "fields":[{"id":"seq","name":"seq","role":"seq","offset":3,"type":"uint8"},
            {"id":"t","name":"temp","role":"data","offset":4,"type":"int16","scale":0.1},
            {"id":"p","name":"press","role":"data","offset":6,"type":"uint32","scale":0.01,"offsetValue":-5},
            {"id":"v","name":"volt","role":"data","offset":10,"type":"float32"}]}]})";

struct Stream {
  std::vector<std::uint8_t> bytes;
  std::uint64_t frames = 0, bad = 0, garbage = 0;
};

// A header copy inside a checked frame is data; the generator still leaves such frames out so
// that the streams, and with them the figures, stay comparable from one version to the next.
bool has_inner_header(const std::vector<std::uint8_t>& f) {
  for (std::size_t i = 1; i + 2 < f.size(); ++i) {
    if (f[i] == 0xAA && f[i + 1] == 0x55) return true;
  }
  return false;
}

// 16-byte frames AA 55 10 seq | int16 | uint32 | float32 | 2 spare | CRC-16/MODBUS (little-endian).
Stream length_stream(std::size_t frames, double bad_rate, double gap_rate, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Stream s;
  while (s.frames < frames) {
    if (u(rng) < gap_rate) {
      const int n = 1 + static_cast<int>(rng() % 24);
      for (int k = 0; k < n; ++k) {
        std::uint8_t g = static_cast<std::uint8_t>(rng());
        if (g == 0xAA) g = 0xAB;
        s.bytes.push_back(g);
      }
      s.garbage += static_cast<std::uint64_t>(n);
    }
    std::vector<std::uint8_t> f;
    do {
      f = {0xAA, 0x55, 16, static_cast<std::uint8_t>(s.frames)};
      for (int k = 0; k < 10; ++k) f.push_back(static_cast<std::uint8_t>(rng()));
      f[11] = 0x41;  // a float32 of ordinary size
      const std::uint32_t crc = compute_checksum(ChecksumAlgo::Crc16Modbus, f);
      f.push_back(static_cast<std::uint8_t>(crc));
      f.push_back(static_cast<std::uint8_t>(crc >> 8));
    } while (has_inner_header(f));
    if (u(rng) < bad_rate) {
      f[14] = static_cast<std::uint8_t>(f[14] ^ 0x01);
      if (has_inner_header(f)) continue;
      ++s.bad;
    }
    s.bytes.insert(s.bytes.end(), f.begin(), f.end());
    ++s.frames;
  }
  return s;
}

ParserEngine engine_for(const std::string& rules_json) {
  ParserEngine e;
  if (auto msg = e.install_rules(read_parse_rules(parse_json_keeping_duplicates(rules_json)))) std::abort();
  return e;
}

// refill: one vector of rows written over chunk after chunk, as ingest hands them over.
void run_stream(benchmark::State& state, ParserEngine& e, const std::vector<std::uint8_t>& bytes, bool refill = false) {
  std::vector<FrameRow> rows;
  rows.reserve(4096);
  std::uint64_t offset = 0, frames = 0, chunks = 0;
  const std::uint64_t allocs_before = g_allocs.load();
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      const std::size_t n = std::min(kChunk, bytes.size() - at);
      if (refill) {
        e.refill(std::span(bytes).subspan(at, n), offset, 1, rows);
      } else {
        rows.clear();
        e.feed(std::span(bytes).subspan(at, n), offset, 1, rows);
      }
      offset += n;
      frames += rows.size();
      ++chunks;
      benchmark::DoNotOptimize(rows.data());
    }
  }
  const double allocs = static_cast<double>(g_allocs.load() - allocs_before);
  state.SetBytesProcessed(static_cast<std::int64_t>(offset));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["allocs/row"] = frames ? allocs / static_cast<double>(frames) : 0;
  state.counters["allocs/chunk"] = allocs / static_cast<double>(chunks);
  state.counters["ns/frame"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LengthFieldClean(benchmark::State& state) {
  const Stream s = length_stream(65536, 0, 0, 1);
  ParserEngine e = engine_for(kLengthTemplate);
  run_stream(state, e, s.bytes, state.range(0) != 0);
  if (e.total() != s.frames * state.iterations() || e.errors() != 0 || e.dropped() != 0)
    state.SkipWithError("counters differ from the generator's truth");
}
BENCHMARK(BM_LengthFieldClean)->ArgName("refill")->Arg(0)->Arg(1);

void BM_LengthFieldDamaged(benchmark::State& state) {
  const Stream s = length_stream(65536, 0.01, 0.05, 2);
  ParserEngine e = engine_for(kLengthTemplate);
  run_stream(state, e, s.bytes);
  const std::uint64_t it = state.iterations();
  if (e.total() != s.frames * it || e.errors() != s.bad * it || e.dropped() != s.garbage * it)
    state.SkipWithError("counters differ from the generator's truth");
  state.counters["bad"] = static_cast<double>(s.bad);
  state.counters["garbage"] = static_cast<double>(s.garbage);
}
BENCHMARK(BM_LengthFieldDamaged);

// Demo-like traffic for the 22 ANO V7 templates: every frame type in turn with random data.
void BM_AnoV7Preset(benchmark::State& state) {
  const bool refill = state.range(0) != 0;
  std::mt19937 rng(3);
  std::vector<std::uint8_t> bytes;
  const auto& types = test::ano_v7_types();
  std::uint64_t sent = 0;
  while (bytes.size() < (1u << 20)) {
    ++sent;
    const auto& t = types[rng() % types.size()];
    std::vector<std::uint8_t> data(static_cast<std::size_t>(test::ano_v7_data_len(t)));
    for (auto& d : data) d = static_cast<std::uint8_t>(rng());
    const auto f = test::ano_v7_frame(t.code, data);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  ParserEngine e = engine_for(test::ano_v7_rules_json());
  run_stream(state, e, bytes, refill);
  // data bytes AA are copies of the header: every frame must still be found
  state.counters["found/sent"] = static_cast<double>(e.total()) / static_cast<double>(sent * state.iterations());
}
BENCHMARK(BM_AnoV7Preset)->ArgName("refill")->Arg(0)->Arg(1);

// The road's own case: the "ano-v7" and "wit-imu" presets as the page pushes them, on the demo
// source's traffic (damaged frames included), 16 KiB chunks written over as ingest does.
void BM_RoadPresets(benchmark::State& state) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t c = 0; bytes.size() < (4u << 20); ++c) {
    const auto chunk = demo_chunk(c);
    bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  }
  ParserEngine e;
  if (e.install_rules(read_parse_rules(bench::road_preset_rules(VELKOR_SOURCE_DIR)))) {
    state.SkipWithError("presets rejected");
    return;
  }
  run_stream(state, e, bytes, true);
}
BENCHMARK(BM_RoadPresets)->Unit(benchmark::kMillisecond);

// 200,000 Modbus RTU read answers (01 03 14, ten registers, CRC-16/MODBUS; every hundredth CRC
// wrong) with a fixed-length template, 16 KiB chunks written over as ingest does.
void BM_ModbusBurst200k(benchmark::State& state) {
  constexpr int kFrames = 200000;
  constexpr std::size_t kLen = 25;
  std::vector<std::uint8_t> bytes(kFrames * kLen);
  for (int i = 0; i < kFrames; ++i) {
    std::uint8_t* f = bytes.data() + static_cast<std::size_t>(i) * kLen;
    f[0] = 0x01;
    f[1] = 0x03;
    f[2] = 0x14;
    for (std::size_t k = 3; k < 23; ++k)
      f[k] = static_cast<std::uint8_t>(0x20 + (static_cast<std::size_t>(i) * 7 + k) % 90);
    std::uint32_t crc = compute_checksum(ChecksumAlgo::Crc16Modbus, std::span<const std::uint8_t>(f, 23));
    if (i % 100 == 99) crc ^= 0x5A5A;
    f[23] = static_cast<std::uint8_t>(crc);
    f[24] = static_cast<std::uint8_t>(crc >> 8);
  }
  std::string fields;
  for (int k = 0; k < 10; ++k) {
    fields += std::string(k ? "," : "") + R"({"id":"r)" + std::to_string(k) +
              R"(","name":"r","role":"data","offset":)" + std::to_string(3 + 2 * k) +
              R"(,"type":"uint16","endian":"big"})";
  }
  ParserEngine e = engine_for(R"({"templates":[{"id":"mb","name":"Modbus","color":"#d29922","enabled":true,
    "boundary":{"mode":"fixedLength","headerBytes":[1,3,20],"fixedLength":25,"maxLength":64},
    "checksum":{"algo":"crc16_modbus","coverageStart":0,"coverageEnd":-2,"endian":"little"},"fields":[)" +
                              fields + "]}]}");
  run_stream(state, e, bytes, true);
  if (e.total() != static_cast<std::uint64_t>(kFrames) * state.iterations() ||
      e.errors() != static_cast<std::uint64_t>(kFrames / 100) * state.iterations())
    state.SkipWithError("counters differ from the generator's truth");
}
BENCHMARK(BM_ModbusBurst200k)->Unit(benchmark::kMillisecond);

// Bytes that never complete a frame: the scan itself must not touch the heap.
void BM_GarbageOnly(benchmark::State& state) {
  std::mt19937 rng(4);
  std::vector<std::uint8_t> bytes(1u << 20);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xAA && bytes[i + 1] == 0x55) bytes[i + 1] = 0x56;
  }
  ParserEngine e = engine_for(kLengthTemplate);
  run_stream(state, e, bytes);
}
BENCHMARK(BM_GarbageOnly);

// Noise in which every eighth byte is the preset's header: candidates open and overlap all the
// time, and most of them fail their check.
void BM_HeaderRichNoise(benchmark::State& state) {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> bytes(1u << 20);
  for (auto& b : bytes) b = rng() % 8 == 0 ? 0xAA : static_cast<std::uint8_t>(rng());
  ParserEngine e = engine_for(test::ano_v7_rules_json());
  run_stream(state, e, bytes, true);
}
BENCHMARK(BM_HeaderRichNoise);

}  // namespace

BENCHMARK_MAIN();
