// The real program's start-up binds a body to every name of the command table.
#include <gtest/gtest.h>

#include "common/ws_client.hpp"
#include "lib/command.hpp"

namespace {

using velkor::Json;
namespace t = velkor::testing;

// Called with no arguments, each command answers from its body (a result, or its own
// argument error), never with the answer of a name that start-up left without a body.
TEST(CommandsEndToEnd, EveryNameInTheTableHasABody) {
  t::ExeProcess exe(VELKOR_EXE);
  ASSERT_NE(exe.port(), 0) << exe.first_line();
  auto ws = exe.connect();
  for (const auto& [name, runs] : velkor::CommandTable::names()) {
    const Json answer = ws->call(name, Json::object());
    ASSERT_TRUE(answer.contains("ok") || answer.contains("err")) << name << ": " << answer.dump();
    EXPECT_NE(answer.value("err", ""), "命令 " + name + " 尚不可用") << name;
  }
}

}  // namespace
