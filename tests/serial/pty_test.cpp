// The serial link on real pseudo-terminal pairs made by socat: the termios back end, the reader
// with reopen, sending, and the commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <atomic>
#include <future>
#include <termios.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "busevt/bin_bus.hpp"
#include "lib/command.hpp"
#include "common/capture_rig.hpp"
#include "common/wait_until.hpp"
#include "lib/worker_thread.hpp"
#include "pipeline/capture_store.hpp"
#include "serial/serial_manager.hpp"
#include "serial/commands.hpp"
#include "serial/link.hpp"
#include "serial/port_texts.hpp"
#include "serial/send.hpp"
#include "serial/termios_port.hpp"
#include "common/recording_app.hpp"
#include "serial_support.hpp"

namespace velkor {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The peer's end, raw, blocking.
class Peer {
 public:
  explicit Peer(const std::string& path) { fd_ = stest::open_raw(path); }
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void write(std::span<const std::uint8_t> b, std::size_t piece = 1000) {
    for (std::size_t at = 0; at < b.size();) {
      const ssize_t n = ::write(fd_, b.data() + at, std::min(piece, b.size() - at));
      ASSERT_GT(n, 0);
      at += static_cast<std::size_t>(n);
    }
  }
  std::vector<std::uint8_t> read_exactly(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::vector<std::uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      std::uint8_t buf[4096];
      const ssize_t got = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

 private:
  int fd_ = -1;
};

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  std::uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stest::temp_dir("pty");
    pair_ = std::make_unique<stest::SocatPair>(dir_);
    ASSERT_TRUE(pair_->start()) << "socat did not start";
  }
  void TearDown() override {
    if (manager_) close_link(*manager_, services());
    pair_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Real back end, real reader thread; the hand-over and the events land in the journal.
  LinkServices services() {
    LinkServices s;
    s.backend = &system_serial_backend();
    s.clock = &steady_link_clock();
    s.ingest = [j = journal_](std::span<const std::uint8_t> b) { j->add_batch(b, 0ms); };
    s.emit = [j = journal_](const LinkStatus& st) { j->add_status(st); };
    s.spawn = [](std::function<void(std::stop_token)> body) { return start_worker(std::nullopt, std::move(body)); };
    return s;
  }
  Outcome open(SerialConfig cfg) {
    if (!manager_) manager_ = testing::CaptureRig{}.make<SerialManager>();
    return open_link(*manager_, cfg, services(), [](const OpenJob& job) { return job(); });
  }
  SerialConfig cfg() const { return SerialConfig{pair_->a(), 115200, 8, "none", 1}; }
  bool wait_bytes(std::size_t n) {
    return journal_->wait_for([n](stest::Journal& j) { return j.bytes.size() >= n; }, 30s);
  }
  bool wait_status(const std::string& status, std::size_t count) {
    return journal_->wait_for([&](stest::Journal& j) { return j.count_status(status) >= count; }, 20s);
  }

  fs::path dir_;
  std::unique_ptr<stest::SocatPair> pair_;
  std::shared_ptr<stest::Journal> journal_ = std::make_shared<stest::Journal>();
  std::shared_ptr<SerialManager> manager_;
};

TEST_F(PtyTest, StreamInBatchesSendTextAndHexThenClose) {
  ASSERT_TRUE(open(cfg()).ok);
  Peer peer(pair_->b());
  ASSERT_TRUE(peer.ok());
  const auto data = pattern(300000, 1);
  peer.write(data);
  ASSERT_TRUE(wait_bytes(data.size()));
  {
    std::lock_guard l(journal_->m);
    EXPECT_EQ(journal_->bytes, data);
    EXPECT_GT(journal_->batches.size(), 1u);
    for (const auto& b : journal_->batches) EXPECT_LE(b.size(), 20479u);
    EXPECT_EQ(journal_->log.front(), "connected|" + pair_->a() + "|-");
  }

  const std::string text = "hello 你好";
  auto payload = send_payload("ascii", text);
  ASSERT_TRUE(serial_send(*manager_, std::get<Bytes>(payload)).ok);
  EXPECT_EQ(peer.read_exactly(text.size()), std::vector<std::uint8_t>(text.begin(), text.end()));
  payload = send_payload("hex", "AA 55 0x01");
  ASSERT_TRUE(serial_send(*manager_, std::get<Bytes>(payload)).ok);
  EXPECT_EQ(peer.read_exactly(3), (std::vector<std::uint8_t>{0xAA, 0x55, 0x01}));

  ASSERT_TRUE(close_link(*manager_, services()).ok);
  EXPECT_EQ(journal_->statuses.back().status, "disconnected");
  EXPECT_EQ(serial_send(*manager_, std::get<Bytes>(payload)).error, "串口未连接");
  // the port is free again
  auto again = open_termios_port(cfg());
  EXPECT_NE(again.port, nullptr) << again.error;
}

TEST_F(PtyTest, UnplugReconnectsAndReplugResumesWithoutLossOrDuplicates) {
  ASSERT_TRUE(open(cfg()).ok);
  const auto first = pattern(60000, 2), second = pattern(60000, 3);
  const std::vector<std::uint8_t> kMark = {'E', 'N', 'D'};
  {
    Peer peer(pair_->b());
    ASSERT_TRUE(peer.ok());
    peer.write(first);
    ASSERT_TRUE(wait_bytes(first.size()));
  }
  pair_->stop();
  ASSERT_TRUE(wait_status("reconnecting", 1));
  {
    std::lock_guard l(journal_->m);
    EXPECT_EQ(journal_->statuses.back().port, pair_->a());
    EXPECT_EQ(journal_->statuses.back().error, std::nullopt);  // the read failed: no removal text
  }
  ASSERT_TRUE(pair_->start());
  ASSERT_TRUE(wait_status("connected", 2));  // no open_port call
  {
    Peer peer(pair_->b());
    ASSERT_TRUE(peer.ok());
    peer.write(second);
    // Anything more of the two (a repeat) would arrive before this mark, which follows them.
    peer.write(kMark);
    ASSERT_TRUE(wait_bytes(first.size() + second.size() + kMark.size()));
  }
  std::lock_guard l(journal_->m);
  std::vector<std::uint8_t> want = first;
  want.insert(want.end(), second.begin(), second.end());
  want.insert(want.end(), kMark.begin(), kMark.end());
  EXPECT_EQ(journal_->bytes, want);
  const std::vector<std::string> states = {"connected", "reconnecting", "connected"};
  ASSERT_EQ(journal_->statuses.size(), states.size());
  for (std::size_t i = 0; i < states.size(); ++i) EXPECT_EQ(journal_->statuses[i].status, states[i]);
}

TEST_F(PtyTest, CloseWhileReopeningEndsTheWait) {
  const int workers = running_workers();
  ASSERT_TRUE(open(cfg()).ok);
  pair_->stop();
  ASSERT_TRUE(wait_status("reconnecting", 1));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(close_link(*manager_, services()).ok);
  // The reader was woken from its pause and has ended before the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kReopenPause);
  EXPECT_EQ(running_workers(), workers);
  // With the reader gone nothing is left that could reopen the port once it is back.
  ASSERT_TRUE(pair_->start());
  {
    std::lock_guard l(journal_->m);
    ASSERT_EQ(journal_->statuses.size(), 3u);
    EXPECT_EQ(journal_->statuses.back().status, "disconnected");
  }
  // Not under the journal's lock: the reader reports under the slot's lock, so the journal's
  // always comes second.
  EXPECT_EQ(manager_->port_slot->lock()->port, nullptr);
}

// A pseudo-terminal forces 8 data bits and no parity while accepting the request; parity and
// 7 data bits can only be shown here as settings read back and refused.
TEST_F(PtyTest, SettingsAreReadBackAndRefusedOnesFailTheOpen) {
  const std::string a = pair_->a();
  struct Case {
    SerialConfig cfg;
    std::string error;  // empty: opens
  };
  const std::vector<Case> cases = {
      {{a, 115200, 8, "none", 1}, ""},
      {{a, 250000, 8, "none", 1}, ""},  // custom rate through termios2
      {{a, 9600, 8, "none", 2}, ""},
      {{a, 9600, 5, "none", 0}, ""},  // 8 data bits and 1 stop bit
      {{a, 9600, 7, "none", 1}, "打开 " + a + " 失败: 设备不支持 7 位数据位（仍为 8 位）"},
      {{a, 9600, 8, "even", 1}, "打开 " + a + " 失败: 设备不支持校验位 even（仍为 none）"},
      {{a, 9600, 8, "odd", 2}, "打开 " + a + " 失败: 设备不支持校验位 odd（仍为 none）"},
      {{a, 9600, 8, "Even", 1}, "不支持的校验位: Even"},
      {{a, 0, 8, "none", 1}, "打开 " + a + " 失败: 波特率 0 不是有效的速率"},
  };
  for (const auto& c : cases) {
    auto r = open_serial(system_serial_backend(), c.cfg);
    if (c.error.empty()) {
      EXPECT_TRUE(std::holds_alternative<std::shared_ptr<SerialPort>>(r))
          << c.cfg.baud << " " << int(c.cfg.data_bits) << c.cfg.parity << ": " << std::get<std::string>(r);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.error;
      EXPECT_EQ(std::get<std::string>(r), c.error);
    }
  }
}

TEST_F(PtyTest, PortIsTakenExclusively) {
  auto first = open_termios_port(cfg());
  ASSERT_NE(first.port, nullptr) << first.error;
  auto second = open_termios_port(cfg());
  EXPECT_EQ(second.port, nullptr);
  EXPECT_EQ(second.error, "串口已被其他程序占用");
  first.port.reset();
  EXPECT_NE(open_termios_port(cfg()).port, nullptr);
}

// Paths a user may type into the port box: what is no serial device is refused at once with its
// reason, never opened (a FIFO would wait for a writer) and never half-stored in the slot.
TEST_F(PtyTest, TypedPathsThatAreNoPortAreRefusedWithTheirReason) {
  const fs::path file = dir_ / "notes.txt", fifo = dir_ / "fifo", sock = dir_ / "sock";
  std::ofstream(file) << "x";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  fs::create_symlink(file, dir_ / "to-file");
  fs::create_symlink(dir_ / "loop", dir_ / "loop");
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::none);
  const bool root = ::geteuid() == 0;  // root walks into any folder

