/*
 * Checks the plain-data side of the serial code without a device or a thread: link statuses and
 * port lists turned into JSON, connection settings read from JSON, and a device's read-back
 * settings compared with the requested ones. Most tests are tables of input and exact expected
 * result, so the user-visible wording is fixed here too. Raw port entries become name and display
 * text, and a watch decides from those when a list event is due. Tests share no state, but the
 * board and watch tests drive one object through a sequence whose order matters.
 */
#include <gtest/gtest.h>

#include "serial/line_settings.hpp"
#include "busevt/link_status.hpp"
#include "serial/port_info.hpp"
#include "serial/port_watcher.hpp"
#include "common/recording_app.hpp"
#include "serial_support.hpp"

namespace velkor {
namespace {

// The first checks compare text, not parsed JSON, because key order would be lost in parsing. An
// absent optional must appear as null, so its key is never left out.
TEST(LinkStatusJson, AllThreeKeysAlwaysWritten) {
  // Written byte for byte in the documented key order.
  EXPECT_EQ(link_status_json({"disconnected", std::nullopt, std::nullopt}),
            R"({"status":"disconnected","port":null,"error":null})");
  EXPECT_EQ(link_status_json({"reconnecting", "/dev/ttyUSB0", "串口设备已移除，等待重新接入…"}),
            R"({"status":"reconnecting","port":"/dev/ttyUSB0","error":"串口设备已移除，等待重新接入…"})");
  // The byte 0xFF can't occur in valid UTF-8, so it must come out as the replacement character
  // U+FFFD, whose bytes are EF BF BD, rather than make the serialisation fail. The expected text
  // is an ordinary literal because a raw string would not process those escapes.
  EXPECT_EQ(link_status_json({"connected", "/dev/tty\xff", std::nullopt}),
            "{\"status\":\"connected\",\"port\":\"/dev/tty\xEF\xBF\xBD\",\"error\":null}");
  // the board's events say which link they are of, after the three
  EXPECT_EQ(link_status_json({"connected", "127.0.0.1:9", std::nullopt}, LinkSide::Network),
            R"({"status":"connected","port":"127.0.0.1:9","error":null,"link":"network"})");
  auto app = std::make_shared<testing::RecordingApp>();
  LinkStatusBoard board;
  board.emit(app, LinkSide::Serial, {"connected", "COM3", std::nullopt});
  auto ev = app->events("serial:state");
  ASSERT_EQ(ev.size(), 1u);
  // The key count has to be checked as well: indexing a missing key on a non-const nlohmann object
  // inserts null, so the null check below would also pass if "error" had been left out.
  EXPECT_EQ(ev[0].payload.size(), 4u);
  EXPECT_TRUE(ev[0].payload["error"].is_null());
  EXPECT_EQ(ev[0].payload["link"], "serial");
  board.emit(nullptr, LinkSide::Serial, {"connected", std::nullopt, std::nullopt});  // no app: dropped
}

TEST(LinkStatusBoard, ReplaysOpenLinksOnly) {
  auto app = std::make_shared<testing::RecordingApp>();
  LinkStatusBoard board;
  board.replay(app);  // nothing reported yet
  EXPECT_TRUE(app->events("serial:state").empty());
  board.emit(app, LinkSide::Network, {"reconnecting", "127.0.0.1:9", "连接已断开，正在重连…"});
  board.emit(app, LinkSide::Serial, {"connected", "/dev/ttyUSB0", std::nullopt});
  board.emit(app, LinkSide::Serial, {"disconnected", std::nullopt, std::nullopt});
  board.replay(app);
  auto ev = app->events("serial:state");
  // Three emits plus one replayed status. The board goes by the last status of each link: Serial
  // ended as disconnected and is skipped, while Network is still reconnecting, which counts as
  // open.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[3].payload["status"], "reconnecting");
  EXPECT_EQ(ev[3].payload["port"], "127.0.0.1:9");
  EXPECT_EQ(ev[3].payload["link"], "network");
}

struct ConfigCase {
  std::string json;
  std::string error;  // empty: reads
  // Compared only when error is empty, so the failing rows leave it at its default.
  SerialConfig want{};
};

TEST(ReadSerialConfig, Table) {
  const std::vector<ConfigCase> cases = {
      {R"({"port":"/dev/ttyUSB0","baud":115200,"dataBits":8,"parity":"none","stopBits":1})",
       "",
       {"/dev/ttyUSB0", 115200, 8, "none", 1}},
      {R"({"port":"p","baud":9600,"dataBits":7,"parity":"even","stopBits":2,"extra":[1]})",
       "",
       {"p", 9600, 7, "even", 2}},
      // meaning is applied at open: these read
      {R"({"port":"p","baud":0,"dataBits":5,"parity":"None","stopBits":0})", "", {"p", 0, 5, "None", 0}},
      {R"(["p",9600,8,"none",1])", "", {"p", 9600, 8, "none", 1}},
      // a pasted path keeps its inner spaces and loses the blanks around it
      {R"({"port":" \t/dev/my port\n ","baud":9600,"dataBits":8,"parity":"none","stopBits":1})",
       "",
       {"/dev/my port", 9600, 8, "none", 1}},
      {R"({"port":"\u3000/dev/ttyS0\u00a0","baud":9600,"dataBits":8,"parity":"none","stopBits":1})",
       "",
       {"/dev/ttyS0", 9600, 8, "none", 1}},
      {R"({"port":"p","baud":9600,"dataBits":8,"parity":"none"})", "missing field `stopBits`"},
      {R"({"port":"p","baud":"9600","dataBits":8,"parity":"none","stopBits":1})",
       "invalid type: string \"9600\", expected u32"},
      {R"({"port":"p","baud":115200.5,"dataBits":8,"parity":"none","stopBits":1})",
       "invalid type: floating point `115200.5`, expected u32"},
      {R"({"port":"p","baud":-1,"dataBits":8,"parity":"none","stopBits":1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"port":"p","baud":1,"dataBits":256,"parity":"none","stopBits":1})",
       "invalid value: integer `256`, expected u8"},
      {R"({"port":"p","port":"q","baud":1,"dataBits":8,"parity":"none","stopBits":1})", "duplicate field `port`"},
      {R"(["p",9600,8,"none"])", "invalid length 4, expected struct SerialConfig with 5 elements"},
      {R"(["p",9600,8,"none",1,0])", "invalid length 6, expected struct SerialConfig with 5 elements"},
      {R"("p")", "invalid type: string \"p\", expected struct SerialConfig"},
      {R"(null)", "invalid type: null, expected struct SerialConfig"},
  };
  for (const auto& c : cases) {
    // A usual JSON parse keeps a single value per key, and the row with two "port" keys could then
    // never report its duplicate.
    const Json v = parse_json_keeping_duplicates(c.json);
    if (c.error.empty()) {
      SerialConfig got;
      ASSERT_NO_THROW(got = read_serial_config(v)) << c.json;
      EXPECT_EQ(got.port, c.want.port);
      EXPECT_EQ(got.baud, c.want.baud);
      EXPECT_EQ(got.data_bits, c.want.data_bits);
      EXPECT_EQ(got.parity, c.want.parity);
      EXPECT_EQ(got.stop_bits, c.want.stop_bits);
    } else {
      try {
        read_serial_config(v);
        // Without this, a row that should be refused but reads normally would pass unnoticed. It
        // doesn't end the test, so the later rows still run.
        ADD_FAILURE() << "read: " << c.json;
      } catch (const JsonReadError& e) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.json;
      }
    }
  }
}

TEST(ToPortInfos, FriendlyTexts) {
  using K = RawPortEntry::Kind;
  const std::vector<RawPortEntry> raw = {
      {"/dev/ttyUSB0", K::Usb, "A1B2", "FTDI", "FT232R USB UART"},
      {"/dev/ttyUSB1", K::Usb, "77", std::nullopt, std::nullopt},
      {"/dev/ttyUSB2", K::Usb, std::nullopt, std::nullopt, std::nullopt},
      {"/dev/ttyACM0", K::Usb, std::nullopt, "", "Board"},  // empty texts are used as they come
      {"/dev/ttyS4", K::Pci},
      {"/dev/rfcomm0", K::Bluetooth},
      {"/dev/ttyAMA0", K::Unknown},
  };
  const std::vector<std::string> want = {
      "FT232R USB UART \u00B7 FTDI \u00B7 SN:A1B2",
      "SN:77",
      "USB 串行设备",
      "Board \u00B7 ",
      "PCI 串口",
      "蓝牙串口",
      "串口设备",
  };
  const auto infos = to_port_infos(raw);
  // Fatal on a mismatch, because the loop below indexes infos by the size of want.
  ASSERT_EQ(infos.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(infos[i].name, raw[i].name);
    EXPECT_EQ(infos[i].friendly, want[i]) << raw[i].name;
  }
  // Entry 4 is passed before entry 0 to show that the given order is kept.
  EXPECT_EQ(port_list_json({infos[4], infos[0]}), R"([{"name":"/dev/ttyS4","friendly":"PCI 串口"},{"name":")" +
                                                      infos[0].name + R"(","friendly":")" + infos[0].friendly +
                                                      R"("}])");
}

