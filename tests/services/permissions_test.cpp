/*
 * Tests the rules that decide which window may call which shell service and which addresses may be
 * opened, then pins a few matching and identity values. Permission tests compare window_may and
 * granted_services with shell_service_names, so the grant list and the registered services cannot
 * drift apart unnoticed. Other tests go through svc_test::call_service to see the whole call,
 * including its refusal text. There the file named by VELKOR_TEST_OPENER_LOG is the evidence: what
 * reached the opener is written in it, and a refused call leaves no trace.
 */
#include "configuration/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/page_commands.hpp"
#include "configuration/app_config.hpp"
#include "services/test_support.hpp"
#include "shell/services/opener.hpp"
#include "shell/services/services.hpp"

namespace {

using velkor::config::window_may;

// Crosses each label with the full list of registered services. A service added to that list fails
// here until it is granted to both the main window and the widget windows, or gets a column of its
// own like the key store.
TEST(Permissions, LabelTimesServiceMatrix) {
  struct Row {
    const char* window;
    bool general;  // every service but the key store
    bool key;      // credential_get / credential_set
  };
  // "main" has to match whole and in this case, so "main2", "xmain" and "Main" get nothing. A
  // widget label needs the prefix with its hyphen, but what follows may be empty or hold a slash:
  // "aiwidget-" passes and "aiwidget" does not.
  const Row rows[] = {
      {"main", true, true},         {"aiwidget-1a2b3c4d", true, false},
      {"aiwidget-", true, false},   {"aiwidget-x/y", true, false},
      {"Main", false, false},       {"main2", false, false},
      {"xmain", false, false},      {"aiwidget", false, false},
      {"AIWIDGET-1", false, false}, {"widget-1", false, false},
      {"", false, false},           {"settings", false, false},
  };
  for (const auto& r : rows) {
    for (auto name : velkor::shell_service_names()) {
      // Picks the column to compare with: for "aiwidget-1a2b3c4d" the name "credential_get"
      // expects false, and "open_url" expects true.
      const bool key = name == "credential_get" || name == "credential_set";
      EXPECT_EQ(window_may(r.window, name), key ? r.key : r.general)
          << "window \"" << r.window << "\" service " << name;
    }
  }
}

TEST(Permissions, TheListGrantsServicesThatExistAndNothingElse) {
  const auto& names = velkor::shell_service_names();
  // Catches a grant whose service was renamed or removed.
  for (auto granted : velkor::config::granted_services()) {
    EXPECT_NE(std::find(names.begin(), names.end(), granted), names.end()) << granted;
  }
  // Refused even for "main", which shows that the main window is held to the list too and has no
  // blanket permission. The empty name must not match either.
  for (auto name :
       {"exit", "open_path", "reveal_item_in_dir", "window_set_title", "window_set_decorations", "fs_read", ""}) {
    EXPECT_FALSE(window_may("main", name)) << name;
    EXPECT_FALSE(window_may("aiwidget-9", name)) << name;
  }
}

// What the page calls as "shell:<name>" (listed beside the page's other commands) is a service
// there is, and one the main window may call.
TEST(Permissions, EveryServiceThePageCallsExistsAndIsGrantedToTheMainWindow) {
  const auto& names = velkor::shell_service_names();
  const auto called = velkor::testing::page_commands().shell;
  // With an empty list the loop below would pass without having checked anything.
  ASSERT_FALSE(called.empty());
  for (const std::string& name : called) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << "no shell service " << name;
    EXPECT_TRUE(window_may("main", name)) << "the main window may not call shell:" << name;
  }
}

TEST(Permissions, RefusalComesBeforeTheServiceRunsAndNamesTheCall) {
  svc_test::TempDir dir;
  svc_test::ScopedEnv log("VELKOR_TEST_OPENER_LOG", (dir.path() / "opened").string());
  // The address itself is acceptable, as a later test opens it from "main", so the refusal can
  // only come from the window label.
  auto out = svc_test::call_service("popup", "open_url", {{"url", "https://example.org/"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "窗口“popup”没有调用“shell:open_url”的权限。");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "opened"));

  out = svc_test::call_service("aiwidget-12345678", "credential_get");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "窗口“aiwidget-12345678”没有调用“shell:credential_get”的权限。");

  // window_may refuses "exit" for the main window as well, yet the answer is the not-found text:
  // an unknown name is reported as unknown, not as a missing permission.
  out = svc_test::call_service("main", "exit");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error, "Command shell:exit not found");
}

