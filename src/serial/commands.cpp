#include "serial/commands.hpp"

#include "lib/panic.hpp"
#include "pipeline/send_data.hpp"
#include "serial/link.hpp"
#include "serial/port_info.hpp"

namespace velkor {

void bind_serial_commands(CommandTable& table, std::shared_ptr<SerialManager> serial) {
  VK_ASSERT(serial != nullptr);
  table.bind("list_ports", Runs::Task, [](Invocation& inv) -> Outcome {
    std::vector<PortInfo> ports = inv.blocking([] { return list_serial_ports(); });
    return Outcome::success_text(port_list_json(ports));
  });
  // On the link lane with send_data (see kLinkLane). The open waits for its job on the
  // blocking pool inside the lane's turn, so the next call on the lane finds it done.
  table.add(CommandEntry{.name = "open_port",
                         .runs = Runs::Lane,
                         .handler = [serial](Invocation& inv) -> Outcome {
                           const SerialConfig config = inv.args.with("config", read_serial_config);
                           return open_link(*serial, config, system_link_services(inv.app, *serial),
                                            [&inv](const OpenJob& job) { return inv.blocking(job); });
                         },
                         .thread = std::string(kLinkLane)});
  // As it arrives it cuts short a send that waits on the device ahead of it (LinkCut).
  table.add(CommandEntry{.name = "close_port",
                         .runs = Runs::Lane,
                         .handler = [serial](Invocation& inv) -> Outcome {
                           return close_link(*serial, system_link_services(inv.app, *serial));
                         },
                         .thread = std::string(kLinkLane),
                         .on_arrival = [serial]() -> std::function<void()> {
                           serial->cut.close_arrived();
                           return [serial] { serial->cut.close_ran(); };
                         }});
}

}  // namespace velkor
