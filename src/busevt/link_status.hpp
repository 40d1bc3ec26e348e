// The state of a link as the pages see it ("serial:state"), shared by the serial and network sides.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "lib/json_read.hpp"

namespace velkor {

struct LinkStatus {
  std::string status;                // "connected", "disconnected" or "reconnecting"
  std::optional<std::string> port;   // serial: the port's name; network: the endpoint text
  std::optional<std::string> error;  // a message for the user, when there is one
};

enum class LinkSide { Serial, Network };

// {"status", "port", "error"} in that order; absent values are written as null. With a side,
// "link" follows: "serial" or "network", the link the state is of (a page that comes after a
// reload, or in a window opened again, has no other way to tell a serial port's name from a
// network endpoint).
std::string link_status_json(const LinkStatus& status, std::optional<LinkSide> side = std::nullopt);

// The one emitter of "serial:state" (each with its link's side), keeping each link's last
// reported state so that a page that registers its channel after a reload is told what is
// still open. Start-up builds one
// and hands it to both links and to ipc_subscribe.
class LinkStatusBoard {
 public:
  // Records and emits under one lock, so a replay never overtakes a newer event. Callable
  // from any thread; delivery failures are dropped; without an app nothing happens.
  void emit(const AppHandle& app, LinkSide side, const LinkStatus& status);
  // Emits the last state of every link that is not "disconnected": serial first.
  void replay(const AppHandle& app);

 private:
  std::mutex mutex_;
  std::optional<LinkStatus> last_[2];
};

}  // namespace velkor
