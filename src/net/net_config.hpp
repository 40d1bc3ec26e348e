// The settings of one network link, as open_net receives them, and the texts derived from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json_read.hpp"

namespace velkor {

struct NetConfig {
  std::string kind;         // "udp", "tcp-client" or "tcp-server", compared exactly
  std::string remote_host;  // used as given, blanks included
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  std::string local_host;  // TCP server only; empty by default
};

// From an object (by key) or an array of 4 or 5 members; throws JsonReadError.
NetConfig read_net_config(const Json& value);

// The trimmed text, or "0.0.0.0" when nothing remains.
std::string host_or_any(std::string_view host);

// The name of the link in its events and open-failure text: listen host:localPort for a
// TCP server, remoteHost:remotePort (as given) otherwise.
std::string endpoint_text(const NetConfig& config);

}  // namespace velkor
