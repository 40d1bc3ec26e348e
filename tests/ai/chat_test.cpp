// ai_chat end to end against the scripted service: events per script, texts of the failure
// paths, the request on the wire, and the argument errors.
#include <gtest/gtest.h>

#include "ai/chat.hpp"
#include "ai_fixture.hpp"

using namespace velkor;
using namespace velkor::testing;

namespace {

std::string chat_data(const std::string& content) {
  return "data: " + Json{{"choices", Json::array({Json{{"delta", Json{{"content", content}}}}})}}.dump() + "\n\n";
}

using Expected = std::vector<std::pair<std::string, Json>>;

Json chunk(const std::string& text) { return Json{{"delta", text}}; }
Json thought(const std::string& text) { return Json{{"reasoning", text}}; }
Json done(bool aborted, std::optional<std::pair<int, int>> usage = std::nullopt) {
  Json d{{"aborted", aborted}};
  if (usage) d["usage"] = Json{{"completion", usage->second}, {"prompt", usage->first}};
  return d;
}

struct StreamCase {
  const char* name;
  const char* format;
  Script script;
  Expected events;
};

Script pieces(std::vector<std::string> parts, int gap_ms = 15) {
  Script s;
  for (auto& p : parts) s.pieces.push_back({std::move(p), gap_ms});
  return s;
}

Script framed(Script s, Script::Framing f) {
  s.framing = f;
  return s;
}

}  // namespace

class ChatStreamTest : public AiFixture {
 protected:
  // Each case's script played by one fake service in turn; the request ids are the prefix and a count.
  void expect_events(const std::vector<StreamCase>& cases, const std::string& id_prefix) {
    FakeService svc;
    svc.start();
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      svc.set_script(c.script);
      auto evs = chat(chat_args(id_prefix + std::to_string(++n), svc.url(), c.format));
      EXPECT_EQ(strip(evs), c.events);
    }
  }
};

