/*
 * Checks the record a failing thread leaves in velkor-rezu-panic.log and the state of the locks it
 * held. The fixture points TMPDIR at a directory of the test's own; the tests then call
 * write_panic_log directly or let a thread body fail, and read the file back as text. Several
 * tests first put something else under the log's name, such as a symbolic link, a FIFO or a hard
 * link, and check that no record goes through it. The environment is shared by the whole process,
 * so the tests count on running one after another.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "lib/panic.hpp"
#include "lib/startup.hpp"
#include "lib/sync.hpp"

namespace fs = std::filesystem;

namespace {

class PanicLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // temp_directory_path reads TMPDIR itself, so dir_ is worked out before the variable changes.
    // Process id and test name keep tests apart that run at the same time in separate processes.
    dir_ = fs::temp_directory_path() / ("velkor-panic-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Copied into a string because setenv may invalidate the pointer getenv gave. Unset and empty
    // both become "", and TearDown then unsets the variable.
    old_tmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmp_.empty())
      ::unsetenv("TMPDIR");
    else
      ::setenv("TMPDIR", old_tmp_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::string log() {
    std::ifstream in(dir_ / "velkor-rezu-panic.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Replaces the time stamps so records compare exactly.
  static std::string without_ts(std::string s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
      // Drops the digits but leaves i on "ms]", which the other branch copies: "[ts=123ms] x"
      // becomes "[ts=Tms] x".
      if (s.compare(i, 4, "[ts=") == 0) {
        auto end = s.find("ms]", i);
        out += "[ts=T";
        i = end;
      } else {
        out += s[i++];
      }
    }
    return out;
  }
  fs::path dir_;
  std::string old_tmp_;
};

// The PANIC line carries the path raw, while the thread line quotes and escapes path and thread
// name. Without a message the first line ends after the place, with no colon.
TEST_F(PanicLog, RecordsOnNamedAndUnnamedThreadsWithMultiLineMessages) {
  velkor::write_panic_log(velkor::PanicLocation{"src/a.cpp", 10, 4}, std::string("first\nsecond"));
  std::thread([] { velkor::write_panic_log(velkor::PanicLocation{"C:\\x\\y.cpp", 1, 2}, std::nullopt); }).join();
  std::thread([] {
    velkor::set_current_thread_name(std::string("wor\"ker"));
    velkor::write_panic_log(std::nullopt, std::string("m"));
  }).join();
  EXPECT_EQ(without_ts(log()),
            "[ts=Tms] PANIC: panicked at src/a.cpp:10:4:\nfirst\nsecond\n"
            "[ts=Tms] thread=None loc=Some(Location { file: \"src/a.cpp\", line: 10, column: 4 })\n"
            "[ts=Tms] PANIC: panicked at C:\\x\\y.cpp:1:2\n"
            "[ts=Tms] thread=None loc=Some(Location { file: \"C:\\\\x\\\\y.cpp\", line: 1, column: 2 })\n"
            "[ts=Tms] PANIC: panicked at <unknown>:\nm\n"
            "[ts=Tms] thread=Some(\"wor\\\"ker\") loc=None\n");
}

TEST_F(PanicLog, MainThreadIsNamedAndEarlierContentStays) {
  std::ofstream(dir_ / "velkor-rezu-panic.log") << "old\n";
  // A thread of its own takes the name "main", so the thread running the tests stays unnamed, as
  // the thread=None records elsewhere expect.
  std::thread([] {
    velkor::install_panic_hook();  // names the calling thread "main"
    velkor::write_panic_log(velkor::PanicLocation{"f", 1, 1}, std::string("x"));
  }).join();
  std::string text = log();
  EXPECT_EQ(text.rfind("old\n", 0), 0u);
  EXPECT_NE(text.find("thread=Some(\"main\")"), std::string::npos);
}

TEST_F(PanicLog, PanicInAThreadBodyLogsAndBreaksTheLockItHeld) {
  velkor::Guarded<int> value(1);
  bool ok = velkor::run_on_thread_with_stack(std::nullopt, 8u << 20, [&] {
    // The guard is still held when the panic unwinds the body, which is what leaves the lock
    // broken; locking again still works and reports it.
    auto v = value.lock();
    velkor::panic("boom");
  });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(value.is_broken());
  EXPECT_TRUE(value.lock().broken());
  EXPECT_NE(log().find("PANIC: panicked at "), std::string::npos);
  EXPECT_NE(log().find(":\nboom\n"), std::string::npos);
}

TEST_F(PanicLog, ForeignExceptionsAreLoggedWithTheThreadEntryAsPlace) {
  velkor::run_on_thread_with_stack(std::string("ctx"), 1u << 20, [] { throw std::runtime_error("bad"); });
  std::string text = log();
  EXPECT_NE(text.find(":\nbad\n"), std::string::npos);
  EXPECT_NE(text.find("thread=Some(\"ctx\") loc=Some(Location { file: "), std::string::npos);
}

TEST_F(PanicLog, AReleasedLockStaysWhole) {
  velkor::Guarded<int> value(1);
  {
    auto v = value.lock();
    *v = 2;
  }
  EXPECT_FALSE(value.is_broken());
  EXPECT_EQ(*value.lock(), 2);
}

TEST_F(PanicLog, NeverFollowsAPlantedLink) {
  fs::path target = dir_ / "victim";
  // No newline here: a record appended to the target would lengthen its first line, the one
  // getline reads below.
  std::ofstream(target) << "keep";
  fs::create_symlink(target, dir_ / "velkor-rezu-panic.log");
  velkor::write_panic_log(std::nullopt, std::string("x"));
  std::ifstream in(target);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep");
}

TEST_F(PanicLog, APlantedFifoNeitherHangsTheFailingThreadNorGetsTheRecord) {
  const fs::path fifo = dir_ / "velkor-rezu-panic.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread failing([&] {
    // run_guarded keeps the panic from leaving the thread body, which would end the process, so
    // set_value is reached.
    velkor::run_guarded([] { velkor::panic("boom"); });
    done.set_value();
  });
  const bool in_time = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!in_time) {
    // Let a writer that waits for a reader go, so that the test itself ends.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // Joined before the reader closes, since writing to a FIFO without a reader raises SIGPIPE.
    failing.join();
    ::close(reader);
  } else {
    failing.join();
  }
  EXPECT_TRUE(in_time) << "the fatal-error record waited on a FIFO";

  // With a reader present the FIFO still gets nothing.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  velkor::write_panic_log(std::nullopt, std::string("x"));
  char buf[16];
  // 0 means no writer has the FIFO open and -1 that nothing is there yet; a positive count would
  // be a leaked record.
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);
  ::close(reader);
}

TEST_F(PanicLog, AFileWithASecondNameIsLeftAlone) {
  const fs::path other = dir_ / "someone-elses";
  std::ofstream(other) << "keep\n";
  fs::create_hard_link(other, dir_ / "velkor-rezu-panic.log");
  velkor::write_panic_log(std::nullopt, std::string("x"));
  EXPECT_EQ(log(), "keep\n");
}

TEST_F(PanicLog, MissingTemporaryDirectoryLogsNothing) {
  ::setenv("TMPDIR", (dir_ / "absent").c_str(), 1);
  velkor::write_panic_log(std::nullopt, std::string("x"));  // must not throw or create anything
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(PanicLog, NewLogIsPrivate) {
  velkor::write_panic_log(std::nullopt, std::string("x"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "velkor-rezu-panic.log").c_str(), &st), 0);
  // The mask drops the file-type bits. A file created with 0666 under umask 022 would show 0644
  // here.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(BrowserArguments, DefaultOnlyWhenAbsentEmptyOrInvalid) {
  struct Case {
    const char* value;  // nullptr: unset
    const char* expected;
  } cases[] = {
      {nullptr, velkor::kBrowserArgsDefault},
      {"", velkor::kBrowserArgsDefault},
      {"\xff\xfe", velkor::kBrowserArgsDefault},
      {"--some-switch", "--some-switch"},
  };
  for (const auto& c : cases) {
    if (c.value)
      ::setenv(velkor::kBrowserArgsVar, c.value, 1);
    else
      ::unsetenv(velkor::kBrowserArgsVar);
    velkor::apply_browser_arguments_default();
    EXPECT_STREQ(std::getenv(velkor::kBrowserArgsVar), c.expected);
  }
}

}  // namespace
