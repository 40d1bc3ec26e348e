#include "net/commands.hpp"

#include "lib/panic.hpp"
#include "net/local_addrs.hpp"
#include "net/net_manager.hpp"
#include "pipeline/serial_manager.hpp"
#include "serial/send.hpp"

namespace velkor {

namespace {

template <typename T>
std::shared_ptr<T> registered(const Invocation& inv, const char* what) {
  std::shared_ptr<T> s = inv.app ? inv.app->state<T>() : nullptr;
  if (!s) panic(std::string(what) + " is not registered");
  return s;
}

Outcome send_data(Invocation& inv) {
  const std::string mode = inv.args.text("mode");
  const std::string text = inv.args.text("text");
  auto net = registered<NetManager>(inv, "NetManager");
  auto serial = registered<SerialManager>(inv, "SerialManager");

  auto payload = send_payload(mode, text);
  if (auto* err = std::get_if<std::string>(&payload)) return Outcome::failure(*err);
  const Bytes& bytes = std::get<Bytes>(payload);

  // An active network link decides alone: no fall-back to the serial port.
  NetSendResult r = net_send(*net, bytes);
  switch (r.kind) {
    case NetSendResult::Kind::Failed:
      return Outcome::failure(r.error);
    case NetSendResult::Kind::Sent:
      note_net_tx(inv.app, *net, bytes);
      return Outcome::success();
    case NetSendResult::Kind::NotHandled:
      break;
  }
  return serial_send_and_report(inv.app, *serial, bytes);
}

}  // namespace

void bind_net_commands(CommandTable& table) {
  table.bind("open_net", [](Invocation& inv) -> Outcome {
    NetConfig config = inv.args.with("config", read_net_config);
    auto net = registered<NetManager>(inv, "NetManager");
    return open_net(inv.app, *net, config);
  });
  table.bind("close_net", [](Invocation& inv) -> Outcome {
    return close_net(inv.app, *registered<NetManager>(inv, "NetManager"));
  });
  table.bind("list_local_addrs", [](Invocation&) -> Outcome {
    return Outcome::success_text(local_addr_list_json(list_local_addrs()));
  });
  table.bind("send_data", send_data);
}

}  // namespace velkor
