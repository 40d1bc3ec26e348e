// A second start on the port of a program that shows no window of its own (--no-window) has
// no window to bring back: it is refused as before, and the running program goes on serving.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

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
