// The client's network set-up end to end: explicit proxies of every kind, the no-proxy list,
// the proxy environment, redirects and credentials, and TLS with the built-in roots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ai/http_client.hpp"
#include "ai/upload.hpp"
#include "ai_fixture.hpp"

using namespace velkor;
using namespace velkor::testing;
using namespace std::chrono_literals;

namespace {

using Expected = std::vector<std::pair<std::string, Json>>;

const std::string kDelta = "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\ndata: [DONE]\n\n";
const Expected kOk{{"ai:chunk", Json{{"delta", "ok"}}}, {"ai:done", Json{{"aborted", false}}}};

std::string connect_text(const std::string& url) {
  return "网络连接失败（error sending request for url (" + url +
         ")）。若访问的是国外服务，请到 设置 → AI 服务 填写 HTTP 代理（如 "
         "http://127.0.0.1:7897）；留空时将跟随系统代理。";
}

Script ok_script() {
  Script s;
  s.pieces = {{kDelta, 0}};
  return s;
}

const char* kProxyVars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",   "all_proxy",
                            "ALL_PROXY",  "no_proxy",   "NO_PROXY",    "REQUEST_METHOD"};

}  // namespace

class NetworkTest : public AiFixture {
 protected:
  void SetUp() override {
    AiFixture::SetUp();
    for (const char* v : kProxyVars) {
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
      ::unsetenv(v);
    }
    svc_.set_script(ok_script());
    svc_.start();
    proxy_.start();
    socks_.start();
  }
  void TearDown() override {
    for (const char* v : kProxyVars) ::unsetenv(v);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
    AiFixture::TearDown();
  }
  std::vector<Event> chat_via(const std::string& id, const std::optional<std::string>& proxy,
                              const std::optional<std::string>& no_proxy, const std::string& base) {
    Json args = chat_args(id, base);
    if (proxy) args["proxy"] = *proxy;
    if (no_proxy) args["noProxy"] = *no_proxy;
    return chat(args);
  }

  FakeService svc_;
  HttpProxy proxy_;
  SocksProxy socks_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(NetworkTest, ExplicitProxyTable) {
  const std::string hp = std::to_string(proxy_.port());
  const std::string sp = std::to_string(socks_.port());
  const std::string target = svc_.url() + "/chat/completions";
  enum Via { Direct, Http, Socks4, Socks5 };
  struct Case {
    std::string proxy;
    std::optional<std::string> no_proxy;
    Via via;
    std::optional<std::string> proxy_auth;
  } cases[] = {
      {"  127.0.0.1:" + hp + " ", std::nullopt, Http, std::nullopt},
      {"http://127.0.0.1:" + hp, std::nullopt, Http, std::nullopt},
      {"http://user:p%40ss@127.0.0.1:" + hp, std::nullopt, Http, "Basic dXNlcjpwQHNz"},
      {"socks5://127.0.0.1:" + sp, std::nullopt, Socks5, std::nullopt},
      {"socks5h://127.0.0.1:" + sp, std::nullopt, Socks5, std::nullopt},
      {"socks4://127.0.0.1:" + sp, std::nullopt, Socks4, std::nullopt},
      {"socks4a://127.0.0.1:" + sp, std::nullopt, Socks4, std::nullopt},
      {"   ", std::string("example.invalid"), Direct, std::nullopt},
      {"127.0.0.1:" + hp, std::string("127.0.0.1"), Direct, std::nullopt},
      {"127.0.0.1:" + hp, std::string(" localhost, 127.0.0.1 "), Direct, std::nullopt},
      {"127.0.0.1:" + hp, std::string("example.invalid,.cn"), Http, std::nullopt},
      {"127.0.0.1:" + hp, std::string("   "), Http, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy + " / " + c.no_proxy.value_or("-"));
    const auto http_before = proxy_.seen().size();
    const auto socks_before = socks_.seen().size();
    auto evs = chat_via("p" + std::to_string(++n), c.proxy, c.no_proxy, svc_.url());
    EXPECT_EQ(strip(evs), kOk);
    auto http_seen = proxy_.seen();
    auto socks_seen = socks_.seen();
    EXPECT_EQ(http_seen.size() - http_before, c.via == Http ? 1u : 0u);
    EXPECT_EQ(socks_seen.size() - socks_before, (c.via == Socks4 || c.via == Socks5) ? 1u : 0u);
    if (c.via == Http) {
      EXPECT_EQ(http_seen.back().method, "POST");
      EXPECT_EQ(http_seen.back().target, target);
      EXPECT_EQ(http_seen.back().proxy_authorization, c.proxy_auth);
    }
    if (c.via == Socks4 || c.via == Socks5) {
      EXPECT_EQ(socks_seen.back().version, c.via == Socks4 ? 4 : 5);
      EXPECT_EQ(socks_seen.back().port, svc_.port());
    }
  }
  // The user name and password of the proxy never show up in a text.
  const std::uint16_t dead = closed_port();
  auto evs = chat_via("pdead", "http://user:hunter2@127.0.0.1:" + std::to_string(dead), std::nullopt, svc_.url());
  EXPECT_EQ(strip(evs), (Expected{{"ai:error", Json{{"msg", connect_text(target)}}}}));
  // A tunnel the proxy refuses is a connection failure too.
  const std::string https_target = "https://127.0.0.1:" + std::to_string(dead) + "/chat/completions";
  evs = chat_via("ptunnel", "127.0.0.1:" + hp, std::nullopt, "https://127.0.0.1:" + std::to_string(dead));
  EXPECT_EQ(strip(evs), (Expected{{"ai:error", Json{{"msg", connect_text(https_target)}}}}));
  EXPECT_EQ(proxy_.seen().back().method, "CONNECT");
}

TEST_F(NetworkTest, ProxyEnvironmentWhenNoneGiven) {
  const std::string hp = "127.0.0.1:" + std::to_string(proxy_.port());
  const std::string dead = "127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    std::vector<std::pair<const char*, std::string>> env;
    std::optional<std::string> explicit_proxy;
    bool via_proxy;
  } cases[] = {
      {{{"http_proxy", hp}}, std::nullopt, true},
      {{{"HTTP_PROXY", "http://" + hp}}, std::nullopt, true},
      {{{"all_proxy", hp}}, std::nullopt, true},
      {{{"https_proxy", dead}}, std::nullopt, false},  // only for https destinations
      {{{"http_proxy", hp}, {"no_proxy", "127.0.0.1"}}, std::nullopt, false},
      {{{"http_proxy", hp}, {"NO_PROXY", "localhost,127.0.0.1"}}, std::nullopt, false},
      {{{"HTTP_PROXY", hp}, {"REQUEST_METHOD", "GET"}}, std::nullopt, false},
      {{{"http_proxy", dead}}, "http://" + hp, true},  // an explicit proxy wins
      {{{"http_proxy", hp}}, std::string(" "), true},  // a blank one is none
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    for (const char* v : kProxyVars) ::unsetenv(v);
    for (const auto& [k, v] : c.env) ::setenv(k, v.c_str(), 1);
    const auto before = proxy_.seen().size();
    auto evs = chat_via("env" + std::to_string(++n), c.explicit_proxy, std::nullopt, svc_.url());
    EXPECT_EQ(strip(evs), kOk);
    EXPECT_EQ(proxy_.seen().size() - before, c.via_proxy ? 1u : 0u);
  }
}

