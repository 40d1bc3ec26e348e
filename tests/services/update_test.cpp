/*
 * Tests the updater end to end against real minisign signatures and a loopback server, then the
 * settings, version and key parsing it relies on. The Update fixture makes two key pairs, a
 * package and an old executable; publish puts the package and a manifest on the server, and
 * check_for_update or install_update fetch them from there. After a refusal, expect_untouched
 * confirms that the old executable is still in place and alone in its folder. The manifests are
 * written against a running version of 0.3.6, so the version numbers here have to move along with
 * it.
 */
#include "shell/services/updater.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "configuration/app_config.hpp"
#include "services/test_support.hpp"
#include "shell/services/minisign.hpp"
#include "shell/services/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using velkor::Json;
using velkor::config::UpdateSettings;
using velkor::shell::check_for_update;
using velkor::shell::install_update;

// The length libsodium reports includes a closing NUL, which the resize drops: 3 bytes need 5
// characters of room and leave a string of 4.
std::string b64(const std::string& raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A throwaway minisign key pair, made fresh for each test run.
struct KeyPair {
  // Paths of the two key files, not their contents; they last as long as the folder they were made
  // in.
  fs::path pub, sec;
  // Encodes the whole public key file, comment line included, as one of the forms that
  // parse_minisign_key takes.
  std::string pub_b64() const { return b64(svc_test::read_all(pub)); }
};

// The -W option makes a key without a password, so that neither this step nor signing stops at a
// prompt.
KeyPair make_key(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  auto r = velkor::shell::run_process({"minisign", "-G", "-W", "-p", k.pub.string(), "-s", k.sec.string()});
  // An ASSERT would not compile here, as it needs a function that returns void. A failure is
  // recorded and the test goes on with missing files.
  EXPECT_TRUE(r.started && r.exit_code == 0) << "minisign -G failed (scripts/setup.sh installs minisign)";
  return k;
}

// Writes the signature beside the file and returns its text. A second call for the same file
// overwrites the first signature, so callers keep the returned string. The -t text is the trusted
// comment that a later test edits.
std::string sign(const KeyPair& k, const fs::path& file, bool legacy) {
  std::vector<std::string> args{
      "minisign",          "-S", "-s", k.sec.string(), "-m", file.string(), "-x", file.string() + ".minisig", "-t",
      "velkor update test"};
  // The legacy form signs the file's bytes themselves, the default one a hash of them, and the
  // updater has to accept both.
  if (legacy) args.push_back("-l");
  auto r = velkor::shell::run_process(args);
  EXPECT_TRUE(r.started && r.exit_code == 0) << "minisign -S failed";
  return svc_test::read_all(file.string() + ".minisig");
}

// googletest builds a new fixture for each test, so keys, server and folder are never shared
// between two tests.
class Update : public ::testing::Test {
 protected:
  // The package literal is split after its first byte because the hex escape would otherwise take
  // in the "E" of "ELF".
  void SetUp() override {
    good = make_key(dir.path(), "good");
    other = make_key(dir.path(), "other");
    package = std::string(
        "\x7f"
        "ELF new build 0.3.7 ",
        20);
    // Multiples of 7 cut down to a byte run through all 256 values, NUL and line breaks among
    // them, so a download or write that treats the package as text would be noticed.
    for (int i = 0; i < 5000; ++i) package += static_cast<char>(i * 7);
    svc_test::write_all(dir.path() / "pkg", package);
    // The target gets a folder of its own, which lets the tests count files there to find
    // leftovers.
    target = dir.path() / "bin" / "velkor-rezu";
    fs::create_directories(target.parent_path());
    svc_test::write_all(target, old_exe);
    // A later test compares the mode after the update, as an executable without its x bits could
    // not be started.
    chmod(target.c_str(), 0755);
    settings.endpoints = {server.base() + "/latest.json"};
    settings.pubkey = good.pub_b64();
    // The test server speaks plain HTTP, which the updater accepts only with this flag and only
    // for loopback.
    settings.allow_loopback_http = true;
  }

  // Signature and package are separate parameters so that a test can serve a pair that does not
  // match. The signature text is base64-encoded once more for the manifest, and platform_key()
  // makes the entry fit the machine the test runs on.
  void publish(const std::string& version, const std::string& signature, const std::string& served_package) {
    server.put("/pkg", served_package);
    server.put(
        "/latest.json",
        Json{{"version", version},
             {"notes", "fixes"},
             {"pub_date", "2026-12-01T00:00:00Z"},
             {"platforms",
              {{velkor::shell::platform_key(), {{"url", server.base() + "/pkg"}, {"signature", b64(signature)}}}}}}
            .dump());
  }

  void expect_untouched() {
    EXPECT_TRUE(svc_test::read_all(target) == old_exe) << "the executable was replaced";
    int files = 0;
    // The cast keeps the unused loop variable from causing a warning; only the count matters.
    for (auto& e : fs::directory_iterator(target.parent_path())) (void)e, ++files;
    EXPECT_EQ(files, 1) << "a temporary file was left beside the executable";
  }

  svc_test::TempDir dir;
  svc_test::LoopbackHttpServer server;
  KeyPair good, other;
  std::string package;
  const std::string old_exe = "old executable";
  fs::path target;
  UpdateSettings settings;
};

TEST_F(Update, SignedPackageReplacesTheExecutable) {
  for (bool legacy : {false, true}) {
    // The first round leaves the new package in place, so the old content is put back before the
    // second.
    svc_test::write_all(target, old_exe);
    publish("0.3.7", sign(good, dir.path() / "pkg", legacy), package);
    auto check = check_for_update(settings);
    ASSERT_EQ(check.error, "");
    EXPECT_TRUE(check.available);
    EXPECT_EQ(check.to_json(), (Json{{"available", true},
                                     {"version", "0.3.7"},
                                     {"current", "0.3.6"},
                                     {"notes", "fixes"},
                                     {"date", "2026-12-01T00:00:00Z"}}));
    // Does not use the result of the check above: install_update reads the manifest itself.
    auto r = install_update(settings, target.string());
    ASSERT_EQ(r.error, "") << (legacy ? "legacy" : "prehashed");
    EXPECT_TRUE(r.updated);
    EXPECT_EQ(r.version, "0.3.7");
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary strings on a mismatch.
    EXPECT_TRUE(svc_test::read_all(target) == package) << "the executable holds something else";
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The new content must come with the mode of a program; a file created with default rights
    // would lack the x bits.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    int files = 0;
    for (auto& e : fs::directory_iterator(target.parent_path())) (void)e, ++files;
    EXPECT_EQ(files, 1);
  }
}

TEST_F(Update, RefusedPackagesReplaceNothing) {
  const std::string sig = sign(good, dir.path() / "pkg", false);
  const std::string legacy_sig = sign(good, dir.path() / "pkg", true);
  std::string tampered = package;
  // Flips one bit and keeps the size, so only the signature can reveal the change.
  tampered[100] ^= 1;

  // A signature whose trusted comment was edited after signing.
  std::string edited_comment = sig;
  // Same length and nothing else touched: the signature over the package still holds, and the
  // separate one that covers the trusted comment has to fail.
  edited_comment.replace(edited_comment.find("velkor update test"), 6, "VELKOR");

  // The other key's public half under the good key's id: the signature check itself must fail.
  auto good_raw = *velkor::shell::base64_decode(
      svc_test::read_all(good.pub).substr(svc_test::read_all(good.pub).find('\n') + 1, 56));
  // The second line of a key file is 56 base64 characters, which decode to 42 bytes: 2 for the
  // algorithm, 8 for the key id and 32 for the key.
  auto other_raw = *velkor::shell::base64_decode(
      svc_test::read_all(other.pub).substr(svc_test::read_all(other.pub).find('\n') + 1, 56));
  // The first 10 bytes, algorithm and id, come from the good key and the remaining 32 from the
  // other one.
  std::string forged_raw = good_raw.substr(0, 10) + other_raw.substr(10);
  const std::string forged_key = "untrusted comment: minisign public key\n" + b64(forged_raw) + "\n";

  struct Row {
    const char* what;
    std::string signature;
    std::string served;
    std::string pubkey;
    const char* reason;
  };
  // Each row spoils one thing and expects the reason that belongs to it. A different key is
  // noticed by its id and reported as not matching; with the id forged that comparison passes, and
  // the signature check itself must refuse. "AAAA" is valid base64 but decodes to just 3 bytes,
  // too few for a key.
  const Row rows[] = {
      {"tampered package", sig, tampered, good.pub_b64(), "安装包签名校验失败：安装包签名无效。"},
      {"tampered package, legacy", legacy_sig, tampered, good.pub_b64(), "安装包签名校验失败：安装包签名无效。"},
      {"wrong key", sig, package, other.pub_b64(), "安装包签名校验失败：签名与更新公钥不匹配。"},
      {"wrong key, same id", sig, package, b64(forged_key), "安装包签名校验失败：安装包签名无效。"},
      {"edited trusted comment", edited_comment, package, good.pub_b64(), "安装包签名校验失败：签名的可信注释无效。"},
      {"garbage signature", "not a signature", package, good.pub_b64(), "安装包签名校验失败：签名格式不正确。"},
      {"empty package", sig, "", good.pub_b64(), "下载的安装包为空"},
      {"unreadable key", sig, package, "AAAA", "更新公钥无效"},
  };
  for (const auto& r : rows) {
    // 0.4.0 is newer than the running version, so the install gets past the version comparison and
    // reaches the package.
    publish("0.4.0", r.signature, r.served);
    settings.pubkey = r.pubkey;
    auto out = install_update(settings, target.string());
    EXPECT_FALSE(out.updated) << r.what;
    EXPECT_EQ(out.error, r.reason) << r.what;
    expect_untouched();
  }
}

TEST_F(Update, OlderOrSameVersionIsLatest) {
  const std::string sig = sign(good, dir.path() / "pkg", false);
  // Semantic versioning puts a pre-release below its release, so "0.3.6-rc.1" is older than 0.3.6,
  // and ignores build data, so "0.3.6+build.9" is equal to it. A leading "v" is accepted.
  for (const char* v : {"0.3.6", "0.3.5", "v0.2.99", "0.3.6-rc.1", "0.3.6+build.9"}) {
    publish(v, sig, package);
    auto check = check_for_update(settings);
    ASSERT_EQ(check.error, "") << v;
    EXPECT_FALSE(check.available) << v;
    const int before = server.requests();
    auto r = install_update(settings, target.string());
    EXPECT_EQ(r.error, "") << v;
    EXPECT_FALSE(r.updated) << v;
    // One request more means that the package was not downloaded for a version that will not be
    // installed.
    EXPECT_EQ(server.requests(), before + 1) << "only the manifest is fetched";
    expect_untouched();
  }
}

TEST_F(Update, SourceProblems) {
  // Default settings name no source. The case after it shows that endpoints without a key count as
  // not configured either.
  UpdateSettings none;
  EXPECT_EQ(check_for_update(none).error, "未配置更新源");
  UpdateSettings no_key = settings;
  no_key.pubkey.clear();
  EXPECT_EQ(install_update(no_key, target.string()).error, "未配置更新源");

  // The real source must be https; plain http is only for loopback tests that say so.
  UpdateSettings plain = settings;
  plain.allow_loopback_http = false;
  const int before = server.requests();
  EXPECT_EQ(check_for_update(plain).error, "更新源地址必须使用 HTTPS");
  // The loopback flag is still on in this copy, yet plain HTTP to another host is refused. The
  // address belongs to a range reserved for documentation.
  UpdateSettings remote = settings;
  remote.endpoints = {"http://192.0.2.1/latest.json"};
  EXPECT_EQ(check_for_update(remote).error, "更新源地址必须使用 HTTPS");
  // The refusals above come from the address alone, before a connection is made.
  EXPECT_EQ(server.requests(), before);

  // Has to run before the first put, as it relies on the server having no manifest yet.
  EXPECT_EQ(check_for_update(settings).error, "无法获取更新清单：服务器返回 HTTP 404");
  server.put("/latest.json", "{not json");
  EXPECT_EQ(check_for_update(settings).error, "更新清单格式不正确");
  server.put("/latest.json", Json{{"version", "soon"}}.dump());
  EXPECT_EQ(check_for_update(settings).error, "更新清单中的版本号无效");
  // A newer version without a package for this platform is an error already at the check, not just
  // at the install.
  server.put("/latest.json", Json{{"version", "0.4.0"}, {"platforms", {{"windows-x86_64", {{"url", "x"}}}}}}.dump());
  EXPECT_EQ(check_for_update(settings).error, "更新清单中没有本平台（" + velkor::shell::platform_key() + "）的安装包");
  // The manifest comes from the permitted loopback server but points elsewhere, so the package
  // address must be checked on its own.
  server.put(
      "/latest.json",
      Json{{"version", "0.4.0"},
           {"platforms", {{velkor::shell::platform_key(), {{"url", "http://192.0.2.1/pkg"}, {"signature", "x"}}}}}}
          .dump());
  EXPECT_EQ(install_update(settings, target.string()).error, "安装包地址必须使用 HTTPS");
  expect_untouched();

  // A package that cannot be downloaded, or a place that cannot be written, replaces nothing.
  publish("0.4.0", sign(good, dir.path() / "pkg", false), package);
  // Replaces the package that publish just put up, while the manifest stays valid.
  server.put("/pkg", "gone", 404);
  EXPECT_EQ(install_update(settings, target.string()).error, "下载安装包失败：服务器返回 HTTP 404");
  expect_untouched();
  // Serves the package again, so that download and signature succeed and the failure comes from
  // writing the target.
  server.put("/pkg", package);
  const auto missing = dir.path() / "no-such-folder" / "velkor-rezu";
  // rfind with position 0 tests for a prefix; the rest of the message is left open.
  EXPECT_EQ(install_update(settings, missing.string()).error.rfind("无法替换程序文件：", 0), 0u);
  // A failed install must not create the missing folder as a side effect.
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  expect_untouched();
}

TEST_F(Update, ThroughTheShellServices) {
  publish("0.3.7", sign(good, dir.path() / "pkg", false), package);
  // Points at a folder that does not exist, which keeps a developer's own updater.json out of the
  // test.
  svc_test::ScopedEnv cfg("XDG_CONFIG_HOME", (dir.path() / "cfg").string());
  svc_test::ScopedEnv endpoint("VELKOR_UPDATE_ENDPOINT", settings.endpoints[0]);
  svc_test::ScopedEnv key("VELKOR_UPDATE_PUBKEY", settings.pubkey);
  svc_test::ScopedEnv target_env("VELKOR_TEST_UPDATE_TARGET", target.string());
  {
    // Lives in its own block so that the variable is restored before it is set to "1" below.
    svc_test::ScopedEnv http("VELKOR_TEST_UPDATE_ALLOW_HTTP", std::nullopt);
    auto refused = svc_test::call_service("main", "update_check");
    EXPECT_EQ(refused.error, "更新源地址必须使用 HTTPS");
  }
  svc_test::ScopedEnv http("VELKOR_TEST_UPDATE_ALLOW_HTTP", std::string("1"));
  auto check = svc_test::call_service("main", "update_check");
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.value["available"], true);
  // A widget window may install too, whereas "popup", which matches no granted label, is turned
  // away at the end.
  auto install = svc_test::call_service("aiwidget-77", "update_install");
  ASSERT_TRUE(install.ok) << install.error;
  EXPECT_EQ(install.value, (Json{{"updated", true}, {"version", "0.3.7"}}));
  EXPECT_TRUE(svc_test::read_all(target) == package) << "the executable holds something else";
  EXPECT_FALSE(svc_test::call_service("popup", "update_install").ok);
}

