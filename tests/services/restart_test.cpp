#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "services/test_support.hpp"
#include "shell/services/process.hpp"
#include "shell/services/services.hpp"
#include "shell/services/spawn.hpp"
#include "shell/services/updater.hpp"

namespace {

namespace fs = std::filesystem;

// Runs inside a copy of this test program (see below); does nothing in a normal run.
TEST(RestartChild, Stage) {
  const char* state = std::getenv("VELKOR_RESTART_CHILD_STATE");
  if (!state) GTEST_SKIP() << "only runs inside RealRestart";
  const fs::path file = state;
  if (!fs::exists(file)) {
    // First life: an update renames a new executable over this one, a descriptor without
    // close-on-exec is open, then the program restarts.
    const int fd = open("/dev/null", O_RDONLY);
    svc_test::write_all(file, std::to_string(fd) + "\n");
    const std::string self = velkor::shell::self_exe_path();
    ASSERT_EQ(velkor::shell::replace_file_atomically(self, svc_test::read_all(self)), "");
    svc_test::post_service("main", "restart", {}, [](velkor::Outcome) {});
    std::this_thread::sleep_for(std::chrono::seconds(30));
    FAIL() << "the restart did not replace the process";
  }
  // Second life: the new file runs, with the same arguments, and nothing leaked across.
  const int fd = std::stoi(svc_test::read_all(file));
  const bool leaked = fcntl(fd, F_GETFD) != -1;
  std::ofstream(file, std::ios::app) << "restarted " << velkor::shell::self_exe_path() << (leaked ? " leaked" : "")
                                     << "\n";
}

TEST(Process, RealRestartRunsTheReplacedExecutable) {
  svc_test::TempDir dir;
  const fs::path copy = dir.path() / "services_tests_copy";
  fs::copy_file("/proc/self/exe", copy);
  fs::permissions(copy, fs::perms::owner_all);
  const fs::path state = dir.path() / "state";
  svc_test::ScopedEnv env("VELKOR_RESTART_CHILD_STATE", state.string());
  svc_test::ScopedEnv no_log("VELKOR_TEST_RESTART_LOG", std::nullopt);
  auto r = velkor::shell::run_process({copy.string(), "--gtest_filter=RestartChild.Stage"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string text = svc_test::read_all(state);
  EXPECT_NE(text.find("restarted " + copy.string() + "\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("leaked"), std::string::npos) << text;
}

}  // namespace
