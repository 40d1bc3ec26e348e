// Bodies of the capture core's commands: hex store, channel registration, recording,
// file access and the demo source.
#pragma once

#include <memory>

#include "lib/command.hpp"
#include "parser/commands.hpp"

namespace velkor {

// Binds hex_fetch, hex_clear, hex_search, ipc_subscribe, start_record, stop_record,
// read_text_file, save_text_file, read_binary_file, save_binary_file, demo_start, demo_stop
// and demo_running. The bodies find SerialManager and BinBus through the invocation's app.
void bind_capture_commands(CommandTable& table);

struct SerialManager;
// The shared parser engine under its lock, for bind_parser_commands.
WithParserEngine parser_engine_access(std::shared_ptr<SerialManager> state);

}  // namespace velkor
