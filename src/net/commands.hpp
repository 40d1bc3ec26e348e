// Command bodies of the network side: open_net, close_net, list_local_addrs. (send_data is
// bound by start-up over both links: pipeline/send_data.)
#pragma once

#include <memory>

#include "lib/command.hpp"
#include "net/net_manager.hpp"

namespace velkor {

void bind_net_commands(CommandTable& table, std::shared_ptr<NetManager> net);

}  // namespace velkor
