// The three API styles of the chat service: endpoint, body and headers of one streamed
// request, and the reading of the events of its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_read.hpp"

namespace velkor::ai {

struct AiMessage {
  std::string role;
  std::string content;
};

// The `messages` argument: objects {role, content} or [role, content] pairs.
// Throws JsonReadError with the reader's message.
std::vector<AiMessage> read_ai_messages(const Json& v);

// The style of a request, read once from its `format` text, compared exactly: "anthropic" the
// messages style, "responses" the responses style, any other text (the page sends "chat") the
// chat completions style.
enum class ApiStyle : std::uint8_t { ChatCompletions, Messages, Responses };
ApiStyle api_style(std::string_view format);

std::string chat_endpoint_url(std::string_view base_url, ApiStyle style);

struct SystemSplit {
  std::optional<std::string> system;
  std::vector<const AiMessage*> rest;
};
SystemSplit split_system_prompt(const std::vector<AiMessage>& messages);

Json build_chat_body(ApiStyle style, const std::string& model, double temperature,
                     const std::vector<AiMessage>& messages);

using Headers = std::vector<std::pair<std::string, std::string>>;
// Content-Type and, for a non-empty key, the style's authentication headers.
Headers chat_headers(ApiStyle style, const std::string& api_key);
// Headers that carry the key: never sent to another origin after a redirect.
bool is_credential_header(std::string_view name);

struct StreamDelta {
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  bool done = false;
  // The service reported an error inside the stream (its text, possibly empty): the answer
  // ends there, cut off.
  std::optional<std::string> error;
  // The service stopped the answer at its length limit (the request's token budget).
  bool truncated = false;
};

struct TokenUsage {
  std::uint64_t prompt = 0;
  std::uint64_t completion = 0;
  bool operator==(const TokenUsage&) const = default;
};

StreamDelta parse_stream_event(ApiStyle style, const Json& event);
// The service's text of a stream event named "error", in every style and whatever its data:
// the report inside a JSON payload, a JSON text, else the payload as it stands.
std::string error_event_text(std::string_view payload);
void read_usage(std::optional<TokenUsage>& usage, const Json& event);

}  // namespace velkor::ai
