// Why a serial port did not open, as the user reads it after "打开 {port} 失败: ". Every reason
// the termios back end gives is worded here, in one table.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace velkor {

// The path names something that is no character device: what it is instead.
std::string not_a_device_text(mode_t mode);
// A character device that is no terminal (/dev/null, /dev/zero, ...).
std::string not_a_terminal_text();
// The system's refusal to look at or open the path (errno of stat, open, flock, ioctl).
std::string open_error_text(int err);
// Another program holds the port.
std::string port_in_use_text();
// Rate 0 would tell the line to hang up.
std::string no_rate_text();
// The device refused a custom rate outright (errno of the request).
std::string rate_refused_text(std::uint32_t baud, int err);
enum class LineSetting { DataBits, Parity, StopBits, Baud };
// The device kept another value of a setting than the one asked for.
std::string setting_kept_text(LineSetting what, const std::string& wanted, const std::string& kept);

}  // namespace velkor
