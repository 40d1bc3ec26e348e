/*
 * Checks exact results for both halves of a chat exchange: the address, headers and body built for
 * a style, and what is read back from messages, stream events, error events and token counts.
 * Styles are given as text and go through api_style() first, so a table row also covers the
 * fallback for names that do not match. The tests share no state. Where a table is walked, the
 * checks do not stop the loop and print the input, so one bad row does not hide the others.
 */
#include "ai/api_style.hpp"

#include <gtest/gtest.h>

using namespace velkor;
using namespace velkor::ai;

// The style is read once from the request's text, compared exactly.
TEST(ApiStyleName, ExactNamesAndEverythingElseTheCompletionsStyle) {
  EXPECT_EQ(api_style("anthropic"), ApiStyle::Messages);
  EXPECT_EQ(api_style("responses"), ApiStyle::Responses);
  // A near miss is not an error: one capital letter or a trailing space is enough to get the
  // completions style.
  for (const char* other : {"chat", "", "Anthropic", "responses ", "openai"})
    EXPECT_EQ(api_style(other), ApiStyle::ChatCompletions) << other;
}

TEST(ChatEndpoint, UrlRules) {
  struct Case {
    const char* base;
    const char* format;
    const char* url;
  } cases[] = {
      {"https://h/v1/", "anthropic", "https://h/v1/messages"},
      {"https://h/v1/", "responses", "https://h/v1/responses"},
      {"https://h/v1/", "chat", "https://h/v1/chat/completions"},
      {"https://h/v1/messages", "anthropic", "https://h/v1/messages"},
      {"https://h/messages", "responses", "https://h/messages/v1/responses"},
      {"https://h/responses", "anthropic", "https://h/responses/v1/messages"},
      {"https://h/x/responses//", "responses", "https://h/x/responses"},
      {"https://h", "anthropic", "https://h/v1/messages"},
      {"https://h", "responses", "https://h/v1/responses"},
      {"https://h/chat/completions", "chat", "https://h/chat/completions/chat/completions"},
      {"https://h/v1///", "Anthropic", "https://h/v1/chat/completions"},
      {"https://h", "", "https://h/chat/completions"},
      {"///", "chat", "/chat/completions"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chat_endpoint_url(c.base, api_style(c.format)), c.url) << c.base << " " << c.format;
}

// Bodies are compared as dumped text, which fixes key order and number form too: the integer 1
// passed as temperature must come out as 1.0.
TEST(ChatBody, SortedKeysAndNumberForms) {
  std::vector<AiMessage> msgs{{"system", "S1"}, {"user", "u"}, {"system", "S2"}, {"assistant", "a"}};
  EXPECT_EQ(
      build_chat_body(api_style("chat"), "m", 1, msgs).dump(),
      R"({"messages":[{"content":"S1","role":"system"},{"content":"u","role":"user"},)"
      R"({"content":"S2","role":"system"},{"content":"a","role":"assistant"}],"model":"m","stream":true,"temperature":1.0})");
  // The first system message moves out of the list into its own field, while the second, S2, stays
  // in place with its role. This is also the style whose body carries max_tokens.
  EXPECT_EQ(build_chat_body(api_style("anthropic"), "m", 0.7, msgs).dump(),
            R"({"max_tokens":8192,"messages":[{"content":"u","role":"user"},{"content":"S2","role":"system"},)"
            R"({"content":"a","role":"assistant"}],"model":"m","stream":true,"system":"S1","temperature":0.7})");
  // Same split as above, under other names: S1 goes to "instructions" and the rest to "input".
  EXPECT_EQ(build_chat_body(api_style("responses"), "m", 0, msgs).dump(),
            R"({"input":[{"content":"u","role":"user"},{"content":"S2","role":"system"},)"
            R"({"content":"a","role":"assistant"}],"instructions":"S1","model":"m","stream":true,"temperature":0.0})");
  // With no system message the extra field is left out altogether, but the message array is still
  // sent, empty.
  std::vector<AiMessage> none;
  EXPECT_EQ(build_chat_body(api_style("anthropic"), "m", 2, none).dump(),
            R"({"max_tokens":8192,"messages":[],"model":"m","stream":true,"temperature":2.0})");
  EXPECT_EQ(build_chat_body(api_style("responses"), "m", 0.25, none).dump(),
            R"({"input":[],"model":"m","stream":true,"temperature":0.25})");
  // "System" in another case is an ordinary message.
  std::vector<AiMessage> odd{{"System", "x"}};
  EXPECT_FALSE(build_chat_body(api_style("anthropic"), "m", 1, odd).contains("system"));
}

TEST(ChatHeaders, ByStyleAndKey) {
  using H = Headers;
  EXPECT_EQ(chat_headers(api_style("chat"), "k"),
            (H{{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}}));
  // The key is passed on untrimmed, so the result has two spaces after Bearer and one at the end.
  EXPECT_EQ(chat_headers(api_style("responses"), " k "),
            (H{{"Content-Type", "application/json"}, {"Authorization", "Bearer  k "}}));
  EXPECT_EQ(chat_headers(api_style("anthropic"), "k"),
            (H{{"Content-Type", "application/json"}, {"x-api-key", "k"}, {"anthropic-version", "2023-06-01"}}));
  for (const char* f : {"chat", "anthropic", "responses"})
    EXPECT_EQ(chat_headers(api_style(f), ""), (H{{"Content-Type", "application/json"}}));
}

// A message may be an object, whose unknown fields such as "x" are ignored, or an array of exactly
// two strings in the order role, content.
TEST(Messages, ReadingForms) {
  auto m = read_ai_messages(Json::parse(R"([{"role":"user","content":"hi","x":1},["assistant","yo"]])"));
  // Fatal on purpose, because the next lines index into the vector.
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].role, "user");
  EXPECT_EQ(m[1].content, "yo");
  struct Bad {
    const char* json;
    const char* message;
  } bad[] = {
      {R"({"role":"user"})", "invalid type: map, expected a sequence"},
      {R"([{"role":"user"}])", "missing field `content`"},
      {R"([{"content":"x"}])", "missing field `role`"},
      {R"([{"role":1,"content":"x"}])", "invalid type: integer `1`, expected a string"},
      {R"([["user"]])", "invalid length 1, expected tuple struct AiMessage with 2 elements"},
      {R"([["user","hi","x"]])", "invalid length 3, expected tuple struct AiMessage with 2 elements"},
      {R"([["user",null]])", "invalid type: null, expected a string"},
      {R"(["user"])", "invalid type: string \"user\", expected struct AiMessage"},
  };
  for (const auto& b : bad) {
    // Each row must throw JsonReadError with this exact text. A call that returns is reported by
    // ADD_FAILURE and the loop goes on; another exception type would leave the loop and fail the
    // whole test.
    try {
      read_ai_messages(Json::parse(b.json));
      ADD_FAILURE() << b.json;
    } catch (const JsonReadError& e) {
      EXPECT_EQ(std::string(e.what()), b.message) << b.json;
    }
  }
}

