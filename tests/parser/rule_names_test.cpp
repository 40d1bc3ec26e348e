// The names of field types and checksums the parser accepts, held to the copy the template
// editor's list is also held to (tests/fixtures/rule_names.json): a name added on one side
// only fails here or in the page's tests.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/checksum.hpp"
#include "parser/rules.hpp"

using namespace velkor;

namespace {

Json fixture() {
  std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/rule_names.json");
  return Json::parse(in);
}

std::vector<std::string> sorted(const Json& names) {
  std::vector<std::string> out = names.get<std::vector<std::string>>();
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> sorted(std::span<const std::string_view> names) {
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RuleNames, FieldTypesAreTheSharedList) {
  EXPECT_EQ(sorted(field_type_names()), sorted(fixture()["fieldTypes"]));
  for (std::string_view name : field_type_names()) EXPECT_NE(field_type(name), FieldType::Other) << name;
  EXPECT_EQ(field_type("uint128"), FieldType::Other);
}

TEST(RuleNames, ChecksumsAreTheSharedList) {
  EXPECT_EQ(sorted(checksum_names()), sorted(fixture()["checksums"]));
  for (std::string_view name : checksum_names()) EXPECT_NE(checksum_algo(name), ChecksumAlgo::Unknown) << name;
  EXPECT_EQ(checksum_algo("crc8"), ChecksumAlgo::Unknown);
}

}  // namespace
