// The serial side's registered state; it creates the one Pipeline every source feeds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "pipeline/pipeline.hpp"
#include "serial/port_slot.hpp"

namespace velkor {

struct DemoSource {
  std::mutex mutex;
  std::jthread worker;  // joinable while a generator runs
  // The generator's own thread can hold the last reference to the app for a moment: then it
  // cannot wait for itself, and ends on its own.
  ~DemoSource() {
    if (worker.joinable() && worker.get_id() == std::this_thread::get_id()) worker.detach();
  }
};

struct SerialManager {
  std::shared_ptr<Pipeline> capture = std::make_shared<Pipeline>();
  std::shared_ptr<PortSlot> port_slot = std::make_shared<PortSlot>();
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> reconnect = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The demo generator's thread (pipeline/demo.hpp).
  std::shared_ptr<DemoSource> demo = std::make_shared<DemoSource>();
};

}  // namespace velkor