TEST(UpdateSettingsSource, FileThenEnvironment) {
  svc_test::TempDir dir;
  svc_test::ScopedEnv cfg("XDG_CONFIG_HOME", dir.path().string());
  svc_test::ScopedEnv e1("VELKOR_UPDATE_ENDPOINT", std::nullopt);
  svc_test::ScopedEnv e2("VELKOR_UPDATE_PUBKEY", std::nullopt);
  svc_test::ScopedEnv e3("VELKOR_TEST_UPDATE_ALLOW_HTTP", std::nullopt);
  // With neither file nor variables there is no source; the overrides above clear whatever the
  // developer's shell had set.
  EXPECT_FALSE(velkor::config::update_settings().configured());
  fs::create_directories(dir.path() / "velkor-rezu");
  svc_test::write_all(dir.path() / "velkor-rezu" / "updater.json",
                      Json{{"endpoints", {"https://updates.example/latest.json"}}, {"pubkey", "KEY"}}.dump());
  auto s = velkor::config::update_settings();
  EXPECT_TRUE(s.configured());
  EXPECT_EQ(s.endpoints, std::vector<std::string>{"https://updates.example/latest.json"});
  EXPECT_EQ(s.pubkey, "KEY");
  EXPECT_FALSE(s.allow_loopback_http);
  // Set while the file still exists, to show that the variable wins over it. e4 is destroyed
  // before e1, so the original value is what remains in the end.
  svc_test::ScopedEnv e4("VELKOR_UPDATE_ENDPOINT", std::string("https://other.example/latest.json"));
  EXPECT_EQ(velkor::config::update_settings().endpoints, std::vector<std::string>{"https://other.example/latest.json"});
}

