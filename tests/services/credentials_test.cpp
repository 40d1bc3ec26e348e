/*
 * Tests how an API key is saved, read, replaced and deleted, mostly through the credential_set and
 * credential_get services and in one case by direct calls. KeyFile selects the file store and
 * points the config folder into a temporary one. The last test saves to the file while no session
 * bus is known, then brings up a private keyring and checks that the next read moves the key
 * there. The environment has to be set before the calls that depend on it, since it decides which
 * store is used and where the file lies.
 */
#include "shell/services/credentials.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <atomic>

#include <gtest/gtest.h>

#include "shell/services/services.hpp"

#include "services/test_support.hpp"
#include "shell/services/spawn.hpp"

namespace {

using svc_test::call_service;
using svc_test::ScopedEnv;

class KeyFile : public ::testing::Test {
 protected:
  svc_test::TempDir home;
  // Built from home, so home has to stay declared above it. The cfg folder does not exist yet; the
  // first save creates it.
  ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "cfg").string()};
  ScopedEnv store{"VELKOR_CREDENTIAL_STORE", std::string("file")};
};

TEST_F(KeyFile, RoundTripThroughTheServices) {
  // With no file yet, the reply is an empty key and not an error.
  auto empty = call_service("main", "credential_get");
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.value, (velkor::Json{{"key", ""}, {"protected", false}, {"store", "file"}}));

  // The quote, the backslash and the non-ASCII letter must come back unchanged after being stored.
  const std::string key = "sk-test-0123456789abcdef\"\\ü";
  auto set = call_service("main", "credential_set", {{"key", key}});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_EQ(set.value, (velkor::Json{{"protected", false}, {"store", "file"}}));

  const std::string path = velkor::shell::key_file_path();
  EXPECT_EQ(path, (home.path() / "cfg" / "velkor-rezu" / "credentials.json").string());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 for the file and, below,
  // 0700 for its folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home.path() / "cfg" / "velkor-rezu").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto got = call_service("main", "credential_get");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value["key"], key);
  EXPECT_EQ(got.value["protected"], false);

  // Replacing leaves no temporary files behind; an empty key deletes the entry.
  ASSERT_TRUE(call_service("main", "credential_set", {{"key", "second"}}).ok);
  EXPECT_EQ(call_service("main", "credential_get").value["key"], "second");
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(home.path() / "cfg" / "velkor-rezu")) (void)e, ++files;
  EXPECT_EQ(files, 1);
  ASSERT_TRUE(call_service("main", "credential_set", {{"key", ""}}).ok);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(call_service("main", "credential_get").value["key"], "");
}

TEST_F(KeyFile, QuickSuccessiveSavesLandInOrder) {
  // The settings save the key on every change; the last value typed must be the one kept.
  std::atomic<int> answered{0};
  // Posts without waiting for replies. The callback refers to the local answered, so all 30
  // replies must arrive before the test ends; the read posted after them is expected to be
  // answered last.
  for (int i = 0; i < 30; ++i)
    svc_test::post_service("main", "credential_set", {{"key", "k" + std::to_string(i)}}, [&](velkor::Outcome o) {
      EXPECT_TRUE(o.ok);
      ++answered;
    });
  auto got = call_service("main", "credential_get");
  EXPECT_EQ(answered.load(), 30);
  EXPECT_EQ(got.value["key"], "k29");
}

