// The state of a link as the pages see it ("serial:state"), shared by the serial and network sides.
#pragma once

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

// {"status", "port", "error"} in that order; absent values are written as null.
Json link_status_json(const LinkStatus& status);

// The one emitter of "serial:state". Callable from any thread; delivery failures are dropped.
void emit_link_status(const AppHandle& app, const LinkStatus& status);

}  // namespace velkor
