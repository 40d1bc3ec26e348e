// The shell over a real socket: an in-process server with fake command bodies, and the real
// executable through its launch exchange.
#include <brotli/decode.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "common/echo_commands.hpp"
#include "common/paced_page.hpp"
#include "common/wait_until.hpp"
#include "common/ws_client.hpp"
#include "configuration/embedded_files.hpp"
#include "lib/command.hpp"
#include "shell/access.hpp"
#include "shell/server.hpp"
#include "shell/services/services.hpp"
#include "velkor_version.hpp"

using velkor::Call;
using velkor::ChannelHandle;
using velkor::CommandTable;
using velkor::Invocation;
using velkor::Json;
using velkor::Outcome;
using velkor::shell::Server;
using velkor::shell::ServerLimits;
using velkor::shell::ShellApp;
using velkor::testing::http_request;
using velkor::testing::HttpReply;
using velkor::testing::WsClient;
using velkor::testing::WsOptions;
using velkor::testing::WsRefused;
using namespace std::chrono_literals;

namespace {

class ShellServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velkor::testing::bind_echo_commands(table_);
    velkor::bind_shell_services(table_);
    table_.bind("demo_running", velkor::Runs::Thread, [](Invocation&) { return Outcome::success(true); });
    // A task that ends only when the test lets it.
    table_.bind("list_ports", velkor::Runs::Task, [this](Invocation&) {
      const bool released = thread_ran_future_.wait_for(20s) == std::future_status::ready;
      return Outcome::success(released ? "task done" : "task gave up");
    });
    table_.bind("ipc_subscribe", velkor::Runs::Thread, [this](Invocation& inv) {
      ChannelHandle ch = inv.channel("channel");
      ch->send({2, 1, 2, 3});
      std::lock_guard lk(channel_mutex_);
      channel_ = ch;
      return Outcome::success();
    });
    table_.bind("ai_abort", velkor::Runs::Thread, [](Invocation& inv) {
      inv.app->emit("ai:done", Json{{"reqId", inv.args.text("reqId")}});
      return Outcome::success();
    });
    // A large answer, counted: what a page that stops reading would pile up.
    table_.bind("hex_clear", velkor::Runs::Thread, [this](Invocation&) {
      ++large_answers_;
      return Outcome::success(std::string(2u << 20, 'x'));
    });
    // An answer of `bytes` bytes, made only where the caller has room for it.
    table_.bind("room_probe", velkor::Runs::Thread, [](Invocation& inv) {
      inv.ensure_answer_room(inv.args.u64("bytes"));
      return Outcome::success("made");
    });
    // Whether the server took the calling page for the program's own browser.
    table_.bind("own_browser_probe", velkor::Runs::Thread,
                [](Invocation& inv) { return Outcome::success(inv.call.own_browser); });
    // Heavy arguments, read through the program's gate: answers the size of its rules text.
    table_.add(velkor::CommandEntry{"parser_check_rules",
                                    velkor::Runs::Task,
                                    [](Invocation& inv) { return Outcome::success(inv.args.text("rules").size()); },
                                    {},
                                    std::nullopt,
                                    true});
    command_thread_ = std::thread([this] { table_.run_command_thread(); });
    start_server(ServerLimits{});
  }

  void TearDown() override {
    server_->stop();
    table_.stop();
    command_thread_.join();
  }

  // The body of RuleCallsWaitingForTheGateEndAsTheyCame, with the server's receive buffers
  // fixed at that size (0: the kernel's own).
  void rule_calls_waiting_for_the_gate(int receive_buffer);

  void start_server(ServerLimits limits) {
    if (server_) {
      server_->stop();
      retired_servers_.push_back(std::move(server_));
    }
    tickets_.clear();  // tickets belong to the server that gave them
    server_ = std::make_unique<Server>(table_, app_, velkor::embedded_files(), 0, limits);
    server_->listen();
    server_->start();
  }

  std::uint16_t port() const { return server_->port(); }
  std::string cookie() const { return "velkor_session=" + server_->session_secret(); }
  // The ticket of a window, through a one-time code the server grants for its label (once
  // per label: a later code would end the ticket, and none is granted while its page is connected).
  std::string ticket(const std::string& window = "main") {
    auto& t = tickets_[window];
    if (t.empty()) t = velkor::testing::redeem_window_code(port(), cookie(), server_->grant_window_code(window).code);
    return t;
  }
  std::unique_ptr<WsClient> connect(const std::string& window = "main") {
    WsOptions o;
    o.cookie = cookie();
    o.window = window;
    o.ticket = ticket(window);
    return std::make_unique<WsClient>(port(), o);
  }

  // Members are destroyed bottom up: the table joins its pools first, while the servers whose
  // pages a pool thread may still be answering (and what the bodies above use) are there.
  std::shared_ptr<ShellApp> app_ = std::make_shared<ShellApp>();
  std::unique_ptr<Server> server_;
  std::vector<std::unique_ptr<Server>> retired_servers_;
  std::promise<void> thread_ran_;
  std::shared_future<void> thread_ran_future_ = thread_ran_.get_future().share();
  std::mutex channel_mutex_;
  ChannelHandle channel_;
  std::atomic<int> large_answers_{0};
  std::map<std::string, std::string> tickets_;
  CommandTable table_{app_};
  std::thread command_thread_;
};

TEST_F(ShellServerTest, CallIsAnsweredWithItsId) {
  auto ws = connect();
  Json a = ws->call("read_text_file", {{"path", "logs/a.txt"}});
  EXPECT_EQ(a.dump(), R"({"id":1,"ok":"logs/a.txt"})");
  // An id of another JSON type comes back as it was sent.
  ws->send_text(R"({"id":"x-7","cmd":"hex_fetch","args":{"start":1,"end":2}})");
  Json b = ws->call("hex_fetch", {{"start", 3}, {"end", 4}});
  EXPECT_EQ(b["ok"].dump(), R"({"end":4,"start":3})");
}

