/*
 * Tests the shell services for version, capabilities, file dialogs, helper processes and restart,
 * mostly by calling them as a window would. Environment variables stand in for what a test cannot
 * have: VELKOR_TEST_DIALOG_ANSWER replaces the person at the chooser, and VELKOR_TEST_RESTART_LOG
 * receives the command line of a restart. Argument building and process starting are checked
 * directly through zenity_arguments and run_process. Overrides are scoped, so each test leaves the
 * environment as it found it.
 */
#include "shell/services/services.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "services/test_support.hpp"
#include "shell/services/dialogs.hpp"
#include "shell/services/process.hpp"
#include "shell/services/spawn.hpp"
#include "velkor_version.hpp"

namespace {

using svc_test::call_service;
using svc_test::ScopedEnv;
using velkor::Json;

TEST(Services, VersionAndCapabilities) {
  auto v = call_service("main", "version");
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.value, std::string(velkor::config::kVersion));
  auto c = call_service("aiwidget-abc", "capabilities");
  ASSERT_TRUE(c.ok);
  // The browser window keeps its system frame: the page must not draw window buttons.
  EXPECT_EQ(c.value["frameless"], false);
  EXPECT_EQ(c.value["windowControls"], false);
  EXPECT_EQ(c.value["restart"], true);
  // Whether a chooser is available depends on the machine, so only the type is fixed.
  EXPECT_TRUE(c.value["nativeDialogs"].is_boolean());
  // a call that came from no browser the program started itself
  EXPECT_EQ(c.value["ownBrowser"], false);
}

TEST(Dialogs, TestSettingAnswersWithoutAPerson) {
  struct Row {
    const char* setting;
    const char* service;
    Json args;
    Json expected;
  };
  const Json none = nullptr;
  const char* no_chooser = "没有可用的桌面文件选择窗口，请在页面中输入路径。";
  // A null path has two meanings, told apart by the reason: null after "::cancel", a text after
  // "::none" that tells the page to ask for a path itself. A setting with a line break is a choice
  // of several files: with "multiple" the answer has "paths" as well as the first one in "path",
  // and without it just "/a" and no "paths" key.
  const Row rows[] = {
      {"/tmp/a.json", "dialog_open", {{"title", "导入"}}, {{"path", "/tmp/a.json"}, {"reason", none}}},
      {"/tmp/b.json", "dialog_save", {{"defaultPath", "x.json"}}, {{"path", "/tmp/b.json"}, {"reason", none}}},
      {"::cancel", "dialog_save", Json::object(), {{"path", none}, {"reason", none}}},
      {"::none", "dialog_open", Json::object(), {{"path", none}, {"reason", no_chooser}}},
      {"/a\n/b", "dialog_open", {{"multiple", true}}, {{"path", "/a"}, {"paths", {"/a", "/b"}}, {"reason", none}}},
      {"/a\n/b", "dialog_open", Json::object(), {{"path", "/a"}, {"reason", none}}},
  };
  for (const auto& r : rows) {
    // Built anew in each round, so the previous answer is undone before the next one is set.
    ScopedEnv answer("VELKOR_TEST_DIALOG_ANSWER", std::string(r.setting));
    auto out = call_service("main", r.service, r.args);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.value, r.expected) << r.setting;
  }
}

TEST(Dialogs, WithoutADesktopThePageIsAskedToPrompt) {
  // A preset answer would bypass the search for a desktop, so it is removed along with both
  // display variables.
  ScopedEnv answer("VELKOR_TEST_DIALOG_ANSWER", std::nullopt);
  ScopedEnv display("DISPLAY", std::nullopt);
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  auto out = call_service("main", "dialog_open", {{"filters", {{{"name", "Velkor+ JSON"}, {"extensions", {"json"}}}}}});
  // A missing desktop is an ordinary answer with a reason, not a failed call.
  ASSERT_TRUE(out.ok);
  EXPECT_TRUE(out.value["path"].is_null());
  EXPECT_TRUE(out.value["reason"].is_string());
}

TEST(Dialogs, AChooserThatCannotReachTheDisplayIsNoCancel) {
  if (!velkor::shell::find_in_path("zenity")) GTEST_SKIP() << "zenity is not installed";
  ScopedEnv answer("VELKOR_TEST_DIALOG_ANSWER", std::nullopt);
  // A display number that is expected to have no server, so zenity starts but cannot show a
  // window. Without the reason checked below, the page would take the null path for a cancel.
  ScopedEnv display("DISPLAY", std::string(":9999"));
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  auto out = call_service("main", "dialog_save", {{"title", "x"}});
  ASSERT_TRUE(out.ok);
  EXPECT_TRUE(out.value["path"].is_null());
  EXPECT_EQ(out.value["reason"], "桌面文件选择窗口无法打开，请在页面中输入路径。");
}