TEST(StreamEvent, ByStyle) {
  // Some rules behind the rows: completions events are read from the first choice alone, so text
  // in a second one is ignored. A thinking_delta yields its thinking and drops any text beside it.
  // A message_delta with max_tokens sets truncated but not done, since message_stop is what ends
  // that style. A response.incomplete sets done, and also truncated unless its details name
  // another reason such as content_filter.
  struct Case {
    const char* format;
    const char* event;
    // No value means the event carried no usable text: a null, a number such as 7 or a missing
    // field all leave it unset instead of failing.
    std::optional<std::string> content, reasoning;
    bool done;
    bool truncated = false;
  } cases[] = {
      {"chat", R"({"choices":[{"delta":{"content":"a","reasoning_content":"r"},"finish_reason":"stop"}]})", "a", "r",
       true},
      {"chat", R"({"choices":[{"delta":{"content":null},"finish_reason":null}]})", {}, {}, false},
      {"chat", R"({"choices":[{"delta":{"content":""},"finish_reason":""}]})", "", {}, true},
      {"chat", R"({"choices":[{"finish_reason":false}]})", {}, {}, true},
      {"chat", R"({"choices":[]})", {}, {}, false},
      {"chat", R"({"delta":{"content":"a"}})", {}, {}, false},
      {"chat", R"({"choices":[{"delta":{}},{"delta":{"content":"later"}}]})", {}, {}, false},
      {"chat", R"({"choices":[{"delta":"text"}]})", {}, {}, false},
      {"chat", R"([1,2])", {}, {}, false},
      {"chat", R"({"type":"message_stop"})", {}, {}, false},
      {"Anthropic", R"({"type":"content_block_delta","delta":{"text":"x"}})", {}, {}, false},
      {"anthropic", R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"x"}})", "x", {}, false},
      {"anthropic", R"({"type":"content_block_delta","delta":{"text":"x"}})", "x", {}, false},
      {"anthropic",
       R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"t","text":"x"}})",
       {},
       "t",
       false},
      {"anthropic", R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":5}})", {}, {}, false},
      {"anthropic", R"({"type":"content_block_delta"})", {}, {}, false},
      {"anthropic", R"({"type":"message_delta","delta":{"text":"x"}})", {}, {}, false},
      {"anthropic", R"({"type":"message_stop"})", {}, {}, true},
      {"anthropic", R"({"choices":[{"delta":{"content":"a"}}]})", {}, {}, false},
      {"responses", R"({"type":"response.output_text.delta","delta":"d"})", "d", {}, false},
      {"responses", R"({"type":"response.output_text.delta","delta":7})", {}, {}, false},
      {"responses", R"({"type":"response.completed","delta":"d"})", {}, {}, true},
      {"responses", R"({"type":"response.reasoning.delta","delta":"d"})", {}, {}, false},
      {"responses", R"("response.completed")", {}, {}, false},
      // Answers stopped at the length limit, per style; other ends are not.
      {"chat", R"({"choices":[{"delta":{"content":"a"},"finish_reason":"length"}]})", "a", {}, true, true},
      {"chat", R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})", {}, {}, true, false},
      {"anthropic",
       R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":9}})",
       {},
       {},
       false,
       true},
      {"anthropic", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", {}, {}, false, false},
      {"anthropic", R"({"type":"message_delta","stop_reason":"max_tokens"})", {}, {}, false, false},
      {"responses",
       R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})",
       {},
       {},
       true,
       true},
      {"responses", R"({"type":"response.incomplete","response":{"status":"incomplete"}})", {}, {}, true, true},
      {"responses",
       R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"content_filter"}}})",
       {},
       {},
       true,
       false},
      {"Anthropic", R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})", {}, {}, false, false},
  };
  for (const auto& c : cases) {
    // A new result is made for each event, so a row does not depend on the ones before it.
    auto d = parse_stream_event(api_style(c.format), Json::parse(c.event));
    EXPECT_EQ(d.content, c.content) << c.format << " " << c.event;
    EXPECT_EQ(d.reasoning, c.reasoning) << c.format << " " << c.event;
    EXPECT_EQ(d.done, c.done) << c.format << " " << c.event;
    EXPECT_EQ(d.truncated, c.truncated) << c.format << " " << c.event;
  }
}

