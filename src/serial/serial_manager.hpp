// The serial link's state: the port slot and the reader's thread, with the pipeline it feeds
// and the board its states are reported on (both handed in by start-up).
#pragma once

#include <memory>
#include <thread>

#include "busevt/link_status.hpp"
#include "lib/panic.hpp"
#include "lib/worker_thread.hpp"
#include "pipeline/held_send.hpp"
#include "pipeline/pipeline.hpp"
#include "serial/port_slot.hpp"

namespace velkor {

struct SerialManager {
  SerialManager(std::shared_ptr<Pipeline> capture_, std::shared_ptr<LinkStatusBoard> links_)
      : capture(std::move(capture_)), links(std::move(links_)) {
    VK_ASSERT(capture != nullptr && links != nullptr);
  }
  ~SerialManager() { stop_worker(reader); }
  SerialManager(const SerialManager&) = delete;
  SerialManager& operator=(const SerialManager&) = delete;

  std::shared_ptr<Pipeline> capture;
  std::shared_ptr<LinkStatusBoard> links;
  std::shared_ptr<PortSlot> port_slot = std::make_shared<PortSlot>();
  // The current port's reader (open_link starts it); changed only under port_slot->link_ops.
  std::jthread reader;
  // close_port's cut of a send that waits on the device.
  LinkCut cut;
};

}  // namespace velkor