TEST(Opener, AddressTable) {
  struct Row {
    const char* url;
    const char* opened;  // null: refused
  };
  const Row rows[] = {
      {"https://example.org/docs?x=1#y", "https://example.org/docs?x=1#y"},
      {"http://example.org", "http://example.org"},
      {"HTTPS://Example.org/A", "https://Example.org/A"},
      {"mailto:someone@example.org", "mailto:someone@example.org"},
      {"tel:+49301234567", "tel:+49301234567"},
      {"https://user@example.org/", "https://user@example.org/"},
      {"file:///etc/passwd", nullptr},
      {"FILE:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"JavaScript:alert(1)", nullptr},
      {"data:text/html,hi", nullptr},
      {"ftp://example.org/", nullptr},
      {"smb://host/share", nullptr},
      {"-https://example.org", nullptr},
      {"--help", nullptr},
      {"-", nullptr},
      {"https:example.org", nullptr},
      {"https://", nullptr},
      {"https:///path", nullptr},
      {"https://user@/x", nullptr},
      {"mailto:", nullptr},
      {"tel:", nullptr},
      {"example.org", nullptr},
      {"/etc/passwd", nullptr},
      {"", nullptr},
      {" https://example.org", nullptr},
      {"https://example.org/a b", nullptr},
      {"https://example.org/\n--x", nullptr},
      {"1http://example.org", nullptr},
      // Mail that would attach a local file, and addresses that read as another one.
      {"mailto:a@b.c?subject=x&body=y", "mailto:a@b.c?subject=x&body=y"},
      {"mailto:a@b.c?attach=/etc/passwd", nullptr},
      {"mailto:a@b.c?subject=x&Attachment=file:///home/u/.ssh/id_rsa", nullptr},
      {"mailto:a@b.c?%61ttach=/etc/passwd", nullptr},
      {"mailto:a@b.c?attachments=x", nullptr},
      {"mailto:evil\xE2\x80\xAEgro.elpmaxe@b.c", nullptr},
      {"mailto:evil%E2%80%AEgro.elpmaxe@b.c", nullptr},
      {"mailto:a\xE2\x81\xA6"
       "b@c.d",
       nullptr},
      {"https://example.org/\xE2\x80\x8F", nullptr},
      {"https://example.org/%d8%9c", nullptr},
      {"https://example.org/\xE2\x80\x94", "https://example.org/\xE2\x80\x94"},  // a dash is no control
  };
  for (const auto& r : rows) {
    auto c = velkor::shell::check_opener_url(r.url);
    if (r.opened) {
      // Must be an assertion that stops the test, since the next line dereferences the optional.
      ASSERT_TRUE(c.url.has_value()) << r.url << ": " << c.refusal;
      EXPECT_EQ(*c.url, r.opened);
    } else {
      EXPECT_FALSE(c.url.has_value()) << r.url;
      // A refusal has to carry a text, because the caller shows it as the error.
      EXPECT_FALSE(c.refusal.empty()) << r.url;
    }
  }
  // Builds a well-formed address of 9010 bytes, ten of prefix and 9000 letters, so that its length
  // is what gets it refused.
  EXPECT_FALSE(velkor::shell::check_opener_url(std::string(9000, 'a').insert(0, "https://x/")).url);
}

TEST(Opener, ServiceHandsOnlyAllowedAddressesToTheDesktop) {
  svc_test::TempDir dir;
  const auto log_path = dir.path() / "opened";
  svc_test::ScopedEnv log("VELKOR_TEST_OPENER_LOG", log_path.string());
  EXPECT_TRUE(svc_test::call_service("main", "open_url", {{"url", "https://example.org/"}}).ok);
  EXPECT_TRUE(svc_test::call_service("aiwidget-1", "open_url", {{"url", "mailto:a@b.c"}}).ok);
  auto refused = svc_test::call_service("main", "open_url", {{"url", "file:///etc/passwd"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "不允许打开协议为“file”的链接。");
  // An object without the key fails while the arguments are decoded, with the text of the command
  // layer and not one of the opener's.
  auto missing = svc_test::call_service("main", "open_url", velkor::Json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error,
            "invalid args `url` for command `shell:open_url`: command shell:open_url missing required key url");
  // Comparing the whole log proves the order of the two accepted calls and also that the two
  // failed ones wrote nothing.
  EXPECT_EQ(svc_test::read_all(log_path), "https://example.org/\nmailto:a@b.c\n");
}

TEST(Glob, StarMatchesAnyRun) {
  using velkor::config::glob_match;
  // A star also matches an empty run, which is why the bare prefix "aiwidget-" is a valid widget
  // label.
  EXPECT_TRUE(glob_match("aiwidget-*", "aiwidget-"));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_FALSE(glob_match("a*b", "a"));
  EXPECT_FALSE(glob_match("http://*", "https://x"));
  // Neighbouring stars act like one: they take "ab" together and leave "x" for the literal.
  EXPECT_TRUE(glob_match("**x", "abx"));
}

TEST(AppConfig, IdentityAndMainWindow) {
  namespace c = velkor::config;
  EXPECT_EQ(c::kProductName, "Velkor-Rezu");
  // start-up compares versions against it
  EXPECT_TRUE(c::parse_semver(c::kVersion).has_value()) << c::kVersion;
  EXPECT_EQ(c::kIdentifier, "com.velkor.rezu");
  EXPECT_EQ(c::kPackageName, "velkor-rezu");
  EXPECT_EQ(c::kDescription, "Velkor+ - visual serial protocol analyzer");
  const auto& w = c::main_window();
  // The permission table grants by this exact label, so the two have to change together.
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.entry, "index.html");
  EXPECT_EQ(w.title, "Velkor+");
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 1100);
  EXPECT_EQ(w.min_height, 700);
  EXPECT_FALSE(w.file_drop);
  EXPECT_EQ(w.background.r, 245);
  EXPECT_EQ(w.background.g, 246);
  EXPECT_EQ(w.background.b, 248);
  EXPECT_EQ(w.background.a, 255);
}

}  // namespace
