// Small pieces the benchmarks share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/json_read.hpp"

namespace velkor::bench {

// The value at fraction q (0..1) of the sorted samples; 0 with no samples.
inline double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The number in the environment variable `name`, or `fallback` when it is unset or empty.
inline long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

inline std::string read_text_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The templates of the "ano-v7" and "wit-imu" presets as the page pushes them
// (tests/fixtures/presets.json, under the source folder given).
inline Json road_preset_rules(const std::string& source_dir) {
  const Json fixture = Json::parse(read_text_file(source_dir + "/tests/fixtures/presets.json"));
  Json templates = Json::array();
  for (const Json& p : fixture["presets"]) {
    if (p["key"] != "ano-v7" && p["key"] != "wit-imu") continue;
    for (const Json& tpl : p["rules"]["templates"]) templates.push_back(tpl);
  }
  return Json{{"templates", templates}};
}

}  // namespace velkor::bench
