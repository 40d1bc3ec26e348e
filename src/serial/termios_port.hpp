// Opening a tty as a serial port with the termios back end.
#pragma once

#include <filesystem>

#include "serial/serial_port.hpp"

namespace velkor {

// Refuses rate 0, anything but a tty character device and settings the device did not take;
// takes the port exclusively (TIOCEXCL and flock), raw, no flow control.
OpenResult open_termios_port(const SerialConfig& config, const std::filesystem::path& sys_root = "/sys");

}  // namespace velkor
