#include "serial/commands.hpp"

#include "lib/panic.hpp"
#include "serial/link.hpp"
#include "serial/port_info.hpp"

namespace velkor {

void bind_serial_commands(CommandTable& table, std::shared_ptr<SerialManager> serial) {
  VK_ASSERT(serial != nullptr);
  table.bind("list_ports", Runs::Task, [](Invocation& inv) -> Outcome {
    std::vector<PortInfo> ports = inv.blocking([] { return list_serial_ports(); });
    return Outcome::success_text(port_list_json(ports));
  });
  table.bind("open_port", Runs::Task, [serial](Invocation& inv) -> Outcome {
    const SerialConfig config = inv.args.with("config", read_serial_config);
    return open_link(*serial, config, system_link_services(inv.app, *serial),
                     [&inv](const OpenJob& job) { return inv.blocking(job); });
  });
  table.bind("close_port", Runs::Task, [serial](Invocation& inv) -> Outcome {
    return close_link(*serial, system_link_services(inv.app, *serial));
  });
}

}  // namespace velkor
