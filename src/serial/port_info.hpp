// Port records for the pages: the SerialConfig reader, PortInfo and the friendly texts.
#pragma once

#include <string>
#include <vector>

#include "lib/json_read.hpp"
#include "serial/port_slot.hpp"
#include "serial/serial_port.hpp"

namespace velkor {

// From an object (all five keys, others ignored) or a five-element array in the order port,
// baud, dataBits, parity, stopBits. Throws JsonReadError with the reader's message.
SerialConfig read_serial_config(const Json& value);

struct PortInfo {
  std::string name;
  std::string friendly;
};

// One for one, in the same order. USB: product, manufacturer and "SN:…" as present, joined with
// " · " ("USB 串行设备" when none is); PCI "PCI 串口"; Bluetooth "蓝牙串口"; others "串口设备".
std::vector<PortInfo> to_port_infos(const std::vector<RawPortEntry>& ports);

// {"name", "friendly"} in that order; a list is a JSON array of them.
std::string port_info_json(const PortInfo& info);
std::string port_list_json(const std::vector<PortInfo>& ports);

// The ports of the machine in enumeration order; empty when the enumeration fails.
std::vector<PortInfo> list_serial_ports(SerialBackend& backend = system_serial_backend());

}  // namespace velkor
