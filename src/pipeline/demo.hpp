// The demo source: synthetic traffic, one chunk every 100 ms, fed through ingest like a link.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <atomic>
#include <memory>

#include "lib/app.hpp"
#include "pipeline/pipeline.hpp"

namespace velkor {

// An 0xAA 0xFF frame: id, length, payload, then the two check bytes of the "sumadd" check
// (running sum A, then the sum of the running sums B, over everything before them).
std::vector<std::uint8_t> encode_demo_frame(std::uint8_t id, std::span<const std::uint8_t> payload);

// The whole chunk of tick c.
std::vector<std::uint8_t> demo_chunk(std::uint64_t c);

// The demo's state and the pipeline it feeds (handed in by start-up).
struct DemoSource {
  explicit DemoSource(std::shared_ptr<Pipeline> capture_) : capture(std::move(capture_)) {}
  std::shared_ptr<Pipeline> capture;
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  // Counts demo starts; a generator ends once a newer start has replaced it.
  std::shared_ptr<std::atomic<std::uint64_t>> runs = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Starts the generator; false when one is already meant to run.
bool demo_start(const AppHandle& app, DemoSource& demo);
void demo_stop(DemoSource& demo);
bool demo_running(const DemoSource& demo);

}  // namespace velkor
