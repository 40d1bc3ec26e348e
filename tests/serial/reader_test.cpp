// The reader's state machine and the open and close bodies, on a scripted port and a clock that
// moves only when the script says so.
#include <gtest/gtest.h>

#include <future>

#include "common/capture_rig.hpp"
#include "serial/serial_manager.hpp"
#include "serial/link.hpp"
#include "serial_support.hpp"

namespace velkor {
namespace {

using namespace std::chrono_literals;
using stest::FakeBackend;
using stest::FakeClock;
using stest::Step;
using Ms = std::chrono::milliseconds;

const SerialConfig kCfg{"/dev/ttyFAKE", 115200, 8, "none", 1};

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() {
    // A used-up script ends the link the way close_port's first step does.
    backend_.at_end = [this] { stop_flags(); };
  }

  LinkServices svc() {
    LinkServices s;
    s.backend = &backend_;
    s.clock = &clock_;
    s.ingest = [this](std::span<const std::uint8_t> b) { journal_.add_batch(b, clock_.since_start()); };
    s.emit = [this](const LinkStatus& st) {
      journal_.add_status(st);
      status_times_.push_back(clock_.since_start());
    };
    // The test runs each reader itself; the thread handed back only carries its stop state.
    s.spawn = [this](std::function<void(std::stop_token)> body) {
      std::jthread carrier([](std::stop_token) {});
      readers_.push_back([body = std::move(body), stop = carrier.get_stop_token()] { body(stop); });
      return carrier;
    };
    return s;
  }
  Outcome open(const SerialConfig& cfg = kCfg) {
    return open_link(*m_, cfg, svc(), [](const OpenJob& job) { return job(); });
  }
  void stop_flags() { m_->reader.request_stop(); }
  // Opens with the given scripts (the first for the open itself, the rest for reopens) and runs
  // the reader on this thread until it ends.
  void run(std::deque<std::deque<Step>> scripts) {
    backend_.scripts = std::move(scripts);
    ASSERT_TRUE(open().ok);
    journal_.log.clear();
    journal_.statuses.clear();
    status_times_.clear();
    ASSERT_EQ(readers_.size(), 1u);
    readers_.back()();
  }
  std::vector<std::size_t> batch_sizes() {
    std::vector<std::size_t> out;
    for (auto& b : journal_.batches) out.push_back(b.size());
    return out;
  }

