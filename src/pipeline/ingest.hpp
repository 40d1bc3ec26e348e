// The single entry for received bytes, and the worker-side batch that feeds it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/app.hpp"
#include "pipeline/pipeline.hpp"

namespace velkor {

// Stamps, stores, parses, queues spans, records and publishes one chunk (to the pipeline's
// sink; events through app). Never fails towards its caller; 0 bytes do nothing.
void ingest(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app, std::span<const std::uint8_t> bytes);

// A network worker's batch: handed to ingest at more than 16,383 bytes or 33 ms after the last
// hand-over. (The serial reader keeps its own buffer in serial/link.)
class RxBatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kReserve = 16384;
  static constexpr auto kMaxAge = std::chrono::milliseconds(33);

  RxBatch();
  void push(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app, std::span<const std::uint8_t> bytes);
  void flush(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app);
  // Hands over when a threshold is reached.
  void flush_if_due(const std::shared_ptr<Pipeline>& pipeline, const AppHandle& app);
  bool empty() const { return buf_.empty(); }
  std::size_t size() const { return buf_.size(); }

 private:
  std::vector<std::uint8_t> buf_;
  Clock::time_point last_flush_;
};

}  // namespace velkor