TEST(Dialogs, BadArgumentsUseTheCommandLayerTexts) {
  auto out = call_service("main", "dialog_open", {{"filters", "json"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(
      out.error,
      "invalid args `filters` for command `shell:dialog_open`: invalid type: string \"json\", expected a sequence");
  out = call_service("main", "dialog_save", {{"filters", {{{"extensions", {"json"}}}}}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "invalid args `filters` for command `shell:dialog_save`: missing field `name`");
  // The explicit length of 10 keeps the NUL and what follows it. Built from the bare literal, the
  // string would end at "a.json" and be accepted as a path.
  out = call_service("main", "dialog_save", {{"defaultPath", std::string("a.json\0.sh", 10)}});
  EXPECT_EQ(out.error,
            "invalid args `defaultPath` for command `shell:dialog_save`: invalid value: string \"a.json\\u0000.sh\", "
            "expected a path without NUL characters");
}

TEST(Dialogs, ZenityGetsOneArgumentPerOption) {
  velkor::shell::DialogRequest save;
  save.save = true;
  save.title = "导出; rm -rf ~";
  save.default_path = "velkor-full-2026-03-01-08-05-09.json";
  save.filters = {{"Velkor+ JSON", {"json"}}, {"bad|name", {"csv", "|x"}}};
  // The title stays one argument, semicolon and spaces included, since the list is never joined
  // into a shell line. In a filter the bar separates the name from its patterns, so bars in the
  // data become spaces: "bad|name" turns into "bad name" and the extension "|x" into "*. x".
  EXPECT_EQ(velkor::shell::zenity_arguments(save),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=导出; rm -rf ~", "--save",
                                      "--confirm-overwrite", "--filename=velkor-full-2026-03-01-08-05-09.json",
                                      "--file-filter=Velkor+ JSON | *.json", "--file-filter=bad name | *.csv *. x"}));
  velkor::shell::DialogRequest open;
  open.multiple = true;
  open.directory = true;
  open.filters = {{"ignored for folders", {"json"}}};
  // Filters are dropped when folders are chosen, and an unset title or default path gives no
  // argument. The line break as separator is the one that multiple answers are split at.
  EXPECT_EQ(velkor::shell::zenity_arguments(open),
            (std::vector<std::string>{"zenity", "--file-selection", "--multiple", "--separator=\n", "--directory"}));
}

TEST(Process, HelpersInheritNoDescriptorsBeyondTheStandardThree) {
  const int fd = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  // A lower number would be one of the standard three, which helpers do inherit; a failed open is
  // caught here too.
  ASSERT_GE(fd, 3);
  auto seen = velkor::shell::run_process({"test", "-e", "/proc/self/fd/" + std::to_string(fd)});
  // The control: descriptor 1 must be found, which shows that the lookup works in the helper and
  // that a miss for the other one means it is closed.
  auto stdout_seen = velkor::shell::run_process({"test", "-e", "/proc/self/fd/1"});
  close(fd);
  ASSERT_TRUE(seen.started && stdout_seen.started);
  EXPECT_EQ(stdout_seen.exit_code, 0);
  // test exits with 1 for "does not exist" and with a higher number for an error of its own, so
  // the exact value counts.
  EXPECT_EQ(seen.exit_code, 1) << "descriptor " << fd << " leaked into the helper";
}

TEST(Process, RestartAnswersFirstThenStartsTheSameCommandLine) {
  svc_test::TempDir dir;
  const auto log = dir.path() / "restarts";
  ScopedEnv env("VELKOR_TEST_RESTART_LOG", log.string());
  ASSERT_TRUE(call_service("main", "restart").ok);
  // The service answers before it restarts, so the log may not exist yet. Waits at most 600 times
  // 10 ms, about six seconds.
  for (int i = 0; i < 600 && !std::filesystem::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto args = velkor::shell::self_arguments();
  ASSERT_FALSE(args.empty());
  std::string expected = velkor::shell::self_exe_path();
  // Starts at 1 because the resolved program path takes the place of argument 0.
  for (std::size_t i = 1; i < args.size(); ++i) expected += " " + args[i];
  EXPECT_EQ(svc_test::read_all(log), expected + "\n");
  // Linux adds this suffix to the link of a running executable whose file was replaced, and a
  // restart with it would look for a file that does not exist.
  EXPECT_EQ(velkor::shell::self_exe_path().find(" (deleted)"), std::string::npos);
}

}  // namespace