TEST_F(ChatStreamTest, ScriptsToEvents) {
  const std::string ni = "\xe4\xbd\xa0";   // 你
  const std::string hao = "\xe5\xa5\xbd";  // 好
  const std::string split_line = chat_data(ni + hao);
  const std::size_t cut = split_line.find(ni) + 1;  // inside the first character

  std::vector<StreamCase> cases = {
      {"plain",
       "chat",
       pieces({chat_data("Hel"), chat_data("lo"), "data: [DONE]\n\n"}),
       {{"ai:chunk", chunk("Hel")}, {"ai:chunk", chunk("lo")}, {"ai:done", done(false)}}},
      {"line split inside a character",
       "chat",
       pieces({split_line.substr(0, cut), split_line.substr(cut), "data: [DONE]\n"}),
       {{"ai:chunk", chunk(ni + hao)}, {"ai:done", done(false)}}},
      {"crlf and several lines in one piece",
       "chat",
       pieces({"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\ndata: "
               "{\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\r\n"
               "\r\ndata:[DONE]\r\n"}),
       {{"ai:chunk", chunk("a")}, {"ai:chunk", chunk("b")}, {"ai:done", done(false)}}},
      {"comments, other fields and other cases produce nothing",
       "chat",
       pieces({": keep-alive\n\nevent: message\nid: 7\n   \n",
               "Data: {\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n", "data : x\n" + chat_data("yes"),
               "data: [DONE]\n"}),
       {{"ai:chunk", chunk("yes")}, {"ai:done", done(false)}}},
      {"[DONE] without a final line feed is dropped with the partial line",
       "chat",
       pieces({chat_data("x"), "data: [DONE]"}),
       {{"ai:chunk", chunk("x")}, {"ai:done", done(false)}}},
      {"a partial last line is not read",
       "chat",
       pieces({chat_data("x"), "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}"}),
       {{"ai:chunk", chunk("x")}, {"ai:done", done(false)}}},
      {"plain JSON reply",
       "chat",
       framed(pieces({R"({"choices":[{"message":{"content":"hi"}}],"usage":{"prompt_tokens":3}})"}),
              Script::Framing::Length),
       {{"ai:done", done(false)}}},
      {"reply closed without an end mark",
       "chat",
       framed(pieces({chat_data("a"), chat_data("b")}), Script::Framing::Close),
       {{"ai:chunk", chunk("a")}, {"ai:chunk", chunk("b")}, {"ai:done", done(false)}}},
      {"payload that is not JSON is skipped",
       "chat",
       pieces({"data: {oops\n", "data: \"text\"\n", chat_data("ok"), "data: [DONE]\n"}),
       {{"ai:chunk", chunk("ok")}, {"ai:done", done(false)}}},
      {"answer and reasoning in one event, then done; later lines dropped",
       "chat",
       pieces(
           {"data: "
            "{\"choices\":[{\"delta\":{\"content\":\"A\",\"reasoning_content\":\"R\"},\"finish_reason\":\"stop\"}]}\n" +
            chat_data("after")}),
       {{"ai:chunk", chunk("A")}, {"ai:chunk", thought("R")}, {"ai:done", done(false)}}},
      {"empty texts give no chunk",
       "chat",
       pieces({"data: {\"choices\":[{\"delta\":{\"content\":\"\",\"reasoning_content\":\"\"}}]}\n", "data: [DONE]\n"}),
       {{"ai:done", done(false)}}},
      {"usage sequence",
       "chat",
       pieces({"data: {\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":5}}\n",
               "data: {\"usage\":{\"output_tokens\":7}}\n",
               "data: {\"usage\":{\"prompt_tokens\":0,\"completion_tokens\":0}}\n",
               "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":11}}\n"}),
       {{"ai:done", done(false, std::make_pair(11, 7))}}},
      {"zero counts leave no usage",
       "chat",
       pieces({"data: {\"usage\":{\"prompt_tokens\":0,\"completion_tokens\":0}}\n", "data: [DONE]\n"}),
       {{"ai:done", done(false)}}},
      {"Unicode white space around the line and the payload",
       "chat",
       pieces({"\u00a0data:\u3000{\"choices\":[{\"delta\":{\"content\":\" sp \"}}]}\u2028\n", "data: [DONE]\n"}),
       {{"ai:chunk", chunk(" sp ")}, {"ai:done", done(false)}}},
      {"invalid UTF-8 becomes U+FFFD",
       "chat",
       pieces({"data: {\"choices\":[{\"delta\":{\"content\":\"a\xff"
               "b\"}}]}\n",
               "data: [DONE]\n"}),
       {{"ai:chunk", chunk("a\uFFFDb")}, {"ai:done", done(false)}}},
      {"messages style",
       "anthropic",
       pieces(
           {"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"usage\":{\"input_tokens\":9}}}\n\n",
            "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"hmm\"}}\n\n",
            "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n",
            "data: {\"type\":\"message_delta\",\"usage\":{\"output_tokens\":15}}\n\n",
            "data: {\"type\":\"message_stop\"}\n\ndata: "
            "{\"type\":\"content_block_delta\",\"delta\":{\"text\":\"late\"}}\n"}),
       {{"ai:chunk", thought("hmm")}, {"ai:chunk", chunk("Hi")}, {"ai:done", done(false, std::make_pair(0, 15))}}},
      {"responses style",
       "responses",
       pieces(
           {"event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":\"R1\"}\n\n",
            "data: {\"type\":\"response.output_text.delta\",\"delta\":\"R2\"}\n\n",
            "data: {\"type\":\"response.completed\",\"response\":{\"usage\":{\"input_tokens\":4}}}\n\n"}),
       {{"ai:chunk", chunk("R1")}, {"ai:chunk", chunk("R2")}, {"ai:done", done(false)}}},
  };
  expect_events(cases, "r");
}

