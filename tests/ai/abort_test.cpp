// ai_abort against running requests: before the first read, mid-stream, in the same piece as
// the end, on an error status, with a broken lock; and requests running side by side.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>

#include "ai_fixture.hpp"
#include "common/wait_until.hpp"

using namespace velkor;
using namespace velkor::testing;
using namespace std::chrono_literals;

namespace {

std::string chat_data(const std::string& content) {
  return "data: " + Json{{"choices", Json::array({Json{{"delta", Json{{"content", content}}}}})}}.dump() + "\n\n";
}

using Expected = std::vector<std::pair<std::string, Json>>;

Json done(bool aborted) { return Json{{"aborted", aborted}}; }

// Lets a handler hold its connection until the test releases it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lk(m);
    open = true;
    cv.notify_all();
  }
  void wait(Conn& c) {
    std::unique_lock lk(m);
    while (!open) {
      cv.wait_for(lk, 20ms);
      if (!c.sleep_ms(0)) return;
    }
  }
};

// More bytes than the loopback socket buffers of both ends can hold together, as comment
// lines of the event stream (which the client reads and ignores). Once the service has written
// them all, the client has read past the head.
std::string past_the_buffers() {
  auto largest = [](const char* path) {
    std::ifstream f(path);
    std::size_t low = 0, usual = 0, high = 0;
    f >> low >> usual >> high;
    return high;
  };
  const std::size_t want = largest("/proc/sys/net/ipv4/tcp_rmem") + largest("/proc/sys/net/ipv4/tcp_wmem") + (1 << 20);
  const std::string line = ": " + std::string(1021, '.') + "\n";
  std::string out;
  out.reserve(want + line.size());
  while (out.size() < want) out += line;
  return out;
}

// True once the thread sleeps in the kernel: a client thread that has handled what it read
// and waits for more.
bool thread_asleep(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

}  // namespace

class AbortTest : public AiFixture {
 protected:
  // Starts ai_chat without waiting for it.
  Pending start(const std::string& id, const std::string& base, const std::string& format = "chat") {
    return dispatch("ai_chat", chat_args(id, base, format));
  }
  // Waits for the answer and checks the request's events.
  std::vector<Event> finish(const Pending& p, const std::string& id) {
    EXPECT_TRUE(p.ready()) << id << " did not answer";
    auto evs = events_for(id);
    expect_one_final(evs);
    return evs;
  }
  bool wait_event(const std::string& id, const std::string& name, std::chrono::milliseconds t = 10s) {
    return app_->wait_for([&](const Event& e) { return e.name == name && e.payload.value("reqId", "") == id; }, t);
  }
  void wait_registered(const std::string& id) {
    ASSERT_TRUE(wait_until([&] { return state_->contains(id); }));
  }
};

TEST_F(AbortTest, BeforeTheFirstRead) {
  // Each service holds the client at one stage and raises `there` once the client is in it.
  using Serve = std::function<void(Conn&, Gate&, std::atomic<bool> & there)>;
  struct Case {
    const char* name;
    Serve serve;
  };
  const Serve sending = [](Conn& c, Gate&, std::atomic<bool>& there) {
    there = true;  // the request is in: the service never answers, the send is still waiting
    c.stall();
  };
  const Serve after_head = [](Conn& c, Gate&, std::atomic<bool>& there) {
    Script s;  // status and headers, then nothing but ignored lines
    s.stall = true;
    s.pieces = {{past_the_buffers(), 0}};
    play(c, s, [&](std::size_t) { there = true; });
  };
  const Serve before_usage = [](Conn& c, Gate& gate, std::atomic<bool>& there) {
    Script s;  // usage known only after a read: an abort before it has none
    s.stall = true;
    s.pieces = {{"data: {\"usage\":{\"prompt_tokens\":3}}\n", 0}};
    there = true;
    gate.wait(c);  // the head is held back until the abort was answered
    play(c, s);
  };
  for (const auto& c :
       {Case{"while sending", sending}, Case{"after the head", after_head}, Case{"before the usage", before_usage}}) {
    SCOPED_TRACE(c.name);
    Gate gate;
    std::atomic<bool> there{false};
    FakeService svc([&](const Request&, Conn& conn) { c.serve(conn, gate, there); });
    svc.start();
    const std::string id = std::string("b-") + c.name;
    auto p = start(id, svc.url());
    wait_registered(id);
    ASSERT_TRUE(wait_until([&] { return there.load(); }, 30s));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(call("ai_abort", Json{{"reqId", id}}).value.is_null());
    auto evs = finish(p, id);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // not the 60 s read limit
    EXPECT_EQ(strip(evs), (Expected{{"ai:done", done(true)}}));
    EXPECT_EQ(state_->size(), 0u);
    gate.release();
  }
}