TEST_F(ShellServerTest, NotFoundAndArgumentReadingTexts) {
  struct Case {
    const char* message;  // as the page sends it
    const char* err;
  } cases[] = {
      {R"({"id":1,"cmd":"Read_text_file","args":{"path":"a"}})", "Command Read_text_file not found"},
      {R"({"id":1,"cmd":"read_text_file ","args":{"path":"a"}})", "Command read_text_file  not found"},
      {R"({"id":1,"cmd":"shell:nothing","args":{}})", "Command shell:nothing not found"},
      {R"({"id":1,"cmd":"read_text_file","args":{}})",
       "invalid args `path` for command `read_text_file`: command read_text_file missing required key path"},
      {R"({"id":1,"cmd":"read_text_file"})",
       "invalid args `path` for command `read_text_file`: command read_text_file missing required key path"},
      {R"({"id":1,"cmd":"read_text_file","args":{"path":7}})",
       "invalid args `path` for command `read_text_file`: invalid type: integer `7`, expected a string"},
      {R"({"id":1,"cmd":"read_text_file","args":[1,2]})",
       "invalid args `path` for command `read_text_file`: command read_text_file expected a value for key path but "
       "the IPC call used a bytes payload"},
      {R"({"id":1,"cmd":"hex_fetch","args":{"start":-1,"end":2}})",
       "invalid args `start` for command `hex_fetch`: invalid value: integer `-1`, expected u64"},
      {R"({"id":1,"cmd":"hex_fetch","args":{"start":1.5,"end":2}})",
       "invalid args `start` for command `hex_fetch`: invalid type: floating point `1.5`, expected u64"},
      {R"({"id":1,"cmd":"hex_fetch","args":{"start":1}})",
       "invalid args `end` for command `hex_fetch`: command hex_fetch missing required key end"},
      {R"({"id":1,"cmd":"save_binary_file","args":{"path":"p","content":[1,256]}})",
       "invalid args `content` for command `save_binary_file`: invalid value: integer `256`, expected u8"},
      {R"({"id":1,"cmd":"ipc_subscribe","args":{"channel":"x"}})",
       "invalid args `channel` for command `ipc_subscribe`: invalid type: string \"x\", expected a channel"},
      {R"({"id":1,"cmd":5})", "invalid call: `cmd` must be a text"},
      {R"({"id":1,"cmd":"hex_fetch","args":{"start":18446744073709551616,"end":2}})",
       "invalid args `start` for command `hex_fetch`: invalid value: integer `18446744073709551616`, expected u64"},
      {R"({"id":1,"cmd":"hex_fetch","args":{"start":-99999999999999999999,"end":2}})",
       "invalid args `start` for command `hex_fetch`: invalid value: integer `-99999999999999999999`, expected u64"},
      // The call object and its arguments are read by key: a key given twice is refused.
      {R"({"id":1,"cmd":"read_text_file","cmd":"hex_fetch","args":{"path":"a"}})",
       "invalid call: `cmd` is given twice"},
      {R"({"id":1,"cmd":"read_text_file","args":{"path":"a"},"args":{"path":"b"}})",
       "invalid call: `args` is given twice"},
      {R"({"id":1,"x":0,"x":0,"id":1,"cmd":"read_text_file","args":{"path":"a"}})",
       "invalid call: `id` is given twice"},
      {R"({"id":1,"cmd":"read_text_file","args":{"path":"a","path":"b"}})",
       "invalid args `path` for command `read_text_file`: duplicate field `path`"},
      {R"({"id":1,"cmd":"shell:dialog_open","args":{"title":"a","title":"b"}})",
       "invalid args `title` for command `shell:dialog_open`: duplicate field `title`"},
  };
  auto ws = connect();
  for (const auto& c : cases) {
    ws->send_text(c.message);
    Json a = ws->await_answer(1);
    EXPECT_EQ(a["err"], c.err) << c.message;
    EXPECT_FALSE(a.contains("ok")) << c.message;
  }
}

TEST_F(ShellServerTest, ShellServicesGetTheCallingWindow) {
  auto main_window = connect();
  EXPECT_EQ(main_window->call("shell:version")["ok"], std::string(velkor::config::kVersion));
  auto other = connect("other");
  EXPECT_EQ(other->call("shell:version")["err"], "窗口“other”没有调用“shell:version”的权限。");
}

TEST_F(ShellServerTest, TaskIsAnsweredAfterALaterThreadCommand) {
  auto ws = connect();
  const auto task = ws->send_call("list_ports");
  const auto thread_cmd = ws->send_call("demo_running");
  EXPECT_EQ(ws->await_answer(thread_cmd)["ok"], true);  // while the task still runs
  thread_ran_.set_value();
  EXPECT_EQ(ws->await_answer(task)["ok"], "task done");
  EXPECT_EQ(ws->answer_order(), (std::vector<std::uint64_t>{thread_cmd, task}));
}

TEST_F(ShellServerTest, EventsReachEveryConnectedPage) {
  auto a = connect();
  auto b = connect("aiwidget-1a2b3c4d");
  // Both are registered once each has an answer.
  a->call("read_text_file", {{"path", "x"}});
  b->call("read_text_file", {{"path", "x"}});

  std::thread worker([this] { app_->emit("serial:state", Json{{"connected", true}}); });
  worker.join();
  EXPECT_EQ(a->next_event("serial:state").dump(), R"({"connected":true})");
  EXPECT_EQ(b->next_event("serial:state").dump(), R"({"connected":true})");

  // An event a command body emits.
  a->call("ai_abort", {{"reqId", "r1"}});
  EXPECT_EQ(a->next_event("ai:done")["reqId"], "r1");
  EXPECT_EQ(b->next_event("ai:done")["reqId"], "r1");

  // An event from a page goes to every page, the sender too.
  a->send_emit("script:log", Json{{"text", "hello"}});
  EXPECT_EQ(a->next_event("script:log")["text"], "hello");
  EXPECT_EQ(b->next_event("script:log")["text"], "hello");
  // As sent, without what the argument readers keep for themselves.
  a->send_text(R"({"emit":"dup","payload":{"k":1,"k":2,"n":18446744073709551616}})");
  EXPECT_EQ(b->next_event("dup").dump(), R"({"k":2,"n":1.8446744073709552e+19})");
}

TEST_F(ShellServerTest, AnEventForOneWindowReachesItsPagesAlone) {
  const Json request{
      {"label", "aiwidget-1a2b3c4d"}, {"address", "/?window-code=c#/x"}, {"width", 280}, {"height", 240}};
  // no page of that window to ask
  EXPECT_FALSE(app_->emit_to_window("main", "shell:open-window", request));
  auto a = connect();
  auto b = connect("aiwidget-1a2b3c4d");
  a->call("read_text_file", {{"path", "x"}});
  b->call("read_text_file", {{"path", "x"}});

  EXPECT_TRUE(app_->emit_to_window("main", "shell:open-window", request));
  app_->emit("after", Json::object());
  EXPECT_EQ(a->next_event("shell:open-window"), request);
  // the other window's page gets what comes after it, and never it
  b->next_event("after");
  EXPECT_FALSE(b->saw_event("shell:open-window", 0ms));
}

