/*
 * Connects command names to handlers that read their arguments, call the hex store, recording,
 * file or demo functions, and turn the result into an Outcome. Handlers capture shared pointers
 * copied out of the parts, so those objects live at least as long as the handlers. Starting and
 * stopping a recording share one lane and so run in turn. Fetching hex data and reading files
 * announce the size of the answer before its text is built. The parser engine is lent out
 * separately, through a function that runs its caller's body under the engine's lock.
 */
#include "pipeline/commands.hpp"

#include "lib/json_bytes.hpp"
#include "lib/json_text.hpp"
#include "pipeline/capture_store.hpp"
#include "pipeline/files.hpp"
#include "pipeline/hex_store.hpp"
#include "pipeline/record.hpp"

namespace velkor {

namespace {

// The value goes out only on success; on failure it is dropped and the file error takes its place.
Outcome from_file_result(const FileResult& r, Json value = nullptr) {
  return r.ok ? Outcome::success(std::move(value)) : Outcome::failure(r.error);
}

}  // namespace

void bind_capture_commands(CommandTable& table, const CaptureParts& parts) {
  // Capture is dereferenced two lines down, the other three not until a command runs, so a missing
  // one is caught here at start-up.
  VK_ASSERT(parts.capture && parts.bus && parts.links && parts.demo);
  auto capture = parts.capture;
  auto store = capture->store;
  table.bind("hex_fetch", Runs::Thread, [store](Invocation& inv) {
    const std::uint64_t start = inv.args.u64("start");
    const std::uint64_t end = inv.args.u64("end");
    auto w = hex_fetch(*store, start, end);
    if (!w) return Outcome::failure(kBufferLockBroken);
    // Announced from an upper bound, before the JSON text is built.
    inv.ensure_answer_room(hex_window_json_bound(*w));
    return Outcome::success_text(hex_window_json(*w));
  });

  table.bind("hex_search", Runs::Thread, [store](Invocation& inv) {
    const std::vector<std::uint8_t> pattern = inv.args.bytes("pattern");
    SearchResult r = hex_search(*store, pattern);
    if (!r.ok) return Outcome::failure(r.error);
    Json hits = Json::array();
    // Each hit becomes an object of its own: hits 5 and 90 are sent as [{"seq":5},{"seq":90}].
    for (std::uint64_t seq : r.hits) hits.push_back(Json{{"seq", seq}});
    return Outcome::success(std::move(hits));
  });

  table.bind("hex_clear", Runs::Thread, [store](Invocation&) {
    // Waits for the store's order mutex, so a clear cannot fall between the store and parse steps
    // of one chunk.
    hex_clear(*store);
    return Outcome::success();
  });

  table.bind("ipc_subscribe", Runs::Thread, [bus = parts.bus, links = parts.links](Invocation& inv) {
    ChannelHandle ch = inv.channel("channel");
    bus->subscribe(std::move(ch));
    // A page that registers after a reload would otherwise show every link as closed.
    links->replay(inv.app);
    return Outcome::success();
  });

  // One after another in the order they came (the file's creation waits inside the lane's
  // turn): start, stop, start written back to back ends recording into the last file.
  table.add(CommandEntry{.name = "start_record",
                         .runs = Runs::Lane,
                         .handler =
                             [capture](Invocation& inv) {
                               const std::string path = inv.args.with("path", read_path);
                               std::string error;
                               FileHandle file = inv.blocking([&] { return open_record_file(path, error); });
                               // A file that could not be opened ends the command here, before
                               // start_record is reached.
                               if (!file) return Outcome::failure(error);
                               return start_record(*capture, std::move(file));
                             },
                         .thread = std::string(kRecordLane)});
  table.add(CommandEntry{.name = "stop_record",
                         .runs = Runs::Lane,
                         .handler = [capture](Invocation&) { return stop_record(*capture); },
                         .thread = std::string(kRecordLane)});

  table.bind("read_text_file", Runs::Thread, [](Invocation& inv) {
    std::string text;
    FileResult r = read_text_file(inv.args.with("path", read_path), text);
    if (!r.ok) return Outcome::failure(r.error);
    const std::size_t size = json_string_size(text) + Outcome::kEnvelopeRoom;
    inv.ensure_answer_room(size);
    // Written straight into its storage: a JSON tree and its dump would each cost the
    // answer's size again (six characters per control character).
    std::string json;
    json.reserve(size);
    // The reserve above covers the escaped string, so appending need not regrow the buffer.
    append_json_string(json, text);
    return Outcome::success_text(std::move(json));
  });

  table.bind("read_binary_file", Runs::Thread, [](Invocation& inv) {
    std::vector<std::uint8_t> bytes;
    FileResult r = read_file_bytes(inv.args.with("path", read_path), bytes);
    if (!r.ok) return Outcome::failure(r.error);
    // The bound follows from the byte count alone, so the number array need not be written out to
    // learn its size.
    inv.ensure_answer_room(byte_array_text_bound(bytes.size()) + Outcome::kEnvelopeRoom);
    return Outcome::success_bytes(std::move(bytes));
  });

  table.bind("save_text_file", Runs::Thread, [](Invocation& inv) {
    const std::string path = inv.args.with("path", read_path);
    const std::string content = inv.args.text("content");
    // Passes a view of content without copying it; the length comes from size(), so zero bytes
    // inside the text are written too.
    return from_file_result(write_file(path, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
  });

  table.bind("save_binary_file", Runs::Thread, [](Invocation& inv) {
    const std::string path = inv.args.with("path", read_path);
    const std::vector<std::uint8_t> content = inv.args.bytes("content");
    return from_file_result(write_file(path, content));
  });

  auto demo = parts.demo;
  table.bind("demo_start", Runs::Thread, [demo](Invocation& inv) {
    // demo_start refuses for one reason, a worker not yet joined, so a single message covers the
    // failure.
    if (!demo_start(inv.app, *demo)) return Outcome::failure("演示数据源已在运行");
    return Outcome::success();
  });

  table.bind("demo_stop", Runs::Thread, [demo](Invocation&) {
    // Stopping a demo that is not running also succeeds, as demo_stop then returns without doing
    // anything.
    demo_stop(*demo);
    return Outcome::success();
  });

  table.bind("demo_running", Runs::Thread, [demo](Invocation&) { return Outcome::success(demo_running(*demo)); });
}

// The lock is held until the body returns, and the broken flag is passed on for the body to judge.
// As the ring's lock comes first where both are held, a body must not take the ring's lock.
WithParserEngine parser_engine_access(std::shared_ptr<Pipeline> capture) {
  return [store = capture->store](const std::function<Outcome(ParserEngine&, bool)>& body) {
    auto engine = store->parser.lock();
    return body(*engine, engine.broken());
  };
}

}  // namespace velkor
