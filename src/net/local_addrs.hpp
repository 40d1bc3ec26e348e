// The machine's IPv4 addresses, for picking the address a link uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/json_read.hpp"

namespace velkor {

struct LocalAddr {
  std::string name;  // the adapter's name
  std::string ip;    // dotted decimal
};

// One address of the platform's list, in the platform's order.
struct InterfaceAddr {
  std::string name;
  int family = 0;          // AF_INET, AF_INET6, ...
  std::uint32_t ipv4 = 0;  // host byte order, for AF_INET
  bool usable = true;      // the interface is up
};

// IPv4 only, link-local (169.254.0.0/16) and unusable ones left out, one entry per address
// text (the first adapter wins).
std::vector<LocalAddr> select_local_addrs(const std::vector<InterfaceAddr>& entries);

// The platform's list through getifaddrs; empty when that fails.
std::vector<LocalAddr> list_local_addrs();

std::string local_addr_json(const LocalAddr& a);                        // {"name", "ip"} in that order
std::string local_addr_list_json(const std::vector<LocalAddr>& addrs);  // a JSON array of them

}  // namespace velkor
