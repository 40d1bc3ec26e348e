#include "serial/commands.hpp"

#include "lib/panic.hpp"
#include "pipeline/serial_manager.hpp"
#include "serial/link.hpp"
#include "serial/port_info.hpp"

namespace velkor {
namespace {

std::shared_ptr<SerialManager> manager_of(const Invocation& inv) {
  auto m = inv.app ? inv.app->state<SerialManager>() : nullptr;
  VK_ASSERT(m != nullptr);
  return m;
}

}  // namespace

void bind_serial_commands(CommandTable& table) {
  table.bind("list_ports", [](Invocation& inv) -> Outcome {
    std::vector<PortInfo> ports = inv.blocking([] { return list_serial_ports(); });
    return Outcome::success_text(port_list_json(ports));
  });
  table.bind("open_port", [](Invocation& inv) -> Outcome {
    const SerialConfig config = inv.args.with("config", read_serial_config);
    auto m = manager_of(inv);
    return open_link(*m, config, system_link_services(inv.app, *m), [&inv](const OpenJob& job) { return inv.blocking(job); });
  });
  table.bind("close_port", [](Invocation& inv) -> Outcome {
    auto m = manager_of(inv);
    return close_link(*m, system_link_services(inv.app, *m));
  });
}

}  // namespace velkor