TEST(ListSerialPorts, EnumerationFailureIsAnEmptyList) {
  stest::FakeClock clock;
  stest::FakeBackend backend(clock);
  backend.ports = std::nullopt;
  EXPECT_TRUE(list_serial_ports(backend).empty());
}

TEST(PortWatch, EmitsWhenTheSortedNamesChange) {
  using P = std::vector<PortInfo>;
  struct Pass {
    P current;
    bool emits;
  };
  // One watch sees all rows in turn, so each verdict depends on the row before it; inserting or
  // moving a row can change the ones after it.
  const std::vector<Pass> passes = {
      {{}, false},                                                    // nothing at start: no event
      {{{"/dev/ttyUSB1", "x"}, {"/dev/ttyUSB0", "y"}}, true},         // added
      {{{"/dev/ttyUSB0", "y"}, {"/dev/ttyUSB1", "x"}}, false},        // another order
      {{{"/dev/ttyUSB0", "renamed"}, {"/dev/ttyUSB1", "x"}}, false},  // friendly text only
      {{{"/dev/ttyUSB0", "y"}}, true},                                // removed
      {{}, true},                                                     // the last one gone (or enumeration failed)
      {{}, false},
      {{{"/dev/ttyUSB0", "y"}}, true},
      {{{"/dev/ttyUSB0", "y"}, {"/dev/ttyUSB0x", "z"}}, true},  // a name and its prefix
  };
  PortWatch watch;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    auto out = watch.step(passes[i].current);
    EXPECT_EQ(out.has_value(), passes[i].emits) << "pass " << i;
    if (out) {
      // the whole list, in enumeration order
      ASSERT_EQ(out->size(), passes[i].current.size());
      // Pass 1 is the telling one: it lists ttyUSB1 before ttyUSB0, so handing back the sorted
      // names used for the comparison would fail here.
      for (std::size_t k = 0; k < out->size(); ++k) EXPECT_EQ((*out)[k].name, passes[i].current[k].name);
    }
  }
}

