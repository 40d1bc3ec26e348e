// ai_upload_report and the time limits of the client.
#include <gtest/gtest.h>

#include "ai/http_client.hpp"
#include "ai/upload.hpp"
#include "ai_fixture.hpp"

using namespace velkor;
using namespace velkor::testing;
using namespace std::chrono_literals;

class UploadTest : public AiFixture {};

TEST_F(UploadTest, RepliesAndStatuses) {
  FakeService svc;
  svc.start();
  std::string five_hundred, two_hundred, one_fifty;
  for (int i = 0; i < 500; ++i) five_hundred += (i < 200 ? "报" : "x");
  for (int i = 0; i < 200; ++i) two_hundred += "报";
  one_fifty = std::string(150, 'y');
  struct Case {
    int status;
    std::string body;
    bool ok;
    std::string answer;
  } cases[] = {
      {200, "", true, ""},
      {204, "", true, ""},
      {200, five_hundred, true, two_hundred},
      {200, one_fifty, true, one_fifty},
      {201, "OK", true, "OK"},
      {200, "a\xff", true, "a\uFFFD"},
      {404, "not here", false, "服务器返回 HTTP 404"},
      {500, "oops", false, "服务器返回 HTTP 500"},
      {301, "no location", false, "服务器返回 HTTP 301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Script s;
    s.status = c.status;
    s.headers = {{"Content-Type", "text/plain"}};
    if (c.status != 204) s.pieces = {{c.body, 0}};
    s.framing = c.status == 204 ? Script::Framing::Close : Script::Framing::Length;
    svc.set_script(s);
    Outcome o =
        call("ai_upload_report", Json{{"endpoint", svc.url() + "/report"}, {"body", "{not json"}, {"proxy", nullptr}});
    EXPECT_EQ(o.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(o.value, Json(c.answer));
    } else {
      EXPECT_EQ(o.error, c.answer);
    }
    auto r = svc.requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/report");
    EXPECT_EQ(r.body, "{not json");
    EXPECT_EQ(r.header("content-type"), "application/json");
  }
  EXPECT_EQ(app_->size(), 0u);  // no events on this road
}

TEST_F(UploadTest, FailuresBeforeAnyReply) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {Json{{"endpoint", ""}, {"body", "{}"}}, "网络请求失败：builder error"},
      {Json{{"endpoint", "ftp://127.0.0.1/r"}, {"body", "{}"}},
       "网络请求失败：builder error for url (ftp://127.0.0.1/r)"},
      {Json{{"endpoint", dead + "/r?k=secret"}, {"body", "{}"}},
       "网络请求失败：error sending request for url (" + dead + "/r)"},
      {Json{{"endpoint", dead}, {"body", "{}"}, {"proxy", "http://"}}, "代理地址无效：builder error"},
      {Json{{"endpoint", dead}, {"body", 1}},
       "invalid args `body` for command `ai_upload_report`: invalid type: integer `1`, expected a string"},
      {Json{{"endpoint", dead}, {"body", "{}"}, {"noProxy", false}},
       "invalid args `noProxy` for command `ai_upload_report`: invalid type: boolean `false`, expected a string"},
      {Json{{"body", "{}"}},
       "invalid args `endpoint` for command `ai_upload_report`: command ai_upload_report missing required key "
       "endpoint"},
  };
  for (const auto& c : cases) {
    Outcome o = call("ai_upload_report", c.args);
    EXPECT_FALSE(o.ok) << c.args.dump();
    EXPECT_EQ(o.error, c.error) << c.args.dump();
  }
}

TEST_F(UploadTest, ThroughTheProxyAndWithinTheLimit) {
  FakeService svc;
  Script ok;
  ok.pieces = {{"thanks", 0}};
  ok.framing = Script::Framing::Length;
  svc.set_script(ok);
  svc.start();
  HttpProxy proxy;
  proxy.start();
  Outcome o = call(
      "ai_upload_report",
      Json{{"endpoint", svc.url() + "/r"}, {"body", "{}"}, {"proxy", "127.0.0.1:" + std::to_string(proxy.port())}});
  EXPECT_EQ(o.value, Json("thanks"));
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(proxy.seen()[0].target, svc.url() + "/r");
  o = call("ai_upload_report", Json{{"endpoint", svc.url() + "/r"},
                                    {"body", "{}"},
                                    {"proxy", "127.0.0.1:" + std::to_string(proxy.port())},
                                    {"noProxy", "127.0.0.1"}});
  EXPECT_EQ(o.value, Json("thanks"));
  EXPECT_EQ(proxy.seen().size(), 1u);

  // A limit of 1 s stands in for the 20 s: a head in time with a body still arriving answers
  // the empty text; no head in time is a failed send.
  Script slow_body;
  slow_body.pieces = {{"part", 0}};
  slow_body.stall = true;
  svc.set_script(slow_body);
  auto r = ai::upload_report(svc.url() + "/r", "{}", std::nullopt, std::nullopt, 1s);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "");
  Script no_head;
  no_head.no_head = true;
  svc.set_script(no_head);
  const auto t0 = std::chrono::steady_clock::now();
  r = ai::upload_report(svc.url() + "/r", "{}", std::nullopt, std::nullopt, 1s);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "网络请求失败：error sending request for url (" + svc.url() + "/r)");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

namespace {

class Collect final : public ai::ResponseSink {
 public:
  void on_head(int s) override { status = s; }
  bool on_piece(std::string_view b) override {
    body.append(b);
    return true;
  }
  int status = 0;
  std::string body;
};

}  // namespace

TEST(ReadLimit, PausesShorterThanTheLimitAreNotCut) {
  FakeService svc;
  Script s;
  for (int i = 0; i < 8; ++i) s.pieces.push_back({"p" + std::to_string(i) + "\n", 150});
  svc.set_script(s);
  svc.start();
  auto setup = ai::build_http_client(std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(setup.client);
  ai::HttpClient client = *setup.client;
  client.read_limit = 500ms;  // stands in for the 60 s of a chat request
  Collect sink;
  auto res = ai::perform_exchange(client, ai::HttpRequest{svc.url() + "/s", {}, "{}"}, sink, nullptr);
  EXPECT_EQ(res.end, ai::ExchangeResult::End::Complete);
  EXPECT_EQ(sink.body.size(), 8u * 3u);

  Script stall;
  stall.pieces = {{"x", 0}};
  stall.stall = true;
  svc.set_script(stall);
  Collect stalled;
  res = ai::perform_exchange(client, ai::HttpRequest{svc.url() + "/s", {}, "{}"}, stalled, nullptr);
  EXPECT_EQ(res.end, ai::ExchangeResult::End::Failed);
  EXPECT_TRUE(res.error.timeout);
  EXPECT_EQ(res.error.describe(), "request or response body error for url (" + svc.url() + "/s)");
  EXPECT_EQ(stalled.status, 200);
}
