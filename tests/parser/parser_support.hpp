// Shared helpers of the parser tests: templates from JSON text, byte lists from hex text.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_read.hpp"
#include "parser/engine.hpp"
#include "parser/rules.hpp"

namespace velkor::test {

inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::vector<std::uint8_t> ascii(std::string_view s) { return {s.begin(), s.end()}; }

inline FrameTemplate tpl(std::string_view json) { return read_frame_template(parse_json_keeping_duplicates(json)); }

inline ParseRules rules_of(std::initializer_list<std::string_view> templates) {
  ParseRules r;
  for (auto t : templates) r.templates.push_back(tpl(t));
  return r;
}

// An engine with these templates installed (the test fails on a rejected rule).
inline ParserEngine engine_of(std::initializer_list<std::string_view> templates) {
  ParserEngine e;
  auto msg = e.install_rules(rules_of(templates));
  if (msg) throw std::runtime_error("rules rejected: " + *msg);
  return e;
}

inline std::vector<FrameRow> feed(ParserEngine& e, const std::vector<std::uint8_t>& bytes, std::uint64_t start = 0,
                                  std::uint64_t ts = 1000) {
  std::vector<FrameRow> rows;
  e.feed(bytes, start, ts, rows);
  return rows;
}

// Everything a row says, as one text, for comparing the rows of two scans in full.
inline std::string row_text(const FrameRow& r) {
  std::ostringstream o;
  o.precision(17);
  o << r.tpl_id.view() << '|' << r.tpl_name.view() << '|' << r.color.view() << '|' << r.ts_ms << '|' << r.seq << '|'
    << r.len << '|' << r.valid << '|' << r.error.value_or("-") << '|';
  for (const auto& f : r.fields)
    o << f.id.view() << ':' << f.name.view() << '=' << f.raw << '/' << f.value << '/' << f.text.value_or("-") << ';';
  for (auto b : r.bytes) o << int(b) << ',';
  return o.str();
}

}  // namespace velkor::test
