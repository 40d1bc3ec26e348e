// Sending on the serial link: writing bytes to the open port (send_data's text is read in
// pipeline/send_data).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/app.hpp"
#include "lib/command.hpp"
#include "pipeline/send_data.hpp"

namespace velkor {

struct SerialManager;

// "发送失败: {}"
std::string send_error_text(std::string_view description);

// Writes the bytes to the port in the slot, then waits until they have left, within a
// deadline that fits the port's rate. The slot's lock is held only to copy the port's handle.
// Answers null on success, kStateLockBroken, "串口未连接" (no port, or a close cut the sends
// ahead of it), "发送失败: {}", or, for a send that a close cut short while it waited,
// send_cut_text. `sent`: the bytes that left (all on success; on a cut, those that left
// before it). `app` hears of a send that waits (HeldSend).
Outcome serial_send(SerialManager& manager, std::span<const std::uint8_t> bytes, const AppHandle& app = nullptr,
                    std::size_t* sent = nullptr);

// serial_send, then the sent-bytes report of what left (report_sent on the manager's pipeline).
Outcome serial_send_and_report(const AppHandle& app, SerialManager& manager, std::span<const std::uint8_t> bytes);

}  // namespace velkor