TEST_F(NetworkTest, RedirectsKeepTheKeyOnItsOrigin) {
  FakeService other;
  other.set_script(ok_script());
  other.start();
  const std::string far = other.url();
  svc_.set_handler([far](const Request& r, Conn& c) {
    Script s;
    s.framing = Script::Framing::Length;
    if (r.path == "/away/v1/messages" || r.path == "/away/chat/completions") {
      s.status = 307;
      s.headers = {{"Location", far + r.path.substr(5)}};
    } else if (r.path == "/near/v1/messages") {
      s.status = 308;
      s.headers = {{"Location", "/v1/messages"}};
    } else if (r.path == "/see/chat/completions") {
      s.status = 303;
      s.headers = {{"Location", far + "/chat/completions"}};
    } else if (r.path.rfind("/loop", 0) == 0) {
      s.status = 302;
      s.headers = {{"Location", "/loop"}};
    } else if (r.path == "/ftp/chat/completions") {
      s.status = 301;
      s.headers = {{"Location", "ftp://127.0.0.1/x"}};
    } else {
      s = ok_script();
    }
    play(c, s);
  });

  // Another origin: no x-api-key, no Authorization; the method and body stay for 307.
  chat(chat_args("r1", svc_.url() + "/away", "anthropic"));
  auto far_req = other.requests().back();
  EXPECT_EQ(far_req.path, "/v1/messages");
  EXPECT_EQ(far_req.method, "POST");
  EXPECT_EQ(far_req.header("x-api-key"), std::nullopt);
  EXPECT_EQ(far_req.header("anthropic-version"), "2023-06-01");
  EXPECT_NE(far_req.body.find("\"model\":\"m-1\""), std::string::npos);
  chat(chat_args("r2", svc_.url() + "/away", "chat"));
  EXPECT_EQ(other.requests().back().header("authorization"), std::nullopt);

  // The same origin keeps it.
  auto evs = chat(chat_args("r3", svc_.url() + "/near", "anthropic"));
  EXPECT_EQ(strip(evs),
            (Expected{{"ai:done", Json{{"aborted", false}}}}));  // chat-style data means nothing to this style
  EXPECT_EQ(svc_.requests().back().path, "/v1/messages");
  EXPECT_EQ(svc_.requests().back().header("x-api-key"), "sk-test-123");

  // 303 goes on with GET and no body.
  chat(chat_args("r4", svc_.url() + "/see", "chat"));
  EXPECT_EQ(other.requests().back().method, "GET");
  EXPECT_EQ(other.requests().back().body, "");

  // Ten in a row are followed, the eleventh is an error.
  const auto before = svc_.requests().size();
  evs = chat(chat_args("r5", svc_.url() + "/loop", "chat"));
  EXPECT_EQ(svc_.requests().size() - before, 11u);
  EXPECT_EQ(strip(evs), (Expected{{"ai:error", Json{{"msg", "网络请求失败：error following redirect for url (" +
                                                                svc_.url() + "/loop)"}}}}));
  evs = chat(chat_args("r6", svc_.url() + "/ftp", "chat"));
  EXPECT_EQ(strip(evs), (Expected{{"ai:error", Json{{"msg", "网络请求失败：error following redirect for url (" +
                                                                svc_.url() + "/ftp/chat/completions)"}}}}));
  // The key never appears in an event.
  for (const auto& id : {"r1", "r2", "r3", "r4", "r5", "r6"}) {
    for (const auto& e : events_for(id)) EXPECT_EQ(e.payload.dump().find("sk-test-123"), std::string::npos);
  }
}

