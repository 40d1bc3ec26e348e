// The platform layer of the serial link: an open device and the back end that lists and opens
// devices. The termios back end is the real one; tests plug in fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "serial/port_slot.hpp"

namespace velkor {

struct ReadResult {
  enum class Kind { Data, TimedOut, Failed };
  Kind kind = Kind::TimedOut;
  std::size_t count = 0;  // bytes placed in the buffer (Data; 0 means nothing arrived, no error)
  std::string error;      // Failed: what went wrong

  static ReadResult data(std::size_t n) { return {Kind::Data, n, {}}; }
  static ReadResult timed_out() { return {Kind::TimedOut, 0, {}}; }
  static ReadResult failed(std::string e) { return {Kind::Failed, 0, std::move(e)}; }
};

// An open device. Destroying it closes it. Not thread-safe: the PortSlot's lock serialises use.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Returns as soon as at least one byte is there, or TimedOut after `timeout`.
  virtual ReadResult read(std::span<std::uint8_t> buf, std::chrono::milliseconds timeout) = 0;
  // Writes every byte, or fails (the description) once `timeout` has passed.
  virtual std::optional<std::string> write_all(std::span<const std::uint8_t> bytes,
                                               std::chrono::milliseconds timeout) = 0;
  // Waits until the written bytes have left for the device, or fails once `timeout` has passed.
  virtual std::optional<std::string> drain(std::chrono::milliseconds timeout) = 0;
};

// One port as the enumeration reports it.
struct RawPortEntry {
  enum class Kind { Usb, Pci, Bluetooth, Unknown };
  std::string name;
  Kind kind = Kind::Unknown;
  // USB only: present texts are used as they come, empty ones too.
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
};

struct OpenResult {
  std::shared_ptr<SerialPort> port;  // null on failure
  std::string error;                 // the description of the failure
};

class SerialBackend {
 public:
  virtual ~SerialBackend() = default;
  // nullopt when the enumeration itself failed.
  virtual std::optional<std::vector<RawPortEntry>> enumerate() = 0;
  // Whether the named port is there: listed by the enumeration (also under another name of the
  // same device), or, for devices no enumeration lists (pseudo-terminals), present as a device.
  // nullopt when the enumeration failed.
  virtual std::optional<bool> is_listed(const std::string& name) = 0;
  // Opens with the given settings (parity already checked to be "none", "odd" or "even").
  virtual OpenResult open(const SerialConfig& config) = 0;
};

// The termios back end of this machine.
SerialBackend& system_serial_backend();

// Time a write of `n` bytes may take at the configured rate, with room for a slow device.
std::chrono::milliseconds write_deadline(std::size_t n, const SerialConfig& config);

}  // namespace velkor
