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

Outcome set_rules(ParserEngine& engine, bool broken, ParserEngine::Compiled& compiled) {
  if (broken) return Outcome::failure("解析引擎锁中毒");
  if (compiled.refusal) return Outcome::failure(*compiled.refusal);
  engine.adopt(compiled.engine);
  return Outcome::success();
}

Outcome check_rules_outcome(const Json& rules) {
  Json list = Json::array();
  for (const RuleRefusal& r : check_rules(rules)) list.push_back(refusal_json(r));
  return Outcome::success(std::move(list));
}

void bind_parser_commands(CommandTable& table, WithParserEngine with_engine) {
  // Reading, checking and compiling many templates takes seconds: that runs on a lane of the
  // task pool, so that the command thread and the pages' other calls go on meanwhile, and the
  // engine's lock is held only to put the compiled rules in place. The lane takes installs one
  // at a time in arrival order, so the later of two always ends installed. Read, rules cost
  // many times their text: the shell reads few such calls at a time.
  table.add(CommandEntry{
      .name = "parser_set_rules",
      .runs = Runs::Lane,
      .handler = [with_engine = std::move(with_engine)](Invocation& inv) -> Outcome {
        ParserEngine::Compiled compiled = ParserEngine::compile(inv.args.with("rules", parse_rules_arg));
        // what `compiled` holds afterwards (the rules replaced) is freed unlocked
        return with_engine([&](ParserEngine& engine, bool broken) { return set_rules(engine, broken, compiled); });
      },
      .thread = std::string(kRulesLane),
      .heavy_args = true});
  // Reads and checks without installing, so the page can keep the templates the parser accepts.
  table.add(
      CommandEntry{.name = "parser_check_rules",
                   .runs = Runs::Task,
                   .handler = [](Invocation& inv) -> Outcome { return check_rules_outcome(inv.args.require("rules")); },
                   .heavy_args = true});
}

}  // namespace velkor
