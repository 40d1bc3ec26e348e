/*
 * Binds the assistant's commands to the table: each handler reads its named arguments, calls the
 * chat, upload or configuration code and wraps the result in an outcome. The chat and abort
 * handlers hold the same shared state, so a chat running in one command can be found by its
 * request id and stopped from another.
 */
#include "ai/commands.hpp"

#include "ai/ai_state.hpp"
#include "ai/chat.hpp"
#include "ai/upload.hpp"
#include "configuration/app_config.hpp"

namespace velkor {

void bind_ai_commands(CommandTable& table, std::shared_ptr<ai::AiState> state) {
  VK_ASSERT(state != nullptr);
  table.bind("ai_chat", Runs::Task, [state](Invocation& inv) {
    ai::ChatRequest req = ai::read_chat_request(inv.args);
    NullApp none;
    ai::stream_chat(inv.app ? *inv.app : static_cast<App&>(none), state.get(), req);
    // A chat that fails still ends in success here, because stream_chat reports its failures as
    // events.
    return Outcome::success();
  });
  table.bind("ai_abort", Runs::Thread, [state](Invocation& inv) {
    const std::string req_id = inv.args.text("reqId");
    state->abort(req_id);
    return Outcome::success();
  });
  table.bind("ai_upload_report", Runs::Task, [](Invocation& inv) {
    const std::string endpoint = inv.args.text("endpoint");
    const std::string body = inv.args.text("body");
    const auto proxy = inv.args.opt_text("proxy");
    const auto no_proxy = inv.args.opt_text("noProxy");
    ai::UploadResult r = ai::upload_report(endpoint, body, proxy, no_proxy);
    return r.ok ? Outcome::success(r.text) : Outcome::failure(r.text);
  });
  // The report address comes from the program's own configuration, never from the page.
  table.bind("ai_report_endpoint", Runs::Thread,
             [](Invocation&) { return Outcome::success(config::report_endpoint()); });
}

}  // namespace velkor
