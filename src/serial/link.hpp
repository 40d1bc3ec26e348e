// The serial link: open_port, the reader with automatic reopen, close_port. The reader's device,
// clock, hand-over and events come in through LinkServices so tests can drive it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "lib/app.hpp"
#include "lib/command.hpp"
#include "busevt/link_status.hpp"
#include "serial/port_slot.hpp"
#include "serial/serial_port.hpp"

namespace velkor {

struct SerialManager;

class LinkClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~LinkClock() = default;
  virtual time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};
LinkClock& steady_link_clock();

struct LinkServices {
  SerialBackend* backend = nullptr;
  LinkClock* clock = nullptr;
  std::function<void(std::span<const std::uint8_t>)> ingest;  // hand-over of received bytes
  std::function<void(const LinkStatus&)> emit;                // "serial:state"
  std::function<void(std::function<void()>)> spawn;           // starts the reader thread
};

// The real services: the termios back end, ingest into the manager's pipeline, states on its board.
LinkServices system_link_services(const AppHandle& app, const SerialManager& manager);

// The shared handles a reader holds.
struct SerialLink {
  std::shared_ptr<PortSlot> slot;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> reconnect;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
  static SerialLink of(const SerialManager& manager);
};

inline constexpr std::size_t kReadBufferSize = 4096;
inline constexpr auto kReadTimeout = std::chrono::milliseconds(50);
inline constexpr std::size_t kBatchReserve = 16384;
inline constexpr auto kHandOverAge = std::chrono::milliseconds(33);
inline constexpr auto kPresenceQuiet = std::chrono::seconds(2);
inline constexpr auto kReopenPause = std::chrono::seconds(1);
inline constexpr const char* kPortRemovedText = "串口设备已移除，等待重新接入…";

// Parity check ("不支持的校验位: {}"), then the back end's open ("打开 {} 失败: {}").
std::variant<std::shared_ptr<SerialPort>, std::string> open_serial(SerialBackend& backend, const SerialConfig& config);

// A copy of the saved port name; nullopt without settings or with a broken lock.
std::optional<std::string> saved_port_name(PortSlot& slot);

// Runs until the link is closed, replaced or given up. Bytes not yet handed over are handed
// over before it ends or reopens.
void serial_reader_worker(const SerialLink& link, std::uint64_t own_generation, const LinkServices& services);

// True once a reopened port is in the slot ("connected" is emitted as it is stored); false when
// reopening was given up.
bool wait_and_reopen(const SerialLink& link, std::uint64_t own_generation, const LinkServices& services);

using OpenJob = std::function<std::variant<std::shared_ptr<SerialPort>, std::string>()>;
// Runs an open on the blocking pool (Invocation::blocking), or inline in tests.
using BlockingRunner = std::function<std::variant<std::shared_ptr<SerialPort>, std::string>(const OpenJob&)>;

// The bodies of open_port and close_port. Each holds the slot's link_ops mutex throughout.
Outcome open_link(SerialManager& manager, const SerialConfig& config, const LinkServices& services,
                  const BlockingRunner& run_blocking);
Outcome close_link(SerialManager& manager, const LinkServices& services);

}  // namespace velkor