TEST_F(ChatStreamTest, ErrorStatusesAndFailures) {
  FakeService svc;
  svc.start();
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "错";
  struct Case {
    int status;
    std::string body;
    std::string msg;
  } cases[] = {
      {401, "{\"error\":\"bad key\"}", "API Key 无效或无权限（401）。请到 设置 → AI 服务 检查 Key。"},
      {402, "x", "账户额度不足（402）。请到服务商控制台充值或更换模型。"},
      {404, long_text, "接口或模型不存在（404）。请检查 Base URL、接口格式与模型名。" + long_text.substr(0, 220 * 3)},
      {429, "slow", "请求过于频繁或额度受限（429）。请稍后再试。"},
      {502, "bad gateway", "服务商服务端错误（502）。请稍后再试。bad gateway"},
      {503, "", "服务商服务端错误（503）。请稍后再试。"},
      {418, "teapot", "请求失败（HTTP 418）。teapot"},
      {302, "no place to go", "请求失败（HTTP 302）。no place to go"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Script s;
    s.status = c.status;
    s.headers = {{"Content-Type", "application/json"}};
    s.pieces = {{c.body, 0}};
    s.framing = Script::Framing::Length;
    svc.set_script(s);
    auto evs = chat(chat_args("e" + std::to_string(++n), svc.url()));
    EXPECT_EQ(strip(evs), (Expected{{"ai:error", Json{{"msg", c.msg}}}}));
  }

  // The stream breaks off in the middle of a chunk.
  Script cut = pieces({chat_data("a"), "data: {\"cho"});
  cut.cut_mid_chunk = true;
  svc.set_script(cut);
  auto evs = chat(chat_args("cut", svc.url()));
  EXPECT_EQ(strip(evs), (Expected{{"ai:chunk", chunk("a")},
                                  {"ai:error", Json{{"msg", "流式连接中断：request or response body error for url (" +
                                                                svc.url() + "/chat/completions)"}}}}));
}

// A service that reports an error inside a 2xx stream cut the answer off: the request ends
// there with the service's text, whatever came before, and later lines are not read.
TEST_F(ChatStreamTest, ErrorEventsInsideTheStream) {
  const std::string cut_off = "服务在回复中途报错，回复不完整：";
  std::vector<StreamCase> cases = {
      {"compatible style, error object",
       "chat",
       pieces({chat_data("Hal"), "data: {\"error\":{\"message\":\"upstream timeout\",\"type\":\"server_error\"}}\n\n",
               chat_data("late"), "data: [DONE]\n"}),
       {{"ai:chunk", chunk("Hal")}, {"ai:error", Json{{"msg", cut_off + "upstream timeout"}}}}},
      {"compatible style, error text",
       "chat",
       pieces({"data: {\"error\":\"quota\"}\n", "data: [DONE]\n"}),
       {{"ai:error", Json{{"msg", cut_off + "quota"}}}}},
      {"messages style",
       "anthropic",
       pieces({"data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n",
               "event: error\ndata: "
               "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n",
               "data: {\"type\":\"message_stop\"}\n\n"}),
       {{"ai:chunk", chunk("Hi")}, {"ai:error", Json{{"msg", cut_off + "Overloaded"}}}}},
      {"responses style, error event",
       "responses",
       pieces({"data: {\"type\":\"error\",\"code\":\"rate_limit\",\"message\":\"slow down\"}\n\n",
               "data: {\"type\":\"response.completed\"}\n\n"}),
       {{"ai:error", Json{{"msg", cut_off + "slow down"}}}}},
      {"responses style, failed response without a text",
       "responses",
       pieces({"data: {\"type\":\"response.output_text.delta\",\"delta\":\"R\"}\n\n",
               "data: {\"type\":\"response.failed\",\"response\":{\"error\":null}}\n\n"}),
       {{"ai:chunk", chunk("R")}, {"ai:error", Json{{"msg", "服务在回复中途报错，回复不完整。"}}}}},
      {"compatible style, an event named error with a bare message",
       "chat",
       pieces({chat_data("第一句"), "event: error\ndata: {\"message\":\"upstream timeout\"}\n\n", chat_data("late"),
               "data: [DONE]\n"}),
       {{"ai:chunk", chunk("第一句")}, {"ai:error", Json{{"msg", cut_off + "upstream timeout"}}}}},
      {"responses style, an event named error with plain text",
       "responses",
       pieces({"event: error\ndata: upstream timeout\n\n", "data: {\"type\":\"response.completed\"}\n\n"}),
       {{"ai:error", Json{{"msg", cut_off + "upstream timeout"}}}}},
      {"an event's name ends at the blank line that closes it",
       "chat",
       pieces({"event: error\n\n", chat_data("a"), "event: ping\ndata: {}\n\n", "data: [DONE]\n"}),
       {{"ai:chunk", chunk("a")}, {"ai:done", done(false)}}},
      {"null or empty error members are no error",
       "chat",
       pieces({"data: {\"error\":null,\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n",
               "data: {\"error\":{},\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n", "data: [DONE]\n"}),
       {{"ai:chunk", chunk("a")}, {"ai:chunk", chunk("b")}, {"ai:done", done(false)}}},
  };
  expect_events(cases, "x");
}

// An answer the service stopped at its length limit ends done, marked as cut.
TEST_F(ChatStreamTest, AnswersCutAtTheLengthLimit) {
  const Json cut{{"aborted", false}, {"truncated", true}};
  std::vector<StreamCase> cases = {
      {"compatible style",
       "chat",
       pieces({"data: {\"choices\":[{\"delta\":{\"content\":\"长\"},\"finish_reason\":\"length\"}]}\n",
               chat_data("late")}),
       {{"ai:chunk", chunk("长")}, {"ai:done", cut}}},
      {"messages style",
       "anthropic",
       pieces({"data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"M\"}}\n\n",
               "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}\n\n",
               "data: {\"type\":\"message_stop\"}\n\n"}),
       {{"ai:chunk", chunk("M")}, {"ai:done", cut}}},
      {"messages style, closed without an end mark",
       "anthropic",
       framed(pieces({"data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}\n\n"}),
              Script::Framing::Close),
       {{"ai:done", cut}}},
      {"responses style",
       "responses",
       pieces({"data: {\"type\":\"response.output_text.delta\",\"delta\":\"R\"}\n\n",
               "data: "
               "{\"type\":\"response.incomplete\",\"response\":{\"incomplete_details\":{\"reason\":\"max_output_"
               "tokens\"}}}\n\n",
               "data: {\"type\":\"response.output_text.delta\",\"delta\":\"late\"}\n\n"}),
       {{"ai:chunk", chunk("R")}, {"ai:done", cut}}},
      {"an ordinary end is not marked",
       "anthropic",
       pieces({"data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n",
               "data: {\"type\":\"message_stop\"}\n\n"}),
       {{"ai:done", done(false)}}},
  };
  expect_events(cases, "len");
}

// A service that falls silent, before its answer's head or in the middle of the answer, ends at
// the read limit with a text that says so (not as a failed connection).
TEST_F(ChatStreamTest, ASilentServiceEndsAtTheReadLimit) {
  FakeService svc;
  svc.start();
  Script no_head;
  no_head.no_head = true;
  Script mid_answer = pieces({chat_data("第一句")});
  mid_answer.stall = true;
  const std::string at = " for url (" + svc.url() + "/chat/completions)";
  struct Case {
    const char* name;
    Script script;
    Expected events;
  } cases[] = {
      {"no head",
       no_head,
       {{"ai:error", Json{{"msg", "服务连续 1 秒未发送任何内容，流式连接中断：error sending request" + at}}}}},
      {"mid answer",
       mid_answer,
       {{"ai:chunk", chunk("第一句")},
        {"ai:error", Json{{"msg", "服务连续 1 秒未发送任何内容，流式连接中断：request or response body error" + at}}}}},
  };
  for (const auto& c : cases) {
    svc.set_script(c.script);
    ai::ChatRequest req;
    req.req_id = c.name;
    req.base_url = svc.url();
    req.model = "m-1";
    req.style = ai::ApiStyle::ChatCompletions;
    req.messages = {{"user", "hi"}};
    ai::stream_chat(*app_, state_.get(), req, std::chrono::seconds(1));
    EXPECT_EQ(strip(events_for(c.name)), c.events) << c.name;
  }
  EXPECT_EQ(state_->size(), 0u);
}

TEST_F(ChatStreamTest, SendFailures) {
  const std::uint16_t port = closed_port();
  const std::string refused = "网络连接失败（error sending request for url (http://127.0.0.1:" + std::to_string(port) +
                              "/v1/messages)）。若访问的是国外服务，请到 设置 → AI 服务 填写 HTTP 代理（如 "
                              "http://127.0.0.1:7897）；留空时将跟随系统代理。";
  struct Case {
    std::string base;
    std::string format;
    std::optional<std::string> proxy;
    std::string msg;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(port), "anthropic", std::nullopt, refused},
      // User info and query never reach a text.
      {"http://alice:s3cret@127.0.0.1:" + std::to_string(port), "anthropic", std::nullopt, refused},
      {"http://127.0.0.1:" + std::to_string(port) + "/v1?token=TOPSECRET", "anthropic", std::nullopt,
       "网络连接失败（error sending request for url (http://127.0.0.1:" + std::to_string(port) +
           "/v1)）。若访问的是国外服务，请到 设置 → AI 服务 填写 HTTP 代理（如 "
           "http://127.0.0.1:7897）；留空时将跟随系统代理。"},
      {"", "chat", std::nullopt, "网络请求失败：builder error"},
      {"///", "chat", std::nullopt, "网络请求失败：builder error"},
      {"ftp://127.0.0.1/x", "chat", std::nullopt,
       "网络请求失败：builder error for url (ftp://127.0.0.1/x/chat/completions)"},
      {"http://127.0.0.1:1", "chat", std::string("http://"), "代理地址无效：builder error"},
      {"http://127.0.0.1:1", "chat", std::string("gopher://127.0.0.1:70"), "代理地址无效：builder error"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    Json args = chat_args("f" + std::to_string(++n), c.base, c.format);
    if (c.proxy) args["proxy"] = *c.proxy;
    auto evs = chat(args);
    EXPECT_EQ(strip(evs), (Expected{{"ai:error", Json{{"msg", c.msg}}}}));
    EXPECT_EQ(evs.back().payload.dump().find("s3cret"), std::string::npos);
    EXPECT_EQ(evs.back().payload.dump().find("TOPSECRET"), std::string::npos);
  }
}

TEST_F(ChatStreamTest, RequestOnTheWire) {
  FakeService svc;
  svc.start();
  svc.set_script(pieces({"data: [DONE]\n"}));
  struct Case {
    std::string format;
    std::string base_suffix;
    std::string key;
    std::string path;
    std::vector<std::pair<std::string, std::optional<std::string>>> headers;
    std::string body;
  } cases[] = {
      {"chat",
       "/v1/",
       "sk-1",
       "/v1/chat/completions",
       {{"authorization", "Bearer sk-1"}, {"x-api-key", std::nullopt}, {"content-type", "application/json"}},
       R"({"messages":[{"content":"S","role":"system"},{"content":"hi","role":"user"}],"model":"m-1","stream":true,"temperature":1.0})"},
      {"anthropic",
       "/v1/",
       "sk-2",
       "/v1/messages",
       {{"x-api-key", "sk-2"}, {"anthropic-version", "2023-06-01"}, {"authorization", std::nullopt}},
       R"({"max_tokens":8192,"messages":[{"content":"hi","role":"user"}],"model":"m-1","stream":true,"system":"S","temperature":1.0})"},
      {"responses",
       "",
       "",
       "/v1/responses",
       {{"authorization", std::nullopt}, {"x-api-key", std::nullopt}, {"anthropic-version", std::nullopt}},
       R"({"input":[{"content":"hi","role":"user"}],"instructions":"S","model":"m-1","stream":true,"temperature":1.0})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Json args = chat_args("w" + std::to_string(++n), svc.url() + c.base_suffix, c.format);
    args["apiKey"] = c.key;
    args["temperature"] = 1;
    args["messages"] = Json::parse(R"([["system","S"],{"role":"user","content":"hi"}])");
    args["proxy"] = nullptr;
    chat(args);
    auto reqs = svc.requests();
    ASSERT_EQ(reqs.size(), static_cast<std::size_t>(n));
    const auto& r = reqs.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, c.path);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(r.header(name), value) << name;
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_EQ(r.header("user-agent"), std::nullopt);
    EXPECT_EQ(r.header("expect"), std::nullopt);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(ChatStreamTest, ArgumentsAndRefusedTexts) {
  FakeService svc;
  svc.start();
  svc.set_script(pieces({"data: [DONE]\n"}));
  struct Bad {
    const char* key;
    Json value;
    const char* error;
  } bad[] = {
      {"temperature", "0.7",
       "invalid args `temperature` for command `ai_chat`: invalid type: string \"0.7\", expected f64"},
      {"temperature", nullptr, "invalid args `temperature` for command `ai_chat`: invalid type: null, expected f64"},
      {"messages", Json::parse(R"([["user"]])"),
       "invalid args `messages` for command `ai_chat`: invalid length 1, expected tuple struct AiMessage with 2 "
       "elements"},
      {"proxy", 5, "invalid args `proxy` for command `ai_chat`: invalid type: integer `5`, expected a string"},
      {"reqId", nullptr, "invalid args `reqId` for command `ai_chat`: invalid type: null, expected a string"},
  };
  for (const auto& b : bad) {
    Json args = chat_args("bad", svc.url());
    args[b.key] = b.value;
    Outcome o = call("ai_chat", args);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, b.error);
  }
  Json missing = chat_args("bad", svc.url());
  missing.erase("temperature");
  EXPECT_EQ(call("ai_chat", missing).error,
            "invalid args `temperature` for command `ai_chat`: command ai_chat missing required key temperature");
  EXPECT_EQ(app_->size(), 0u);
  EXPECT_EQ(state_->size(), 0u);
  EXPECT_TRUE(svc.requests().empty());

  // A key or model that would add lines to the request head is refused before sending.
  struct Refused {
    const char* key;
    const char* value;
    const char* msg;
  } refused[] = {
      {"apiKey", "sk\r\nX-Evil: 1", "API Key 中含有换行或其他控制字符，无法放入请求头。请到 设置 → AI 服务 检查 Key。"},
      {"apiKey", "sk\nx", "API Key 中含有换行或其他控制字符，无法放入请求头。请到 设置 → AI 服务 检查 Key。"},
      {"model", "m\r\nX-Evil: 1", "模型名中含有换行字符，请到 设置 → AI 服务 检查模型名。"},
  };
  int n = 0;
  for (const auto& r : refused) {
    Json args = chat_args("cr" + std::to_string(++n), svc.url(), "anthropic");
    args[r.key] = r.value;
    auto evs = chat(args);
    EXPECT_EQ(strip(evs), (Expected{{"ai:error", Json{{"msg", r.msg}}}}));
  }
  EXPECT_TRUE(svc.requests().empty());
}
