// The serial link's commands: list_ports, open_port, close_port (send_data lives with the
// network link, which decides between the two).
#pragma once

#include "lib/command.hpp"

namespace velkor {

void bind_serial_commands(CommandTable& table);

}  // namespace velkor
