#include "parser/commands.hpp"

namespace velkor {

ParseRules parse_rules_arg(const Json& value) {
  try {
    return read_parse_rules(value);
  } catch (const RuleReadError& e) {
    // the message says where: the template's index and the member's key
    if (e.path().empty()) throw;
    throw JsonReadError(e.path() + ": " + e.what(), e.fault(), e.expected());
  }
}

Outcome set_rules(ParserEngine& engine, bool broken, ParseRules rules) {
  if (broken) return Outcome::failure("解析引擎锁中毒");
  if (auto msg = engine.install_rules(std::move(rules))) return Outcome::failure(*msg);
  return Outcome::success();
}

Outcome check_rules_outcome(const Json& rules) {
  Json list = Json::array();
  for (const RuleRefusal& r : check_rules(rules)) list.push_back(refusal_json(r));
  return Outcome::success(std::move(list));
}

void bind_parser_commands(CommandTable& table, WithParserEngine with_engine) {
  table.bind("parser_set_rules", Runs::Thread, [with_engine = std::move(with_engine)](Invocation& inv) -> Outcome {
    ParseRules rules = inv.args.with("rules", parse_rules_arg);
    return with_engine([&](ParserEngine& engine, bool broken) { return set_rules(engine, broken, std::move(rules)); });
  });
  // Reads and checks without installing, so the page can keep the templates the parser accepts.
  table.bind("parser_check_rules", Runs::Task,
             [](Invocation& inv) -> Outcome { return check_rules_outcome(inv.args.require("rules")); });
}

}  // namespace velkor
