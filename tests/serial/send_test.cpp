/*
 * Checks the path of an outgoing serial message: text becomes bytes according to its mode, the
 * bytes are written and flushed through the port in the manager's slot, and a serial:tx event
 * follows only when both succeed. The text cases are tables and need no port. The sending cases
 * put a fake port into the slot, set the errors it should return and then read what it recorded.
 */
#include "serial/send.hpp"

#include <gtest/gtest.h>

#include "busevt/bin_bus.hpp"
#include "common/capture_rig.hpp"
#include "pipeline/capture_store.hpp"
#include "serial/serial_manager.hpp"
#include "common/recording_app.hpp"
#include "serial_support.hpp"

namespace velkor {
namespace {

using stest::FakeClock;
using stest::FakePort;

struct HexCase {
  std::string text;
  std::vector<std::uint8_t> bytes;
  // Empty means the text must parse; otherwise this is the exact message expected and bytes is not
  // looked at.
  std::string error;
};

// Text is split at commas and ASCII white space, and each piece loses at most one 0x or 0X. A
// single digit left is a whole byte, so 0xF gives 0F, while a longer odd run is refused. Digits
// are checked before length: AA;55 has five characters but is reported as a bad piece, not as an
// odd length.
TEST(ParseHexText, Table) {
  const std::vector<HexCase> cases = {
      {"AA 55 01", {0xAA, 0x55, 0x01}, ""},
      {"0xAA,0x55", {0xAA, 0x55}, ""},
      {"AA5501", {0xAA, 0x55, 0x01}, ""},
      {"a, 0xF", {0x0A, 0x0F}, ""},
      {"0X0a", {0x0A}, ""},
      {"ABC", {}, "十六进制长度必须为偶数: ABC"},
      {"0x123", {}, "十六进制长度必须为偶数: 123"},
      {"0x", {}, "无效的十六进制片段: "},
      {"GG", {}, "无效的十六进制片段: GG"},
      {"0x0x12", {}, "无效的十六进制片段: 0x12"},
      {"AA;55", {}, "无效的十六进制片段: AA;55"},
      {"AA-55", {}, "无效的十六进制片段: AA-55"},
      {" , ,\t\r\n", {}, ""},
      {"", {}, ""},
      // no-break and ideographic spaces trim at a piece's edge but do not separate
      {"\u00A0AA\u3000 55", {0xAA, 0x55}, ""},
      {"AA\u00A055", {}, "无效的十六进制片段: AA\u00A055"},
      // a one-character piece keeps its character; "x" alone is no prefix
      {"x", {}, "无效的十六进制片段: x"},
      {"中", {}, "无效的十六进制片段: 中"},
      {"0", {0x00}, ""},
      {"0x1", {0x01}, ""},
      {"0xdeadBEEF", {0xDE, 0xAD, 0xBE, 0xEF}, ""},
      // the first bad piece ends the parsing
      {"GG ABC", {}, "无效的十六进制片段: GG"},
      {"ABC GG", {}, "十六进制长度必须为偶数: ABC"},
  };
  for (const auto& c : cases) {
    auto r = parse_hex_text(c.text);
    if (c.error.empty()) {
      // The streamed text is evaluated only when the assertion fails, so r is not asked for its
      // string while it holds bytes.
      ASSERT_TRUE(std::holds_alternative<Bytes>(r)) << c.text << ": " << std::get<std::string>(r);
      EXPECT_EQ(std::get<Bytes>(r), c.bytes) << c.text;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.text;
      EXPECT_EQ(std::get<std::string>(r), c.error) << c.text;
    }
  }
}

// The mode is matched exactly: HEX sends the two letters AA as text. parse_hex_text accepts a text
// of separators only and returns no bytes; here that becomes the same error as an empty text.
TEST(SendPayload, ModesAndEmptyTexts) {
  struct Case {
    std::string mode, text;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  const std::string chinese = "你好";
  const std::vector<Case> cases = {
      {"ascii", chinese, std::vector<std::uint8_t>(chinese.begin(), chinese.end()), ""},
      {"ascii", "a\\n", {'a', '\\', 'n'}, ""},  // no escapes, no line ending added
      {"HEX", "AA", {'A', 'A'}, ""},
      {"hex", "0xAA,0x55", {0xAA, 0x55}, ""},
      {"hex", "0xABC", {}, "十六进制长度必须为偶数: ABC"},
      {"hex", "", {}, "发送内容为空"},
      {"ascii", "", {}, "发送内容为空"},
      {"hex", " , ", {}, "发送内容为空"},
  };
  for (const auto& c : cases) {
    auto r = send_payload(c.mode, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<Bytes>(r)) << c.mode << " " << c.text;
      EXPECT_EQ(std::get<Bytes>(r), c.bytes);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.mode << " " << c.text;
      EXPECT_EQ(std::get<std::string>(r), c.error);
    }
  }
}

class SerialSendTest : public ::testing::Test {
 protected:
  // Sets port and config together under one lock, which is released on return. The returned
  // pointer shares the port, so a test can set errors on it and read its records.
  std::shared_ptr<FakePort> put_port() {
    auto port = std::make_shared<FakePort>(clock_, std::deque<stest::Step>{}, nullptr);
    auto s = manager_->port_slot->lock();
    s->port = port;
    s->config = SerialConfig{"/dev/ttyFAKE", 9600, 8, "none", 1};
    return port;
  }
  FakeClock clock_;
  std::shared_ptr<testing::RecordingApp> app_ = std::make_shared<testing::RecordingApp>();
  testing::CaptureRig rig_;
  std::shared_ptr<SerialManager> manager_ = rig_.make<SerialManager>();
  const Bytes bytes_{0xAA, 0x55};
};

TEST_F(SerialSendTest, NoPortAndBrokenLock) {
  EXPECT_EQ(serial_send(*manager_, bytes_).error, "串口未连接");
  manager_->port_slot->mark_broken_for_test();
  EXPECT_EQ(serial_send(*manager_, bytes_).error, "状态锁中毒");
  EXPECT_TRUE(app_->events("serial:tx").empty());
}

TEST_F(SerialSendTest, WriteAndFlushFailuresReportNothing) {
  auto port = put_port();
  port->write_error = "write timed out";
  EXPECT_EQ(serial_send_and_report(app_, *manager_, bytes_).error, "发送失败: write timed out");
  // A failed write ends the send before the flush is tried.
  EXPECT_EQ(port->drains, 0);
  port->write_error.reset();
  port->drain_error = "Input/output error";
  EXPECT_EQ(serial_send_and_report(app_, *manager_, bytes_).error, "发送失败: Input/output error");
  EXPECT_TRUE(app_->events("serial:tx").empty());
  // the failed port stays in the slot for the reader to notice
  EXPECT_NE(manager_->port_slot->lock()->port, nullptr);
}

TEST_F(SerialSendTest, SuccessWritesFlushesAndReportsOnceWithoutTouchingTheStore) {
  auto port = put_port();
  const Outcome out = serial_send_and_report(app_, *manager_, bytes_);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.value.is_null());
  EXPECT_EQ(port->written, bytes_);
  EXPECT_EQ(port->drains, 1);
  // The budget follows from the two bytes and the line settings; the port name has no part in it
  // and is left empty.
  EXPECT_EQ(port->last_write_budget, write_deadline(2, SerialConfig{"", 9600, 8, "none", 1}));
  EXPECT_EQ(app_->events("serial:tx").size(), 1u);
  EXPECT_EQ(manager_->capture->store->ring.lock()->total(), 0u);
}

TEST(WriteDeadline, FitsTheLineRate) {
  // 960 bytes at 9600 8N1 take one second on the line: twice that plus a second.
  EXPECT_EQ(write_deadline(960, {"", 9600, 8, "none", 1}).count(), 3000);
  // 8E2: 12 bits a character
  EXPECT_EQ(write_deadline(800, {"", 9600, 8, "even", 2}).count(), 1000 + 2 * 1000);
  // Ten bits at 115200 take under 0.1 ms; 1002 results when that is rounded up to 1 ms before
  // doubling.
  EXPECT_EQ(write_deadline(1, {"", 115200, 8, "none", 1}).count(), 1002);
}

}  // namespace
}  // namespace velkor
