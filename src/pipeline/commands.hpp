// Bodies of the capture core's commands: hex store, channel registration, recording,
// file access and the demo source.
#pragma once

#include <memory>

#include "busevt/bin_bus.hpp"
#include "busevt/link_status.hpp"
#include "lib/command.hpp"
#include "parser/commands.hpp"
#include "pipeline/demo.hpp"
#include "pipeline/pipeline.hpp"

namespace velkor {

// What the capture commands use, built by start-up.
struct CaptureParts {
  std::shared_ptr<Pipeline> capture;
  std::shared_ptr<BinBus> bus;             // ipc_subscribe registers the page's channel here
  std::shared_ptr<LinkStatusBoard> links;  // replayed to a page that registers
  std::shared_ptr<DemoSource> demo;
};

// The lane of start_record and stop_record, apart from the link's: a slow write holds no
// recording command.
inline constexpr const char* kRecordLane = "record";

// Binds hex_fetch, hex_clear, hex_search, ipc_subscribe, start_record, stop_record,
// read_text_file, save_text_file, read_binary_file, save_binary_file, demo_start, demo_stop
// and demo_running over `parts` (every member set).
void bind_capture_commands(CommandTable& table, const CaptureParts& parts);

// The shared parser engine under its lock, for bind_parser_commands.
WithParserEngine parser_engine_access(std::shared_ptr<Pipeline> capture);

}  // namespace velkor
