// The real executable at its limits: many slow calls, a page that stops reading, large byte
// arrays, and the open-file limit.
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/loopback_socket.hpp"
#include "common/paced_page.hpp"
#include "common/random_bytes.hpp"
#include "common/tcp_queues.hpp"
#include "common/wait_until.hpp"
#include "common/ws_client.hpp"
#include "lib/json_text.hpp"

using velkor::testing::ExeProcess;
using velkor::testing::Json;
using velkor::testing::page_that_does_not_read;
using velkor::testing::random_bytes;
using velkor::testing::tcp_queues;
using velkor::testing::TcpQueues;
using namespace std::chrono_literals;

namespace {

using velkor::testing::wait_until;

// An HTTP server on loopback that accepts and then says nothing until released; after that
// it closes every connection it holds or gets.
class StallingServer {
 public:
  StallingServer() {
    fd_ = velkor::testing::listen_loopback(port_, 4096);
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingServer() {
    stop_ = true;
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/report"; }
  int accepted() const { return accepted_.load(); }
  void release() { released_ = true; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (released_) {
        for (int c : held_) ::close(c);
        held_.clear();
      }
      if (::poll(&p, 1, 20) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      if (released_) {
        ::close(c);
      } else {
        held_.push_back(c);
      }
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false}, released_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

TEST(ShellExecutableLimits, ThousandsOfSlowTasksRunOnBoundedThreadsAndEachIsAnsweredOnce) {
  StallingServer stall;
  ExeProcess exe(VELKOR_EXE);
  auto ws = exe.connect();
  ASSERT_TRUE(ws->call("shell:version")["ok"].is_string());
  const long threads_before = exe.status("Threads");

  constexpr std::size_t kCalls = 3000;
  const std::size_t before = ws->answer_order().size();  // the version call
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < kCalls; ++i) {
    ids.push_back(ws->send_call("ai_upload_report", {{"endpoint", stall.url()}, {"body", "{}"}, {"proxy", nullptr}}));
  }
  auto answered = [&] { return ws->answer_order().size() - before; };
  // The calls beyond what the pool runs and queues are refused at once; the rest wait on the
  // stalled server.
  ASSERT_TRUE(wait_until([&] { return answered() > kCalls / 2; }, 60s));
  ASSERT_TRUE(wait_until([&] { return stall.accepted() >= 32; }, 30s));
  const long threads_stalled = exe.status("Threads");
  EXPECT_LT(threads_stalled - threads_before, 100) << "threads while the calls stall";

  stall.release();
  ASSERT_TRUE(wait_until([&] { return answered() >= kCalls; }, 120s)) << answered() << " answers";
  // A second answer would come right after the first: by the time a later call is answered,
  // it would be here.
  const std::uint64_t later = ws->send_call("shell:version");
  ASSERT_TRUE(ws->await_answer(later, 30s)["ok"].is_string());
  auto order = ws->answer_order();
  std::erase(order, later);
  const std::vector<std::uint64_t> got(order.begin() + static_cast<std::ptrdiff_t>(before), order.end());
  EXPECT_EQ(std::multiset<std::uint64_t>(got.begin(), got.end()), std::multiset<std::uint64_t>(ids.begin(), ids.end()));

  int busy = 0, failed_upload = 0;
  for (std::uint64_t id : ids) {
    const Json a = ws->await_answer(id, 1s);
    ASSERT_TRUE(a.contains("err")) << a.dump();
    const std::string err = a["err"];
    if (err.find("后台任务过多") != std::string::npos) {
      ++busy;
    } else if (err.rfind("网络请求失败", 0) == 0) {
      ++failed_upload;
    } else {
      ADD_FAILURE() << err;
    }
  }
  EXPECT_GT(busy, 0);
  EXPECT_GT(failed_upload, 0);
  // Still serving.
  EXPECT_TRUE(ws->call("shell:version")["ok"].is_string());
}

// The next answer's text, past any event.
std::string next_answer_text(velkor::testing::WsClient& ws) {
  for (;;) {
    std::string t = ws.next_text(120s);
    if (t.rfind("{\"event\"", 0) != 0) return t;
  }
}

// `[b0,b1,...]` written the plain way.
std::string numbers_text(const std::vector<std::uint8_t>& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

TEST(ShellExecutableLimits, LargeByteArraysCostLittleMoreThanTheirText) {
  ExeProcess exe(VELKOR_EXE);
  velkor::testing::WsOptions o = exe.page_options();
  o.raw_text = true;
  velkor::testing::WsClient ws(exe.port(), o);
  const auto dir = std::filesystem::temp_directory_path() / ("velkor-bytes-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string saved = (dir / "saved.bin").string();
  const std::string big = (dir / "big.bin").string();

  // A 62 MiB message: some 17 million numbers.
  const auto content = random_bytes(17u << 20);
  const std::string numbers = numbers_text(content);
  ws.send_text(R"({"id":1,"cmd":"save_binary_file","args":{"path":)" + Json(saved).dump() + R"(,"content":)" + numbers +
               "}}");
  EXPECT_EQ(next_answer_text(ws), R"({"id":1,"ok":null})");
  EXPECT_EQ(std::filesystem::file_size(saved), content.size());
  const long peak_after_save = exe.status("VmHWM");  // KiB
  EXPECT_LT(peak_after_save, 400l << 10) << "peak KiB for a " << numbers.size() << " byte message";
  // The memory of the message goes back.
  EXPECT_TRUE(wait_until([&] { return exe.status("VmRSS") < (200l << 10); }, 5s))
      << exe.status("VmRSS") << " KiB after the save";

  // A 60 MiB file read back: some 215 MB of answer text.
  const auto file = random_bytes(60u << 20);
  std::ofstream(big, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  ws.send_text(R"({"id":2,"cmd":"read_binary_file","args":{"path":)" + Json(big).dump() + "}}");
  const std::string answer = next_answer_text(ws);
  EXPECT_TRUE(answer == R"({"id":2,"ok":)" + numbers_text(file) + "}") << answer.substr(0, 60);
  EXPECT_LT(exe.status("VmHWM"), 1l << 20) << "peak KiB after reading " << file.size() << " bytes";
  std::filesystem::remove_all(dir);
}

// The arguments of parser_set_rules with `n` footer templates, each with a header of its own
// up to 65,536 and a name of `name_chars` characters.
Json footer_templates(int n, std::size_t name_chars) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back(Json{
        {"id", "t" + std::to_string(i)},
        {"name", std::string(name_chars, 'n')},
        {"color", "c"},
        {"enabled", true},
        {"boundary", {{"mode", "footer"}, {"headerBytes", {170, i & 255, (i >> 8) & 255}}, {"footerBytes", {10}}}}});
  }
  return Json{{"rules", {{"templates", std::move(list)}}}};
}

// The page's call after the install is read once the install is under way; the other page
// calls once that one is answered. An install that held either of them up would be answered
// before both every time. One that does not can still end first where it takes no longer than
// two small round trips on a busy machine, so it is made again, a few times at most, until both
// calls have overtaken it.
TEST(ShellExecutableLimits, PagesAreAnsweredWhileManyTemplatesAreInstalled) {
  ExeProcess exe(VELKOR_EXE);
  auto page = exe.connect();
  auto other = exe.connect("aiwidget-1");
  const Json rules = footer_templates(100000, 1);
  bool overtaken = false;
  for (int round = 0; round < 5 && !overtaken; ++round) {
    const std::size_t before = page->answer_order().size();
    const std::uint64_t install = page->send_call("parser_set_rules", rules);
    const std::uint64_t own = page->send_call("demo_running");
    EXPECT_EQ(page->await_answer(own, 120s)["ok"], false);
    EXPECT_EQ(other->call("demo_running", Json::object(), 120s)["ok"], false);
    const auto order_then = page->answer_order();
    overtaken = std::find(order_then.begin() + static_cast<std::ptrdiff_t>(before), order_then.end(), install) ==
                order_then.end();
    EXPECT_EQ(page->await_answer(install, 120s)["ok"], nullptr);
  }
  EXPECT_TRUE(overtaken) << "the page's own later call or the other page's call waited for the install, 5 times";
}

// Calls that run off the command thread count against the page's budget until answered: with
// two large installs running, the page's next call is read only once the first is answered.
TEST(ShellExecutableLimits, LargeCallsOffTheCommandThreadHoldBackThePagesReading) {
  ExeProcess exe(VELKOR_EXE);
  auto page = exe.connect();
  const Json rules = footer_templates(100000, 300);  // some 40 MB of text
  const std::uint64_t first = page->send_call("parser_set_rules", rules);
  const std::uint64_t second = page->send_call("parser_set_rules", rules);
  const std::uint64_t next = page->send_call("demo_running");
  for (const std::uint64_t id : {first, second, next}) EXPECT_TRUE(page->await_answer(id, 300s).contains("ok"));
  const auto order = page->answer_order();
  const auto at = [&](std::uint64_t id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_LT(at(first), at(next));
}

// Pages that queue large rule calls of both kinds: each is answered, each page's later call
// too, and a page without such calls is served while they wait.
TEST(ShellExecutableLimits, LargeRuleCallsOfManyPagesAreEachAnsweredWhileOtherPagesAreServed) {
  ExeProcess exe(VELKOR_EXE);
  auto other = exe.connect("aiwidget-9");
  std::vector<std::unique_ptr<velkor::testing::WsClient>> pages;
  struct Sent {
    std::uint64_t rules, later;
  };
  std::vector<std::vector<Sent>> sent;
  // made before any is sent, so that they come one right after another
  std::vector<Json> rules_of;
  for (int p = 0; p < 3; ++p) {
    rules_of.push_back(footer_templates(20000, 1));  // some 2.4 MB of text
    rules_of.back()["rules"]["templates"][0]["name"] = "page " + std::to_string(p);
  }
  for (int p = 0; p < 3; ++p) {
    pages.push_back(exe.connect());
    sent.emplace_back();
    for (const char* cmd : {"parser_set_rules", "parser_check_rules"}) {
      const std::uint64_t id = pages.back()->send_call(cmd, rules_of[static_cast<std::size_t>(p)]);
      sent.back().push_back(Sent{id, pages.back()->send_call("demo_running")});
    }
  }
  const auto rule_calls_answered = [&] {
    std::size_t n = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      const auto order = pages[p]->answer_order();
      for (const Sent& s : sent[p]) n += static_cast<std::size_t>(std::count(order.begin(), order.end(), s.rules));
    }
    return n;
  };
  EXPECT_EQ(other->call("demo_running", Json::object(), 120s)["ok"], false);
  EXPECT_LT(rule_calls_answered(), 6u) << "the other page waited for every rule call";
  for (std::size_t p = 0; p < pages.size(); ++p) {
    for (const Sent& s : sent[p]) {
      const Json rules = pages[p]->await_answer(s.rules, 300s);
      EXPECT_TRUE(rules.contains("ok")) << rules.dump().substr(0, 200);
      EXPECT_EQ(pages[p]->await_answer(s.later, 60s)["ok"], false);
    }
  }
}

// A large rule call the gate has not let in waits with no more than its start read (its page's
// sending stalls), and a page that sends the start of one and then stops holds no other page's
// call back for long: each is answered once its text is in.
TEST(ShellExecutableLimits, AQueuedLargeRuleCallWaitsUnreadAndOneThatStopsComingHoldsNoneBack) {
  ExeProcess exe(VELKOR_EXE);
  // As a page writes its calls: the command ahead of its arguments (some 40 MB).
  const std::string text = R"({"id":1,"cmd":"parser_check_rules","args":)" + footer_templates(100000, 300).dump() + "}";
  velkor::testing::PacedPage stopped(exe, 1u << 20);
  stopped.start_text(text, 4u << 20);  // past its top: the gate lets it in
  // let in, its start is read in whole: nothing of it waits in either socket
  ASSERT_TRUE(wait_until(
      [&] {
        return tcp_queues(stopped.local_port(), exe.port()) == TcpQueues{} &&
               tcp_queues(exe.port(), stopped.local_port()) == TcpQueues{};
      },
      60s))
      << "the start of the call that was let in was not read";
  auto waiting = exe.connect();
  waiting->send_text(text);
  // its sending stalls: bytes wait unread on both ends, the same from one look to the next
  std::optional<std::pair<TcpQueues, TcpQueues>> before;
  const bool stalled = wait_until(
      [&] {
        const auto mine = tcp_queues(waiting->local_port(), exe.port());
        const auto theirs = tcp_queues(exe.port(), waiting->local_port());
        if (!mine || !theirs || mine->tx == 0 || theirs->rx == 0 || waiting->unsent() == 0) return false;
        const bool same = before == std::make_pair(*mine, *theirs);
        before = std::make_pair(*mine, *theirs);
        return same;
      },
      60s);
  EXPECT_TRUE(stalled) << "the call was read while another was let in";
  EXPECT_GT(waiting->unsent(), 0u) << "the call was read while another was let in";
  const Json answer = waiting->await_answer(1, 120s);
  EXPECT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 200);
  stopped.send_more();
  const std::string late = stopped.next_answer(120s);
  EXPECT_EQ(late.rfind(R"({"id":1,"ok":)", 0), 0u) << late.substr(0, 200);
}

// A file of `mib` MiB of control characters: six characters of JSON each.
std::filesystem::path control_characters_file(const std::string& name, int mib) {
  const auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".txt");
  std::ofstream out(path, std::ios::binary);
  const std::string controls(1u << 20, '\x01');
  for (int i = 0; i < mib; ++i) out << controls;
  return path;
}

// The answer of read_text_file with id 1 for a file of `mib` MiB of control characters.
std::string control_characters_answer(int mib) {
  std::string text;
  velkor::append_json_string(text, std::string(static_cast<std::size_t>(mib) << 20, '\x01'));
  return R"({"id":1,"ok":)" + text + "}";
}

TEST(ShellExecutableLimits, PagesThatDoNotReadShareOneAnswerBudgetAndEachCallIsAnswered) {
  // Each answer is some 144 MiB: more than half the 256 MiB the program keeps for answers not
  // written out, and more than a page's share of it.
  constexpr int kMib = 24;
  const auto path = control_characters_file("velkor-unread", kMib);
  ExeProcess exe(VELKOR_EXE);
  const long before = exe.status("VmRSS");  // KiB
  constexpr int kPages = 4;
  std::vector<std::unique_ptr<velkor::testing::WsClient>> pages;
  for (int i = 0; i < kPages; ++i) pages.push_back(page_that_does_not_read(exe, path));
  // Every call was answered once something of its answer waits in the page's socket.
  for (auto& page : pages) ASSERT_TRUE(page->answer_waiting(60s));
  const long held = exe.status("VmRSS") - before;
  const long peak = exe.status("VmHWM") - before;

  const std::string full = control_characters_answer(kMib);
  const std::string refused =
      R"({"err":"命令 read_text_file 未执行：其他页面尚未读取的回答过多（多在本窗口），请稍后再试。","id":1})";
  int made = 0, refusals = 0;
  for (auto& page : pages) {
    page->resume_reading();
    const std::string answer = next_answer_text(*page);
    if (answer == full) {
      ++made;
    } else {
      EXPECT_EQ(answer, refused) << answer.substr(0, 200);
      ++refusals;
    }
    // The next text is the answer to the next call, not a second one to the first.
    page->send_call("demo_running");
    EXPECT_EQ(next_answer_text(*page), R"({"id":2,"ok":false})");
  }
  EXPECT_EQ(made, 1);
  EXPECT_EQ(refusals, kPages - 1);
  // One answer held, and one made at a time.
  EXPECT_LT(held, 200l << 10) << "KiB held while the pages do not read";
  EXPECT_LT(peak, 300l << 10) << "KiB peak";
  // Once written out, the room is free again for a page that reads.
  velkor::testing::WsOptions o = exe.page_options();
  o.raw_text = true;
  velkor::testing::WsClient reader(exe.port(), o);
  reader.send_call("read_text_file", {{"path", path.string()}});
  EXPECT_EQ(next_answer_text(reader), full);
  std::filesystem::remove(path);
}

// What a page holds back keeps other pages from no answer that fits their share: small
// reads, and a file of some megabytes, while a page holds an answer of half the room.
TEST(ShellExecutableLimits, APageThatHoldsBackAnAnswerKeepsOtherPagesFromNoRead) {
  const auto held_back = control_characters_file("velkor-held-back", 24);
  const auto dir = std::filesystem::temp_directory_path() / ("velkor-reads-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string small = (dir / "small.txt").string();
  std::ofstream(small) << "abcdef";
  const std::string larger = (dir / "larger.txt").string();
  std::ofstream(larger) << std::string(20u << 20, 'x');

  ExeProcess exe(VELKOR_EXE);
  auto stalled = page_that_does_not_read(exe, held_back);
  ASSERT_TRUE(stalled->answer_waiting(60s));
  auto reader = exe.connect("aiwidget-1");
  EXPECT_TRUE(reader->call("hex_fetch", {{"start", 0}, {"end", 16}})["ok"].contains("bytes"));
  EXPECT_EQ(reader->call("read_text_file", {{"path", small}})["ok"], "abcdef");
  EXPECT_EQ(reader->call("read_binary_file", {{"path", small}})["ok"], Json::array({97, 98, 99, 100, 101, 102}));
  EXPECT_EQ(reader->call("read_text_file", {{"path", larger}}, 60s)["ok"].get<std::string>().size(), 20u << 20);

  // The page that held its answer back gets it whole once it reads.
  stalled->resume_reading();
  EXPECT_EQ(next_answer_text(*stalled), control_characters_answer(24));
  std::filesystem::remove_all(dir);
  std::filesystem::remove(held_back);
}

// The executable started under a lower open-file limit than the test's.
std::unique_ptr<ExeProcess> start_with_open_file_limit(rlim_t limit) {
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  rlimit lowered = old;
  lowered.rlim_cur = limit;
  ::setrlimit(RLIMIT_NOFILE, &lowered);
  auto exe = std::make_unique<ExeProcess>(VELKOR_EXE);
  ::setrlimit(RLIMIT_NOFILE, &old);
  return exe;
}

// True when the peer closed `fd` (within `wait`).
bool peer_closed(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

TEST(ShellExecutableLimits, IdleConnectionsAtTheOpenFileLimitLeaveRoomForNewOnesAndFiles) {
  auto exe = start_with_open_file_limit(1024);
  auto page = exe->connect();
  const auto dir = std::filesystem::temp_directory_path() / ("velkor-fd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "note.txt").string();
  std::ofstream(file) << "still readable";

  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    const int fd = velkor::testing::connect_loopback(exe->port());
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  // The server has taken them all in once it answers on a newer connection.
  const auto reply = velkor::testing::http_request(exe->port(), "/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(page->call("read_text_file", {{"path", file}})["ok"], "still readable");
  auto second = exe->connect("aiwidget-1");
  EXPECT_TRUE(second->call("shell:version")["ok"].is_string());

  // The oldest idle connections made the room; the newest are still open.
  EXPECT_TRUE(peer_closed(idle.front(), 2s));
  EXPECT_FALSE(peer_closed(idle.back(), 200ms));
  for (int fd : idle) ::close(fd);
  std::filesystem::remove_all(dir);
}

}  // namespace

TEST(ShellExecutableLimits, CallThatRunsOutOfMemoryIsAnsweredAndTheProgramGoesOn) {
  // 60 MiB of control characters: six characters of JSON each, more than the limit leaves.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("velkor-controls-" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream out(path, std::ios::binary);
    const std::string controls(1u << 20, '\x01');
    for (int i = 0; i < 60; ++i) out << controls;
  }
  // prlimit runs the program itself in its place, under an address-space limit.
  ExeProcess exe("/usr/bin/prlimit", {"--as=950000000", VELKOR_EXE, "--no-window", "--port", "0"});
  auto ws = exe.connect();
  EXPECT_EQ(ws->call("read_text_file", {{"path", path.string()}}, 120s)["err"],
            "命令 read_text_file 内存不足，未能完成。");
  EXPECT_EQ(ws->call("read_text_file", {{"path", "/nonexistent/x"}})["err"],
            "读取文件失败: No such file or directory (os error 2)");
  EXPECT_EQ(exe.wait(100ms), -1) << "the program ended";
  std::filesystem::remove(path);
}

// Pages that each send a message near the limit into a program short of memory: each call is
// answered, with the error where its text found no room (read, or parsed), and each page is
// served on.
TEST(ShellExecutableLimits, LargeMessagesThatFindNoMemoryAreAnsweredOnTheirConnections) {
  ExeProcess exe("/usr/bin/prlimit", {"--as=950000000", VELKOR_EXE, "--no-window", "--port", "0"});
  const auto dir = std::filesystem::temp_directory_path() / ("velkor-short-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  constexpr int kPages = 4;
  std::vector<std::unique_ptr<velkor::testing::WsClient>> pages;
  for (int i = 0; i < kPages; ++i) {
    velkor::testing::WsOptions o = exe.page_options();
    o.raw_text = true;
    pages.push_back(std::make_unique<velkor::testing::WsClient>(exe.port(), o));
  }
  // As a page writes its calls: the id first.
  const std::string content(60u << 20, 'c');
  for (int i = 0; i < kPages; ++i) {
    const std::string path = (dir / std::to_string(i)).string();
    pages[i]->send_text(R"({"id":1,"cmd":"save_text_file","args":{"path":)" + Json(path).dump() + R"(,"content":")" +
                        content + "\"}}");
  }
  int saved = 0, short_of_memory = 0;
  for (auto& page : pages) {
    const std::string answer = next_answer_text(*page);
    if (answer == R"({"id":1,"ok":null})") {
      ++saved;
    } else {
      EXPECT_EQ(answer, R"({"err":"命令 save_text_file 内存不足，未能完成。","id":1})");
      ++short_of_memory;
    }
    page->send_text(R"({"id":2,"cmd":"demo_running","args":{}})");
    EXPECT_EQ(next_answer_text(*page), R"({"id":2,"ok":false})");
  }
  EXPECT_GT(short_of_memory, 0) << saved << " saved";
  EXPECT_EQ(exe.wait(100ms), -1) << "the program ended";
  std::filesystem::remove_all(dir);
}

namespace {

// As a page writes its calls: the command ahead of its arguments.
std::string rule_call_text(std::uint64_t id, const std::string& cmd, const Json& args) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + Json(cmd).dump() + R"(,"args":)" + args.dump() + "}";
}

constexpr std::size_t kHeadBytes = 3u << 19;  // 1.5 MiB: past the top the gate looks at

TEST(ShellExecutableLimits, ARuleCallThatTricklesLosesItsTurnAndAnotherPagesInstallGoesThrough) {
  ExeProcess exe(VELKOR_EXE);
  const long before = exe.status("VmRSS");
  // Some 8 MB declared; 1.5 MiB sent, then a byte every 4 s: it looks alive at every check.
  velkor::testing::PacedPage holder(exe, 1u << 20);
  holder.start_text(rule_call_text(1, "parser_check_rules", footer_templates(20000, 300)), kHeadBytes);
  velkor::testing::Trickle trickle(holder, 4s);
  // The holder is let in once its top is read: then another page's install comes.
  auto other = exe.connect("aiwidget-1");
  ASSERT_EQ(other->call("demo_running")["ok"], false);
  const std::uint64_t install = other->send_call("parser_set_rules", footer_templates(20000, 1));
  const std::uint64_t after = other->send_call("demo_running");

  EXPECT_EQ(holder.next_answer(120s),
            R"({"err":"命令 parser_check_rules 未执行：调用内容传送过慢，未能在限定时间内收完，请重试。","id":1})");
  EXPECT_EQ(other->await_answer(install, 120s)["ok"], nullptr);
  EXPECT_EQ(other->await_answer(after, 30s)["ok"], false);
  // The holder is still a page: it is read past, and what it declared was never held.
  EXPECT_LT(exe.status("VmHWM") - before, 100l << 10) << "KiB at the peak";
  EXPECT_FALSE(holder.closed_within(200ms));
}

TEST(ShellExecutableLimits, PagesWaitingForTheRuleGateHoldNoMoreThanTheySent) {
  ExeProcess exe(VELKOR_EXE);
  const std::string text = rule_call_text(1, "parser_set_rules", footer_templates(100000, 300));  // some 40 MB
  velkor::testing::PacedPage holder(exe, 1u << 20);
  holder.start_text(text, kHeadBytes);
  velkor::testing::Trickle trickle(holder, 4s);
  auto other = exe.connect("aiwidget-1");
  ASSERT_EQ(other->call("demo_running")["ok"], false);
  const long before = exe.status("VmRSS");

  constexpr int kWaiters = 10;
  std::vector<std::unique_ptr<velkor::testing::PacedPage>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(std::make_unique<velkor::testing::PacedPage>(exe, 1u << 20));
    waiters.back()->start_text(text, kHeadBytes);
  }
  // Each waiter's first MiB is read, then it waits.
  EXPECT_TRUE(wait_until([&] { return exe.status("VmRSS") - before >= (kWaiters - 1) * 1024; }, 60s))
      << exe.status("VmRSS") - before << " KiB more";
  // A page without rule calls is served meanwhile.
  EXPECT_EQ(other->call("read_text_file", {{"path", "/nonexistent/x"}})["err"],
            "读取文件失败: No such file or directory (os error 2)");
  // Not the 40 MB each declared: about what each sent.
  EXPECT_LT(exe.status("VmHWM") - before, kWaiters * (3l << 10)) << "KiB at the peak";
  for (auto& waiter : waiters) EXPECT_FALSE(waiter->closed_within(10ms));
}

TEST(ShellExecutableLimits, ManyConnectionsOfOneWindowTakeOneShareOfTheAnswerRoom) {
  auto exe = start_with_open_file_limit(4096);
  const auto dir = std::filesystem::temp_directory_path() / ("velkor-crowd-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string twenty = (dir / "twenty.txt").string();
  std::ofstream(twenty) << std::string(20u << 20, 'x');
  const long before = exe->status("VmRSS");

  // Eight pages of the main window that each ask for the file twice and read nothing, and a
  // thousand more that only keep their connections.
  std::vector<std::unique_ptr<velkor::testing::WsClient>> holders;
  for (int i = 0; i < 8; ++i) {
    holders.push_back(page_that_does_not_read(*exe, twenty));
    holders.back()->send_call("read_text_file", {{"path", twenty}});
  }
  for (auto& h : holders) ASSERT_TRUE(h->answer_waiting(60s));
  std::vector<std::unique_ptr<velkor::testing::PacedPage>> idle;
  for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<velkor::testing::PacedPage>(*exe, 1u << 20));

  const std::string refused =
      R"({"err":"命令 read_text_file 未执行：其他页面尚未读取的回答过多（多在本窗口），请稍后再试。","id":1})";
  // A page of another window gets its window's share, however many connections the first opened.
  auto other = exe->connect("aiwidget-1");
  for (int i = 0; i < 3; ++i) {
    const Json answer = other->call("read_text_file", {{"path", twenty}}, 60s);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 200);
    EXPECT_EQ(answer["ok"].get<std::string>().size(), 20u << 20);
  }
  // Another page of the crowded window shares what its window holds, and is told so.
  velkor::testing::WsOptions o = exe->page_options();
  o.raw_text = true;
  velkor::testing::WsClient sibling(exe->port(), o);
  sibling.send_call("read_text_file", {{"path", twenty}});
  EXPECT_EQ(next_answer_text(sibling), refused);
  // What waits for the pages stays within the room and a share.
  EXPECT_LT(exe->status("VmHWM") - before, 420l << 10) << "KiB at the peak";
  std::filesystem::remove_all(dir);
}

// Pages that each save some 40 MB and then make a small call, into a program short of
// memory: each call gets one answer on its connection (saved, or short of memory), round
// after round.
TEST(ShellExecutableLimits, LargeSavesUnderAMemoryLimitAreEachAnsweredOnceOnOpenConnections) {
  ExeProcess exe("/usr/bin/prlimit",
                 {"--as=" + std::to_string(858ull << 20), VELKOR_EXE, "--no-window", "--port", "0"});
  const auto dir = std::filesystem::temp_directory_path() / ("velkor-pressed-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  constexpr int kPages = 4;
  std::vector<std::unique_ptr<velkor::testing::WsClient>> pages;
  for (int i = 0; i < kPages; ++i) pages.push_back(exe.connect());
  const std::string content(40'000'000, 'c');
  const std::string short_of_memory = "命令 save_text_file 内存不足，未能完成。";
  int saved = 0, refused = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ids;
    for (int i = 0; i < kPages; ++i) {
      const std::string path = (dir / std::to_string(i)).string();
      std::filesystem::remove(path);
      // As a page writes its calls: the id first.
      const std::uint64_t save = 100 + 2 * static_cast<std::uint64_t>(round), small = save + 1;
      pages[i]->send_text(R"({"id":)" + std::to_string(save) + R"(,"cmd":"save_text_file","args":{"path":)" +
                          Json(path).dump() + R"(,"content":")" + content + "\"}}");
      pages[i]->send_text(R"({"id":)" + std::to_string(small) + R"(,"cmd":"demo_running","args":{}})");
      ids.emplace_back(save, small);
    }
    for (int i = 0; i < kPages; ++i) {
      const std::string path = (dir / std::to_string(i)).string();
      const Json save = pages[i]->await_answer(ids[i].first, 180s);
      if (save.contains("ok")) {
        EXPECT_EQ(save["ok"], nullptr);
        EXPECT_EQ(std::filesystem::file_size(path), content.size());
        ++saved;
      } else {
        EXPECT_EQ(save["err"], short_of_memory) << "round " << round;
        ++refused;
      }
      EXPECT_EQ(pages[i]->await_answer(ids[i].second, 60s)["ok"], false) << "round " << round;
      EXPECT_FALSE(pages[i]->closed()) << "round " << round;
    }
  }
  // One answer to each call: a second would have come before the answer to the call after it.
  for (auto& page : pages) {
    const auto order = page->answer_order();
    EXPECT_EQ(std::set<std::uint64_t>(order.begin(), order.end()).size(), order.size());
    EXPECT_EQ(order.size(), 6u);
  }
  EXPECT_EQ(saved + refused, 3 * kPages);
  EXPECT_EQ(exe.wait(100ms), -1) << "the program ended";
  EXPECT_LT(exe.status("VmRSS"), 400l << 10) << "KiB held once the calls are gone";
  std::filesystem::remove_all(dir);
}

}  // namespace
