// The serial link: open_port, the reader with automatic reopen, close_port. The reader's device,
// clock, hand-over, events and thread come in through LinkServices so tests can drive it. The
// manager owns the reader's thread: a close or a new open asks it to stop and waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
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
  // Ends early once `stop` is requested.
  virtual void sleep(std::chrono::milliseconds d, const std::stop_token& stop) = 0;
};
LinkClock& steady_link_clock();

struct LinkServices {
  SerialBackend* backend = nullptr;
  LinkClock* clock = nullptr;
  std::function<void(std::span<const std::uint8_t>)> ingest;  // hand-over of received bytes
  std::function<void()> quiet;                                // the link has been quiet (settle_quiet)
  std::function<void(const LinkStatus&)> emit;                // "serial:state"
  // Starts the reader's thread, which the manager then owns.
  std::function<std::jthread(std::function<void(std::stop_token)>)> spawn;
};

// The real services: the termios back end, ingest into the manager's pipeline, states on its board.
LinkServices system_link_services(const AppHandle& app, const SerialManager& manager);

inline constexpr std::size_t kReadBufferSize = 4096;
inline constexpr auto kReadTimeout = std::chrono::milliseconds(50);
inline constexpr auto kPresenceQuiet = std::chrono::seconds(2);
inline constexpr auto kReopenPause = std::chrono::seconds(1);
inline constexpr const char* kPortRemovedText = "串口设备已移除，等待重新接入…";

// Parity check ("不支持的校验位: {}"), then the back end's open ("打开 {} 失败: {}").
std::variant<std::shared_ptr<SerialPort>, std::string> open_serial(SerialBackend& backend, const SerialConfig& config);

// A copy of the saved port name; nullopt without settings or with a broken lock.
std::optional<std::string> saved_port_name(PortSlot& slot);

// Runs until its stop is requested (the link is closed or replaced; the request is made under
// the slot's lock, so the reader, which checks it under that lock, never touches the slot or
// reports a state after it) or the link is given up. Each read runs on a copy of the port's
// handle taken under the lock, not under it. Bytes not yet handed over are handed over before
// it ends or reopens.
void serial_reader_worker(PortSlot& slot, const std::stop_token& stop, const LinkServices& services);

// True once a reopened port is in the slot ("connected" is emitted as it is stored); false when
// reopening was given up.
bool wait_and_reopen(PortSlot& slot, const std::stop_token& stop, const LinkServices& services);

using OpenJob = std::function<std::variant<std::shared_ptr<SerialPort>, std::string>()>;
// Runs an open on the blocking pool (Invocation::blocking), or inline in tests.
using BlockingRunner = std::function<std::variant<std::shared_ptr<SerialPort>, std::string>(const OpenJob&)>;

// The bodies of open_port and close_port. Each holds the slot's link_ops mutex throughout, and
// stops and waits for the reader it replaces or closes.
Outcome open_link(SerialManager& manager, const SerialConfig& config, const LinkServices& services,
                  const BlockingRunner& run_blocking);
Outcome close_link(SerialManager& manager, const LinkServices& services);

}  // namespace velkor
