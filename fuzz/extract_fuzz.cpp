// Any byte stream through a fixed set of templates covering every boundary mode, checksum and
// field type: no crash, rows that are valid JSON, and the same result however the stream is
// cut into chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/json_read.hpp"
#include "parser/engine.hpp"
#include "busevt/frame_json.hpp"
#include "tests/parser/plain_rules.hpp"

namespace {

// These rules must pass install_rules, or prototype() aborts before any input is tried. Among them
// are edge cases: "noheader" has one-byte frames and no header, "degenerate" has a frame exactly
// as long as its two-byte header, and "off" is disabled. A template added here is exercised by
// both the chunking comparison and the plain reading.
const char* kRules = R"({"templates":[
 {"id":"footer","name":"F","color":"c","enabled":true,
  "boundary":{"mode":"footer","headerBytes":[36],"footerBytes":[13,10],"maxLength":128},
  "checksum":{"algo":"xor8","coverageStart":1,"coverageEnd":-3},
  "fields":[{"id":"s","name":"S","role":"id","offset":1,"type":"ascii","size":5},
            {"id":"c","name":"C","role":"data","offset":6,"type":"csv","csvType":"float64","scale":0.5},
            {"id":"u","name":"U","role":"data","offset":1,"type":"csv","csvDelim":"*","csvType":"uint8"}]},
 {"id":"fixed","name":"X","color":"c","enabled":true,
  "boundary":{"mode":"fixedLength","headerBytes":[85],"fixedLength":11,"maxLength":16,"discs":[{"offset":1,"value":[81]}]},
  "checksum":{"algo":"sum8","coverageEnd":-1},
  "fields":[{"id":"a","name":"A","role":"data","offset":2,"type":"int16"},{"id":"b","name":"B","role":"data","offset":4,"type":"bits","bits":{"index":3,"count":9}},
            {"id":"d","name":"D","role":"data","offset":5,"type":"bcd","size":3},{"id":"e","name":"E","role":"data","offset":2,"type":"float64","endian":"big"}]},
 {"id":"length","name":"L","color":"c","enabled":true,
  "boundary":{"mode":"lengthField","headerBytes":[170],"lengthOffset":3,"lengthAdjust":6,"maxLength":64},
  "checksum":{"algo":"sumadd","coverageEnd":-2},
  "fields":[{"id":"k","name":"K","role":"id","offset":2,"type":"uint8","disc":[3]},{"id":"f","name":"F","role":"data","offset":4,"type":"float32"},
            {"id":"w","name":"W","role":"data","offset":4,"type":"wide","size":12,"endian":"big"}]},
 {"id":"length2","name":"L2","color":"c","enabled":true,
  "boundary":{"mode":"lengthField","headerBytes":[1,3],"lengthOffset":2,"lengthSize":2,"lengthEndian":"big","lengthAdjust":-100000,"maxLength":300},
  "checksum":{"algo":"crc16_modbus","coverageEnd":-2},
  "fields":[{"id":"s","name":"S","role":"checksum","offset":4,"type":"uint16"}]},
 {"id":"crc32","name":"C32","color":"c","enabled":true,
  "boundary":{"mode":"lengthField","headerBytes":[126,126],"lengthOffset":2,"lengthSize":2,"maxLength":65536},
  "checksum":{"algo":"crc32","coverageStart":-3,"coverageEnd":-4,"endian":"big"}},
 {"id":"ccitt","name":"CC","color":"c","enabled":true,
  "boundary":{"mode":"footer","footerBytes":[10],"maxLength":40,"discOffset":0,"discValue":[35]},
  "checksum":{"algo":"crc16_ccitt","coverageEnd":5}},
 {"id":"noheader","name":"N","color":"c","enabled":true,"boundary":{"mode":"fixedLength","fixedLength":1}},
 {"id":"degenerate","name":"G","color":"c","enabled":true,"boundary":{"mode":"fixedLength","headerBytes":[170,85],"fixedLength":2}},
 {"id":"off","name":"O","color":"c","enabled":false,"boundary":{"mode":"footer","footerBytes":[10]}}
]})";

// Reads and installs the rules once per process. A true result from install_rules means they were
// refused. The engine is const, so run() has to copy it, and no stream state carries over from one
// run or input to the next.
const velkor::ParserEngine& prototype() {
  static const velkor::ParserEngine e = [] {
    velkor::ParserEngine x;
    if (x.install_rules(velkor::read_parse_rules(velkor::parse_json_keeping_duplicates(kRules)))) std::abort();
    return x;
  }();
  return e;
}

// What two runs are compared by: the sorted rows as JSON text, and the engine's counters after
// settling.
struct Result {
  std::string json;
  std::uint64_t total, errors, dropped;
};

Result run(const std::uint8_t* data, std::size_t size, std::size_t step_seed) {
  velkor::ParserEngine e = prototype();
  std::vector<velkor::FrameRow> all;
  std::size_t at = 0;
  std::size_t seed = step_seed;
  while (at < size) {
    // Seed 0 feeds everything in one piece. Any other seed gives chunks of 1 to 97 bytes from a
    // repeatable sequence, so a failing input fails the same way again. Seed 1 becomes 1103527590,
    // which leaves 9 modulo 97, so the first chunk has 10 bytes, or fewer if the input is shorter.
    std::size_t n = step_seed == 0 ? size : 1 + (seed = seed * 1103515245 + 12345) % 97;
    n = std::min(n, size - at);
    std::vector<velkor::FrameRow> rows;
    // The chunk's position in the whole input goes along with it, so it does not depend on how the
    // input is cut.
    e.feed(std::span(data + at, n), at, 7, rows);
    for (auto& r : rows) all.push_back(std::move(r));
    at += n;
  }
  std::vector<velkor::FrameRow> last;
  e.settle(last);  // the link goes quiet
  for (auto& r : last) all.push_back(std::move(r));
  // compare per template, in stream order: verdicts may come with later chunks
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    // Ties on template, seq and len keep their arrival order, because the sort is stable.
    return a.tpl_id != b.tpl_id ? a.tpl_id < b.tpl_id : a.seq != b.seq ? a.seq < b.seq : a.len < b.len;
  });
  // The counters are read after settle(), so they include whatever settling changes.
  velkor::FrameBatch batch{std::move(all), e.total(), e.errors(), e.dropped(), 1};
  return {velkor::frame_batch_json(batch), e.total(), e.errors(), e.dropped()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The parse below throws on malformed text and nothing here catches it, so invalid JSON ends the
  // run as a crash.
  const Result whole = run(data, size, 0);
  (void)velkor::Json::parse(whole.json);
  // The seed is 1 to 7, never the 0 that means uncut: 20 bytes give 20 % 7 + 1 = 7.
  const Result cut = run(data, size, size % 7 + 1);
  if (whole.json != cut.json || whole.total != cut.total || whole.errors != cut.errors || whole.dropped != cut.dropped)
    std::abort();
  // the plain reading of the rules gives the same rows and counters
  const velkor::ParserEngine& e = prototype();
  // One entry per input byte, with the same 7 that run() passes to feed(). Agreement with the
  // plain reading is checked on total, errors and dropped.
  std::vector<std::uint64_t> ts(size, 7);
  const auto plain = velkor::test::read_plainly(e.templates(), std::span(data, size), ts);
  if (plain.total != whole.total || plain.errors != whole.errors || plain.dropped != whole.dropped) std::abort();
  return 0;
}
