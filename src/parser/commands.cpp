#include "parser/commands.hpp"

namespace velkor {

ParseRules parse_rules_arg(const Json& value) { return read_parse_rules(value); }

Outcome set_rules(ParserEngine& engine, bool broken, ParseRules rules) {
  if (broken) return Outcome::failure("解析引擎锁中毒");
  if (auto msg = engine.install_rules(std::move(rules))) return Outcome::failure(*msg);
  return Outcome::success();
}

void bind_parser_commands(CommandTable& table, WithParserEngine with_engine) {
  table.bind("parser_set_rules", Runs::Thread, [with_engine = std::move(with_engine)](Invocation& inv) -> Outcome {
    ParseRules rules = inv.args.with("rules", parse_rules_arg);
    return with_engine([&](ParserEngine& engine, bool broken) { return set_rules(engine, broken, std::move(rules)); });
  });
}

}  // namespace velkor
