#include "ai/http_client.hpp"

#include <gtest/gtest.h>

#include "ai/text.hpp"
#include "ai/url.hpp"

using namespace velkor::ai;

TEST(ProxyAddress, Reading) {
  struct Case {
    const char* input;
    std::optional<std::string> url;  // serialised, port always shown by the client
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"  127.0.0.1:7890 \t", "http://127.0.0.1:7890/", 7890},
      {"\u3000localhost:8080\u00a0", "http://localhost:8080/", 8080},
      {"http://127.0.0.1:7890", "http://127.0.0.1:7890/", 7890},
      {"socks5://127.0.0.1", "socks5://127.0.0.1:1080", 1080},
      {"socks5h://proxy.lan", "socks5h://proxy.lan:1080", 1080},
      {"socks4a://127.0.0.1:9050", "socks4a://127.0.0.1:9050", 9050},
      {"socks4://127.0.0.1", "socks4://127.0.0.1:1080", 1080},
      {"https://p.example:8443", "https://p.example:8443/", 8443},
      {"http://u:p%40ss@127.0.0.1:3128", "http://u:p%40ss@127.0.0.1:3128/", 3128},
      {"HTTP://[::1]:3128", "http://[::1]:3128/", 3128},
      {"http://", std::nullopt, std::nullopt},
      {"http://:80", std::nullopt, std::nullopt},
      {"ftp://127.0.0.1:21", std::nullopt, std::nullopt},
      {"127.0.0.1:99999", std::nullopt, std::nullopt},
      {"http://exa mple:1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = read_proxy_address(c.input);
    EXPECT_TRUE(a.given) << c.input;
    ASSERT_EQ(a.url.has_value(), c.url.has_value()) << c.input;
    if (c.url) {
      EXPECT_EQ(a.url->serialize(), *c.url) << c.input;
      EXPECT_EQ(a.url->effective_port(), *c.port) << c.input;
    }
  }
  for (const char* empty : {"", "   ", "\u3000\n"}) EXPECT_FALSE(read_proxy_address(empty).given);
}

TEST(ClientSetup, ProxyTextsAndLimits) {
  auto bad = build_http_client(std::string("http://"), std::nullopt, std::nullopt);
  EXPECT_FALSE(bad.client);
  EXPECT_EQ(bad.error, "代理地址无效：builder error");
  auto blank = build_http_client(std::string("  "), std::string("127.0.0.1"), std::nullopt);
  ASSERT_TRUE(blank.client);
  EXPECT_FALSE(blank.client->proxy);
  EXPECT_FALSE(blank.client->no_proxy);  // ignored without a proxy
  EXPECT_EQ(blank.client->read_limit, std::chrono::seconds(60));
  EXPECT_FALSE(blank.client->overall_limit);
  auto up =
      build_http_client(std::string(" 127.0.0.1:7890 "), std::string(" localhost,.cn "), std::chrono::seconds(20));
  ASSERT_TRUE(up.client);
  EXPECT_EQ(up.client->proxy->serialize(), "http://127.0.0.1:7890/");
  EXPECT_EQ(up.client->no_proxy, "localhost,.cn");
  EXPECT_EQ(up.client->connect_limit, std::chrono::seconds(15));
  EXPECT_EQ(up.client->read_limit, std::chrono::seconds(20));
  EXPECT_EQ(up.client->overall_limit, std::chrono::seconds(20));
}