TEST_F(AbortTest, MidStreamKeepsTheRestOfThePieceAndTheUsage) {
  FakeService svc;
  Script s;
  s.pieces = {
      {"data: {\"usage\":{\"prompt_tokens\":4,\"completion_tokens\":2}}\n" + chat_data("a") + chat_data("b"), 0},
      {chat_data("c"), 300},
      {"data: [DONE]\n", 0}};
  svc.set_script(s);
  svc.start();
  // The abort arrives while "a" is being handled: "b" of the same piece still counts.
  app_->set_hook([this](const Event& e) {
    if (e.name == "ai:chunk" && e.payload.value("delta", "") == "a") state_->abort("m1");
  });
  auto evs = finish(start("m1", svc.url()), "m1");
  EXPECT_EQ(strip(evs),
            (Expected{{"ai:chunk", Json{{"delta", "a"}}},
                      {"ai:chunk", Json{{"delta", "b"}}},
                      {"ai:done", Json{{"aborted", true}, {"usage", Json{{"completion", 2}, {"prompt", 4}}}}}}));
  EXPECT_EQ(state_->size(), 0u);
}

TEST_F(AbortTest, InTheSamePieceAsTheEnd) {
  FakeService svc;
  Script s;
  s.pieces = {{chat_data("a") + "data: [DONE]\n\n", 0}};
  Script ends_by_event;
  ends_by_event.pieces = {{chat_data("a") + "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n", 0}};
  svc.start();
  int n = 0;
  for (const auto& script : {s, ends_by_event}) {
    const std::string id = "same" + std::to_string(++n);
    svc.set_script(script);
    app_->set_hook([this, id](const Event& e) {
      if (e.name == "ai:chunk") state_->abort(id);
    });
    auto evs = finish(start(id, svc.url()), id);
    EXPECT_EQ(strip(evs), (Expected{{"ai:chunk", Json{{"delta", "a"}}}, {"ai:done", done(false)}}));
  }
}