TEST(PortWatch, PassEmitsTheListEvent) {
  stest::FakeClock clock;
  stest::FakeBackend backend(clock);
  testing::RecordingApp app;
  PortWatch watch;
  port_watch_pass(watch, backend, app);
  EXPECT_TRUE(app.events("serial:ports-changed").empty());
  backend.ports = std::vector<RawPortEntry>{{"/dev/ttyS4", RawPortEntry::Kind::Pci}};
  port_watch_pass(watch, backend, app);
  // The same list again must stay silent, which is why one event is expected after two passes.
  port_watch_pass(watch, backend, app);
  auto ev = app.events("serial:ports-changed");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].payload, Json::parse(R"([{"name":"/dev/ttyS4","friendly":"PCI 串口"}])"));
  backend.ports = std::nullopt;  // a failed enumeration looks like an empty list
  port_watch_pass(watch, backend, app);
  ev = app.events("serial:ports-changed");
  ASSERT_EQ(ev.size(), 2u);
  // The payload has to be an empty array, not null, so that a listener still receives a list.
  EXPECT_EQ(ev[1].payload, Json::array());
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

// What a device reports back after an open, against what was asked (pseudo-terminals cannot
// carry parity or 7 data bits, so these are the read-back rules on their own).
TEST(SettingsReadBack, Table) {
  struct Case {
    SerialConfig cfg;
    LineSettings got;
    std::optional<std::string> error;
  };
  // Each failing row differs in one setting only, so the table doesn't settle which message wins
  // when several differ. For the rate, 250000 against 245000 is off by 5000, exactly 2 percent of
  // the request, and must still pass.
  const std::vector<Case> cases = {
      {{"p", 9600, 7, "even", 2}, {9600, 7, "even", 2}, std::nullopt},
      {{"p", 9600, 5, "none", 0}, {9600, 8, "none", 1}, std::nullopt},  // 5 means 8, 0 means 1
      {{"p", 9600, 7, "odd", 1}, {9600, 8, "odd", 1}, "设备不支持 7 位数据位（仍为 8 位）"},
      {{"p", 9600, 8, "odd", 1}, {9600, 8, "none", 1}, "设备不支持校验位 odd（仍为 none）"},
      {{"p", 9600, 8, "none", 2}, {9600, 8, "none", 1}, "设备不支持 2 位停止位（仍为 1 位）"},
      {{"p", 250000, 8, "none", 1}, {250000, 8, "none", 1}, std::nullopt},
      {{"p", 250000, 8, "none", 1}, {245000, 8, "none", 1}, std::nullopt},  // within 2 %
      {{"p", 250000, 8, "none", 1}, {38400, 8, "none", 1}, "设备不支持 250000 波特率（实际为 38400）"},
      {{"p", 250000, 8, "none", 1}, {0, 8, "none", 1}, std::nullopt},  // the driver does not say
  };
  for (const auto& c : cases) EXPECT_EQ(settings_mismatch(c.cfg, c.got), c.error) << c.cfg.baud << " " << c.got.baud;
}

}  // namespace
}  // namespace velkor