TEST(HttpErrorMessage, ByStatus) {
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "错";
  std::string first220;
  for (int i = 0; i < 220; ++i) first220 += "错";
  struct Case {
    int status;
    std::string text;
    std::string msg;
  } cases[] = {
      {401, "x", "API Key 无效或无权限（401）。请到 设置 → AI 服务 检查 Key。"},
      {403, "x", "API Key 无效或无权限（403）。请到 设置 → AI 服务 检查 Key。"},
      {402, "x", "账户额度不足（402）。请到服务商控制台充值或更换模型。"},
      {404, long_text, "接口或模型不存在（404）。请检查 Base URL、接口格式与模型名。" + first220},
      {404, "\n  nope", "接口或模型不存在（404）。请检查 Base URL、接口格式与模型名。\n  nope"},
      {429, "x", "请求过于频繁或额度受限（429）。请稍后再试。"},
      {500, "boom", "服务商服务端错误（500）。请稍后再试。boom"},
      {503, "", "服务商服务端错误（503）。请稍后再试。"},
      {599, "y", "服务商服务端错误（599）。请稍后再试。y"},
      {418, "x", "请求失败（HTTP 418）。x"},
      {499, "", "请求失败（HTTP 499）。"},
      {600, "z", "请求失败（HTTP 600）。z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http_error_message(static_cast<std::uint16_t>(c.status), c.text), c.msg) << c.status;
}

TEST(Text, LossyTrimTruncate) {
  EXPECT_EQ(decode_utf8_lossy("a\xff"
                              "b"),
            "a\uFFFDb");
  EXPECT_EQ(decode_utf8_lossy("\xe4\xbd"), "\uFFFD");  // a cut sequence is one error
  EXPECT_EQ(decode_utf8_lossy("\xe4\xbdx"), "\uFFFDx");
  EXPECT_EQ(decode_utf8_lossy("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogates are not UTF-8
  EXPECT_EQ(decode_utf8_lossy("\xf0\x9f\x98\x80"), "\U0001F600");
  EXPECT_EQ(trim_unicode("\u3000\u00a0 \t\r\nx y\u2028\u0085\r\n"), "x y");
  EXPECT_EQ(trim_unicode("\u200b x"), "\u200b x");  // zero width space is not white space
  EXPECT_EQ(trim_unicode(" \n "), "");
  EXPECT_EQ(truncate_chars("你好世界", 2), "你好");
  EXPECT_EQ(truncate_chars("ab", 5), "ab");
  EXPECT_EQ(truncate_chars("\U0001F600x", 1), "\U0001F600");
}

TEST(UrlReading, FormsAndRedaction) {
  struct Case {
    const char* in;
    const char* serialized;  // nullptr: does not read
    UrlFailure failure;
  } cases[] = {
      {"http://127.0.0.1:80/a/../b?q#f", "http://127.0.0.1/b?q#f", UrlFailure::None},
      {"HTTPS://Example.COM:443", "https://example.com/", UrlFailure::None},
      {"http://0x7f.1/", "http://127.0.0.1/", UrlFailure::None},
      {"http://u:p@h:8080/x y", "http://u:p@h:8080/x%20y", UrlFailure::None},
      {"http:\\\\h\\p", "http://h/p", UrlFailure::None},
      {"/chat/completions", nullptr, UrlFailure::MissingScheme},
      {"127.0.0.1:7890", nullptr, UrlFailure::MissingScheme},
      {"", nullptr, UrlFailure::MissingScheme},
      {"localhost:7890", "localhost:7890", UrlFailure::None},
      {"http://256.0.0.1/", nullptr, UrlFailure::Invalid},
      {"http://h:65536/", nullptr, UrlFailure::Invalid},
      {"http://[::1/", nullptr, UrlFailure::Invalid},
  };
  for (const auto& c : cases) {
    UrlFailure f;
    auto u = parse_url(c.in, &f);
    EXPECT_EQ(u.has_value(), c.serialized != nullptr) << c.in;
    EXPECT_EQ(f, c.failure) << c.in;
    if (u && c.serialized) {
      EXPECT_EQ(u->serialize(), c.serialized) << c.in;
    }
  }
  auto u = parse_url("https://user:secret@api.example:8443/v1/chat?key=SECRET#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->redacted(), "https://api.example:8443/v1/chat");
  EXPECT_EQ(u->origin(), "https://api.example:8443");
  EXPECT_EQ(parse_url("http://h/")->origin(), "http://h:80");
}