  struct Case {
    std::string path, reason;
  };
  const std::vector<Case> cases = {
      {file.string(), "这是普通文件，不是串口设备"},
      {dir_.string(), "这是文件夹，不是串口设备"},
      {fifo.string(), "这是管道（FIFO），不是串口设备"},
      {sock.string(), "这是套接字，不是串口设备"},
      {"/dev/null", "这是字符设备，但不是串口或终端设备"},
      {"/dev/zero", "这是字符设备，但不是串口或终端设备"},
      {(dir_ / "absent").string(), "路径不存在（设备未接入，或虚拟串口已关闭）"},
      {(dir_ / "dangling").string(), "路径不存在（设备未接入，或虚拟串口已关闭）"},
      {(dir_ / "to-file").string(), "这是普通文件，不是串口设备"},
      {(file / "ttyA").string(), "路径中有一段不是文件夹"},
      {(dir_ / "loop").string(), "符号链接层数过多或成环"},
      {"", "路径不存在（设备未接入，或虚拟串口已关闭）"},
      {(locked / "ttyA").string(),
       root ? "路径不存在（设备未接入，或虚拟串口已关闭）" : "没有访问权限（可检查设备的属组，如 dialout）"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const Outcome r = open({c.path, 115200, 8, "none", 1});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << c.path;
    EXPECT_FALSE(r.ok) << c.path;
    EXPECT_EQ(r.error, "打开 " + c.path + " 失败: " + c.reason);
    EXPECT_EQ(manager_->port_slot->lock()->port, nullptr) << c.path;
    EXPECT_FALSE(manager_->port_slot->lock()->config.has_value()) << c.path;
  }
  ::close(s);
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(journal_->statuses.empty());
}

// A link the user made to the pair's end (itself a link to /dev/pts/N) opens as given, stays
// open through quiet spells (no port list names it) and carries bytes both ways.
TEST_F(PtyTest, LinkToAPseudoTerminalOpensAndStaysOpenWhileQuiet) {
  const fs::path link = dir_ / "my-port";
  fs::create_symlink(pair_->a(), link);
  ASSERT_TRUE(open({link.string(), 115200, 8, "none", 1}).ok);
  Peer peer(pair_->b());
  ASSERT_TRUE(peer.ok());
  const auto first = pattern(500, 5), second = pattern(700, 6);
  peer.write(first);
  ASSERT_TRUE(wait_bytes(first.size()));
  // longer than the reader's quiet spell before it looks for the port
  std::this_thread::sleep_for(kPresenceQuiet + 500ms);
  peer.write(second);
  ASSERT_TRUE(wait_bytes(first.size() + second.size()));
  ASSERT_TRUE(serial_send(*manager_, std::vector<std::uint8_t>{0x01, 0x02}).ok);
  EXPECT_EQ(peer.read_exactly(2), (std::vector<std::uint8_t>{0x01, 0x02}));
  std::lock_guard l(journal_->m);
  EXPECT_EQ(journal_->bytes.size(), first.size() + second.size());
  ASSERT_EQ(journal_->statuses.size(), 1u);
  EXPECT_EQ(journal_->statuses[0].status, "connected");
  EXPECT_EQ(journal_->statuses[0].port, link.string());
}

// The reasons a failed read or send gives are the user's (after "发送失败: "), in Chinese.
TEST(PtyDevice, WriteToAStalledDeviceFailsAtItsDeadlineAndHangUpIsAFailure) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  auto opened = open_termios_port({slave, 115200, 8, "none", 1});
  ASSERT_NE(opened.port, nullptr) << opened.error;
  // nobody reads the master: the queue fills and the write must give up
  const std::vector<std::uint8_t> big(4u << 20, 0x55);
  const auto t0 = std::chrono::steady_clock::now();
  auto err = opened.port->write_all(big, 300ms, WriteWatch{}).error;
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(*err, "写入超时：设备 300 ms 内未接收数据");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  // a quiet device times out; a hung-up one fails instead of reading nothing forever
  std::uint8_t buf[16];
  auto r = opened.port->read(buf, 50ms);
  EXPECT_EQ(r.kind, ReadResult::Kind::TimedOut);
  ::close(master);
  r = opened.port->read(buf, 1000ms);
  EXPECT_EQ(r.kind, ReadResult::Kind::Failed);
  const std::vector<std::string> gone{hung_up_text(), io_error_text(EIO)};
  EXPECT_THAT(gone, ::testing::Contains(r.error));
  err = opened.port->write_all(std::vector<std::uint8_t>{0x01}, 300ms, WriteWatch{}).error;
  ASSERT_TRUE(err.has_value());
  EXPECT_THAT(gone, ::testing::Contains(*err));