TEST_F(KeyFile, ErrorsNeverCarryTheKey) {
  auto bad = call_service("main", "credential_set", {{"key", 12345}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error.find("12345"), std::string::npos);
  EXPECT_FALSE(call_service("main", "credential_set", velkor::Json::object()).ok);

  // A config folder that is a file: the write fails with a fixed text.
  svc_test::write_all(home.path() / "cfg", "not a folder");
  const std::string key = "sk-secret-should-not-leak";
  auto failed = call_service("main", "credential_set", {{"key", key}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error.find(key), std::string::npos);
  // An empty message would also pass the search for the key, so some text is required.
  EXPECT_FALSE(failed.error.empty());

  auto widget = call_service("aiwidget-1", "credential_set", {{"key", key}});
  EXPECT_FALSE(widget.ok);
  EXPECT_EQ(widget.error.find(key), std::string::npos);
}

TEST_F(KeyFile, AWidenedFileIsNarrowedAgainOnRead) {
  ASSERT_TRUE(velkor::shell::store_api_key("k1").ok);
  const std::string path = velkor::shell::key_file_path();
  // Group and others can read the file from here on; loading must return the key and also put the
  // mode back to 0600.
  chmod(path.c_str(), 0644);
  auto a = velkor::shell::load_api_key();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.key, "k1");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A private session bus with its own keyring, so the desktop's real keyring is never touched.
class PrivateSecretService {
 public:
  PrivateSecretService() {
    // Each early return in this constructor leaves ready_ false, which the test turns into a skip
    // instead of a failure.
    if (!velkor::shell::find_in_path("dbus-daemon") || !velkor::shell::find_in_path("gnome-keyring-daemon")) return;
    std::filesystem::create_directories(dir_.path() / "run");
    std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
    // Set before the daemons start, as a running process does not see later changes to this
    // environment.
    runtime_.emplace("XDG_RUNTIME_DIR", (dir_.path() / "run").string());
    data_.emplace("XDG_DATA_HOME", (dir_.path() / "data").string());
    auto bus = velkor::shell::run_process({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
    if (!bus.started || bus.exit_code != 0) return;
    // Address and process id both go to descriptor 1, one per line, so the first newline parts
    // them.
    const auto nl = bus.out.find('\n');
    if (nl == std::string::npos) return;
    // The keyring daemon finds the private bus through this variable, so it is set before that
    // daemon starts.
    address_.emplace("DBUS_SESSION_BUS_ADDRESS", bus.out.substr(0, nl));
    bus_pid_ = std::atoi(bus.out.c_str() + nl + 1);
    // A password on standard input creates and unlocks the login keyring.
    const std::string password = "velkor-test";
    auto keyring = velkor::shell::run_process({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, &password);
    ready_ = keyring.started && keyring.exit_code == 0;
  }
  ~PrivateSecretService() {
    // bus_pid_ is -1 when no bus was started and 0 if atoi found no number; kill would take either
    // as a whole set of processes.
    if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);  // the keyring daemon ends with its bus
  }
  bool ready() const { return ready_; }

 private:
  // Declared first so that it is destroyed last, after the bus has been signalled and the
  // variables that point into it are gone.
  svc_test::TempDir dir_;
  std::optional<ScopedEnv> runtime_, data_, address_;
  pid_t bus_pid_ = -1;
  bool ready_ = false;
};

TEST(KeySecretService, RoundTripAndMoveOfAnUnprotectedKey) {
#ifndef VELKOR_HAVE_LIBSECRET
  GTEST_SKIP() << "built without libsecret";
#else
  svc_test::TempDir home;
  ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  ScopedEnv store("VELKOR_CREDENTIAL_STORE", std::nullopt);
  // With no bus address the first save cannot reach a Secret Service and falls back to the file.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

  // Saved while no service answers: the file, flagged unprotected.
  auto saved = call_service("main", "credential_set", {{"key", "sk-from-before"}});
  ASSERT_TRUE(saved.ok);
  EXPECT_EQ(saved.value["protected"], false);

  // Has to come after the first save; otherwise that key could go straight to the keyring and
  // leave nothing to move.
  PrivateSecretService service;
  if (!service.ready() || !velkor::shell::secret_service_available())
    GTEST_SKIP() << "no Secret Service could be started (dbus-daemon and gnome-keyring-daemon are needed)";

  // The service now answers: the key moves into it and the file goes.
  auto got = call_service("main", "credential_get");
  ASSERT_TRUE(got.ok) << got.error;
  // A read is enough to move the key, and its reply already names the new store.
  EXPECT_EQ(got.value, (velkor::Json{{"key", "sk-from-before"}, {"protected", true}, {"store", "secret-service"}}));
  EXPECT_FALSE(std::filesystem::exists(velkor::shell::key_file_path()));

  auto set = call_service("main", "credential_set", {{"key", "sk-secret-service-test"}});
  ASSERT_TRUE(set.ok) << set.error;
  EXPECT_EQ(set.value, (velkor::Json{{"protected", true}, {"store", "secret-service"}}));
  EXPECT_EQ(call_service("main", "credential_get").value["key"], "sk-secret-service-test");
  // Saving while the service answers does not bring the file back.
  EXPECT_FALSE(std::filesystem::exists(velkor::shell::key_file_path()));

  ASSERT_TRUE(call_service("main", "credential_set", {{"key", ""}}).ok);
  EXPECT_EQ(call_service("main", "credential_get").value["key"], "");
#endif
}

}  // namespace
