// The line settings a device reports after an open, compared with what was asked for: devices
// (pseudo-terminals among them) can accept a setting without applying it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "serial/port_slot.hpp"

namespace velkor {

struct LineSettings {
  std::uint32_t baud = 0;
  std::uint8_t data_bits = 8;  // 7 or 8 (5 and 6 are reported as they are)
  std::string parity;          // "none", "odd" or "even"
  std::uint8_t stop_bits = 1;  // 1 or 2
};

// What `config` asks of the device: 7 or 8 data bits, 1 or 2 stop bits.
LineSettings wanted_settings(const SerialConfig& config);

// nullopt when `got` carries out `config`; else a description of the first setting the device
// did not take. A rate within 2 % of the asked one is taken (UART clock rounding); a reported
// rate of 0 means the driver does not say.
std::optional<std::string> settings_mismatch(const SerialConfig& config, const LineSettings& got);

}  // namespace velkor