  // what the user is shown for a send to the hung-up port
  auto manager = testing::CaptureRig{}.make<SerialManager>();
  {
    auto slot = manager->port_slot->lock();
    slot->port = std::move(opened.port);  // closing with bytes still queued does not wait for them
    slot->config = SerialConfig{slave, 115200, 8, "none", 1};
  }
  const Outcome sent = serial_send(*manager, std::vector<std::uint8_t>{0x01});
  EXPECT_FALSE(sent.ok);
  EXPECT_THAT(std::vector<std::string>({"发送失败: " + gone[0], "发送失败: " + gone[1]}),
              ::testing::Contains(sent.error));
  manager->port_slot->lock()->port.reset();
}

// A pseudo-terminal with nobody at its far end but the test: the port's end opened by the
// termios back end, the master kept by the test.
struct RawPty {
  RawPty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
    auto opened = open_termios_port({::ptsname(master), 115200, 8, "none", 1});
    port = std::move(opened.port);
  }
  ~RawPty() {
    port.reset();
    if (master >= 0) ::close(master);
  }
  int master = -1;
  std::shared_ptr<SerialPort> port;
};

// A read that filled the buffer is followed by one that finds nothing queued (a raw tty then
// answers 0): that is no hang-up, only nothing for now.
TEST(PtyDevice, AFullReadFollowedByNothingIsNoHangUp) {
  RawPty pty;
  ASSERT_NE(pty.port, nullptr);
  // A small buffer, so that the bytes written fill it exactly (in a fast stream the reader's
  // 4096 bytes fill now and then, and the queue is empty right after).
  std::vector<std::uint8_t> buf(64);
  ASSERT_EQ(::write(pty.master, std::vector<std::uint8_t>(buf.size(), 0x33).data(), buf.size()),
            static_cast<ssize_t>(buf.size()));
  const ReadResult full = pty.port->read(buf, 1000ms);
  ASSERT_EQ(full.kind, ReadResult::Kind::Data);
  ASSERT_EQ(full.count, buf.size());
  const ReadResult after = pty.port->read(buf, 50ms);
  EXPECT_NE(after.kind, ReadResult::Kind::Failed) << after.error;
  EXPECT_EQ(after.count, 0u);
}