#ifdef VELKOR_TEST_TLS
namespace {

// A throwaway root and a server certificate for 127.0.0.1, made with the openssl tool.
struct TestPki {
  std::filesystem::path dir;
  bool ok = false;
  TestPki() {
    dir = std::filesystem::temp_directory_path() / ("velkor-ai-pki-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\n"
                                      "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n";
    const std::string q = " >/dev/null 2>&1";
    ok = std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
                      "/ca.key -out " + d +
                      "/ca.pem -days 2 -subj '/CN=Velkor Test Root' -addext "
                      "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
                      q)
                         .c_str()) == 0 &&
         std::system(("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + d +
                      "/srv.key -out " + d + "/srv.csr -subj '/CN=127.0.0.1'" + q)
                         .c_str()) == 0 &&
         std::system(("openssl x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d +
                      "/ca.key -CAcreateserial -out " + d + "/srv.pem -days 2 -extfile " + d + "/ext.cnf" + q)
                         .c_str()) == 0;
  }
  ~TestPki() { std::filesystem::remove_all(dir); }
  std::string file(const char* name) const { return (dir / name).string(); }
  std::string ca_pem() const {
    std::ifstream in(dir / "ca.pem");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace

TEST_F(NetworkTest, TlsTrustsOnlyTheBuiltInRoots) {
  TestPki pki;
  if (!pki.ok) GTEST_SKIP() << "openssl could not make the test certificates";
  FakeService tls;
  ASSERT_TRUE(tls.use_tls(pki.file("srv.pem"), pki.file("srv.key")));
  tls.set_script(ok_script());
  tls.start();
  const std::string target = tls.url() + "/chat/completions";

  // The built-in set does not know the test root, and the system's settings are not read.
  auto evs = chat(chat_args("t1", tls.url()));
  EXPECT_EQ(strip(evs), (Expected{{"ai:error", Json{{"msg", connect_text(target)}}}}));
  ::setenv("SSL_CERT_FILE", pki.file("ca.pem").c_str(), 1);
  ::setenv("SSL_CERT_DIR", pki.dir.c_str(), 1);
  ::setenv("CURL_CA_BUNDLE", pki.file("ca.pem").c_str(), 1);
  evs = chat(chat_args("t2", tls.url()));
  EXPECT_EQ(strip(evs), (Expected{{"ai:error", Json{{"msg", connect_text(target)}}}}));
  auto up = ai::upload_report(tls.url() + "/r", "{}", std::nullopt, std::nullopt);
  EXPECT_EQ(up.text, "网络请求失败：error sending request for url (" + tls.url() + "/r)");
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  ::unsetenv("CURL_CA_BUNDLE");

  // With the test root in place of the built-in set the same service answers, directly and
  // through a CONNECT tunnel.
  ai::override_trusted_roots_for_test(pki.ca_pem());
  evs = chat(chat_args("t3", tls.url()));
  EXPECT_EQ(strip(evs), kOk);
  evs = chat_via("t4", "127.0.0.1:" + std::to_string(proxy_.port()), std::nullopt, tls.url());
  EXPECT_EQ(strip(evs), kOk);
  ai::override_trusted_roots_for_test(std::nullopt);
  ASSERT_FALSE(proxy_.seen().empty());
  EXPECT_EQ(proxy_.seen().back().method, "CONNECT");
  EXPECT_EQ(proxy_.seen().back().target, "127.0.0.1:" + std::to_string(tls.port()));
  EXPECT_EQ(tls.requests().size(), 2u);
}
#endif
