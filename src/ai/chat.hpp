// The chat road: one streamed request per ai_chat, its events, and ai_abort.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_state.hpp"
#include "ai/api_style.hpp"
#include "lib/app.hpp"
#include "lib/command.hpp"

namespace velkor::ai {

struct ChatRequest {
  std::string req_id;
  std::string base_url;
  std::string api_key;
  std::string model;
  double temperature = 0;
  ApiStyle style = ApiStyle::ChatCompletions;  // read from `format`
  std::optional<std::string> proxy;
  std::optional<std::string> no_proxy;
  std::vector<AiMessage> messages;
};

// Reads ai_chat's arguments in their order; throws ArgError naming the key.
ChatRequest read_chat_request(const ArgReader& args);

// `truncated`: the service stopped the answer at its length limit.
Json done_payload(const std::string& req_id, bool aborted, const std::optional<TokenUsage>& usage,
                  bool truncated = false);

// Runs the request to its end: zero or more "ai:chunk", then exactly one "ai:done" or
// "ai:error". `state` may be null (nothing to register, nothing can abort it). `read_limit`
// replaces the client's longest wait for the service (tests give a short one).
void stream_chat(App& app, AiState* state, const ChatRequest& request,
                 std::optional<std::chrono::milliseconds> read_limit = std::nullopt);

}  // namespace velkor::ai
