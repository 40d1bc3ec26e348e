// The serial link's state: the port slot and the reader's flags, with the pipeline it feeds
// and the board its states are reported on (both handed in by start-up).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "busevt/link_status.hpp"
#include "lib/panic.hpp"
#include "pipeline/pipeline.hpp"
#include "serial/port_slot.hpp"

namespace velkor {

struct SerialManager {
  SerialManager(std::shared_ptr<Pipeline> capture_, std::shared_ptr<LinkStatusBoard> links_)
      : capture(std::move(capture_)), links(std::move(links_)) {
    VK_ASSERT(capture != nullptr && links != nullptr);
  }

  std::shared_ptr<Pipeline> capture;
  std::shared_ptr<LinkStatusBoard> links;
  std::shared_ptr<PortSlot> port_slot = std::make_shared<PortSlot>();
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> reconnect = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace velkor
