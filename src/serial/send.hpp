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

// Writes the bytes to the port in the slot, then waits until they have left, all under the
// slot's lock and within a deadline that fits the port's rate. Answers null on success (the
// caller then reports the sent bytes), kStateLockBroken, "串口未连接" or "发送失败: {}".
Outcome serial_send(SerialManager& manager, std::span<const std::uint8_t> bytes);

// serial_send, then on success the sent-bytes report (report_sent on the manager's pipeline).
Outcome serial_send_and_report(const AppHandle& app, SerialManager& manager, std::span<const std::uint8_t> bytes);

}  // namespace velkor