TEST(ReportEndpointSource, OnlyTheUsersFile) {
  svc_test::TempDir dir;
  svc_test::ScopedEnv cfg("XDG_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(velkor::config::report_endpoint(), "");  // no file: the compiled-in address, empty here
  fs::create_directories(dir.path() / "velkor-rezu");
  const auto file = dir.path() / "velkor-rezu" / "report.json";
  // Blanks around the address are trimmed. A blank text, a value of the wrong type, a missing key,
  // a list at the top level and broken JSON each give an empty address instead of an error.
  struct Case {
    std::string text;
    std::string endpoint;
  } cases[] = {
      {Json{{"endpoint", " http://127.0.0.1:9/report \n"}}.dump(), "http://127.0.0.1:9/report"},
      {Json{{"endpoint", "   "}}.dump(), ""},
      {Json{{"endpoint", 5}}.dump(), ""},
      {Json{{"other", "http://x.example/"}}.dump(), ""},
      {"[\"http://x.example/\"]", ""},
      {"{not json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    svc_test::write_all(file, c.text);
    EXPECT_EQ(velkor::config::report_endpoint(), c.endpoint);
  }
}

TEST(SemVer, Ordering) {
  using velkor::config::compare_semver;
  using velkor::config::parse_semver;
  struct Row {
    const char* a;
    const char* b;
    int order;
  };
  // Numbers compare as numbers, so 0.10.0 is above 0.9.9 and "beta.2" below "beta.11". In a
  // pre-release a number ranks below a word, and a longer list above the shorter one it begins
  // with.
  const Row rows[] = {
      {"0.3.6", "0.3.6", 0},
      {"0.3.7", "0.3.6", 1},
      {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.3.6-rc.1", "0.3.6", -1},
      {"0.3.6-alpha", "0.3.6-alpha.1", -1},
      {"0.3.6-alpha.1", "0.3.6-alpha.beta", -1},
      {"0.3.6-beta.2", "0.3.6-beta.11", -1},
      {"0.3.6-rc.1", "0.3.6-beta", 1},
      {"v0.3.6", "0.3.6", 0},
      {"0.3.6+b1", "0.3.6+b2", 0},
  };
  for (const auto& r : rows) {
    auto a = parse_semver(r.a), b = parse_semver(r.b);
    ASSERT_TRUE(a && b) << r.a << " " << r.b;
    EXPECT_EQ(compare_semver(*a, *b), r.order) << r.a << " vs " << r.b;
    // Swapping the sides must flip the sign, which catches a comparison that treats them
    // differently.
    EXPECT_EQ(compare_semver(*b, *a), -r.order) << r.b << " vs " << r.a;
  }
  // Exactly three numbers are required, without leading zeros, and a pre-release may not be empty
  // or have an empty part.
  for (const char* bad : {"", "0.3", "0.3.6.1", "01.2.3", "a.b.c", "0.3.6-", "0.3.6-a..b", "-1.0.0", "0.3.x"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(Minisign, KeyForms) {
  svc_test::TempDir dir;
  auto k = make_key(dir.path(), "k");
  const std::string file = svc_test::read_all(k.pub);
  // Cuts out the bare key: 56 characters after the comment line, without the closing line break.
  const std::string line = file.substr(file.find('\n') + 1, 56);
  // The same key in three forms, as the base64 of the file, as the file's text and as the bare
  // line, must give equal results.
  auto a = velkor::shell::parse_minisign_key(b64(file));
  auto b = velkor::shell::parse_minisign_key(file);
  auto c = velkor::shell::parse_minisign_key(line);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->public_key, b->public_key);
  EXPECT_EQ(a->public_key, c->public_key);
  EXPECT_EQ(a->key_id, c->key_id);
  EXPECT_FALSE(velkor::shell::parse_minisign_key(""));
  EXPECT_FALSE(velkor::shell::parse_minisign_key("untrusted comment: x\nnot base64!"));
}

}  // namespace
