// The serial side's registered state; it creates the one Pipeline every source feeds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pipeline/pipeline.hpp"
#include "serial/port_slot.hpp"

namespace velkor {

struct SerialManager {
  std::shared_ptr<Pipeline> capture = std::make_shared<Pipeline>();
  std::shared_ptr<PortSlot> port_slot = std::make_shared<PortSlot>();
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> reconnect = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> demo_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Counts demo starts; a generator ends once a newer start has replaced it.
  std::shared_ptr<std::atomic<std::uint64_t>> demo_runs = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace velkor
