// The serial link's slot: the settings of the last successful open and the open port.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/sync.hpp"

namespace velkor {

struct SerialConfig {
  std::string port;
  std::uint32_t baud = 0;
  std::uint8_t data_bits = 8;
  std::string parity;
  std::uint8_t stop_bits = 1;
};

// An open serial device (the termios back end, or a fake in tests).
class SerialPort;

struct PortSlotData {
  std::optional<SerialConfig> config;
  std::shared_ptr<SerialPort> port;  // removing or replacing it closes it
};

// Its lock guards which port is current and its settings: held for a copy or a store, never
// across a read, write or flush of the port (those run on a copy of its handle).
class PortSlot : public Guarded<PortSlotData> {
 public:
  // Held through a whole open_port or close_port: two of them never interleave. Never taken by
  // the reader or by a send.
  std::mutex link_ops;
};

}  // namespace velkor
