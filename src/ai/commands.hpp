// The assistant's commands: ai_chat, ai_abort, ai_upload_report, ai_report_endpoint.
#pragma once

#include "lib/command.hpp"

namespace velkor {

// AiState is looked up with inv.app->state<ai::AiState>(); start-up registers it empty.
void bind_ai_commands(CommandTable& table);

}  // namespace velkor