TEST_F(ShellServerTest, UpgradeWithoutTheRightCookieHostOrOriginIsRefused) {
  const std::string p = std::to_string(port());
  struct Case {
    const char* what;
    WsOptions options;
  };
  std::vector<Case> cases = {
      {"no cookie", WsOptions{"", "main", std::nullopt, std::nullopt}},
      {"wrong cookie", WsOptions{"velkor_session=" + std::string(64, '0'), "main", std::nullopt, std::nullopt}},
      {"other cookie name", WsOptions{"session=" + server_->session_secret(), "main", std::nullopt, std::nullopt}},
      {"foreign host", WsOptions{cookie(), "main", "evil.example:" + p, std::nullopt}},
      {"host at another port", WsOptions{cookie(), "main", "127.0.0.1:1", std::nullopt}},
      {"foreign origin", WsOptions{cookie(), "main", std::nullopt, std::string("http://evil.example")}},
      {"sandboxed frame", WsOptions{cookie(), "main", std::nullopt, std::string("null")}},
      {"no origin", WsOptions{cookie(), "main", std::nullopt, std::string("")}},
      {"https origin", WsOptions{cookie(), "main", std::nullopt, "https://127.0.0.1:" + p}},
      {"origin at another port", WsOptions{cookie(), "main", std::nullopt, std::string("http://127.0.0.1:1")}},
  };
  const auto refused_before = server_->stats().refused;
  for (const auto& c : cases) {
    try {
      WsClient ws(port(), c.options);
      ADD_FAILURE() << c.what << ": connected";
    } catch (const WsRefused& e) {
      EXPECT_EQ(e.status, 403) << c.what;
    }
  }
  EXPECT_EQ(server_->stats().refused, refused_before + cases.size());
  EXPECT_EQ(server_->stats().connections, 0u);

  // Our own page under either name of the loopback host is let in.
  for (const std::string name : {"127.0.0.1", "localhost"}) {
    WsOptions ok{cookie(), "main", name + ":" + p, "http://" + name + ":" + p};
    ok.ticket = ticket();
    WsClient ws(port(), ok);
    EXPECT_EQ(ws.call("read_text_file", {{"path", "y"}})["ok"], "y") << name;
  }

  // Only /ipc upgrades, and only with a usable window label.
  try {
    WsOptions bad{cookie(), "bad%20label", std::nullopt, std::nullopt};
    WsClient ws(port(), bad);
    ADD_FAILURE() << "bad label connected";
  } catch (const WsRefused& e) {
    EXPECT_EQ(e.status, 400);
  }
}

// Opens the spent launch address again until the server has seen the main window's
// connection end (it then hands out a new main ticket).
HttpReply until_main_window_gone(std::uint16_t port, const std::string& code, const std::string& cookie) {
  HttpReply r;
  for (int i = 0; i < 200; ++i) {
    r = http_request(port, "/?launch=" + code, {{"Cookie", cookie}});
    if (r.header("location") != "/") return r;
    std::this_thread::sleep_for(25ms);
  }
  return r;
}

TEST_F(ShellServerTest, LaunchCodeIsSwappedOnceForTheSessionCookie) {
  const std::string code = server_->launch_code();
  EXPECT_GE(code.size(), 32u);  // at least 128 bits as hex

  EXPECT_EQ(http_request(port(), "/?launch=" + std::string(code.size(), 'a')).status, 403);
  EXPECT_EQ(http_request(port(), "/?launch=").status, 403);

  HttpReply r = http_request(port(), "/?launch=" + code);
  ASSERT_EQ(r.status, 302);
  const std::string main_ticket = velkor::testing::ticket_of_location(r.header("location"));
  EXPECT_GE(main_ticket.size(), 32u);
  EXPECT_EQ(r.header("set-cookie"),
            "velkor_session=" + server_->session_secret() + "; HttpOnly; SameSite=Strict; Path=/");

  const std::string set_cookie = r.header("set-cookie");
  const std::string c = set_cookie.substr(0, set_cookie.find(';'));
  WsOptions as_main{c, "main", std::nullopt, std::nullopt};
  as_main.ticket = main_ticket;
  auto ws = std::make_unique<WsClient>(port(), as_main);
  EXPECT_EQ(ws->call("read_text_file", {{"path", "z"}})["ok"], "z");

  // Spent: the browser with the cookie that opens it again is sent on to the page (which,
  // without the window's ticket, is told that the app is already open), and its session
  // goes on.
  HttpReply reload = http_request(port(), "/?launch=" + code, {{"Cookie", c}});
  EXPECT_EQ(reload.status, 302);
  EXPECT_EQ(reload.header("location"), "/");
  EXPECT_EQ(reload.header("set-cookie"), "");
  EXPECT_EQ(ws->call("read_text_file", {{"path", "y"}})["ok"], "y");
  EXPECT_EQ(server_->session_secret(), c.substr(c.find('=') + 1));

  // With the main window gone, opening it again makes a new main window; the old ticket is spent.
  ws.reset();
  const HttpReply again = until_main_window_gone(port(), code, c);
  const std::string renewed = velkor::testing::ticket_of_location(again.header("location"));
  EXPECT_NE(renewed, main_ticket);
  WsClient old_ticket(port(), as_main);
  EXPECT_TRUE(old_ticket.wait_closed(10s));
  EXPECT_EQ(old_ticket.close_code(), velkor::shell::kWindowNotAdmittedCloseCode);
  as_main.ticket = renewed;
  WsClient reopened(port(), as_main);
  EXPECT_EQ(reopened.call("read_text_file", {{"path", "x"}})["ok"], "x");
}

TEST_F(ShellServerTest, OnlyTheOwnBrowsersLaunchAddressMarksItsPagesAsTheOwnBrowsers) {
  const std::string own = server_->own_launch_url();
  ASSERT_EQ(own.rfind(server_->launch_url() + "&own=", 0), 0u);
  const std::string key = own.substr(own.find("&own=") + 5);
  EXPECT_GE(key.size(), 32u);

  HttpReply r = http_request(port(), "/?launch=" + server_->launch_code() + "&own=" + key);
  ASSERT_EQ(r.status, 302);
  // the later of the two cookies it sets (the session's comes first)
  EXPECT_EQ(r.header("set-cookie"), "velkor_own_browser=" + key + "; HttpOnly; SameSite=Strict; Path=/");
  const std::string session = "velkor_session=" + server_->session_secret();
  const std::string ticket = velkor::testing::ticket_of_location(r.header("location"));

  struct Case {
    std::string cookies;
    bool own;
  };
  for (const Case& c : {Case{session + "; velkor_own_browser=" + key, true}, Case{session, false},
                        Case{session + "; velkor_own_browser=" + std::string(key.size(), 'a'), false}}) {
    WsOptions o{c.cookies, "main", std::nullopt, std::nullopt};
    o.ticket = ticket;
    WsClient ws(port(), o);
    EXPECT_EQ(ws.call("own_browser_probe")["ok"], c.own) << c.cookies;
  }

  // the browser that holds the session opens the address again with a wrong key: no such cookie
  HttpReply wrong = http_request(port(), "/?launch=" + server_->launch_code() + "&own=" + std::string(key.size(), 'a'),
                                 {{"Cookie", session}});
  EXPECT_EQ(wrong.status, 302);
  EXPECT_EQ(wrong.header("set-cookie"), "");
}

