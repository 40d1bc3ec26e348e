// The assistant's HTTP client: set-up (proxy, time limits, trusted roots), one exchange with
// streamed reply pieces, error kinds and classes with their short descriptions, and the
// texts for error statuses of the chat service.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/ai_state.hpp"
#include "ai/api_style.hpp"
#include "ai/url.hpp"

namespace velkor::ai {

struct HttpClient {
  std::optional<Url> proxy;  // explicit proxy for every request; none: the environment's
  std::optional<std::string> no_proxy;
  std::chrono::milliseconds connect_limit{15000};
  std::chrono::milliseconds read_limit{60000};
  std::optional<std::chrono::milliseconds> overall_limit;
};

struct ClientSetup {
  std::optional<HttpClient> client;
  std::string error;  // "代理地址无效：…" or "网络客户端初始化失败：…"
};

// Touches no network.
ClientSetup build_http_client(const std::optional<std::string>& proxy, const std::optional<std::string>& no_proxy,
                              std::optional<std::chrono::milliseconds> timeout);

enum class ErrorKind { Builder, Request, Redirect, Body, Decode, Upgrade };

struct HttpError {
  ErrorKind kind = ErrorKind::Request;
  bool connect = false;  // the connection (to the service or the proxy) could not be made
  bool timeout = false;
  std::optional<std::string> url;  // already stripped of user info and query

  bool is_connect_or_timeout() const { return connect || timeout; }
  std::string describe() const;
};

struct HttpRequest {
  std::string url;
  Headers headers;
  std::string body;  // sent with POST
};

// Receives the reply of an exchange.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // The final reply's status (redirects and interim replies are not shown).
  virtual void on_head(int status) = 0;
  // One piece of the body as it arrived; false ends the exchange here.
  virtual bool on_piece(std::string_view bytes) = 0;
};

struct ExchangeResult {
  enum class End { Complete, Stopped, Aborted, Failed };
  End end = End::Failed;
  std::optional<int> status;  // once the final head arrived
  HttpError error;            // for Failed
};

// Sends a POST and streams the reply into `sink`. A set abort flag ends the exchange as
// soon as it is seen, also while the transfer waits for the network.
ExchangeResult perform_exchange(const HttpClient& client, const HttpRequest& request, ResponseSink& sink,
                                const AbortHandle& abort);

std::string http_error_message(std::uint16_t status, std::string_view text);

// The proxy address as the set-up reads it; nullopt for an unusable one. Empty input: no proxy.
struct ProxyAddress {
  bool given = false;
  std::optional<Url> url;
};
ProxyAddress read_proxy_address(std::string_view text);

// Tests replace the built-in roots by a throwaway CA of their own; nullopt restores them.
void override_trusted_roots_for_test(std::optional<std::string> pem);

}  // namespace velkor::ai