// The rows fix an order of preference: the message inside "error" wins over its type, that inner
// type wins over the outer "type", and a null "error" is passed over in favour of "code". Data
// that is not JSON, such as {oops, is returned as it stands.
TEST(StreamEvent, ErrorEventTextWhateverTheData) {
  struct Case {
    const char* payload;
    const char* text;
  } cases[] = {
      {R"({"message":"upstream timeout"})", "upstream timeout"},
      {R"({"error":{"message":"Overloaded","type":"overloaded_error"}})", "Overloaded"},
      {R"({"type":"error","error":{"type":"overloaded_error"}})", "overloaded_error"},
      {R"({"error":"quota"})", "quota"},
      {R"({"error":null,"code":"rate_limit"})", "rate_limit"},
      {R"("plain words")", "plain words"},
      {"upstream timeout", "upstream timeout"},
      {"{oops", "{oops"},
      {R"({"detail":5})", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_event_text(c.payload), c.text) << c.payload;
}

// Counts are merged across events: 10 and 5 followed by output_tokens 7 gives 10 and 7. A report
// with both counts zero changes nothing, yet a lone prompt count of 0 does overwrite the 10.
// Fractions, negative numbers and strings are ignored, and a null prompt_tokens falls through to
// input_tokens.
TEST(Usage, Sequences) {
  struct Step {
    const char* event;
    std::optional<TokenUsage> after;
  };
  // The last two steps sit at the 64-bit limit: 18446744073709551615 is kept exactly, and after
  // one more than that the count must still be the maximum, not wrapped round to 0.
  std::vector<std::vector<Step>> sequences = {
      {{R"({"usage":{"prompt_tokens":10,"completion_tokens":5}})", TokenUsage{10, 5}},
       {R"({"usage":{"output_tokens":7}})", TokenUsage{10, 7}},
       {R"({"usage":{"prompt_tokens":0,"completion_tokens":0}})", TokenUsage{10, 7}},
       {R"({"usage":{"prompt_tokens":0}})", TokenUsage{0, 7}}},
      {{R"({"usage":{"prompt_tokens":null,"input_tokens":8}})", TokenUsage{8, 0}}},
      {{R"({"usage":{"prompt_tokens":12.0}})", std::nullopt},
       {R"({"usage":{"prompt_tokens":1e3,"completion_tokens":-1}})", std::nullopt},
       {R"({"usage":{"prompt_tokens":"5"}})", std::nullopt},
       {R"({"usage":null})", std::nullopt},
       {R"({"usage":{"prompt_tokens":0,"completion_tokens":0}})", std::nullopt},
       {R"({"message":{"usage":{"input_tokens":3}}})", std::nullopt},
       {R"({"usage":{"prompt_tokens":18446744073709551615}})", TokenUsage{18446744073709551615ull, 0}},
       {R"({"usage":{"prompt_tokens":18446744073709551616,"completion_tokens":2}})",
        TokenUsage{18446744073709551615ull, 2}}},
  };
  for (const auto& seq : sequences) {
    // Starts unset for each sequence and is then carried from step to step, so the order of steps
    // matters.
    std::optional<TokenUsage> u;
    for (const auto& s : seq) {
      read_usage(u, Json::parse(s.event));
      EXPECT_EQ(u, s.after) << s.event;
    }
  }
}