TEST_F(ShellServerTest, ConnectionsSpeakForTheWindowTheirTicketWasGrantedFor) {
  const std::string widget_ticket = ticket("aiwidget-1a2b3c4d");
  struct Case {
    const char* what;
    std::string window;
    std::string ticket;
  };
  // A page that asks for another window's label is refused before anything runs.
  for (const Case& c : {Case{"widget ticket asking for main", "main", widget_ticket},
                        Case{"main ticket asking for a widget", "aiwidget-1a2b3c4d", ticket()},
                        Case{"widget ticket asking for another widget", "aiwidget-99999999", widget_ticket}}) {
    WsOptions o{cookie(), c.window, std::nullopt, std::nullopt};
    o.ticket = c.ticket;
    try {
      WsClient ws(port(), o);
      ADD_FAILURE() << c.what << ": connected";
    } catch (const WsRefused& e) {
      EXPECT_EQ(e.status, 403) << c.what;
    }
  }
  // Without a ticket (a second tab of an open app), or with one that was never granted, the
  // page is told so and runs nothing.
  for (const std::string t : {std::string(), std::string(64, 'a')}) {
    WsOptions o{cookie(), "main", std::nullopt, std::nullopt};
    o.ticket = t;
    WsClient ws(port(), o);
    EXPECT_TRUE(ws.wait_closed(10s)) << t;
    EXPECT_EQ(ws.close_code(), velkor::shell::kWindowNotAdmittedCloseCode) << t;
  }
  // The key store answers the main window only; the widget speaks for its own label.
  auto widget = connect("aiwidget-1a2b3c4d");
  EXPECT_EQ(widget->call("shell:credential_get")["err"],
            "窗口“aiwidget-1a2b3c4d”没有调用“shell:credential_get”的权限。");
  // A code works once; it brings the session along (its window comes from a launch page, a
  // request of another site, which carries no strict cookie).
  std::atomic<int> fetched = 0;
  const std::string code = server_->grant_window_code("aiwidget-2b3c4d5e", "main", [&] { ++fetched; }).code;
  EXPECT_EQ(http_request(port(), "/?window-code=" + std::string(64, '0')).status, 403);
  EXPECT_EQ(fetched, 0);
  const HttpReply swapped = http_request(port(), "/?window-code=" + code);
  EXPECT_EQ(fetched, 1);  // its window has fetched its address: the launch page can go
  EXPECT_EQ(swapped.status, 302);
  EXPECT_EQ(velkor::testing::ticket_of_location(swapped.header("location")).size(), 64u);
  EXPECT_EQ(swapped.header("set-cookie").substr(0, swapped.header("set-cookie").find(';')), cookie());
  EXPECT_EQ(http_request(port(), "/?window-code=" + code, {{"Cookie", cookie()}}).status, 403);
  // The page those pages are sent to says the app is open, in both languages.
  const HttpReply open = http_request(port(), std::string(velkor::shell::kAlreadyOpenPath));
  EXPECT_EQ(open.status, 200);
  EXPECT_NE(open.body.find("Velkor+ 已在另一个窗口中打开"), std::string::npos);
  EXPECT_NE(open.body.find("Velkor+ is already open in another window"), std::string::npos);
}

// The page every request gets once the session was ended.
void expect_restart_page(const HttpReply& r, const std::string& what) {
  EXPECT_EQ(r.status, 403) << what;
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8") << what;
  EXPECT_NE(r.body.find("请重新启动 Velkor+"), std::string::npos) << what;
  EXPECT_NE(r.body.find("Please restart Velkor+"), std::string::npos) << what;
}

TEST_F(ShellServerTest, SpentCodeWithoutTheCookieEndsTheSessionOfEveryPage) {
  const std::string code = server_->launch_code();
  const std::string old_secret = server_->session_secret();
  const std::string window_cookie = velkor::testing::exchange_launch_code(port(), code);
  auto main_window = connect();
  auto widget = connect("aiwidget-1a2b3c4d");
  EXPECT_EQ(main_window->call("read_text_file", {{"path", "z"}})["ok"], "z");

  // A watcher that read the address elsewhere presents it again.
  expect_restart_page(http_request(port(), "/?launch=" + code), "the watcher");
  for (WsClient* page : {main_window.get(), widget.get()}) {
    EXPECT_TRUE(page->wait_closed(10s));
    EXPECT_EQ(page->close_code(), velkor::shell::kSessionEndedCloseCode);
  }
  EXPECT_NE(server_->session_secret(), old_secret);
  try {
    WsClient again(port(), WsOptions{window_cookie, "main", std::nullopt, std::nullopt});
    ADD_FAILURE() << "the old cookie still opens a socket";
  } catch (const WsRefused& e) {
    EXPECT_EQ(e.status, 403);
  }
  // The window's reload (and anything else) gets the page that says to restart.
  expect_restart_page(http_request(port(), "/", {{"Cookie", window_cookie}}), "reload of the page");
  expect_restart_page(http_request(port(), "/?launch=" + code, {{"Cookie", window_cookie}}), "reload of the address");
}

TEST_F(ShellServerTest, WatcherThatCameFirstLosesTheSessionWhenTheWindowArrives) {
  const std::string code = server_->launch_code();
  const auto stolen_grant = velkor::testing::launch_exchange(port(), code);
  const std::string stolen = stolen_grant.cookie;
  WsOptions as_watcher{stolen, "main", std::nullopt, std::nullopt};
  as_watcher.ticket = stolen_grant.ticket;
  WsClient watcher(port(), as_watcher);
  EXPECT_EQ(watcher.call("read_text_file", {{"path", "z"}})["ok"], "z");

  expect_restart_page(http_request(port(), "/?launch=" + code), "the window");
  EXPECT_TRUE(watcher.wait_closed(10s));
  EXPECT_THROW(WsClient(port(), as_watcher), WsRefused);
}

std::string brotli_decode(const std::string& packed, std::size_t raw_size) {
  std::string out(raw_size, '\0');
  std::size_t n = raw_size;
  if (BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()), &n,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
    return "<damaged>";
  }
  out.resize(n);
  return out;
}

