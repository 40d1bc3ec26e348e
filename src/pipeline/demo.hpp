// The demo source: synthetic traffic, one chunk every 100 ms, fed through ingest like a link.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "lib/app.hpp"
#include "pipeline/pipeline.hpp"

namespace velkor {

// An 0xAA 0xFF frame: id, length, payload, then the two check bytes of the "sumadd" check
// (running sum A, then the sum of the running sums B, over everything before them).
std::vector<std::uint8_t> encode_demo_frame(std::uint8_t id, std::span<const std::uint8_t> payload);

// The whole chunk of tick c.
std::vector<std::uint8_t> demo_chunk(std::uint64_t c);

// The demo's generator thread and the pipeline it feeds (handed in by start-up).
struct DemoSource {
  explicit DemoSource(std::shared_ptr<Pipeline> capture_) : capture(std::move(capture_)) {}
  std::shared_ptr<Pipeline> capture;
  std::mutex mutex;
  std::jthread worker;  // joinable while a generator runs
};

// Starts the generator on the source's own thread; false when one runs already.
bool demo_start(const AppHandle& app, DemoSource& demo);
// Ends the generator and waits for it; its last tick has been ingested, and the parser's verdicts
// that waited for more bytes given, when this returns.
void demo_stop(DemoSource& demo);
bool demo_running(DemoSource& demo);

}  // namespace velkor
