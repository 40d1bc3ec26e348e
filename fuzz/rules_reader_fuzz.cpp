// Any text as the `rules` argument: reading, checking and installing must only ever answer
// with a reader or rule text, and the installed rules must scan a stream without harm.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/json_read.hpp"
#include "parser/engine.hpp"
#include "busevt/frame_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velkor;
  Json v;
  try {
    v = parse_json_keeping_duplicates(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const JsonTextError&) {
    return 0;
  }
  ParseRules rules;
  try {
    rules = read_parse_rules(v);
  } catch (const JsonReadError&) {
    return 0;
  }
  ParserEngine engine;
  if (engine.install_rules(rules)) return 0;
  // A stream made of the rules' own header, footer and discriminator bytes, then the input.
  std::vector<std::uint8_t> stream;
  for (const auto& t : engine.templates()) {
    for (int rep = 0; rep < 3; ++rep) {
      stream.insert(stream.end(), t.boundary.header_bytes.begin(), t.boundary.header_bytes.end());
      for (int k = 0; k < 6; ++k) stream.push_back(static_cast<std::uint8_t>(k * 37 + rep));
      if (t.boundary.footer_bytes)
        stream.insert(stream.end(), t.boundary.footer_bytes->begin(), t.boundary.footer_bytes->end());
    }
  }
  stream.insert(stream.end(), data, data + std::min<std::size_t>(size, 4096));
  std::vector<FrameRow> rows;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + stream[at] % 64);
    engine.feed(std::span(stream).subspan(at, n), at, 1, rows);
    at += n;
  }
  FrameBatch batch{std::move(rows), engine.total(), engine.errors(), engine.dropped(), 2};
  if (!batch.rows.empty()) (void)Json::parse(frame_batch_json(batch));  // must be valid JSON
  return 0;
}