TEST_F(ShellServerTest, PageFilesAreServedFromTheEmbeddedTable) {
  const auto& files = velkor::embedded_files();
  const velkor::EmbeddedFile* index = velkor::find_embedded_file(files, "/index.html");
  ASSERT_NE(index, nullptr);
  std::string index_text;
  ASSERT_TRUE(velkor::decompress_embedded_file(*index, index_text));

  // Page files carry no secret: no cookie needed.
  for (const char* target : {"/", "/index.html", "/settings/deep/route", "/?x=1"}) {
    HttpReply r = http_request(port(), target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8") << target;
    EXPECT_EQ(r.header("content-encoding"), "") << target;
    EXPECT_EQ(r.body, index_text) << target;
  }
  EXPECT_EQ(http_request(port(), "/assets/missing-1234.js").status, 404);
  // The browser's own icon request gets the page's icon or nothing, never the page.
  HttpReply icon = http_request(port(), "/favicon.ico");
  if (velkor::find_embedded_file(files, "/favicon.svg")) {
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("content-type"), "image/svg+xml");
  } else {
    EXPECT_EQ(icon.status, 404);
  }
  EXPECT_EQ(http_request(port(), "/models/missing.glb").status, 404);

  // A browser that takes Brotli gets the stored stream as it is.
  HttpReply br = http_request(port(), "/", {{"Accept-Encoding", "gzip, deflate, br"}});
  EXPECT_EQ(br.header("content-encoding"), "br");
  EXPECT_EQ(brotli_decode(br.body, index->raw_size), index_text);

  HttpReply head = http_request(port(), "/", {}, boost::beast::http::verb::head);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(index_text.size()));
  EXPECT_EQ(http_request(port(), "/", {}, boost::beast::http::verb::post).status, 405);

  // A page of another site whose name resolves to us gets nothing.
  EXPECT_EQ(http_request(port(), "/", {{"Host", "evil.example:" + std::to_string(port())}}).status, 403);

  // The app window's browser sends what is for other addresses here, as to a proxy: nothing is
  // passed on or served, not even for a Host that names this server.
  const std::string own = "127.0.0.1:" + std::to_string(port());
  struct ProxyCase {
    const char* what;
    std::string target;
    std::string host;
    boost::beast::http::verb method = boost::beast::http::verb::get;
  };
  const ProxyCase proxied[] = {
      {"another site", "http://evil.example/", "evil.example"},
      {"this server's own address", "http://" + own + "/", own},
      {"this server under another name", "http://localhost:" + std::to_string(port()) + "/?x=1",
       "localhost:" + std::to_string(port())},
      {"a tunnel", "evil.example:443", "evil.example:443", boost::beast::http::verb::connect},
      {"a tunnel to this server", own, own, boost::beast::http::verb::connect},
  };
  for (const ProxyCase& c : proxied) {
    HttpReply r = http_request(port(), c.target, {{"Host", c.host}}, c.method);
    EXPECT_EQ(r.status, 403) << c.what;
    EXPECT_NE(r.body, index_text) << c.what;
  }
}

TEST_F(ShellServerTest, BinaryFramesGoToThePageThatRegisteredTheChannel) {
  auto a = connect();
  auto b = connect();
  b->call("read_text_file", {{"path", "x"}});
  EXPECT_EQ(a->call("ipc_subscribe", {{"channel", {{"__channel__", 3}}}})["ok"], nullptr);
  EXPECT_EQ(a->next_binary(), (std::vector<std::uint8_t>{2, 1, 2, 3}));
  {
    std::lock_guard lk(channel_mutex_);
    EXPECT_TRUE(channel_->send({1, 9}));
  }
  EXPECT_EQ(a->next_binary(), (std::vector<std::uint8_t>{1, 9}));
  // Events after the frames: b has seen everything by the time it has the event.
  app_->emit("tick", 1);
  b->next_event("tick");
  EXPECT_EQ(b->binary_count(), 0u);

  // Once the page is gone, the channel says so.
  a.reset();
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    std::lock_guard lk(channel_mutex_);
    gone = !channel_->send({1});
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

TEST_F(ShellServerTest, StalledPageLosesFramesButGetsItsAnswers) {
  ServerLimits limits;
  limits.outbox = velkor::shell::OutboxLimits{256u << 10, 1024};
  start_server(limits);
  WsOptions o;
  o.cookie = cookie();
  o.ticket = ticket();
  WsClient ws(port(), o);
  ws.call("ipc_subscribe", {{"channel", {{"__channel__", 1}}}});
  ws.next_binary();
  ws.pause_reading();

  // Far more than the socket buffers (a few MiB) and the queue hold; the sender never waits.
  const std::vector<std::uint8_t> frame(1024, 7);
  constexpr int kFrames = 60000;
  {
    std::lock_guard lk(channel_mutex_);
    for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(channel_->send(velkor::MessageBuffer(frame)));
  }
  app_->emit("after-frames", 1);
  const auto id = ws.send_call("read_text_file", {{"path", "after"}});
  ws.resume_reading();
  EXPECT_EQ(ws.await_answer(id)["ok"], "after");
  ws.next_event("after-frames");
  const auto stats = server_->stats();
  EXPECT_GT(stats.dropped_binary, 0u);
  // Every frame arrived or was counted (the event came after all of them); gap marks stand
  // where frames were dropped, never two in a row.
  std::uint64_t frames = 0, gaps = 0;
  bool after_gap = false;
  for (std::size_t n = ws.binary_count(); n > 0; --n) {
    const auto m = ws.next_binary();
    const bool gap = m == std::vector<std::uint8_t>{velkor::kChannelGapMark};
    EXPECT_FALSE(gap && after_gap);
    after_gap = gap;
    (gap ? gaps : frames) += 1;
  }
  EXPECT_GT(gaps, 0u);
  EXPECT_EQ(frames + stats.dropped_binary, static_cast<std::uint64_t>(kFrames));
}

TEST_F(ShellServerTest, PageThatStopsReadingHoldsBackItsOwnCallsAndLaterGetsEveryAnswer) {
  WsOptions o;
  o.cookie = cookie();
  o.ticket = ticket();
  o.receive_buffer = 64 << 10;
  WsClient ws(port(), o);
  ws.call("read_text_file", {{"path", "warm"}});
  ws.pause_reading();
  constexpr int kCalls = 150;  // 300 MiB of answers
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < kCalls; ++i) ids.push_back(ws.send_call("hex_clear"));
  // The server stops making answers once those waiting for the page reach its budget.
  int made = -1;
  for (int i = 0; i < 100 && made != large_answers_.load(); ++i) {
    made = large_answers_.load();
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_LT(made, 40) << "answers made for a page that reads none";
  // Another page is served meanwhile.
  auto other = connect();
  EXPECT_EQ(other->call("read_text_file", {{"path", "other"}})["ok"], "other");

  ws.resume_reading();
  for (const auto id : ids) EXPECT_EQ(ws.await_answer(id, 60s)["ok"].get<std::string>().size(), 2u << 20);
  EXPECT_EQ(large_answers_.load(), kCalls);
  EXPECT_EQ(ws.answer_order().size(), static_cast<std::size_t>(kCalls + 1));
}

TEST_F(ShellServerTest, AnAnswerRefusedForLackOfRoomNamesTheWindowThatHoldsItByItsTitle) {
  ServerLimits limits;
  limits.calls.answer_room = 8u << 20;
  start_server(limits);
  // A desktop widget's window, titled with its widget's name, whose page reads nothing.
  const std::string label = "aiwidget-nc7-widget-1";
  WsOptions o;
  o.cookie = cookie();
  o.window = label;
  o.ticket = ticket(label);
  o.receive_buffer = 64 << 10;
  server_->set_window_title(label, "温度计");
  WsClient widget(port(), o);
  widget.call("read_text_file", {{"path", "warm"}});
  widget.pause_reading();
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(widget.send_call("hex_clear"));
  // The main window's large answer finds no room while the widget's wait: it is told where they
  // wait, by the name the window shows, never by the window's label.
  auto main = connect();
  Json refused;
  EXPECT_TRUE(velkor::testing::wait_until(
      [&] {
        refused = main->call("room_probe", {{"bytes", 5u << 20}});
        return refused.contains("err");
      },
      20s));
  EXPECT_EQ(refused["err"], "命令 room_probe 未执行：其他页面尚未读取的回答过多（多在挂件窗口“温度计”），请稍后再试。");
  widget.resume_reading();
  for (const auto id : ids) EXPECT_EQ(widget.await_answer(id, 60s)["ok"].get<std::string>().size(), 2u << 20);
  EXPECT_EQ(main->call("room_probe", {{"bytes", 5u << 20}})["ok"], "made");
}

TEST_F(ShellServerTest, PageThatTakesNothingForTheQuietLimitIsDroppedAndOneThatAnswersIsNot) {
  ServerLimits limits;
  limits.quiet_limit = 4s;
  start_server(limits);
  // Says nothing, but answers the server's pings.
  auto idle = connect();
  EXPECT_EQ(idle->call("read_text_file", {{"path", "idle"}})["ok"], "idle");
  // Pages that stop reading: one once it took its last large answer (the kernel takes in the
  // server's pings for it), one in the middle of its second.
  std::vector<std::unique_ptr<WsClient>> stalled;
  for (const int answers : {1, 2}) {
    WsOptions o;
    o.cookie = cookie();
    o.window = "aiwidget-" + std::to_string(answers);
    o.ticket = ticket(o.window);
    o.receive_buffer = 4096;
    stalled.push_back(std::make_unique<WsClient>(port(), o));
    EXPECT_EQ(stalled.back()->call("read_text_file", {{"path", "warm"}})["ok"], "warm");
    stalled.back()->pause_reading();
    for (int i = 0; i < answers; ++i) stalled.back()->send_call("hex_clear");
  }
  EXPECT_TRUE(velkor::testing::wait_until([&] { return server_->stats().connections == 1; }, 60s))
      << server_->stats().connections << " connections";
  // Long past the limit, the page that answers is served.
  std::this_thread::sleep_for(2 * limits.quiet_limit);
  EXPECT_FALSE(idle->closed());
  EXPECT_EQ(idle->call("read_text_file", {{"path", "still"}})["ok"], "still");
}

// Gives the server's listening socket on `port` a fixed receive buffer, which the connections
// it accepts take over (and with it no growth by the kernel's own tuning): the buffers of a
// machine busy elsewhere, where the tuning never gets far.
void fix_receive_buffer(std::uint16_t port, int bytes) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in at{};
    socklen_t size = sizeof at;
    int listening = 0;
    socklen_t flag_size = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0 || at.sin_family != AF_INET ||
        ntohs(at.sin_port) != port || ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) != 0 ||
        !listening)
      continue;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes), 0);
    return;
  }
  FAIL() << "no listening socket on port " << port;
}

