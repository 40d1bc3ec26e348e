// The assistant's commands: ai_chat, ai_abort, ai_upload_report, ai_report_endpoint.
#pragma once

#include <memory>

#include "ai/ai_state.hpp"
#include "lib/command.hpp"

namespace velkor {

// The bodies share `state`, the running requests (start-up builds it empty).
void bind_ai_commands(CommandTable& table, std::shared_ptr<ai::AiState> state);

}  // namespace velkor
