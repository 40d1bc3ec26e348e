/*
 * Turns JSON into a serial configuration and enumerated ports into JSON. Both accepted input
 * shapes, object and array, go through one member reader that is driven by an index into the key
 * table, so they share its conversions. In the other direction, raw port entries first get a
 * readable label and are then written out as text.
 */
#include "serial/port_info.hpp"

#include <array>

#include "lib/json_text.hpp"
#include "lib/utf8.hpp"

namespace velkor {
namespace {

// The position here is also the case number in read_member and the element's place in the array
// form, so a reorder must change all of them together.
constexpr std::array<const char*, 5> kKeys = {"port", "baud", "dataBits", "parity", "stopBits"};

void read_member(SerialConfig& c, std::size_t i, const Json& v) {
  switch (i) {
    case 0:
      // a path pasted with the blanks around it names the same device
      c.port = std::string(trim_unicode_space(read_path(v)));
      break;
    case 1:
      c.baud = read_u32(v);
      break;
    case 2:
      c.data_bits = read_u8(v);
      break;
    case 3:
      c.parity = read_string(v);
      break;
    default:
      c.stop_bits = read_u8(v);
      break;
  }
}

}  // namespace

SerialConfig read_serial_config(const Json& v) {
  SerialConfig out;
  // Tracks presence separately, since a default such as 8 data bits looks the same as a value that
  // was sent.
  std::array<bool, kKeys.size()> present{};
  if (v.is_object()) {
    // Reported only when the walk reaches that key, so a bad value in an earlier member is
    // reported first.
    const std::optional<std::string> dup = duplicate_key(v);
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (dup && it.key() == *dup) throw_duplicate_field(it.key());
      for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (it.key() == kKeys[i]) {
          read_member(out, i, it.value());
          present[i] = true;
        }
      }
    }
    // Runs after all values are read; with several keys absent, the first in table order is named.
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (!present[i]) throw_missing_field(kKeys[i]);
    return out;
  }
  if (v.is_array()) {
    const char* expected = "struct SerialConfig with 5 elements";
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      // Here i equals the array's size: three elements are read, then length 3 is reported.
      if (i >= v.size()) throw_invalid_length(i, expected);
      read_member(out, i, v[i]);
    }
    if (v.size() > kKeys.size()) throw_invalid_length(v.size(), expected);
    return out;
  }
  throw_invalid_type(v, "struct SerialConfig");
}

std::vector<PortInfo> to_port_infos(const std::vector<RawPortEntry>& ports) {
  std::vector<PortInfo> out;
  out.reserve(ports.size());
  for (const auto& p : ports) {
    std::string friendly;
    switch (p.kind) {
      case RawPortEntry::Kind::Usb: {
        std::vector<std::string> parts;
        if (p.product) parts.push_back(*p.product);
        if (p.manufacturer) parts.push_back(*p.manufacturer);
        if (p.serial_number) parts.push_back("SN:" + *p.serial_number);
        if (parts.empty()) {
          friendly = "USB 串行设备";
        } else {
          for (std::size_t i = 0; i < parts.size(); ++i) friendly += (i ? " \u00B7 " : "") + parts[i];
        }
        break;
      }
      case RawPortEntry::Kind::Pci:
        friendly = "PCI 串口";
        break;
      case RawPortEntry::Kind::Bluetooth:
        friendly = "蓝牙串口";
        break;
      case RawPortEntry::Kind::Unknown:
        friendly = "串口设备";
        break;
    }
    out.push_back(PortInfo{p.name, std::move(friendly)});
  }
  return out;
}

std::string port_info_json(const PortInfo& info) {
  std::string out = "{\"name\":";
  append_json_text(out, info.name);
  out += ",\"friendly\":";
  append_json_text(out, info.friendly);
  out += "}";
  return out;
}

std::string port_list_json(const std::vector<PortInfo>& ports) { return json_array_text(ports, port_info_json); }

std::vector<PortInfo> list_serial_ports(SerialBackend& backend) {
  auto ports = backend.enumerate();
  // The caller cannot tell a failed enumeration from a machine without ports.
  if (!ports) return {};
  return to_port_infos(*ports);
}

}  // namespace velkor