// Rule calls that wait for the gate while one that trickles holds it: the holder loses its turn
// in the time its size allows; a waiter that stopped sending is dropped as a quiet page, however
// much of what it sent the kernel's buffers took in; one whose call is in the socket whole, or
// that keeps pushing, waits as long as it takes, and is answered. The kernel's own receive
// buffers, and small fixed ones.
TEST_F(ShellServerTest, RuleCallsWaitingForTheGateEndAsTheyCame) {
  for (const int receive_buffer : {0, 64 << 10}) {
    SCOPED_TRACE(receive_buffer ? "a fixed receive buffer" : "the kernel's receive buffers");
    rule_calls_waiting_for_the_gate(receive_buffer);
  }
}

void ShellServerTest::rule_calls_waiting_for_the_gate(int receive_buffer) {
  ServerLimits limits;
  limits.quiet_limit = 4s;
  limits.turn_grace = 1s;
  start_server(limits);
  if (receive_buffer) fix_receive_buffer(port(), receive_buffer);
  // Some 17 s of turn for the holder (1 s and 16 MiB at 1 MiB/s), four times the quiet limit.
  const std::string rules(16u << 20, 'r');
  const std::string text = R"({"id":1,"cmd":"parser_check_rules","args":{"rules":")" + rules + "\"}}";
  constexpr std::size_t kHead = 3u << 19;
  // Windows of their own in each run: the pages of the one before may still be leaving.
  const std::string run = receive_buffer ? "f" : "k";
  const auto page = [&](const std::string& name) {
    const std::string window = "aiwidget-" + run + name;
    return std::make_unique<velkor::testing::PacedPage>(port(), ticket(window), cookie(), 1u << 20, 64 << 10, window);
  };
  auto holder = page("0");
  holder->start_text(text, kHead);
  // Quicker than the server's looks (a twelfth of the quiet limit): the holder looks alive.
  velkor::testing::Trickle trickle(*holder, 100ms);
  auto other = connect("aiwidget-" + run + "9");
  ASSERT_EQ(other->call("read_text_file", {{"path", "first"}})["ok"], "first");

  // Waiters that stop short of what is read of a waiting call (a MiB past its first): a little
  // more than the top, or nearly all the program reads.
  std::vector<std::unique_ptr<velkor::testing::PacedPage>> stopped;
  for (const std::size_t head : {kHead, std::size_t{(2u << 20) - (64u << 10)}}) {
    stopped.push_back(page(std::to_string(stopped.size() + 1)));
    stopped.back()->start_text(text, head);
  }
  auto whole = page("3");
  std::thread push([&] { whole->start_text(text, text.size()); });

  // Closed while they still wait: long before the holder's turn could end.
  for (auto& waiter : stopped) EXPECT_TRUE(waiter->closed_within(12s)) << "a waiter that sends nothing more";
  EXPECT_EQ(holder->next_answer(60s),
            R"({"err":"命令 parser_check_rules 未执行：调用内容传送过慢，未能在限定时间内收完，请重试。","id":1})");
  EXPECT_EQ(whole->next_answer(60s), R"({"id":1,"ok":)" + std::to_string(rules.size()) + "}");
  push.join();
  EXPECT_EQ(other->call("read_text_file", {{"path", "still"}})["ok"], "still");
  EXPECT_FALSE(holder->closed_within(10ms)) << "the holder still comes on";
}