TEST_F(AbortTest, StalledStreamWakesAtOnce) {
  FakeService svc;
  Script s;
  s.pieces = {{chat_data("first"), 0}};
  s.stall = true;
  svc.set_script(s);
  svc.start();
  std::atomic<pid_t> client{0};
  app_->set_hook([&](const Event& e) {
    if (e.name == "ai:chunk") client = static_cast<pid_t>(::syscall(SYS_gettid));
  });
  auto p = start("st", svc.url(), "chat");
  ASSERT_TRUE(wait_event("st", "ai:chunk"));
  ASSERT_TRUE(wait_until([&] { return thread_asleep(client.load()); }));  // in its stalled read
  const auto t0 = std::chrono::steady_clock::now();
  call("ai_abort", Json{{"reqId", "st"}});
  ASSERT_TRUE(wait_event("st", "ai:done"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  auto evs = finish(p, "st");
  EXPECT_EQ(strip(evs), (Expected{{"ai:chunk", Json{{"delta", "first"}}}, {"ai:done", done(true)}}));
}

TEST_F(AbortTest, ErrorStatusStillReportsTheStatus) {
  std::atomic<bool> head_written{false};
  FakeService svc([&](const Request&, Conn& c) {
    Script s;
    s.status = 500;
    s.pieces = {{past_the_buffers(), 0}};
    s.stall = true;
    play(c, s, [&](std::size_t) { head_written = true; });
  });
  svc.start();
  auto p = start("es", svc.url());
  wait_registered("es");
  // All of the body is written: the client has read the status and more.
  ASSERT_TRUE(wait_until([&] { return head_written.load(); }, 30s));
  call("ai_abort", Json{{"reqId", "es"}});
  auto evs = finish(p, "es");
  EXPECT_EQ(strip(evs), (Expected{{"ai:error", Json{{"msg", "服务商服务端错误（500）。请稍后再试。"}}}}));
}

TEST_F(AbortTest, UnknownFinishedAndRepeatedIds) {
  FakeService svc;
  Script s;
  s.pieces = {{"data: [DONE]\n", 0}};
  svc.set_script(s);
  svc.start();
  EXPECT_TRUE(call("ai_abort", Json{{"reqId", "never"}}).ok);
  auto evs = finish(start("fin", svc.url()), "fin");
  EXPECT_EQ(strip(evs), (Expected{{"ai:done", done(false)}}));
  for (int i = 0; i < 2; ++i) {
    Outcome o = call("ai_abort", Json{{"reqId", "fin"}});
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.value.is_null());
  }
  EXPECT_EQ(events_for("fin").size(), 1u);
  EXPECT_FALSE(call("ai_abort", Json::object()).ok);
}

TEST_F(AbortTest, BrokenLockRunsWithoutRegistering) {
  FakeService svc;
  Script s;
  s.pieces = {{chat_data("x"), 0}, {"data: [DONE]\n", 20}};
  svc.set_script(s);
  svc.start();
  state_->mark_broken_for_test();
  auto p = start("br", svc.url());
  EXPECT_TRUE(call("ai_abort", Json{{"reqId", "br"}}).value.is_null());
  auto evs = finish(p, "br");
  EXPECT_EQ(strip(evs), (Expected{{"ai:chunk", Json{{"delta", "x"}}}, {"ai:done", done(false)}}));
}

TEST_F(AbortTest, TwoRequestsAtOnce) {
  FakeService svc;
  svc.set_handler([](const Request& r, Conn& c) {
    // Each request streams its own model name back, slowly, so that the two interleave.
    const std::string tag = Json::parse(r.body)["model"].get<std::string>();
    Script s;
    for (int i = 0; i < 5; ++i) s.pieces.push_back({chat_data(tag + std::to_string(i)), 20});
    if (tag == "slow") s.stall = true;
    play(c, s);
  });
  svc.start();
  Json a = chat_args("A", svc.url());
  a["model"] = "fast";
  Json b = chat_args("B", svc.url());
  b["model"] = "slow";
  auto pa = dispatch("ai_chat", a);
  auto pb = dispatch("ai_chat", b);
  ASSERT_TRUE(wait_event("B", "ai:chunk"));
  // A ends on its own; B stalls until aborted; neither sees the other's events.
  auto ea = finish(pa, "A");
  ASSERT_TRUE(app_->wait_for([](const Event& e) { return e.payload.value("delta", "") == "slow4"; }, 10s));
  EXPECT_TRUE(state_->contains("B"));
  call("ai_abort", Json{{"reqId", "B"}});
  auto eb = finish(pb, "B");
  ASSERT_EQ(ea.size(), 6u);
  ASSERT_EQ(eb.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ea[i].payload["delta"], "fast" + std::to_string(i));
    EXPECT_EQ(eb[i].payload["delta"], "slow" + std::to_string(i));
  }
  EXPECT_EQ(ea.back().payload, (Json{{"aborted", false}, {"reqId", "A"}}));
  EXPECT_EQ(eb.back().payload, (Json{{"aborted", true}, {"reqId", "B"}}));
  EXPECT_EQ(state_->size(), 0u);
}

TEST_F(AbortTest, SameIdTwiceReachesOnlyTheNewer) {
  Gate gate;
  FakeService svc;
  svc.set_handler([&gate](const Request&, Conn& c) {
    Script s;
    s.framing = Script::Framing::Close;
    s.pieces = {{chat_data("x"), 0}};
    play(c, s);
    gate.wait(c);  // then the connection closes: the end of the body
  });
  svc.start();
  auto older = start("dup", svc.url());
  ASSERT_TRUE(app_->wait_for([](const Event& e) { return e.name == "ai:chunk"; }, 10s));
  auto newer = start("dup", svc.url());
  ASSERT_TRUE(wait_until([&] { return svc.requests().size() >= 2 && events_for("dup").size() >= 2; }));
  ASSERT_EQ(events_for("dup").size(), 2u);
  call("ai_abort", Json{{"reqId", "dup"}});
  ASSERT_TRUE(newer.ready());
  EXPECT_FALSE(older.ready(0ms));
  gate.release();
  ASSERT_TRUE(older.ready());
  auto evs = events_for("dup");
  std::vector<bool> aborted;
  for (const auto& e : evs) {
    if (e.name == "ai:done") aborted.push_back(e.payload["aborted"].get<bool>());
  }
  EXPECT_EQ(aborted, (std::vector<bool>{true, false}));
  EXPECT_EQ(state_->size(), 0u);
}
