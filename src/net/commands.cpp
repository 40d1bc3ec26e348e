#include "net/commands.hpp"

#include "net/local_addrs.hpp"
#include "pipeline/send_data.hpp"

namespace velkor {

void bind_net_commands(CommandTable& table, std::shared_ptr<NetManager> net) {
  VK_ASSERT(net != nullptr);
  // On the link lane with send_data (see kLinkLane): a send written before an open or a close
  // goes to the link that was current when it was written.
  table.add(CommandEntry{.name = "open_net",
                         .runs = Runs::Lane,
                         .handler = [net](Invocation& inv) -> Outcome {
                           NetConfig config = inv.args.with("config", read_net_config);
                           return open_net(inv.app, *net, config);
                         },
                         .thread = std::string(kLinkLane)});
  // As it arrives it cuts short a send that waits on the peer ahead of it (LinkCut).
  table.add(CommandEntry{.name = "close_net",
                         .runs = Runs::Lane,
                         .handler = [net](Invocation& inv) -> Outcome { return close_net(inv.app, *net); },
                         .thread = std::string(kLinkLane),
                         .on_arrival = [net]() -> std::function<void()> {
                           net->cut.close_arrived();
                           return [net] { net->cut.close_ran(); };
                         }});
  table.bind("list_local_addrs", Runs::Thread,
             [](Invocation&) -> Outcome { return Outcome::success_text(local_addr_list_json(list_local_addrs())); });
}

}  // namespace velkor
