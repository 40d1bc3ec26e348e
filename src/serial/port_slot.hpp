// The serial link's slot: the settings of the last successful open and the open port.
#pragma once

#include <cstdint>
#include <memory>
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

using PortSlot = Guarded<PortSlotData>;

}  // namespace velkor
