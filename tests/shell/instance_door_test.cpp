// A later start's way to the running program: the door answers what the program did, only in
// a folder of the user's own that nobody else may enter, and a socket a killed program left
// behind does not keep the next one from opening its door.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/instance_door.hpp"

using namespace velkor::shell;
using namespace std::chrono_literals;

namespace {

class InstanceDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::filesystem::temp_directory_path() / ("velkor-door-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    if (const char* before = std::getenv("XDG_RUNTIME_DIR")) before_ = before;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (before_) {
      ::setenv("XDG_RUNTIME_DIR", before_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(runtime_);
  }
  static std::unique_ptr<InstanceDoor> door(std::uint16_t port, std::function<ShowReply()> show) {
    std::string why;
    auto d = InstanceDoor::open(port, std::move(show), &why);
    EXPECT_TRUE(d) << why;
    return d;
  }

  std::filesystem::path runtime_;
  std::optional<std::string> before_;
};

TEST_F(InstanceDoorTest, ALaterStartGetsWhatTheRunningProgramDidAndOnlyFromTheProgramOnItsPort) {
  const std::vector<ShowReply> replies = {{ShowReply::Kind::Raised, {}},
                                          {ShowReply::Kind::Opened, {}},
                                          {ShowReply::Kind::Failed, "no window could be started"},
                                          {ShowReply::Kind::Failed, "two\nlines"}};
  std::atomic<std::size_t> asked{0};
  auto d = door(47615, [&] { return replies[asked++ % replies.size()]; });
  for (const auto& want : replies) {
    const std::optional<ShowReply> got = ask_running_program(47615, 5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, want.kind);
    // a reason stays one line
    EXPECT_EQ(got->reason, want.reason == "two\nlines" ? "two lines" : want.reason);
  }
  EXPECT_FALSE(ask_running_program(47616, 5s)) << "no program on that port";
  // shut to everyone else
  struct stat st {};
  ASSERT_EQ(::lstat(instance_socket_path(47615).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  d.reset();
  EXPECT_FALSE(ask_running_program(47615, 5s)) << "the program ended";
  EXPECT_EQ(asked.load(), replies.size());
}

TEST_F(InstanceDoorTest, OneDoorAPortAndASocketLeftByAKilledProgramGoes) {
  auto d = door(47615, [] { return ShowReply{ShowReply::Kind::Raised, {}}; });
  std::string why;
  EXPECT_FALSE(InstanceDoor::open(
      47615, [] { return ShowReply{}; }, &why));
  EXPECT_NE(why.find("in use"), std::string::npos) << why;
  EXPECT_EQ(ask_running_program(47615, 5s)->kind, ShowReply::Kind::Raised);
  d.reset();

  // a socket bound and never removed, as a killed program leaves it: nobody answers there
  const std::filesystem::path left = instance_socket_path(47615);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::strcpy(at.sun_path, left.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ::close(fd);
  EXPECT_FALSE(ask_running_program(47615, 5s));
  auto next = door(47615, [] { return ShowReply{ShowReply::Kind::Opened, {}}; });
  EXPECT_EQ(ask_running_program(47615, 5s)->kind, ShowReply::Kind::Opened);
}

TEST_F(InstanceDoorTest, AFolderOthersMayEnterOrALinkIsNoDoor) {
  const std::filesystem::path folder = instance_socket_path(47615).parent_path();
  auto d = door(47615, [] { return ShowReply{ShowReply::Kind::Raised, {}}; });
  ::chmod(folder.c_str(), 0755);
  EXPECT_FALSE(ask_running_program(47615, 5s)) << "a later start trusts no folder others may enter";
  d.reset();
  std::string why;
  EXPECT_FALSE(InstanceDoor::open(
      47615, [] { return ShowReply{}; }, &why));
  EXPECT_NE(why.find("only this user"), std::string::npos) << why;

  // a link to a folder of the user's own is not that folder
  std::filesystem::remove_all(folder);
  const std::filesystem::path elsewhere = runtime_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0700);
  std::filesystem::create_directory_symlink(elsewhere, folder);
  EXPECT_FALSE(InstanceDoor::open(
      47615, [] { return ShowReply{}; }, &why));
  EXPECT_FALSE(ask_running_program(47615, 5s));
}

}  // namespace
