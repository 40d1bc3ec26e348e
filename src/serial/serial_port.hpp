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

#include "pipeline/held_send.hpp"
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

// How a write or a drain ended.
struct WriteResult {
  std::size_t taken = 0;             // write: the bytes the port took (some may still be queued)
  std::optional<std::string> error;  // what went wrong
  bool cut = false;                  // the link's close cut it short
};

// An open device. Destroying it closes it. One thread reads while another writes (the reader
// and a send, each with its own copy of the handle, neither under a lock); reads are the
// reader's alone and writes one send's at a time (the link's lane).
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Returns as soon as at least one byte is there, or TimedOut after `timeout`.
  virtual ReadResult read(std::span<std::uint8_t> buf, std::chrono::milliseconds timeout) = 0;
  // Writes every byte; fails (the description) once `timeout` has passed, or ends at once when
  // the watch's cut comes. Each time the device takes no more for now it tells the watch.
  virtual WriteResult write_all(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout,
                                const WriteWatch& watch) = 0;
  // Waits until the written bytes have left for the device, or fails once `timeout` has
  // passed, or ends at the watch's cut; tells the watch of each wait.
  virtual WriteResult drain(std::chrono::milliseconds timeout, const WriteWatch& watch) = 0;
  // Bytes written that have not left for the device yet.
  virtual std::size_t queued() = 0;
  // Drops them: after a cut, what the send answers as sent is all that goes.
  virtual void discard_queued() = 0;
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
