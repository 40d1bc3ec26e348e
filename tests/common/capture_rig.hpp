// The receive road as start-up builds it, for tests: one bus, one status board and one
// pipeline publishing on that bus.
#pragma once

#include <memory>

#include "busevt/bin_bus.hpp"
#include "busevt/link_status.hpp"
#include "pipeline/pipeline.hpp"

namespace velkor::testing {

struct CaptureRig {
  std::shared_ptr<BinBus> bus = std::make_shared<BinBus>();
  std::shared_ptr<LinkStatusBoard> links = std::make_shared<LinkStatusBoard>();
  std::shared_ptr<Pipeline> capture = std::make_shared<Pipeline>(bus);

  // A link manager (SerialManager, NetManager) over this pipeline and board.
  template <typename Manager>
  std::shared_ptr<Manager> make() const {
    return std::make_shared<Manager>(capture, links);
  }
};

}  // namespace velkor::testing
