// Why a serial port did not open, as the user reads it after "打开 {port} 失败: ", and why a
// read, write or flush on an open port failed, as the user reads it after "发送失败: ". Every
// reason the termios back end gives is worded here, in one table.
#pragma once

#include <chrono>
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

// The system's refusal of a read, write or flush on the open port (errno of read, write, poll,
// ioctl).
std::string io_error_text(int err);
// The other end went away: the adapter was pulled, or the far side of a virtual port closed.
std::string hung_up_text();
// The port's descriptor is no longer open.
std::string port_closed_text();
enum class IoWait { Write, Flush };
// The device took no more bytes (Write), or let the written ones leave (Flush), within `waited`.
std::string io_timeout_text(IoWait what, std::chrono::milliseconds waited);

}  // namespace velkor
