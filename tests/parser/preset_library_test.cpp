// The front end's preset library, as its template store pushes it (written to
// tests/fixtures/presets.json by the front end's tests), installed through the
// rule reader and fed with frames of each protocol.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "parser/engine.hpp"
#include "parser_support.hpp"
#include "presets.hpp"

using namespace velkor;

namespace {

// Reads and parses the file on first use and keeps the result for the whole run, so the returned
// reference stays valid. The map is ordered by preset key. A file that can't be opened raises no
// error at the read itself; it just leaves the text empty.
const std::map<std::string, Json>& fixture_rules() {
  static const std::map<std::string, Json> rules = [] {
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/presets.json");
    std::stringstream text;
    text << in.rdbuf();
    const Json file = parse_json_keeping_duplicates(text.str());
    std::map<std::string, Json> out;
    for (const Json& p : file.at("presets")) out.emplace(p.at("key").get<std::string>(), p.at("rules"));
    return out;
  }();
  return rules;
}

// Takes the rules through the reader before installing them, as JSON and not as hand-built
// structures. An unknown key or a refusal throws, and the refusal's message names the preset.
ParserEngine engine_for(const std::string& key) {
  ParserEngine e;
  auto msg = e.install_rules(read_parse_rules(fixture_rules().at(key)));
  if (msg) throw std::runtime_error(key + " refused: " + *msg);
  return e;
}

// Returns the first field of that name, or null if there is none. The pointer leads into the row,
// so the row must outlive it.
const FrameField* field(const FrameRow& row, std::string_view name) {
  for (const FrameField& f : row.fields)
    if (f.name == name) return &f;
  return nullptr;
}

// Throws on a missing field, so a renamed or lost field fails with its name instead of a null
// dereference.
double value_of(const FrameRow& row, std::string_view name) {
  const FrameField* f = field(row, name);
  if (!f) throw std::runtime_error("no field " + std::string(name));
  return f->value;
}

// Joins frames in the order given with nothing between them, so the engine has to find the borders
// itself.
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The last byte is the eight-bit sum of everything before it, the leading 0x55 included. For the
// acceleration frame below the bytes add up to 0x210, so 0x10 is appended.
std::vector<std::uint8_t> wit_frame(std::uint8_t type, std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> f = {0x55, type};
  f.insert(f.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (auto x : f) sum = static_cast<std::uint8_t>(sum + x);
  f.push_back(sum);
  return f;
}

// Reflected CRC-16, polynomial 0xA001, start 0xFFFF, stored low byte first.
std::vector<std::uint8_t> with_modbus_crc(std::vector<std::uint8_t> f) {
  // Worked out here bit by bit and not with the engine's checksum code, so a mistake there can't
  // cancel itself out in these tests.
  std::uint16_t crc = 0xFFFF;
  for (auto x : f) {
    crc ^= x;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  f.push_back(static_cast<std::uint8_t>(crc >> 8));
  return f;
}

TEST(PresetLibrary, EveryPresetIsAcceptedAloneAndAllTogether) {
  std::set<std::string> keys;
  for (const auto& entry : fixture_rules()) keys.insert(entry.first);
  // The exact set of keys, so a preset added to or removed from the fixture must be entered here
  // too.
  ASSERT_EQ(keys, (std::set<std::string>{"ano-v7", "csv-delim", "modbus-rtu", "nmea-0183", "wit-imu"}));
  ParseRules all;
  for (const auto& [key, json] : fixture_rules()) {
    // Each preset must hold up by itself; its templates are then added to one large set, where
    // clashes between presets would show.
    ParseRules r = read_parse_rules(json);
    EXPECT_EQ(validate_rules(r), std::nullopt) << key;
    all.templates.insert(all.templates.end(), r.templates.begin(), r.templates.end());
  }
  ParserEngine e;
  EXPECT_EQ(e.install_rules(all), std::nullopt);
}

// Four frames go in and three rows come out: the frame with type 0x77 matches no template and is
// neither reported nor counted.
TEST(PresetLibrary, AnoV7FramesReachOnlyTheirOwnTemplateWithTheirChecksum) {
  ParserEngine e = engine_for("ano-v7");
  // Values are signed, low byte first: 9C FF is -100 and reads as -1.0, C8 00 is 200 and reads as
  // 2.0, 2C 01 is 300 and reads as 3.0. The last byte is the status.
  auto attitude = test::ano_v7_frame(0x03, {0x9C, 0xFF, 0xC8, 0x00, 0x2C, 0x01, 0x01});
  // fix 3, 14 satellites, longitude 50,000,000, latitude 10,000, altitude 0, north speed -10, PDOP 150
  auto gps = test::ano_v7_frame(
      0x30, {3, 14, 0x80, 0xF0, 0xFA, 0x02, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0xF6, 0xFF, 0, 0, 0, 0, 150, 20, 30});
  auto unknown = test::ano_v7_frame(0x77, {1, 2});
  auto damaged = attitude;
  // Flips one bit after the checksum was made, so the frame keeps its length but no longer
  // matches.
  damaged[5] ^= 0x40;
  auto rows = test::feed(e, cat({attitude, unknown, gps, damaged}));
  ASSERT_EQ(rows.size(), 3u);

  EXPECT_EQ(rows[0].tpl_name, "V7·0x03欧拉姿态");
  EXPECT_TRUE(rows[0].valid);
  EXPECT_DOUBLE_EQ(value_of(rows[0], "横滚 ROL"), -1.0);
  EXPECT_DOUBLE_EQ(value_of(rows[0], "俯仰 PIT"), 2.0);
  EXPECT_DOUBLE_EQ(value_of(rows[0], "航向 YAW"), 3.0);
  EXPECT_EQ(value_of(rows[0], "融合状态"), 1);
  EXPECT_EQ(field(rows[0], "目标地址"), nullptr);  // an address is carried, not decoded

  // The last two rows may come in either order, because a failed frame's verdict can be reported
  // apart from the valid ones. The template name tells them apart: the damaged frame shares the
  // attitude template with the first row.
  const FrameRow& damaged_row = rows[1].tpl_name == "V7·0x03欧拉姿态" ? rows[1] : rows[2];
  const FrameRow& gps_row = rows[1].tpl_name == "V7·0x03欧拉姿态" ? rows[2] : rows[1];
  EXPECT_FALSE(damaged_row.valid);
  // A failed frame is reported without decoded fields, so its damaged values can't be taken for
  // readings.
  EXPECT_TRUE(damaged_row.fields.empty());

  EXPECT_EQ(gps_row.tpl_name, "V7·0x30GPS 定位");
  ASSERT_TRUE(gps_row.valid);
  EXPECT_NEAR(value_of(gps_row, "经度 LNG"), 5.0, 1e-9);  // 50,000,000 × 1e-7
  EXPECT_NEAR(value_of(gps_row, "纬度 LAT"), 0.001, 1e-12);
  EXPECT_EQ(value_of(gps_row, "N_SPE"), -10);
  EXPECT_DOUBLE_EQ(value_of(gps_row, "PDOP"), 1.5);
  // The total includes the failed frame: two valid and one error.
  EXPECT_EQ(e.total(), 3u);
  EXPECT_EQ(e.errors(), 1u);
}

TEST(PresetLibrary, WitFramesDecodeScaledAndABadSumIsAnErrorOfItsTypeOnly) {
  ParserEngine e = engine_for("wit-imu");
  // AX = 2048 → 1 g, AY = -4096 → -2 g, AZ = 16384 → 8 g, 温度 = 2600 → 26 °C
  auto acc = wit_frame(0x51, {0x00, 0x08, 0x00, 0xF0, 0x00, 0x40, 0x28, 0x0A});
  // roll 16384 → 90°, pitch -8192 → -45°, yaw 0, version 256
  auto angle = wit_frame(0x53, {0x00, 0x40, 0x00, 0xE0, 0x00, 0x00, 0x00, 0x01});
  auto bad = acc;
  // Only the sum byte is changed. Header and type stay intact, so the error falls to the
  // acceleration template.
  bad.back() ^= 0xFF;
  auto rows = test::feed(e, cat({acc, angle, bad}));
  ASSERT_EQ(rows.size(), 3u);
  // Grouping by template makes the checks independent of the order between templates. The pointers
  // lead into `rows`, which must stay unchanged while they are used.
  std::map<std::string, std::vector<const FrameRow*>> by_tpl;
  for (const FrameRow& r : rows) by_tpl[r.tpl_name].push_back(&r);
  ASSERT_EQ(by_tpl["WIT·0x51加速度"].size(), 2u);
  const FrameRow& a = *by_tpl["WIT·0x51加速度"][0];
  ASSERT_TRUE(a.valid);
  EXPECT_DOUBLE_EQ(value_of(a, "AX"), 1.0);
  EXPECT_DOUBLE_EQ(value_of(a, "AY"), -2.0);
  EXPECT_DOUBLE_EQ(value_of(a, "AZ"), 8.0);
  EXPECT_DOUBLE_EQ(value_of(a, "温度"), 26.0);
  EXPECT_FALSE(by_tpl["WIT·0x51加速度"][1]->valid);
  const FrameRow& g = *by_tpl["WIT·0x53角度"].at(0);
  EXPECT_DOUBLE_EQ(value_of(g, "横滚 Roll"), 90.0);
  EXPECT_DOUBLE_EQ(value_of(g, "俯仰 Pitch"), -45.0);
  EXPECT_EQ(value_of(g, "版本"), 256);
  EXPECT_EQ(e.total(), 3u);
  EXPECT_EQ(e.errors(), 1u);
}

TEST(PresetLibrary, ModbusResponseIsCutByItsByteCountAndCheckedWithCrc16) {
  ParserEngine e = engine_for("modbus-rtu");
  // Checks the helper itself against a fixed request and its known CRC before the frames below
  // rely on it.
  EXPECT_EQ(with_modbus_crc(test::hex("01 03 00 00 00 0A")), test::hex("01 03 00 00 00 0A C5 CD"));
  // The byte count 04 plus address, function, count and two CRC bytes makes the nine bytes
  // expected below.
  auto response = with_modbus_crc(test::hex("01 03 04 00 0A 00 14"));
  auto damaged = response;
  // Changes a data byte, 0A to 0B, and leaves the byte count alone, so the damaged frame is still
  // cut at nine bytes and fails on its CRC.
  damaged[4] ^= 0x01;
  auto rows = test::feed(e, cat({response, damaged}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].tpl_name, "Modbus·读寄存器响应");
  ASSERT_TRUE(rows[0].valid);
  EXPECT_EQ(rows[0].len, 9u);
  EXPECT_EQ(value_of(rows[0], "设备地址"), 1);
  EXPECT_EQ(value_of(rows[0], "功能码"), 3);
  EXPECT_EQ(value_of(rows[0], "字节数"), 4);
  EXPECT_FALSE(rows[1].valid);
}

// What a slave answers to reads, single-register and single-coil writes, one answer per chunk
// as a once-a-second poll delivers them. The write echoes are no responses: in 01 06 00 01 10 E1
// the bytes 01 10 E1 ask for 230 bytes. No later response waits for that, each is found in the
// chunk that completes it, and nothing inside a response is counted as an error. The echoes'
// verdicts wait for that long candidate until the link goes quiet, and carry the time of the
// answer they came in.
TEST(PresetLibrary, ModbusResponsesAreFoundAtOnceBetweenWriteEchoes) {
  const char* answers[] = {"01 03 06 04 D2 BE EF 00 07 CC FC", "01 06 00 01 10 E1 15 82",
                           "01 05 00 01 FF 00 DD FA",          "01 05 00 00 00 00 CD CA",
                           "01 06 00 02 FF FE E8 7A",          "01 03 06 04 D2 10 E1 FF FE 0C 65",
                           "01 03 06 10 E1 FF FE 00 00 CE 17", "01 83 02 C0 F1",
                           "01 04 04 01 F4 01 F5 7A 5D",       "01 01 01 06 D1 8A",
                           "01 03 06 04 D2 10 E1 FF FE 0C 65", "01 03 06 04 D2 10 E1 FF FE 0C 65",
                           "01 03 06 04 D2 10 E1 FF FE 0C 65"};
  // Start offsets of the valid responses in the joined stream. The first answer has 11 bytes and
  // the four write echoes 8 each, so the second response starts at 11 + 32 = 43.
  const std::vector<std::uint64_t> responses = {0, 43, 54, 70, 79, 85, 96, 107};
  for (const bool bytewise : {false, true}) {
    ParserEngine e = engine_for("modbus-rtu");
    std::vector<std::uint64_t> found;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> errors;  // seq, len
    std::vector<std::uint64_t> error_times;
    // `at` is the stream offset of the next chunk. `poll` counts answers, not chunks, so the bytes
    // of one answer share a time even when they are fed singly.
    std::uint64_t at = 0, poll = 0;
    auto take_error = [&](const FrameRow& r) {
      errors.emplace_back(r.seq, r.len);
      error_times.push_back(r.ts_ms);
    };
    auto feed = [&](const std::vector<std::uint8_t>& chunk) {
      for (const FrameRow& r : test::feed(e, chunk, at, 1000 + poll)) {
        if (!r.valid) {
          take_error(r);
          continue;
        }
        // `at` still points to the start of this chunk, so the sum is its end: a response must
        // finish exactly where the chunk that completes it does.
        EXPECT_EQ(r.seq + r.len, at + chunk.size()) << "the response at " << r.seq << " was held back";
        EXPECT_EQ(r.tpl_name, "Modbus·读寄存器响应");
        found.push_back(r.seq);
      }
      at += chunk.size();
    };
    for (const char* a : answers) {
      const auto bytes = test::hex(a);
      if (!bytewise) feed(bytes);
      for (std::size_t k = 0; bytewise && k < bytes.size(); ++k) feed({bytes[k]});
      ++poll;
    }
    std::vector<FrameRow> quiet;
    // The candidate at offset 14 asks for 230 bytes and would end at 244, far past the 118 that
    // arrive. Only the quiet link decides it, and the verdicts waiting on it are collected here.
    e.settle(quiet);
    for (const FrameRow& r : quiet) take_error(r);
    EXPECT_EQ(at, 118u);
    EXPECT_EQ(found, responses) << (bytewise ? "byte by byte" : "one answer per chunk");
    // The write echoes fail as responses; the exception answer lies in the response after it.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> echoes = {{11, 5}, {19, 5}, {27, 5}, {35, 5}};
    // Each echo has 00 where a response has its byte count, so it is cut at 0 + 5 = 5 bytes.
    EXPECT_EQ(errors, echoes);
    // The echoes are answers 1 to 4, counted from 0. Their rows keep those times although they are
    // collected at the end.
    EXPECT_EQ(error_times, (std::vector<std::uint64_t>{1001, 1002, 1003, 1004}));
    EXPECT_EQ(e.errors(), echoes.size());
    EXPECT_EQ(e.total(), responses.size() + echoes.size());
  }
}

// The letters in front of the first dollar sign give no row of their own, so two sentences make
// exactly two rows.
TEST(PresetLibrary, NmeaSentenceGivesItsIdentifier) {
  ParserEngine e = engine_for("nmea-0183");
  auto rows = test::feed(e, test::ascii("noise$GPGGA,123519,4807.038,N,01131.000,E*47\r\n$GPRMC,1*00\r\n"));
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_TRUE(rows[0].valid);
  // Checked before the pointer is used in the next line.
  ASSERT_NE(field(rows[0], "语句标识"), nullptr);
  EXPECT_EQ(field(rows[0], "语句标识")->text, "GPGGA");
  EXPECT_EQ(field(rows[1], "语句标识")->text, "GPRMC");
}

// The first field is the template's own channel field, with its text set and the value 0; the
// split values follow as numbered fields, starting at 1.
TEST(PresetLibrary, CsvLineSplitsIntoNumberedChannels) {
  ParserEngine e = engine_for("csv-delim");
  auto rows = test::feed(e, test::ascii("1.5,-2.25,7\n"));
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows[0].valid);
  const FrameRow& r = rows[0];
  // At least four, the channel field and three values, so the indexed checks below stay in range.
  ASSERT_GE(r.fields.size(), 4u);
  EXPECT_EQ(r.fields[0].name, "通道");
  EXPECT_EQ(r.fields[0].value, 0);
  ASSERT_TRUE(r.fields[0].text.has_value());
  EXPECT_DOUBLE_EQ(value_of(r, "通道1"), 1.5);
  EXPECT_DOUBLE_EQ(value_of(r, "通道2"), -2.25);
  EXPECT_DOUBLE_EQ(value_of(r, "通道3"), 7.0);
  // The numbered fields get ids that end in # and their number, which tells apart the channels
  // that come from one field.
  EXPECT_TRUE(r.fields[1].id.view().ends_with("#1"));
}

}  // namespace
