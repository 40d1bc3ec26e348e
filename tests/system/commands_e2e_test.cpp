// The real program's start-up registers every command the pages call.
#include <gtest/gtest.h>

#include "common/ws_client.hpp"
#include "lib/command.hpp"

namespace {

using velkor::Json;
namespace t = velkor::testing;

// The page's commands (the shell services are left out: one restarts the program).
const char* const kPageCommands[] = {
    "list_ports",       "open_port",        "close_port",       "send_data",      "start_record",
    "stop_record",      "open_net",         "close_net",        "list_local_addrs", "hex_fetch",
    "hex_clear",        "hex_search",       "parser_set_rules", "parser_check_rules", "demo_start", "demo_stop",
    "demo_running",     "ipc_subscribe",    "read_text_file",   "save_text_file", "read_binary_file",
    "save_binary_file", "ai_chat",          "ai_abort",         "ai_upload_report"};

// Called with no arguments, each command answers from its body (a result, or its own
// argument error), never as a name start-up left out.
TEST(CommandsEndToEnd, EveryPageCommandIsRegistered) {
  t::ExeProcess exe(VELKOR_EXE);
  ASSERT_NE(exe.port(), 0) << exe.first_line();
  auto ws = exe.connect();
  for (const std::string name : kPageCommands) {
    const Json answer = ws->call(name, Json::object());
    ASSERT_TRUE(answer.contains("ok") || answer.contains("err")) << name << ": " << answer.dump();
    EXPECT_NE(answer.value("err", ""), velkor::CommandTable::not_found_text(name)) << name;
  }
}

}  // namespace
