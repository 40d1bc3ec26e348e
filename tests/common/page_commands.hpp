// The back-end commands and shell services the page calls: tests/fixtures/page_commands.json,
// which the front end's tests hold against the page's sources (web/tests/pageCommands.test.ts).
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "lib/json_read.hpp"

namespace velkor::testing {

struct PageCommands {
  std::vector<std::string> commands;  // as the page calls them
  std::vector<std::string> shell;     // the shell services, without "shell:"
};

inline PageCommands page_commands() {
  std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/page_commands.json");
  const Json file = Json::parse(in);
  return {file.at("commands").get<std::vector<std::string>>(), file.at("shell").get<std::vector<std::string>>()};
}

}  // namespace velkor::testing
