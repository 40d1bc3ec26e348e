// The real program's start-up registers every command the pages call.
#include <gtest/gtest.h>

#include "common/page_commands.hpp"
#include "common/ws_client.hpp"
#include "lib/command.hpp"

namespace {

using velkor::Json;
namespace t = velkor::testing;

// Called with no arguments, each command answers from its body (a result, or its own
// argument error), never as a name start-up left out.
TEST(CommandsEndToEnd, EveryPageCommandIsRegistered) {
  t::ExeProcess exe(VELKOR_EXE);
  ASSERT_NE(exe.port(), 0) << exe.first_line();
  auto ws = exe.connect();
  // the page's commands (the shell services are left out: one restarts the program)
  const auto names = t::page_commands().commands;
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    const Json answer = ws->call(name, Json::object());
    ASSERT_TRUE(answer.contains("ok") || answer.contains("err")) << name << ": " << answer.dump();
    EXPECT_NE(answer.value("err", ""), velkor::CommandTable::not_found_text(name)) << name;
  }
}

}  // namespace