TEST_F(ShellServerTest, LargeByteArraysReadTheSameAsSmallOnes) {
  auto ws = connect();
  std::vector<std::uint8_t> bytes(3 << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
  EXPECT_EQ(ws->call("save_binary_file", {{"path", "p"}, {"content", bytes}})["ok"], bytes.size());
  // A value the byte reader refuses is read by the JSON reader, with its message.
  Json bad = bytes;
  bad[bytes.size() - 1] = 256;
  EXPECT_EQ(ws->call("save_binary_file", {{"path", "p"}, {"content", bad}})["err"],
            "invalid args `content` for command `save_binary_file`: invalid value: integer `256`, expected u8");
  bad[bytes.size() - 1] = 1.5;
  EXPECT_EQ(ws->call("save_binary_file", {{"path", "p"}, {"content", bad}})["err"],
            "invalid args `content` for command `save_binary_file`: invalid type: floating point `1.5`, expected u8");
  // A large array where a text belongs is described as a sequence.
  EXPECT_EQ(ws->call("save_binary_file", {{"path", bytes}, {"content", bytes}})["err"],
            "invalid args `path` for command `save_binary_file`: invalid type: sequence, expected a string");
}

TEST_F(ShellServerTest, CallsThatThePlainParserRefusesAreAnsweredWithWhatIsWrong) {
  WsOptions o;
  o.cookie = cookie();
  o.ticket = ticket();
  o.raw_text = true;
  WsClient ws(port(), o);
  // What JSON.stringify writes for half an emoji, and numbers beyond a double: each call with
  // a readable id is answered, its id as it was sent.
  struct Case {
    std::string call;
    std::string answer;
  } cases[] = {
      {R"({"id":1,"cmd":"read_text_file","args":{"path":"temp \ud83d"}})",
       R"({"err":"invalid args `path` for command `read_text_file`: invalid value: string with a lone UTF-16 surrogate `\\ud83d`, expected a string of whole characters","id":1})"},
      {R"({"id":2,"cmd":"read_text_file","args":{"path":"x\udc00","other":1e400}})",
       R"({"err":"invalid args `path` for command `read_text_file`: invalid value: string with a lone UTF-16 surrogate `\\udc00`, expected a string of whole characters","id":2})"},
      {R"({"id":3,"cmd":"hex_fetch","args":{"start":1e400,"end":2}})",
       R"({"err":"invalid args `start` for command `hex_fetch`: invalid type: floating point `1e400`, expected u64","id":3})"},
      {R"({"id":123456789012345678901234567890,"cmd":"read_text_file","args":{"path":"big id"}})",
       R"({"id":123456789012345678901234567890,"ok":"big id"})"},
      {R"({"id":-1e400,"cmd":"read_text_file","args":{"path":"\ud83d\ude00"}})", R"({"id":-1e400,"ok":"😀"})"},
      {R"({"id":"\ud800","cmd":"read_text_file","args":{"path":"a"}})", R"({"id":"\ud800","ok":"a"})"},
  };
  for (const auto& c : cases) {
    ws.send_text(c.call);
    EXPECT_EQ(ws.next_text(), c.answer) << c.call;
  }
  // A page's event goes to every page as it was written.
  ws.send_text(R"({"emit":"half","payload":{"t":"temp \ud83d","n":1e400}})");
  EXPECT_EQ(ws.next_text(), R"({"event":"half","payload":{"n":1e400,"t":"temp \ud83d"}})");
  EXPECT_EQ(server_->stats().malformed, 0u);
}

TEST_F(ShellServerTest, TextThatIsNoCallIsIgnored) {
  auto ws = connect();
  for (const char* junk : {"not json", "[1,2]", R"({"foo":1})", R"({"emit":5})"}) ws->send_text(junk);
  EXPECT_EQ(ws->call("read_text_file", {{"path", "still"}})["ok"], "still");
  EXPECT_EQ(server_->stats().malformed, 4u);
}

TEST_F(ShellServerTest, DeeplyNestedMessagesAreRefusedAndTheServerStaysUp) {
  auto ws = connect();
  const std::string deep = std::string(70000, '[') + std::string(70000, ']');
  ws->send_text(R"({"id":1,"cmd":"read_text_file","args":{"path":)" + deep + "}}");
  EXPECT_EQ(ws->await_answer(1)["err"], "invalid call: `args` is nested deeper than 512 levels");
  // An id that cannot be sent back is answered with null.
  ws->send_text(R"({"id":)" + deep + R"(,"cmd":"read_text_file","args":{"path":"a"}})");
  Json a = ws->await_answer(0);
  EXPECT_TRUE(a["id"].is_null());
  EXPECT_EQ(a["err"], "invalid call: `id` is nested deeper than 512 levels");
  // A page's event that nests too deep goes nowhere; one within the limit goes everywhere.
  ws->send_text(R"({"emit":"deep","payload":)" + deep + "}");
  const std::string within = std::string(511, '[') + std::string(511, ']');
  ws->send_text(R"({"emit":"within","payload":)" + within + "}");
  EXPECT_EQ(ws->next_event("within").dump(), within);
  EXPECT_FALSE(ws->saw_event("deep", 100ms));
  EXPECT_EQ(server_->stats().malformed, 1u);
  ws->send_text(deep);
  EXPECT_EQ(ws->call("read_text_file", {{"path", "still"}})["ok"], "still");
  EXPECT_EQ(server_->stats().malformed, 2u);
}

TEST_F(ShellServerTest, OversizedMessageClosesTheConnection) {
  ServerLimits limits;
  limits.max_inbound_bytes = 4096;
  start_server(limits);
  auto ws = connect();
  EXPECT_EQ(ws->call("read_text_file", {{"path", std::string(3000, 'a')}})["ok"].get<std::string>().size(), 3000u);
  ws->send_call("read_text_file", {{"path", std::string(5000, 'a')}});
  EXPECT_TRUE(ws->wait_closed());
}

// ---- the real executable ----

TEST(ShellExecutable, StartsServesAndEndsOnSignals) {
  velkor::testing::ExeProcess exe(VELKOR_EXE);
  EXPECT_TRUE(std::regex_match(exe.first_line(), std::regex(R"(http://127\.0\.0\.1:[0-9]+/\?launch=[0-9a-f]{64})")))
      << exe.first_line();
  ASSERT_NE(exe.port(), 0);

  auto ws = exe.connect();
  EXPECT_EQ(ws->call("no_such_command")["err"], "Command no_such_command not found");
  ws->send_emit("script:log", Json{{"text", "hi"}});
  EXPECT_EQ(ws->next_event("script:log")["text"], "hi");
  // The code was spent by the exchange: a second use without the cookie gets nothing.
  EXPECT_EQ(http_request(exe.port(), "/?launch=" + exe.launch_code()).status, 403);
  // Without the cookie, no socket.
  EXPECT_THROW(WsClient(exe.port(), WsOptions{}), WsRefused);

  EXPECT_EQ(exe.terminate(SIGTERM), 0);

  velkor::testing::ExeProcess second(VELKOR_EXE);
  ASSERT_NE(second.port(), 0);
  EXPECT_EQ(second.terminate(SIGINT), 0);
}

// The code of a window address that `shell:window_create` handed out ("/?window-code=CODE#…").
std::string code_of_address(const Json& answer) {
  const std::string address = answer["ok"]["address"].get<std::string>();
  const auto eq = address.find('=');
  return address.substr(eq + 1, address.find('#') - eq - 1);
}

TEST(ShellExecutable, OnlyTheLaunchCodeRenewsTheMainTicketAndAnOpenWindowKeepsItsOwn) {
  // the key store of its own, empty, for the main window's call
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("velkor-tickets-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  velkor::testing::ExeProcess exe(
      VELKOR_EXE, {"--no-window", "--port", "0"},
      {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(), "VELKOR_CREDENTIAL_STORE=file"});
  const std::uint16_t port = exe.port();
  const std::string cookie = exe.cookie();
  WsOptions as_main{cookie, "main", std::nullopt, std::nullopt};
  as_main.ticket = exe.ticket();

  // No main window is connected, and every window of the session holds the cookie: any
  // other text than the code gets no ticket, and the main window's own goes on working.
  for (const std::string text : {std::string("x"), std::string(64, '0'), std::string()}) {
    const HttpReply r = http_request(port, "/?launch=" + text, {{"Cookie", cookie}});
    EXPECT_EQ(r.status, 403) << text;
    EXPECT_EQ(r.header("location"), "") << text;
  }
  WsClient main_window(port, as_main);
  EXPECT_EQ(main_window.call("shell:credential_get")["err"], nullptr);

  const std::string label = "aiwidget-5e6f7a8b";
  const Json create_args{{"label", label},
                         {"url", "http://127.0.0.1:" + std::to_string(port) + "/#/aiwidget-desktop/" + label}};
  const std::string first = code_of_address(main_window.call("shell:window_create", create_args));
  const std::string early = code_of_address(main_window.call("shell:window_create", create_args));
  WsOptions as_widget{cookie, label, std::nullopt, std::nullopt};
  as_widget.ticket = velkor::testing::redeem_window_code(port, cookie, first);
  auto widget = std::make_unique<WsClient>(port, as_widget);
  EXPECT_EQ(widget->call("shell:version")["err"], nullptr);

  // While its page is connected, the window is open: no address, and a code handed out
  // before is refused rather than swapped for that window's ticket.
  EXPECT_EQ(main_window.call("shell:window_create", create_args)["ok"], (Json{{"opened", true}, {"existing", true}}));
  EXPECT_EQ(http_request(port, "/?window-code=" + early, {{"Cookie", cookie}}).status, 403);
  auto reload = std::make_unique<WsClient>(port, as_widget);  // its own page reloading keeps its ticket
  EXPECT_EQ(reload->call("shell:version")["err"], nullptr);

  // Once it is gone, a new window of that label gets a new ticket, and the old one stops.
  widget.reset();
  reload.reset();
  Json again;
  for (int i = 0; i < 200; ++i) {
    again = main_window.call("shell:window_create", create_args);
    if (again["ok"].contains("address")) break;
    std::this_thread::sleep_for(25ms);
  }
  const std::string renewed = velkor::testing::redeem_window_code(port, cookie, code_of_address(again));
  EXPECT_NE(renewed, as_widget.ticket);
  WsClient old_ticket(port, as_widget);
  EXPECT_TRUE(old_ticket.wait_closed(10s));
  EXPECT_EQ(old_ticket.close_code(), velkor::shell::kWindowNotAdmittedCloseCode);
  exe.terminate();
  std::filesystem::remove_all(home);
}

// Polls for a file another process writes.
bool wait_for_file(const std::filesystem::path& p, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(p)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ShellExecutable, TheWindowGetsTheLaunchCodeThroughAPrivateFileNeverOnItsCommandLine) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("velkor-launch-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "run");
  // A stand-in browser: records its arguments and the page it was given, then waits.
  const fs::path browser = dir / "bin" / "chromium";
  std::ofstream(browser)
      << "#!/bin/sh\n"
         "for a; do case \"$a\" in --app=file://*) cp \"${a#--app=file://}\" \"$REC/page\";; esac; done\n"
         "printf '%s\\n' \"$@\" > \"$REC/args.part\" && mv \"$REC/args.part\" \"$REC/args\"\n"
         "exec sleep 60\n";
  ::chmod(browser.c_str(), 0755);
  velkor::testing::ExeProcess exe(VELKOR_EXE, {"--port", "0"},
                                  {"PATH=" + (dir / "bin").string() + ":/usr/bin:/bin", "DISPLAY=:99",
                                   "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                   "XDG_CONFIG_HOME=" + (dir / "cfg").string(), "REC=" + dir.string()});
  ASSERT_NE(exe.port(), 0) << exe.first_line();
  const std::string code = exe.launch_code();
  ASSERT_EQ(code.size(), 64u);
  ASSERT_TRUE(wait_for_file(dir / "args", 20s));

  const std::string args = file_text(dir / "args");
  EXPECT_EQ(args.find(code), std::string::npos) << args;
  const std::string app_prefix = "--app=file://";
  const auto at = args.find(app_prefix);
  ASSERT_NE(at, std::string::npos) << args;
  const fs::path page = args.substr(at + app_prefix.size(), args.find('\n', at) - at - app_prefix.size());
  EXPECT_EQ(page.parent_path().parent_path(), dir / "run");
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::stat(page.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The page forwards to the address the program printed (kept for --no-window use), with the
  // key that marks the program's own browser, which the printed address lacks.
  const std::string forward = file_text(dir / "page");
  const auto own = forward.find("url=" + exe.first_line() + "&own=");
  ASSERT_NE(own, std::string::npos) << forward;
  const auto key_at = own + ("url=" + exe.first_line() + "&own=").size();
  EXPECT_EQ(forward.find('"', key_at) - key_at, 64u) << forward;
  EXPECT_EQ(exe.first_line().find("own="), std::string::npos);

  // The window swaps the code; the page is gone once used.
  auto window = exe.connect();
  EXPECT_FALSE(fs::exists(page));
  EXPECT_FALSE(fs::exists(page.parent_path()));
  EXPECT_EQ(window->call("no_such_command")["err"], "Command no_such_command not found");

  // A watcher that got the address anyway ends the session instead of taking it.
  EXPECT_EQ(http_request(exe.port(), "/?launch=" + code).status, 403);
  EXPECT_TRUE(window->wait_closed(10s));
  EXPECT_EQ(exe.terminate(SIGTERM), 0);
  fs::remove_all(dir);
}

TEST(ShellExecutable, BusyPortIsAnErrorNotAnotherPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string busy = std::to_string(ntohs(addr.sin_port));

  velkor::testing::ExeProcess exe(VELKOR_EXE, {"--no-window", "--port", busy});
  EXPECT_EQ(exe.first_line(), "");
  EXPECT_EQ(exe.wait(), 1);

  // The environment setting picks the port too, and --port wins over it.
  velkor::testing::ExeProcess by_env(VELKOR_EXE, {"--no-window"}, {"VELKOR_PORT=" + busy});
  EXPECT_EQ(by_env.wait(), 1);
  velkor::testing::ExeProcess flag_wins(VELKOR_EXE, {"--no-window", "--port", "0"}, {"VELKOR_PORT=" + busy});
  EXPECT_NE(flag_wins.port(), 0);
  ::close(fd);
}

}  // namespace
