// Command bodies for tests of the command table and the shell that answer from their
// arguments alone, so the table's reading and answering is what gets checked.
#pragma once

#include "lib/command.hpp"

namespace velkor::testing {

// read_text_file answers its path, hex_fetch its range, save_binary_file the size of its content.
inline void bind_echo_commands(CommandTable& table) {
  table.bind("read_text_file", velkor::Runs::Thread,
             [](Invocation& inv) { return Outcome::success(inv.args.text("path")); });
  table.bind("hex_fetch", velkor::Runs::Thread, [](Invocation& inv) {
    auto start = inv.args.u64("start");
    auto end = inv.args.u64("end");
    return Outcome::success(Json{{"start", start}, {"end", end}});
  });
  table.bind("save_binary_file", velkor::Runs::Thread, [](Invocation& inv) {
    inv.args.text("path");
    return Outcome::success(inv.args.bytes("content").size());
  });
}

}  // namespace velkor::testing
