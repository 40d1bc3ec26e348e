// What a template may name for a field's type and its checksum, and what the parser reads by
// each, held to the copy the page's table is also held to (tests/fixtures/rule_names.json): the
// back end's tables column by column, and the decoding itself against each column (the bytes a
// field takes, whether its byte order counts, what a csv field's items are read as, where a
// checksum stands). A row or a column changed on one side only fails here or in the page's tests.
#include <algorithm>
#include <bit>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/checksum.hpp"
#include "parser/decode.hpp"
#include "parser/rules.hpp"
#include "parser_support.hpp"

using namespace velkor;

namespace {

const Json& fixture() {
  static const Json file = [] {
    std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/rule_names.json");
    return Json::parse(in);
  }();
  return file;
}

// A row of the back end's field type table in the fixture's columns.
Json row_json(const FieldTypeRow& row) {
  Json out{{"size", row.width == 0 ? Json(nullptr) : Json(row.width)},
           {"sized", row.sized},
           {"byteOrder", row.byte_order},
           {"csvElement", row.csv_element}};
  if (!row.name.empty()) out["name"] = std::string(row.name);
  return out;
}

std::vector<Json> sorted_rows(std::vector<Json> rows) {
  std::sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) { return a.dump() < b.dump(); });
  return rows;
}

FrameTemplate one_field(const std::string& field, const std::string& checksum = "null") {
  return test::tpl(
      R"({"id":"t","name":"T","color":"c","enabled":true,"boundary":{"mode":"fixedLength","fixedLength":64},)"
      R"("checksum":)" +
      checksum + R"(,"fields":[{"id":"f","name":"F","role":"data","offset":0,)" + field + "}]}");
}

// What a field of this type decodes from the first `n` bytes of 01 02 03 …: its raw value (bit
// for bit) and text, or nothing when it does not fit.
std::vector<std::string> decoded(const std::string& type, std::size_t n, const std::string& extra = "") {
  std::vector<std::uint8_t> frame(n);
  for (std::size_t i = 0; i < n; ++i) frame[i] = static_cast<std::uint8_t>(i + 1);
  std::vector<std::string> out;
  for (const FrameField& f : decode_fields(one_field(R"("type":")" + type + "\"" + extra), frame))
    out.push_back(std::to_string(std::bit_cast<std::uint64_t>(f.raw)) + "|" + (f.text ? *f.text : std::string()));
  return out;
}

// The items of a csv field over a text that tells every element type from the others.
std::vector<double> csv_items(const std::optional<std::string>& element) {
  const std::string extra = element ? R"(,"csvType":")" + *element + "\"" : "";
  std::vector<double> out;
  const auto fields = decode_fields(one_field(R"("type":"csv")" + extra), test::ascii("-1,300,70000,0.5,1e300"));
  for (std::size_t i = 1; i < fields.size(); ++i) out.push_back(fields[i].raw);
  return out;
}

TEST(RuleNames, FieldTypesAreTheSharedTable) {
  std::vector<Json> ours;
  for (const FieldTypeRow& row : field_type_rows()) ours.push_back(row_json(row));
  EXPECT_EQ(sorted_rows(ours), sorted_rows(fixture()["fieldTypes"].get<std::vector<Json>>()));
  EXPECT_EQ(row_json(field_type_row(FieldType::Other)), fixture()["otherFieldType"]);
  for (const FieldTypeRow& row : field_type_rows()) EXPECT_EQ(field_type(row.name), row.type) << row.name;
  EXPECT_EQ(field_type("uint128"), FieldType::Other);
}

