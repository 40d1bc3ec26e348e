// The serial commands in the real program, over its WebSocket, on a socat pair.
#include <gtest/gtest.h>

#include "common/ws_client.hpp"
#include "serial_support.hpp"

namespace velkor {
namespace {

using namespace std::chrono_literals;

// Returns what arrived within ten seconds, which may be less than n, or more when the peer sent
// more. The short polls let the loop look at the deadline again.
std::string read_some(int fd, std::size_t n) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (out.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

TEST(SerialInProgram, OpenReceiveSendUnplugReplugClose) {
  if (!std::filesystem::exists(VELKOR_EXE)) GTEST_SKIP() << "program not built";
  const auto dir = stest::temp_dir("exe");
  stest::SocatPair pair(dir);
  ASSERT_TRUE(pair.start());
  velkor::testing::ExeProcess exe(VELKOR_EXE);
  auto ws = exe.connect();

  EXPECT_TRUE(ws->call("list_ports").at("ok").is_array());
  const Json config = {{"port", pair.a()}, {"baud", 115200}, {"dataBits", 8}, {"parity", "none"}, {"stopBits", 1}};
  const Json opened = ws->call("open_port", {{"config", config}});
  ASSERT_TRUE(opened.contains("ok") && opened["ok"].is_null()) << opened.dump();
  EXPECT_EQ(ws->next_event("serial:state"),
            (Json{{"status", "connected"}, {"port", pair.a()}, {"error", nullptr}, {"link", "serial"}}));

  int peer = stest::open_raw(pair.b());
  ASSERT_GE(peer, 0);
  ASSERT_EQ(::write(peer, "hello", 5), 5);
  // The bytes arrive asynchronously, so the fetch waits for this event. The reply is base64:
  // "aGVsbG8=" is "hello", and the requested end of 16 is cut to the 5 bytes present.
  ws->next_event("serial:rx");
  EXPECT_EQ(ws->call("hex_fetch", {{"start", 0}, {"end", 16}}).at("ok").at("bytes"), "aGVsbG8=");

  // The 0x prefix, the comma and the space are all accepted, giving the bytes 41 42 43, which the
  // peer reads as "ABC".
  EXPECT_TRUE(ws->call("send_data", {{"mode", "hex"}, {"text", "0x41,42 43"}}).at("ok").is_null());
  EXPECT_EQ(read_some(peer, 3), "ABC");
  ws->next_event("serial:tx");
  // Three digits cannot form whole bytes, so the text is refused.
  EXPECT_EQ(ws->call("send_data", {{"mode", "hex"}, {"text", "ABC"}}).at("err"), "十六进制长度必须为偶数: ABC");
  ::close(peer);

  pair.stop();
  EXPECT_EQ(ws->next_event("serial:state"),
            (Json{{"status", "reconnecting"}, {"port", pair.a()}, {"error", nullptr}, {"link", "serial"}}));
  // While reconnecting, a send fails at once and is not kept for later.
  EXPECT_EQ(ws->call("send_data", {{"mode", "ascii"}, {"text", "x"}}).at("err"), "串口未连接");
  ASSERT_TRUE(pair.start());
  EXPECT_EQ(ws->next_event("serial:state"),
            (Json{{"status", "connected"}, {"port", pair.a()}, {"error", nullptr}, {"link", "serial"}}));
  // The restarted pair has new terminals, so the peer's end must be opened again.
  peer = stest::open_raw(pair.b());
  ASSERT_EQ(::write(peer, "world", 5), 5);
  ws->next_event("serial:rx");
  // Offsets go on across the reconnect: the reply decodes to "helloworld", with the earlier bytes
  // still in front.
  EXPECT_EQ(ws->call("hex_fetch", {{"start", 0}, {"end", 16}}).at("ok").at("bytes"), "aGVsbG93b3JsZA==");
  ::close(peer);

  EXPECT_TRUE(ws->call("close_port").at("ok").is_null());
  EXPECT_EQ(ws->next_event("serial:state"),
            (Json{{"status", "disconnected"}, {"port", nullptr}, {"error", nullptr}, {"link", "serial"}}));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace velkor
