// A second start on the port of a program that shows no window of its own (--no-window) has
// no window to bring back: it is refused as before, and the running program goes on serving.
// Where it shows one, starts made together while only a desktop widget window is open bring
// back one main window.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/wait_until.hpp"
#include "common/ws_client.hpp"

using velkor::testing::ExeProcess;

TEST(SecondStart, OnThePortOfAProgramWithoutAWindowIsRefusedAndTheProgramServesOn) {
  ExeProcess exe(VELKOR_EXE);
  const auto err = std::filesystem::temp_directory_path() / ("velkor-second-" + std::to_string(::getpid()) + ".txt");
  for (const std::string args : {"", "--no-window "}) {
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(VELKOR_EXE) + " " + args +
                                "--port " + std::to_string(exe.port()) + " >/dev/null 2>" + err.string();
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << args;
    EXPECT_EQ(WEXITSTATUS(status), 1) << args;
    std::stringstream text;
    text << std::ifstream(err).rdbuf();
    EXPECT_EQ(text.str(), "velkor-rezu: 127.0.0.1:" + std::to_string(exe.port()) +
                              " is already in use (is velkor-rezu already running?). Choose another port with "
                              "--port N or VELKOR_PORT=N.\n")
        << args;
  }
  std::filesystem::remove(err);
  EXPECT_EQ(exe.connect()->call("demo_running")["ok"], false);
}

namespace {

// A stand-in for the desktop's Chromium: it notes the address of each window it is asked for,
// one line each; the first, the app window, stays open (as the browser does) until the program
// ends it, and every later one is handed to it and ends (as a running browser takes it over).
void write_browser(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "bin");
  const auto exe = dir / "bin" / "chromium";
  std::ofstream(exe) << "#!/bin/sh\n"
                     << "for a in \"$@\"; do case \"$a\" in --app=*) echo \"${a#--app=}\" >> '"
                     << (dir / "windows.txt").string() << "';; esac; done\n"
                     << "mkdir '" << (dir / "app-window").string() << "' 2>/dev/null && exec sleep 600\n"
                     << "exit 0\n";
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

TEST(SecondStart, StartsMadeTogetherWhileOnlyAWidgetWindowIsOpenBringBackOneMainWindow) {
  const auto dir = std::filesystem::temp_directory_path() / ("velkor-together-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  for (const char* sub : {"home", "config", "run"}) std::filesystem::create_directories(dir / sub);
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  write_browser(dir);
  // the program's own window mode: a display (none answers, so no window service of X11) and
  // the browser above
  const std::vector<std::string> env = {"PATH=" + (dir / "bin").string() + ":/usr/bin:/bin",
                                        "DISPLAY=:velkor-none",
                                        "HOME=" + (dir / "home").string(),
                                        "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                        "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                        "WAYLAND_DISPLAY="};
  {
    ExeProcess exe(VELKOR_EXE, {"--port", "0"}, env);
    ASSERT_NE(exe.port(), 0) << exe.first_line();
    const std::string port = std::to_string(exe.port());
    // the app window is open, and the door for later starts
    ASSERT_TRUE(velkor::testing::wait_until([&] { return lines_of(dir / "windows.txt").size() == 1; }));
    ASSERT_TRUE(velkor::testing::wait_until(
        [&] { return std::filesystem::exists(dir / "run" / "velkor-rezu" / ("instance-" + port + ".sock")); }));
    // a desktop widget window, opened by the main window, which then closed
    auto widget = exe.connect("aiwidget-0a1b2c3d");
    ASSERT_EQ(widget->call("demo_running")["ok"], false);

    std::string command = "env";
    for (const auto& e : env) command += " '" + e + "'";
    command += " " + std::string(VELKOR_EXE) + " --port " + port;
    struct Start {
      std::thread thread;
      int status = -1;
      std::filesystem::path out;
    };
    std::vector<Start> starts(3);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      starts[i].out = dir / ("start-" + std::to_string(i) + ".txt");
      starts[i].thread = std::thread(
          [&, i] { starts[i].status = std::system((command + " >" + starts[i].out.string() + " 2>&1").c_str()); });
    }
    for (auto& s : starts) s.thread.join();
    for (const auto& s : starts) {
      EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << s.out;
      EXPECT_EQ(lines_of(s.out), std::vector<std::string>{"velkor-rezu: already running on 127.0.0.1:" + port +
                                                          "; its main window was opened again."});
    }
    // one window more, and it works: its page swaps its code and is the main window
    const std::vector<std::string> windows = lines_of(dir / "windows.txt");
    ASSERT_EQ(windows.size(), 2u) << "one main window opened again, not one per start";
    std::stringstream page;
    page << std::ifstream(windows[1].substr(std::string("file://").size())).rdbuf();
    const std::string key = "/?window-code=";
    const auto at = page.str().find(key);
    ASSERT_NE(at, std::string::npos) << page.str();
    const std::string code = page.str().substr(at + key.size(), 64);
    velkor::testing::WsOptions o;
    o.cookie = exe.cookie();
    o.ticket = velkor::testing::redeem_window_code(exe.port(), o.cookie, code);
    velkor::testing::WsClient main_window(exe.port(), o);
    EXPECT_EQ(main_window.call("demo_running")["ok"], false);
  }
  std::filesystem::remove_all(dir);
}
