/*
 * Checks how a network configuration is read from JSON, how its endpoint is written as text and
 * which interface addresses are listed. The reader tests compare exact error texts, first straight
 * from read_net_config and then through ArgReader, which puts the argument and command names in
 * front. Address selection runs on a made-up interface list, where the whole result is known, and
 * then on the real machine, where only loopback is counted on.
 */
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "lib/command.hpp"
#include "net/local_addrs.hpp"
#include "net/net_config.hpp"
#include "parser/decode.hpp"

namespace velkor {
namespace {

// want is compared only when error is null, so the failing cases leave it empty.
struct ReadCase {
  const char* json;
  const char* error;  // nullptr: reads
  NetConfig want;
};

// Object keys may come in any order, unknown ones are skipped, and a missing localHost reads as
// "". An array may leave out only that last element: four elements read, three or six do not,
// although the message for three asks for 5.
TEST(NetConfigReader, ObjectsArraysAndTheirMessages) {
  const ReadCase cases[] = {
      {R"({"kind":"udp","remoteHost":"127.0.0.1","remotePort":1346,"localPort":1347})",
       nullptr,
       {"udp", "127.0.0.1", 1346, 1347, ""}},
      {R"({"localHost":" 0.0.0.0","kind":"tcp-server","remoteHost":"","remotePort":0,"localPort":65535,"x":1})",
       nullptr,
       {"tcp-server", "", 0, 65535, " 0.0.0.0"}},
      {R"(["tcp-client","h",1,2])", nullptr, {"tcp-client", "h", 1, 2, ""}},
      {R"(["tcp-client","h",1,2,"l"])", nullptr, {"tcp-client", "h", 1, 2, "l"}},
      {R"(["tcp-client","h",1])", "invalid length 3, expected struct NetConfig with 5 elements", {}},
      {R"([])", "invalid length 0, expected struct NetConfig with 5 elements", {}},
      {R"(["tcp-client","h",1,2,"l",6])", "invalid length 6, expected fewer elements in array", {}},
      {R"("udp")", "invalid type: string \"udp\", expected struct NetConfig", {}},
      {R"(null)", "invalid type: null, expected struct NetConfig", {}},
      {R"({"kind":"udp","remoteHost":"h","remotePort":1})", "missing field `localPort`", {}},
      {R"({"remoteHost":"h","remotePort":1,"localPort":2})", "missing field `kind`", {}},
      {R"({"kind":"udp","kind":"tcp-client","remoteHost":"h","remotePort":1,"localPort":2})",
       "duplicate field `kind`",
       {}},
      {R"({"kind":"udp","remoteHost":"h","remotePort":65536,"localPort":2})",
       "invalid value: integer `65536`, expected u16",
       {}},
      {R"({"kind":"udp","remoteHost":"h","remotePort":-1,"localPort":2})",
       "invalid value: integer `-1`, expected u16",
       {}},
      {R"({"kind":"udp","remoteHost":"h","remotePort":"1","localPort":2})",
       "invalid type: string \"1\", expected u16",
       {}},
      {R"({"kind":5,"remoteHost":"h","remotePort":1,"localPort":2})",
       "invalid type: integer `5`, expected a string",
       {}},
      {R"(["udp","h",1,2,null])", "invalid type: null, expected a string", {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.json);
    // Duplicates must survive parsing, or the reader would see a single `kind` and have nothing to
    // report.
    Json v = parse_json_keeping_duplicates(c.json);
    if (c.error) {
      try {
        read_net_config(v);
        // Without this line a bad value that was read quietly would pass, as the catch block would
        // never run.
        ADD_FAILURE() << "read without error";
      } catch (const JsonReadError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    } else {
      NetConfig got = read_net_config(v);
      EXPECT_EQ(got.kind, c.want.kind);
      EXPECT_EQ(got.remote_host, c.want.remote_host);
      EXPECT_EQ(got.remote_port, c.want.remote_port);
      EXPECT_EQ(got.local_port, c.want.local_port);
      EXPECT_EQ(got.local_host, c.want.local_host);
    }
  }
}

TEST(NetConfigReader, CommandLayerWrapsTheMessage) {
  Json args = {{"config", Json::array({"udp"})}};
  ArgReader reader("open_net", args);
  try {
    reader.with("config", read_net_config);
    ADD_FAILURE();
  } catch (const ArgError& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "invalid args `config` for command `open_net`: invalid length 1, expected struct NetConfig with 5 elements");
  }
}

TEST(NetConfigTexts, EndpointAndListenHost) {
  EXPECT_EQ(endpoint_text({"tcp-server", "ignored", 9, 1347, ""}), "0.0.0.0:1347");
  EXPECT_EQ(endpoint_text({"tcp-server", "", 9, 1347, " \t"}), "0.0.0.0:1347");
  // No-break and ideographic spaces are white space too.
  EXPECT_EQ(endpoint_text({"tcp-server", "", 9, 1347, "\u00a0127.0.0.1\u3000"}), "127.0.0.1:1347");
  EXPECT_EQ(endpoint_text({"udp", " 127.0.0.1", 1346, 1, "x"}), " 127.0.0.1:1346");
  EXPECT_EQ(endpoint_text({"tcp-client", "dev", 0, 0, ""}), "dev:0");
  EXPECT_EQ(trim_unicode_space("\u2028\u200a中 文\u205f"), "中 文");
  EXPECT_EQ(trim_unicode_space("\u200b"), "\u200b");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode_space(""), "");
}

// Packs the address with its first number in the highest byte: ip(10, 0, 0, 5) is 0x0A000005.
std::uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

TEST(LocalAddrs, SelectionRules) {
  const std::vector<InterfaceAddr> entries = {
      {"lo", AF_INET, ip(127, 0, 0, 1), true},
      {"lo", AF_INET6, 0, true},
      {"eth0", AF_INET, ip(192, 168, 1, 20), true},
      {"eth0", AF_INET, ip(10, 0, 0, 5), true},
      {"wlan0", AF_INET, ip(192, 168, 1, 20), true},  // same address again: first adapter wins
      {"usb0", AF_INET, ip(169, 254, 3, 4), true},    // link-local
      {"down0", AF_INET, ip(10, 9, 9, 9), false},
      {"eth1", AF_INET, ip(169, 253, 255, 255), true},
      {"eth1", AF_PACKET, 0, true},
  };
  auto got = select_local_addrs(entries);
  std::vector<std::pair<std::string, std::string>> flat;
  for (auto& a : got) flat.emplace_back(a.name, a.ip);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"lo", "127.0.0.1"}, {"eth0", "192.168.1.20"}, {"eth0", "10.0.0.5"}, {"eth1", "169.253.255.255"}};
  EXPECT_EQ(flat, want);
  EXPECT_TRUE(select_local_addrs({}).empty());
}

TEST(LocalAddrs, ThisMachineListsLoopback) {
  auto got = list_local_addrs();
  bool loopback = false;
  for (auto& a : got) {
    // Name and address must match in the same entry.
    loopback = loopback || (a.ip == "127.0.0.1" && a.name == "lo");
    EXPECT_EQ(a.ip.find(':'), std::string::npos);
    // rfind from position 0 can match only at the start, so this says the address does not begin
    // with 169.254.
    EXPECT_NE(a.ip.rfind("169.254.", 0), 0u);
  }
  EXPECT_TRUE(loopback);
  // Compared as text, so the key order, name before ip, is checked too.
  EXPECT_EQ(local_addr_list_json({{"lo", "127.0.0.1"}, {"eth0", "10.0.0.2"}}),
            R"([{"name":"lo","ip":"127.0.0.1"},{"name":"eth0","ip":"10.0.0.2"}])");
}

}  // namespace
}  // namespace velkor
