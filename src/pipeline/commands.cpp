#include "pipeline/commands.hpp"

#include "busevt/link_status.hpp"

#include "busevt/bin_bus.hpp"
#include "pipeline/capture_store.hpp"
#include "pipeline/demo.hpp"
#include "pipeline/files.hpp"
#include "pipeline/hex_store.hpp"
#include "pipeline/record.hpp"
#include "pipeline/serial_manager.hpp"

namespace velkor {

namespace {

std::shared_ptr<SerialManager> serial_state(Invocation& inv) {
  auto state = inv.app ? inv.app->state<SerialManager>() : nullptr;
  if (!state) panic("SerialManager is not registered");
  return state;
}

Outcome from_file_result(const FileResult& r, Json value = nullptr) {
  return r.ok ? Outcome::success(std::move(value)) : Outcome::failure(r.error);
}

}  // namespace

void bind_capture_commands(CommandTable& table) {
  table.bind("hex_fetch", [](Invocation& inv) {
    const std::uint64_t start = inv.args.u64("start");
    const std::uint64_t end = inv.args.u64("end");
    auto state = serial_state(inv);
    auto w = hex_fetch(*state->capture->store, start, end);
    if (!w) return Outcome::failure(kBufferLockBroken);
    return Outcome::success_text(hex_window_json(*w));
  });

  table.bind("hex_search", [](Invocation& inv) {
    const std::vector<std::uint8_t> pattern = inv.args.bytes("pattern");
    auto state = serial_state(inv);
    SearchResult r = hex_search(*state->capture->store, pattern);
    if (!r.ok) return Outcome::failure(r.error);
    Json hits = Json::array();
    for (std::uint64_t seq : r.hits) hits.push_back(Json{{"seq", seq}});
    return Outcome::success(std::move(hits));
  });

  table.bind("hex_clear", [](Invocation& inv) {
    hex_clear(*serial_state(inv)->capture->store);
    return Outcome::success();
  });

  table.bind("ipc_subscribe", [](Invocation& inv) {
    ChannelHandle ch = inv.channel("channel");
    if (auto bus = inv.app ? inv.app->state<BinBus>() : nullptr) bus->subscribe(std::move(ch));
    // A page that registers after a reload would otherwise show every link as closed.
    replay_link_status(inv.app);
    return Outcome::success();
  });

  table.bind("start_record", [](Invocation& inv) {
    const std::string path = inv.args.with("path", read_path);
    auto state = serial_state(inv);
    std::string error;
    FileHandle file = inv.blocking([&] { return open_record_file(path, error); });
    if (!file) return Outcome::failure(error);
    return start_record(*state->capture, std::move(file));
  });

  table.bind("stop_record", [](Invocation& inv) { return stop_record(*serial_state(inv)->capture); });

  table.bind("read_text_file", [](Invocation& inv) {
    std::string text;
    FileResult r = read_text_file(inv.args.with("path", read_path), text);
    return from_file_result(r, r.ok ? Json(std::move(text)) : Json(nullptr));
  });

  table.bind("read_binary_file", [](Invocation& inv) {
    std::vector<std::uint8_t> bytes;
    FileResult r = read_file_bytes(inv.args.with("path", read_path), bytes);
    if (!r.ok) return Outcome::failure(r.error);
    return Outcome::success_bytes(std::move(bytes));
  });

  table.bind("save_text_file", [](Invocation& inv) {
    const std::string path = inv.args.with("path", read_path);
    const std::string content = inv.args.text("content");
    return from_file_result(write_file(path, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
  });

  table.bind("save_binary_file", [](Invocation& inv) {
    const std::string path = inv.args.with("path", read_path);
    const std::vector<std::uint8_t> content = inv.args.bytes("content");
    return from_file_result(write_file(path, content));
  });

  table.bind("demo_start", [](Invocation& inv) {
    if (!demo_start(inv.app, *serial_state(inv))) return Outcome::failure("演示数据源已在运行");
    return Outcome::success();
  });

  table.bind("demo_stop", [](Invocation& inv) {
    demo_stop(*serial_state(inv));
    return Outcome::success();
  });

  table.bind("demo_running", [](Invocation& inv) { return Outcome::success(demo_running(*serial_state(inv))); });
}

WithParserEngine parser_engine_access(std::shared_ptr<SerialManager> state) {
  return [state](const std::function<Outcome(ParserEngine&, bool)>& body) {
    auto engine = state->capture->store->parser.lock();
    return body(*engine, engine.broken());
  };
}

}  // namespace velkor
