/*
 * Copies the system's interface list into plain InterfaceAddr entries, filters those and writes
 * the remainder as JSON. The filter never touches the system's list, so it gives the same answer
 * for the same entries wherever they come from. The order of the entries is kept.
 */
#include "net/local_addrs.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "lib/json_text.hpp"

namespace velkor {

namespace {
std::string dotted(std::uint32_t host_order) {
  return std::to_string(host_order >> 24) + "." + std::to_string((host_order >> 16) & 0xFF) + "." +
         std::to_string((host_order >> 8) & 0xFF) + "." + std::to_string(host_order & 0xFF);
}
}  // namespace

std::vector<LocalAddr> select_local_addrs(const std::vector<InterfaceAddr>& entries) {
  std::vector<LocalAddr> out;
  for (const InterfaceAddr& e : entries) {
    if (e.family != AF_INET || !e.usable) continue;
    if ((e.ipv4 & 0xFFFF0000u) == 0xA9FE0000u) continue;  // 169.254.0.0/16
    std::string ip = dotted(e.ipv4);
    bool seen = false;
    for (const LocalAddr& kept : out) seen = seen || kept.ip == ip;
    if (!seen) out.push_back(LocalAddr{e.name, std::move(ip)});
  }
  return out;
}

std::vector<LocalAddr> list_local_addrs() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<InterfaceAddr> entries;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    // getifaddrs leaves this null for an interface without an address; reading the family would
    // then crash.
    if (!p->ifa_addr) continue;
    InterfaceAddr e;
    e.name = p->ifa_name ? p->ifa_name : "";
    e.family = p->ifa_addr->sa_family;
    e.usable = (p->ifa_flags & IFF_UP) != 0;
    // The cast holds for AF_INET alone, and the system stores the address in network byte order.
    if (e.family == AF_INET) e.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr);
    entries.push_back(std::move(e));
  }
  ::freeifaddrs(list);
  // Works after the list is freed because the entries own copies of the names and addresses.
  return select_local_addrs(entries);
}

std::string local_addr_json(const LocalAddr& a) {
  std::string out = "{\"name\":";
  append_json_text(out, a.name);
  out += ",\"ip\":";
  append_json_text(out, a.ip);
  out += "}";
  return out;
}

std::string local_addr_list_json(const std::vector<LocalAddr>& addrs) {
  return json_array_text(addrs, local_addr_json);
}

}  // namespace velkor
