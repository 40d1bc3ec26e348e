// The parser's commands: parser_set_rules, and parser_check_rules, which answers the refusals
// of every template (code, template index, key, text) without installing anything.
#pragma once

#include <functional>

#include "lib/command.hpp"
#include "parser/engine.hpp"

namespace velkor {

// Runs `body` with the shared engine under its lock; `broken` is true when an earlier holder of
// that lock failed, and then the body must leave the engine alone.
using WithParserEngine = std::function<Outcome(const std::function<Outcome(ParserEngine&, bool broken)>& body)>;

// The rules reader for the `rules` argument: an object or an array, anything else refused.
ParseRules parse_rules_arg(const Json& value);

// The step of parser_set_rules under the engine's lock, once the rules are read and compiled:
// `compiled.engine` ends up holding what is to be freed.
Outcome set_rules(ParserEngine& engine, bool broken, ParserEngine::Compiled& compiled);

// The answer of parser_check_rules: the list of refusals, empty when every template passes.
Outcome check_rules_outcome(const Json& rules);

// The lane on which parser_set_rules runs, one install after another in arrival order.
inline constexpr const char* kRulesLane = "parser-rules";

void bind_parser_commands(CommandTable& table, WithParserEngine with_engine);

}  // namespace velkor