// A field takes the bytes of its row: a frame one byte shorter leaves it out.
TEST(RuleNames, FieldsTakeTheBytesOfTheirRow) {
  std::vector<Json> rows = fixture()["fieldTypes"].get<std::vector<Json>>();
  rows.push_back(fixture()["otherFieldType"]);
  rows.back()["name"] = "uint24";
  for (const Json& row : rows) {
    const std::string name = row["name"];
    if (row["size"].is_null()) continue;  // csv: the rest of the frame, below
    const std::size_t size = row["size"];
    EXPECT_EQ(decoded(name, size).size(), 1u) << name;
    EXPECT_EQ(decoded(name, size - 1).size(), 0u) << name;
    // a size of its own counts only for a sized type
    const std::size_t own = row["sized"] ? 3 : size;
    EXPECT_EQ(decoded(name, own, R"(,"size":3)").size(), 1u) << name;
    EXPECT_EQ(decoded(name, own - 1, R"(,"size":3)").size(), 0u) << name;
  }
}

// Big-endian reading changes what a field's bytes say exactly where its row says byte order counts.
TEST(RuleNames, ByteOrderCountsWhereTheRowSaysSo) {
  std::vector<Json> rows = fixture()["fieldTypes"].get<std::vector<Json>>();
  rows.push_back(fixture()["otherFieldType"]);
  rows.back()["name"] = "uint24";
  for (const Json& row : rows) {
    const std::string name = row["name"];
    if (row["size"].is_null()) continue;
    const std::size_t size = row["sized"] ? 3 : row["size"].get<std::size_t>();
    const std::string extra = row["sized"] ? R"(,"size":3)" : "";
    const bool differs = decoded(name, size, extra) != decoded(name, size, extra + R"(,"endian":"big")");
    EXPECT_EQ(differs, row["byteOrder"].get<bool>()) << name;
  }
  // a csv field's text has no byte order either
  EXPECT_EQ(decoded("csv", 5, R"(,"endian":"big")"), decoded("csv", 5));
}

// A csv field reads its items as an element type of the table, and as the default otherwise.
TEST(RuleNames, CsvItemsAreReadAsTheElementTypesOfTheTable) {
  const std::string fallback = fixture()["csvElementDefault"];
  const auto as_default = csv_items(std::nullopt);
  ASSERT_FALSE(as_default.empty());
  EXPECT_EQ(csv_items(fallback), as_default);
  EXPECT_EQ(csv_items("uint128"), as_default);
  for (const Json& row : fixture()["fieldTypes"]) {
    const std::string name = row["name"];
    const bool own_reading = csv_items(name) != as_default;
    EXPECT_EQ(own_reading, row["csvElement"].get<bool>() && name != fallback) << name;
  }
}

TEST(RuleNames, ChecksumsAreTheSharedTable) {
  std::vector<Json> ours;
  for (const ChecksumRow& row : checksum_rows())
    ours.push_back(Json{{"name", std::string(row.name)}, {"width", row.width}});
  EXPECT_EQ(sorted_rows(ours), sorted_rows(fixture()["checksums"].get<std::vector<Json>>()));
  EXPECT_EQ(kOtherChecksumWidth, fixture()["otherChecksumWidth"].get<std::size_t>());
  for (const ChecksumRow& row : checksum_rows()) EXPECT_EQ(checksum_algo(row.name), row.algo) << row.name;
  EXPECT_EQ(checksum_algo("crc8"), ChecksumAlgo::Unknown);
}

// The stored checksum at the frame's end takes its row's width: a csv field's text ends before it.
TEST(RuleNames, AChecksumAtTheEndTakesTheWidthOfItsRow) {
  std::vector<Json> rows = fixture()["checksums"].get<std::vector<Json>>();
  rows.push_back(Json{{"name", "crc8"}, {"width", fixture()["otherChecksumWidth"]}});
  for (const Json& row : rows) {
    const std::string name = row["name"];
    const FrameTemplate t = one_field(R"("type":"csv")", R"({"algo":")" + name + R"(","coverageEnd":-1})");
    const auto fields = decode_fields(t, test::ascii("12345678"));
    ASSERT_FALSE(fields.empty()) << name;
    EXPECT_EQ(fields[0].text->size(), 8 - row["width"].get<std::size_t>()) << name;
  }
}

}  // namespace