  FakeClock clock_;
  FakeBackend backend_{clock_};
  stest::Journal journal_;
  std::vector<Ms> status_times_;
  std::vector<std::function<void()>> readers_;
  std::shared_ptr<SerialManager> m_ = testing::CaptureRig{}.make<SerialManager>();
};

std::deque<Step> repeat(Step s, int n) { return std::deque<Step>(static_cast<std::size_t>(n), s); }

TEST_F(LinkTest, HandOverRules) {
  struct Case {
    const char* name;
    std::deque<Step> script;
    std::vector<std::size_t> sizes;  // empty: checked below by the case's own rule
  };
  std::deque<Step> lone = repeat(Step::timeout(), 3);
  lone.push_back(Step::data_n(1, 7));
  std::vector<Case> cases;
  cases.push_back({"bulk hands over at 16384", repeat(Step::data_n(4096, 0), 10), {16384, 16384, 8192}});
  cases.push_back({"no piece over 20479", repeat(Step::data_n(4000, 0), 6), {20000, 4000}});
  cases.push_back({"a lone byte after quiet goes at once", lone, {1}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_.batches.clear();
    journal_.batch_times.clear();
    m_ = testing::CaptureRig{}.make<SerialManager>();
    readers_.clear();
    const Ms start = clock_.since_start();
    run({c.script});
    EXPECT_EQ(batch_sizes(), c.sizes);
    if (c.sizes.size() == 1) {
      // the lone byte was handed over in the pass that read it (150 ms of timeouts, then 1 ms)
      ASSERT_EQ(journal_.batch_times.size(), 1u);
      EXPECT_EQ(journal_.batch_times[0] - start, 151ms);
    }
  }
}

TEST_F(LinkTest, SlowStreamGoesOutEvery33msOrSoonAfter) {
  run({repeat(Step::data_n(100, 0, 10ms), 100)});  // 1 s of 100 bytes every 10 ms
  std::size_t total = 0;
  for (auto& b : journal_.batches) total += b.size();
  EXPECT_EQ(total, 10000u);
  for (std::size_t i = 1; i + 1 < journal_.batch_times.size(); ++i) {
    const Ms gap = journal_.batch_times[i] - journal_.batch_times[i - 1];
    EXPECT_GE(gap, 33ms);
    EXPECT_LE(gap, 33ms + kReadTimeout);
  }
  EXPECT_EQ(backend_.presence_checks, 0);  // bytes flow: no enumeration
}

TEST_F(LinkTest, TheEndOfABurstGoesOutWhenItsHandOverIsDue) {
  std::deque<Step> script = repeat(Step::data_n(10, 0), 10);  // 10 ms of bytes, none handed over yet
  for (auto& s : repeat(Step::idle(), 3)) script.push_back(s);
  const Ms start = clock_.since_start();
  run({script});
  ASSERT_EQ(batch_sizes(), std::vector<std::size_t>{100});
  // the reads after the burst wait only until then, not a whole 50 ms
  EXPECT_EQ(journal_.batch_times[0] - start, 33ms);
}

TEST_F(LinkTest, EmptyReadsPauseOneMillisecond) {
  run({repeat(Step::zero(), 20)});
  EXPECT_EQ(clock_.slept_, 20ms);
  EXPECT_TRUE(journal_.batches.empty());
}

TEST_F(LinkTest, FailedReadHandsPendingBytesOverThenReopensWithTheSavedSettings) {
  int checks = 0;
  backend_.listed = [&](const std::string& name) -> std::optional<bool> {
    EXPECT_EQ(name, kCfg.port);
    return ++checks >= 3;  // back on the third attempt
  };
  backend_.open_ok = {true, false, true};  // the open, then one failed reopen (held elsewhere)
  std::deque<Step> first = {Step::data_n(100, 0), Step::fail()};
  std::deque<Step> second = {Step::data_n(5, 100)};
  run({first, second});
  const std::vector<std::string> want = {
      "ingest:100",
      "reconnecting|/dev/ttyFAKE|-",
      "connected|/dev/ttyFAKE|-",
      "ingest:5",
  };
  EXPECT_EQ(journal_.log, want);
  // attempts at once, +1 s, +2 s (open fails), +3 s
  ASSERT_EQ(status_times_.size(), 2u);
  EXPECT_EQ(status_times_[1] - status_times_[0], 3000ms);
  ASSERT_EQ(backend_.opened_configs.size(), 3u);
  for (auto& c : backend_.opened_configs) {
    EXPECT_EQ(c.port, kCfg.port);
    EXPECT_EQ(c.baud, kCfg.baud);
  }
  std::vector<std::uint8_t> want_bytes(105);
  for (std::size_t i = 0; i < want_bytes.size(); ++i) want_bytes[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(journal_.bytes, want_bytes);
}

TEST_F(LinkTest, PresenceCheckAfterTwoQuietSeconds) {
  struct Case {
    const char* name;
    std::function<std::optional<bool>(Ms now)> listed;
    bool reconnects;
    int checks;  // presence checks by the reader before it ends or fails
  };
  const std::vector<Case> cases = {
      {"port gone", [](Ms) { return false; }, true, 1},
      {"enumeration fails: counts as present", [](Ms) { return std::nullopt; }, false, 3},
      {"port still listed", [](Ms) { return true; }, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_ = testing::CaptureRig{}.make<SerialManager>();
    readers_.clear();
    journal_.log.clear();
    backend_.presence_times.clear();
    backend_.presence_checks = 0;
    bool reopened = false;
    backend_.listed = [&](const std::string&) -> std::optional<bool> {
      if (m_->port_slot->lock()->port == nullptr) return reopened = true;  // the reopen wait
      return c.listed(clock_.since_start());
    };
    // a byte at 0.5 s, then 6.5 s of timeouts
    std::deque<Step> script = repeat(Step::timeout(), 10);
    script.push_back(Step::data_n(1, 0));
    for (auto& s : repeat(Step::timeout(), 130)) script.push_back(s);
    const Ms start = clock_.since_start();
    run({script, {}});
    EXPECT_EQ(static_cast<int>(backend_.presence_times.size()) - (reopened ? 1 : 0), c.checks);
    // never before 2 s after the last byte, then at most every 2 s
    Ms prev = start + 501ms;
    for (std::size_t i = 0; i < backend_.presence_times.size() - (reopened ? 1 : 0); ++i) {
      EXPECT_GE(backend_.presence_times[i] - prev, 2000ms);
      EXPECT_LE(backend_.presence_times[i] - prev, 2000ms + kReadTimeout);
      prev = backend_.presence_times[i];
    }
    const std::vector<std::string> gone = {"ingest:1", "reconnecting|/dev/ttyFAKE|串口设备已移除，等待重新接入…",
                                           "connected|/dev/ttyFAKE|-"};
    EXPECT_EQ(journal_.log, c.reconnects ? gone : std::vector<std::string>{"ingest:1"});
  }
}

TEST_F(LinkTest, AStopEndsTheReaderAtItsNextPassHandingOverWhatItRead) {
  run({{Step::data_n(3, 0), Step::run([this] { m_->reader.request_stop(); }), Step::data_n(1, 3), Step::fail()}});
  EXPECT_EQ(journal_.log, std::vector<std::string>{"ingest:3"});
  // The port and the settings are the close's to take.
  auto s = m_->port_slot->lock();
  EXPECT_NE(s->port, nullptr);
  ASSERT_TRUE(s->config.has_value());
  EXPECT_EQ(s->config->port, kCfg.port);
}

TEST_F(LinkTest, CloseDuringTheReopenWaitEndsItWithoutFurtherEvents) {
  int checks = 0;
  backend_.listed = [&](const std::string&) -> std::optional<bool> {
    if (++checks == 2) {
      EXPECT_TRUE(close_link(*m_, svc()).ok);
    }
    return false;
  };
  run({{Step::fail()}});
  const std::vector<std::string> want = {"reconnecting|/dev/ttyFAKE|-", "disconnected|-|-"};
  EXPECT_EQ(journal_.log, want);
  EXPECT_EQ(checks, 2);
  auto s = m_->port_slot->lock();
  EXPECT_EQ(s->port, nullptr);
  EXPECT_FALSE(s->config.has_value());
}

TEST_F(LinkTest, ANewOpenWhileReopeningWinsAndTheOldReaderNeverTouchesIt) {
  const SerialConfig other{"/dev/ttyOTHER", 9600, 8, "none", 1};
  std::shared_ptr<SerialPort> new_port;
  int checks = 0;
  backend_.listed = [&](const std::string&) -> std::optional<bool> {
    if (++checks == 1) {
      EXPECT_TRUE(open(other).ok);  // the slot has no port while reopening
      new_port = m_->port_slot->lock()->port;
      // the old reader's next attempt sees its stop before it looks at the list
    }
    return true;
  };
  run({{Step::fail()}, {}});
  const std::vector<std::string> want = {"reconnecting|/dev/ttyFAKE|-", "connected|/dev/ttyOTHER|-"};
  EXPECT_EQ(journal_.log, want);
  EXPECT_EQ(readers_.size(), 2u);
  auto s = m_->port_slot->lock();
  EXPECT_EQ(s->port, new_port);
  EXPECT_EQ(s->config->port, other.port);
  // the old reader opened the port once more (it passed its check first) and closed it again
  EXPECT_EQ(backend_.opens, 3);
  EXPECT_TRUE(backend_.last_port.expired());
}

TEST_F(LinkTest, BrokenSlotLockEndsTheReaderSilently) {
  run({{Step::data_n(2, 0), Step::run([this] { m_->port_slot->mark_broken_for_test(); }), Step::data_n(1, 0)}});
  // bytes already read are handed over; no event
  EXPECT_EQ(journal_.log, std::vector<std::string>{"ingest:2"});
}

TEST_F(LinkTest, OpenAndCloseOutcomes) {
  // open
  Outcome out = open();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(out.value.is_null());
  ASSERT_EQ(readers_.size(), 1u);
  EXPECT_TRUE(m_->reader.joinable());
  EXPECT_FALSE(m_->reader.get_stop_token().stop_requested());
  EXPECT_EQ(journal_.log, std::vector<std::string>{"connected|/dev/ttyFAKE|-"});
  // a second open changes nothing
  out = open();
  EXPECT_EQ(out.error, "串口已打开，请先关闭当前连接");
  EXPECT_EQ(readers_.size(), 1u);
  EXPECT_EQ(backend_.opens, 1);
  // close, twice: each stops what runs and says "disconnected"
  EXPECT_TRUE(close_link(*m_, svc()).ok);
  EXPECT_TRUE(close_link(*m_, svc()).ok);
  EXPECT_FALSE(m_->reader.joinable());
  const std::vector<std::string> want = {"connected|/dev/ttyFAKE|-", "disconnected|-|-", "disconnected|-|-"};
  EXPECT_EQ(journal_.log, want);
  // the old reader ends at its first pass
  readers_.front()();
  EXPECT_EQ(journal_.log.size(), 3u);
}

TEST_F(LinkTest, RefusedOpensChangeNothing) {
  struct Case {
    SerialConfig cfg;
    bool backend_fails;
    std::string error;
    int opens;
  };
  const std::vector<Case> cases = {
      {{"/dev/ttyFAKE", 9600, 8, "Even", 1}, false, "不支持的校验位: Even", 0},
      {{"/dev/ttyFAKE", 9600, 8, "None", 1}, false, "不支持的校验位: None", 0},
      {{"/dev/ttyNONE", 9600, 8, "none", 1}, true, "打开 /dev/ttyNONE 失败: Device or resource busy", 1},
  };
  for (const auto& c : cases) {
    backend_.opens = 0;
    if (c.backend_fails) backend_.open_ok = {false};
    EXPECT_EQ(open(c.cfg).error, c.error);
    EXPECT_EQ(backend_.opens, c.opens);
    EXPECT_TRUE(readers_.empty());
    EXPECT_FALSE(m_->reader.joinable());
    auto s = m_->port_slot->lock();
    EXPECT_EQ(s->port, nullptr);
    EXPECT_FALSE(s->config.has_value());
  }
  EXPECT_TRUE(journal_.log.empty());
  // dataBits 5 and stopBits 0 are passed on; the back end applies 8 and 1
  EXPECT_TRUE(open({"/dev/ttyFAKE", 9600, 5, "odd", 0}).ok);
  EXPECT_EQ(backend_.opened_configs.back().data_bits, 5);
}

TEST_F(LinkTest, BrokenSlotLock) {
  m_->port_slot->mark_broken_for_test();
  EXPECT_EQ(open().error, "状态锁中毒");
  EXPECT_EQ(close_link(*m_, svc()).error, "状态锁中毒");
  EXPECT_TRUE(journal_.log.empty());  // no "disconnected" either
}

TEST_F(LinkTest, OpenAndCloseDoNotInterleave) {
  std::promise<void> entered, release;
  auto release_f = release.get_future().share();
  bool first = true;
  backend_.open_hook = [&] {
    if (!std::exchange(first, false)) return;
    entered.set_value();
    release_f.wait();
  };
  auto a = std::async(std::launch::async, [&] { return open(); });
  entered.get_future().wait();
  auto b = std::async(std::launch::async, [&] { return open(); });
  auto c = std::async(std::launch::async, [&] { return close_link(*m_, svc()); });
  // Unserialised, b would pass the "no port yet" check and open a second port meanwhile.
  std::this_thread::sleep_for(100ms);
  release.set_value();
  const Outcome oa = a.get(), ob = b.get(), oc = c.get();
  EXPECT_TRUE(oa.ok);
  EXPECT_TRUE(oc.ok);
  // b ran either before the close (refused) or after it (a fresh open); never alongside a
  if (ob.ok) {
    EXPECT_EQ(backend_.opens, 2);
    EXPECT_NE(m_->port_slot->lock()->port, nullptr);
  } else {
    EXPECT_EQ(ob.error, "串口已打开，请先关闭当前连接");
    EXPECT_EQ(backend_.opens, 1);
  }
  EXPECT_EQ(journal_.count_status("connected"), ob.ok ? 2u : 1u);
}

}  // namespace
}  // namespace velkor
