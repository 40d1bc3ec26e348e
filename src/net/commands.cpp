#include "net/commands.hpp"

#include "net/local_addrs.hpp"

namespace velkor {

void bind_net_commands(CommandTable& table, std::shared_ptr<NetManager> net) {
  VK_ASSERT(net != nullptr);
  table.bind("open_net", Runs::Thread, [net](Invocation& inv) -> Outcome {
    NetConfig config = inv.args.with("config", read_net_config);
    return open_net(inv.app, *net, config);
  });
  table.bind("close_net", Runs::Thread, [net](Invocation& inv) -> Outcome { return close_net(inv.app, *net); });
  table.bind("list_local_addrs", Runs::Thread,
             [](Invocation&) -> Outcome { return Outcome::success_text(local_addr_list_json(list_local_addrs())); });
}

}  // namespace velkor
