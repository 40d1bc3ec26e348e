// The parser's command: parser_set_rules.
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

// The body of parser_set_rules once its argument is read.
Outcome set_rules(ParserEngine& engine, bool broken, ParseRules rules);

void bind_parser_commands(CommandTable& table, WithParserEngine with_engine);

}  // namespace velkor
