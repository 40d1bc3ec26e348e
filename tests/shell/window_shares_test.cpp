// The real executable against a page that makes windows to take the others' share: desktop
// widget windows are bounded and the windows a page opens share its part of the answer room,
// the rule gate takes windows in turn, and the back end's event names are its own. The times
// and counts the issue measured are written to the log.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "common/paced_page.hpp"
#include "common/wait_until.hpp"
#include "common/ws_client.hpp"
#include "shell/hub.hpp"
#include "shell/services/windows.hpp"

using velkor::testing::ExeProcess;
using velkor::testing::Json;
using velkor::testing::WsClient;
using velkor::testing::WsOptions;
using namespace std::chrono_literals;

namespace {

// The executable under test: VELKOR_EXE in the environment (an earlier build, to measure the
// figures before a change), else the one this tree builds.
std::string exe_path() {
  const char* given = std::getenv("VELKOR_EXE");
  return given && *given ? given : VELKOR_EXE;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A widget window's page mints windows with its own ticket, as any page may.
struct Minter {
  ExeProcess& exe;
  std::unique_ptr<WsClient> page;
  std::string ticket;

  explicit Minter(ExeProcess& e) : exe(e) {
    ticket = exe.ticket("aiwidget-minter");
    WsOptions o = exe.page_options("main");
    o.window = "aiwidget-minter";
    o.ticket = ticket;
    page = std::make_unique<WsClient>(exe.port(), o);
  }
  // The answer of `shell:window_create` for a new label.
  Json create(const std::string& label) {
    return page->call(
        "shell:window_create",
        {{"label", label}, {"url", "http://127.0.0.1:" + std::to_string(exe.port()) + "/#/aiwidget-desktop/" + label}});
  }
  // The ticket of the window the answer's address opens.
  std::string redeem(const Json& answer) {
    const std::string address = answer["ok"]["address"].get<std::string>();
    const auto eq = address.find('=');
    return velkor::testing::redeem_window_code(exe.port(), exe.cookie(),
                                               address.substr(eq + 1, address.find('#') - eq - 1));
  }
  WsOptions options(const std::string& label, const std::string& t) {
    WsOptions o;
    o.cookie = exe.cookie();
    o.window = label;
    o.ticket = t;
    return o;
  }
};

// As a page writes its calls: the command ahead of its arguments.
std::string rule_call_text(std::uint64_t id, const std::string& cmd, const Json& args) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + Json(cmd).dump() + R"(,"args":)" + args.dump() + "}";
}

// Rules of some `mib` MiB of text.
Json footer_templates(std::size_t mib) {
  Json list = Json::array();
  const int n = static_cast<int>((mib << 20) / 400);
  for (int i = 0; i < n; ++i) {
    list.push_back(Json{
        {"id", "t" + std::to_string(i)},
        {"name", std::string(300, 'n')},
        {"color", "c"},
        {"enabled", true},
        {"boundary", {{"mode", "footer"}, {"headerBytes", {170, i & 255, (i >> 8) & 255}}, {"footerBytes", {10}}}}});
  }
  return Json{{"rules", {{"templates", std::move(list)}}}};
}

TEST(WindowShares, APageThatMintsWindowsIsRefusedAtTheLimitAndAnotherWindowsLargeReadIsAnswered) {
  ExeProcess exe(exe_path());
  const auto dir = std::filesystem::temp_directory_path() / ("velkor-mint-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string twenty = (dir / "twenty.txt").string();
  std::ofstream(twenty) << std::string(20u << 20, 'x');
  auto main_page = exe.connect();

  // A widget window mints windows until it is refused (at most 300), each kept open by an
  // idle page.
  Minter minter(exe);
  std::vector<std::unique_ptr<WsClient>> minted;
  std::string refusal;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 300 && refusal.empty(); ++i) {
    const std::string label = "aiwidget-m" + std::to_string(i);
    const Json answer = minter.create(label);
    if (answer.contains("err")) {
      refusal = answer["err"].get<std::string>();
      break;
    }
    minted.push_back(std::make_unique<WsClient>(exe.port(), minter.options(label, minter.redeem(answer))));
  }
  std::cerr << "[ figures ] windows minted by one page before a refusal: " << minted.size() << " in "
            << seconds_since(start) << " s" << (refusal.empty() ? " (never refused)" : "") << "\n";
  EXPECT_EQ(refusal, velkor::widget_window_limit_text(32));
  EXPECT_LE(minted.size(), 32u);

  // The minter's own pages hold back answers until the room is full.
  std::vector<std::unique_ptr<WsClient>> holders;
  for (int i = 0; i < 8; ++i) {
    WsOptions o = minter.options("aiwidget-minter", minter.ticket);
    o.receive_buffer = 4096;
    o.raw_text = true;
    o.paused = true;
    holders.push_back(std::make_unique<WsClient>(exe.port(), o));
    holders.back()->send_call("read_text_file", {{"path", twenty}});
    holders.back()->send_call("read_text_file", {{"path", twenty}});
  }
  for (auto& h : holders) ASSERT_TRUE(h->answer_waiting(60s));
  // The main window keeps its part: the minter's windows took theirs from the minter's.
  int answered = 0;
  for (int i = 0; i < 3; ++i) {
    const Json answer = main_page->call("read_text_file", {{"path", twenty}}, 60s);
    if (answer.contains("ok") && answer["ok"].get<std::string>().size() == (20u << 20)) {
      ++answered;
    } else {
      std::cerr << "[ figures ] refused: " << answer.dump().substr(0, 200) << "\n";
    }
  }
  std::cerr << "[ figures ] another window's 20 MiB reads answered beside " << minted.size()
            << " minted windows: " << answered << " of 3\n";
  EXPECT_EQ(answered, 3);

  // A window closed stops counting once its grace is over: another may open then.
  minted.resize(minted.size() - 3);
  const auto closed = std::chrono::steady_clock::now();
  bool reopened = false;
  EXPECT_TRUE(velkor::testing::wait_until(
      [&] {
        reopened = !minter.create("aiwidget-again").contains("err");
        if (!reopened) std::this_thread::sleep_for(200ms);  // a call at a time, not thousands
        return reopened;
      },
      60s));
  std::cerr << "[ figures ] a closed window stopped counting after " << seconds_since(closed) << " s\n";
  std::filesystem::remove_all(dir);
}

TEST(WindowShares, QueuedTricklingRuleCallsOfOneWindowHoldAnotherWindowsInstallForOneTurn) {
  ExeProcess exe(exe_path());
  Minter minter(exe);                           // any window: its pages queue the calls
  constexpr std::size_t kHeadBytes = 3u << 19;  // past the top the gate looks at
  const std::string call = rule_call_text(1, "parser_check_rules", footer_templates(16));
  std::vector<std::unique_ptr<velkor::testing::PacedPage>> queued;
  std::vector<std::unique_ptr<velkor::testing::Trickle>> trickles;
  for (int i = 0; i < 4; ++i) {
    queued.push_back(std::make_unique<velkor::testing::PacedPage>(exe.port(), minter.ticket, exe.cookie(), 1u << 20,
                                                                  64 << 10, "aiwidget-minter"));
    queued.back()->start_text(call, kHeadBytes);
    trickles.push_back(std::make_unique<velkor::testing::Trickle>(*queued.back(), 4s));
  }
  auto other = exe.connect();
  ASSERT_EQ(other->call("demo_running")["ok"], false);
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t install = other->send_call("parser_set_rules", footer_templates(22));
  const Json answer = other->await_answer(install, 300s);
  const double answered_after = seconds_since(start);
  EXPECT_EQ(answer["ok"], nullptr) << answer.dump().substr(0, 200);
  // Within one turn: only the call that held the gate first lost its turn before it.
  int turns_before = 0;
  for (auto& q : queued) {
    try {
      q->next_answer(100ms);
      ++turns_before;
    } catch (const std::runtime_error&) {
    }
  }
  std::cerr << "[ figures ] another window's 22 MiB install beside four trickling 16 MiB calls of one window: "
            << "answered after " << answered_after << " s, after " << turns_before << " of their turns\n";
  EXPECT_LE(turns_before, 1);
  trickles.clear();
}

TEST(WindowShares, AnEmitUnderABackEndNameIsRefusedAndReachesNoOtherPage) {
  ExeProcess exe(exe_path());
  auto main_page = exe.connect();
  auto widget = exe.connect("aiwidget-1");
  const Json request{{"label", "aiwidget-x"}, {"address", "/?window-code=x"}, {"width", 100}, {"height", 100}};
  for (const std::string name : {"shell:open-window", "serial:state", "parser:frames", "ai:chunk", "record:error"})
    widget->send_emit(name, request);
  // Names pages emit to each other go on as they are; it comes after the refused ones.
  widget->send_emit("script:log", Json{{"text", "after"}});
  EXPECT_EQ(main_page->next_event("script:log")["text"], "after");
  EXPECT_EQ(widget->next_event("script:log")["text"], "after");
  for (const std::string name : {"shell:open-window", "serial:state", "parser:frames", "ai:chunk", "record:error"}) {
    EXPECT_FALSE(main_page->saw_event(name, 0ms)) << name;
    EXPECT_FALSE(widget->saw_event(name, 0ms)) << name;
  }
  const Json refused = widget->next_event("shell:emit-refused");
  EXPECT_EQ(refused["event"], "shell:open-window");
  EXPECT_EQ(refused["error"], velkor::shell::reserved_event_text("shell:open-window"));
  EXPECT_FALSE(main_page->saw_event("shell:emit-refused", 0ms));
}

}  // namespace
