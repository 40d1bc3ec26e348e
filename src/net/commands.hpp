// Command bodies of the network side: open_net, close_net, list_local_addrs, and send_data
// (the network link first, the serial port only when no network link is active).
#pragma once

#include "lib/command.hpp"

namespace velkor {

// The bodies find NetManager (and SerialManager for send_data) through the invocation's app.
void bind_net_commands(CommandTable& table);

}  // namespace velkor
