// Serial ports from the kernel's device tree (/sys/class/tty), and the check that a path names a
// terminal device before anything opens it. The roots are parameters so fixture trees can stand in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial_port.hpp"

namespace velkor {

// Every tty backed by hardware (a `device` link; UARTs the kernel found no chip for are left out)
// and every rfcomm port, sorted by name; names are `dev_root`/DEVNAME. nullopt when the class
// folder cannot be read.
std::optional<std::vector<RawPortEntry>> enumerate_sysfs_ports(const std::filesystem::path& sys_root,
                                                               const std::filesystem::path& dev_root);

// nullopt when `path` is a character device of the tty subsystem (or a pseudo-terminal);
// otherwise why it may not be opened as a serial port.
std::optional<std::string> tty_device_problem(const std::string& path, const std::filesystem::path& sys_root);

// Whether `name` is in `ports`, by name or as another path of the same device; pseudo-terminals,
// which no enumeration lists, count when they exist.
bool port_is_listed(const std::vector<RawPortEntry>& ports, const std::string& name);

}  // namespace velkor
