// The serial link's commands: list_ports, open_port, close_port (send_data is bound by
// start-up over both links: pipeline/send_data).
#pragma once

#include <memory>

#include "lib/command.hpp"
#include "serial/serial_manager.hpp"

namespace velkor {

void bind_serial_commands(CommandTable& table, std::shared_ptr<SerialManager> serial);

}  // namespace velkor