// A write to a device that takes nothing more tells its watch it waits, and ends at once when
// the link's close cuts it, saying how much the port took.
TEST(PtyDevice, AWriteThatWaitsEndsAtTheCut) {
  RawPty pty;
  ASSERT_NE(pty.port, nullptr);
  LinkCut cut;
  std::atomic<int> waits{0};
  WriteWatch watch{&cut, [&](std::size_t) {
                     if (++waits == 1) cut.hold(true);
                   }};
  const std::vector<std::uint8_t> big(4u << 20, 0x55);
  std::thread closer([&] {
    ASSERT_TRUE(testing::wait_until([&] { return waits > 0; }));
    cut.close_arrived();
  });
  const auto start = std::chrono::steady_clock::now();
  const WriteResult r = pty.port->write_all(big, 60s, watch);
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(r.cut);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_GT(r.taken, 0u);
  EXPECT_LT(r.taken, big.size());
  // What the driver still holds goes nowhere once dropped.
  pty.port->discard_queued();
  EXPECT_EQ(pty.port->queued(), 0u);
}

// The three commands through the command table, with the real receive step behind the reader.
TEST_F(PtyTest, CommandsOpenListAndClose) {
  auto app = std::make_shared<testing::RecordingApp>();
  auto manager = testing::CaptureRig{}.make<SerialManager>();
  CommandTable table(app);
  bind_serial_commands(table, manager);
  std::thread command_thread([&] { table.run_command_thread(); });
  auto call = [&](const std::string& cmd, Json args) {
    auto p = std::make_shared<std::promise<Outcome>>();
    auto f = p->get_future();
    Call c{.cmd = cmd, .args = std::move(args), .window = "main", .respond = [p](Outcome o) {
             p->set_value(std::move(o));
           }};
    EXPECT_TRUE(table.dispatch(std::move(c)));
    return f.get();
  };

  const Outcome listed = call("list_ports", Json::object());
  ASSERT_TRUE(listed.ok) << listed.error;
  EXPECT_TRUE(listed.json().is_array());

  const Json config = {{"port", pair_->a()}, {"baud", 115200}, {"dataBits", 8}, {"parity", "none"}, {"stopBits", 1}};
  EXPECT_EQ(call("open_port", Json::object()).error,
            "invalid args `config` for command `open_port`: command open_port missing required key config");
  Outcome opened = call("open_port", Json{{"config", config}});
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(call("open_port", Json{{"config", config}}).error, "串口已打开，请先关闭当前连接");

  Peer peer(pair_->b());
  const auto data = pattern(10000, 4);
  peer.write(data);
  EXPECT_TRUE(testing::wait_until([&] { return manager->capture->store->ring.lock()->total() >= data.size(); }));
  std::vector<std::uint8_t> back;
  manager->capture->store->ring.lock()->read(0, data.size(), back);
  EXPECT_EQ(back, data);

  EXPECT_TRUE(call("close_port", Json::object()).ok);
  auto states = app->events("serial:state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].payload,
            (Json{{"status", "connected"}, {"port", pair_->a()}, {"error", nullptr}, {"link", "serial"}}));
  EXPECT_EQ(states[1].payload,
            (Json{{"status", "disconnected"}, {"port", nullptr}, {"error", nullptr}, {"link", "serial"}}));
  table.stop();
  command_thread.join();
}

}  // namespace
}  // namespace velkor
