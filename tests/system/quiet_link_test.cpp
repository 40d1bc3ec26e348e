// The real program on a loopback TCP link, fed the byte strings of frames that once went missing:
// a false header whose check passes by chance but whose discriminator misses, a valid frame inside
// a valid frame, and a bad frame that nothing after it settles. Each row comes as stated: valid
// frames with the bytes that complete them, a bad one once the link has been quiet, carrying the
// time its last byte arrived.
#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/ws_client.hpp"
#include "parser/parser_support.hpp"
#include "pipeline/capture_support.hpp"

namespace {

using velkor::Json;
using namespace std::chrono_literals;
namespace t = velkor::testing;
namespace wire = velkor::wire;

Json ok(const Json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.value("ok", Json());
}

struct Row {
  std::uint64_t seq, len;
  bool valid;
  bool operator==(const Row&) const = default;
};

TEST(QuietLink, RowsComeAsTheFramesAre) {
  struct Case {
    const char* what;
    const char* tpl;
    const char* bytes;
    std::vector<Row> rows;
    bool after_quiet;  // the rows come only once the link has been quiet
  } cases[] = {
      {"a false header whose check passes misses its discriminator",
       R"({"mode":"footer","headerBytes":[170,85],"footerBytes":[13,10],"discOffset":2,"discValue":[87]},
          "checksum":{"algo":"sum8","coverageEnd":-3})",
       "aa 55 01 aa 55 57 11 45 ac 0d 0a",
       {{3, 8, true}},
       false},
      {"a valid frame inside a valid frame",
       R"({"mode":"lengthField","headerBytes":[1,3],"lengthOffset":2,"lengthAdjust":5},
          "checksum":{"algo":"crc16_modbus","coverageEnd":-2})",
       "01 03 0a 33 01 03 02 11 22 34 0d 44 55 2d 89",
       {{0, 15, true}, {4, 7, true}},
       false},
      {"a bad frame alone",
       R"({"mode":"fixedLength","fixedLength":4},"checksum":{"algo":"sum8","coverageEnd":-1})",
       "31 32 33 00",
       {{0, 4, false}},
       true},
  };
  for (const Case& c : cases) {
    t::ExeProcess exe{VELKOR_EXE};
    t::WsClient ws(exe.port(), exe.page_options());
    const Json rules = Json::parse(
        std::string(R"({"templates":[{"id":"t","name":"T","color":"c","enabled":true,"boundary":)") + c.tpl + "}]}");
    ok(ws.call("parser_set_rules", {{"rules", rules}}));
    ok(ws.call("ipc_subscribe", {{"channel", {{"__channel__", 1}}}}));
    t::TcpClientLink link;
    ok(link.open(ws));
    const auto bytes = velkor::test::hex(c.bytes);
    ASSERT_EQ(::send(link.peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));

    std::uint64_t rx_ts = 0;
    std::chrono::steady_clock::time_point rx_at{};
    std::vector<Row> got;
    while (got.size() < c.rows.size()) {
      const auto m = ws.next_binary(10s);
      const auto kind = static_cast<wire::Kind>(m.at(0));
      if (kind == wire::Kind::Rx) {
        rx_ts = wire::get(m.data(), wire::rx::ts_first);
        rx_at = std::chrono::steady_clock::now();
      } else if (kind == wire::Kind::Frames) {
        const auto waited = std::chrono::steady_clock::now() - rx_at;
        for (const auto& r : t::decode_frames(m).rows) {
          got.push_back({r.seq, r.len, r.valid});
          EXPECT_EQ(r.ts_ms, rx_ts) << c.what << ": a row carries the time its last byte arrived";
          if (c.after_quiet) {
            EXPECT_GE(waited, 150ms) << c.what;
            EXPECT_LT(waited, 2s) << c.what;
          } else {
            EXPECT_LT(waited, 150ms) << c.what;
          }
        }
      }
    }
    std::sort(got.begin(), got.end(), [](const Row& a, const Row& b) { return a.seq < b.seq; });
    EXPECT_EQ(got, c.rows) << c.what;
  }
}

}  // namespace
