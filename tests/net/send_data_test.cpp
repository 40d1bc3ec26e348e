// send_data through the command table: the network link first, the serial port otherwise.
#include <future>

#include "lib/command.hpp"
#include "net/commands.hpp"
#include "net_support.hpp"
#include "pipeline/send_data.hpp"
#include "serial/send.hpp"
#include "serial/serial_port.hpp"

namespace velkor::nettest {
namespace {

// A serial port in memory: it accepts all writes and keeps them for got(), and it never delivers
// any input.
class FakePort : public SerialPort {
 public:
  // Sleeps for the full time-out before reporting it, so a caller that reads in a loop does not
  // spin.
  ReadResult read(std::span<std::uint8_t>, std::chrono::milliseconds t) override {
    std::this_thread::sleep_for(t);
    return ReadResult::timed_out();
  }
  WriteResult write_all(std::span<const std::uint8_t> b, std::chrono::milliseconds, const WriteWatch&) override {
    // Writes arrive on the command thread while the test reads through got() on its own, so both
    // take the mutex.
    std::lock_guard lk(m);
    written.append(b.begin(), b.end());
    return {b.size(), std::nullopt, false};
  }
  WriteResult drain(std::chrono::milliseconds, const WriteWatch&) override { return {}; }
  std::size_t queued() override { return 0; }
  void discard_queued() override {}
  std::string got() {
    std::lock_guard lk(m);
    return written;
  }

 private:
  std::mutex m;
  std::string written;
};

// Runs a real command table on its own thread. A test sends a command by name through call(), the
// command thread runs the bound handler, and the answer comes back through a future.
class SendDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table = std::make_unique<CommandTable>(app);
    bind_net_commands(*table, app->net);
    // As start-up binds it: the network link first, the serial port otherwise.
    bind_send_data(
        *table, [a = app](std::span<const std::uint8_t> b) { return net_send_and_report(a, *a->net, b); },
        [a = app](std::span<const std::uint8_t> b) { return serial_send_and_report(a, *a->serial, b); });
    thread = std::thread([this] { table->run_command_thread(); });
  }
  // The order matters: close_net goes through the table and call() waits for its answer, so the
  // command thread must still be running. Only then is it stopped and joined.
  void TearDown() override {
    call("close_net", Json::object());
    table->stop();
    thread.join();
  }
  // Sends one command and blocks, with no time limit, until it is answered. The promise is shared
  // because the callback may outlive this frame and a std::promise cannot be copied.
  Outcome call(const std::string& cmd, Json args) {
    auto p = std::make_shared<std::promise<Outcome>>();
    auto f = p->get_future();
    Call c{.cmd = cmd, .args = std::move(args), .window = "main", .respond = [p](Outcome o) {
             p->set_value(std::move(o));
           }};
    EXPECT_TRUE(table->dispatch(std::move(c)));
    return f.get();
  }
  Outcome send(const std::string& mode, const std::string& text) {
    return call("send_data", Json{{"mode", mode}, {"text", text}});
  }
  // Puts the fake straight into the port slot, so the serial side counts as connected without
  // opening a device.
  void plug_serial() {
    fake = std::make_shared<FakePort>();
    app->serial->port_slot->lock()->port = fake;
  }

  std::shared_ptr<NetApp> app = std::make_shared<NetApp>();
  std::unique_ptr<CommandTable> table;
  std::thread thread;
  std::shared_ptr<FakePort> fake;
};

// The text is checked before any link is looked for: empty input gets its own error although no
// port is open. In hex mode " , " holds only separators and counts as empty, while "0xABC" loses
// its prefix and leaves three digits, an odd number.
TEST_F(SendDataTest, WithoutAnyLink) {
  EXPECT_EQ(send("ascii", "hi").error, "串口未连接");
  EXPECT_EQ(send("ascii", "").error, "发送内容为空");
  EXPECT_EQ(send("hex", " , ").error, "发送内容为空");
  EXPECT_EQ(send("hex", "0xABC").error, "十六进制长度必须为偶数: ABC");
  EXPECT_TRUE(app->events("serial:tx").empty());
}

// An open network link claims the send even when it cannot write. Falling back would put bytes
// meant for the network on the serial line.
TEST_F(SendDataTest, AnActiveLinkWithoutAWriterRefusesEvenWithASerialPortOpen) {
  plug_serial();
  const std::uint16_t refused = free_port();
  // The config is given by position here: kind, remote host, remote port, local port. Four values
  // are enough, as the fifth may be left out.
  ASSERT_TRUE(call("open_net", Json{{"config", {"tcp-client", "127.0.0.1", refused, 0}}}).ok);
  Outcome out = send("ascii", "hi");
  EXPECT_EQ(out.error, kNetNotReady);
  EXPECT_EQ(fake->got(), "");
  EXPECT_TRUE(app->events("serial:tx").empty());

  // Closed again: the serial port takes the send.
  ASSERT_TRUE(call("close_net", Json::object()).ok);
  EXPECT_TRUE(send("ascii", "hi").ok);
  EXPECT_EQ(fake->got(), "hi");
  EXPECT_EQ(app->tx(), "hi");
}

// With both links available the bytes must reach the network peer only, with one "serial:tx" event
// for each send.
TEST_F(SendDataTest, NetworkSendsGoToTheLinkAndAreReportedOnce) {
  plug_serial();
  Listener peer;
  ASSERT_TRUE(
      call("open_net",
           Json{{"config",
                 {{"kind", "tcp-client"}, {"remoteHost", "127.0.0.1"}, {"remotePort", peer.port}, {"localPort", 0}}}})
          .ok);
  auto conn = peer.accept();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(app->wait_states(1));
  EXPECT_TRUE(send("hex", "0xAA,0x55").ok);
  EXPECT_TRUE(send("HEX", "AA").ok);  // not hex mode: the two letters go out
  EXPECT_TRUE(send("ascii", "中").ok);
  // Seven bytes are expected: two from hex mode, two letters, and three for the UTF-8 form of "中".
  // The literal is split because "\x55AA" would be read as one long hex escape.
  EXPECT_EQ(read_some(conn->get(), 7),
            "\xAA\x55"
            "AA"
            "\xE4\xB8\xAD");
  EXPECT_EQ(app->events("serial:tx").size(), 3u);
  EXPECT_EQ(app->tx(),
            "\xAA\x55"
            "AA"
            "\xE4\xB8\xAD");
  EXPECT_EQ(fake->got(), "");
  EXPECT_EQ(app->rx(), "");
}

// Malformed arguments are refused with a text that names the key and the command.
TEST_F(SendDataTest, OpenNetArgumentErrorsAndLocalAddresses) {
  Outcome out = call("open_net", Json{{"config", Json::array({"udp", "h", 1})}});
  EXPECT_EQ(
      out.error,
      "invalid args `config` for command `open_net`: invalid length 3, expected struct NetConfig with 5 elements");
  out = call("open_net", Json::object());
  EXPECT_EQ(out.error, "invalid args `config` for command `open_net`: command open_net missing required key config");
  // The argument errors come before any link is started, so there is neither an open state nor a
  // worker.
  EXPECT_FALSE(net_is_open(*app->net));
  EXPECT_FALSE(app->net->worker.joinable());

  out = call("list_local_addrs", Json::object());
  ASSERT_TRUE(out.ok);
  ASSERT_TRUE(out.json().is_array());
  // The addresses depend on the machine, so the test only asks for a list with something in it.
  EXPECT_FALSE(out.json().empty());
}

}  // namespace
}  // namespace velkor::nettest
