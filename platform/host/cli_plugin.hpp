// The command-line plugin: the page asks how the program's arguments matched the application's
// command-line definition.
//
//   "plugin:cli|cli_matches" {} -> {args: {<name>: {value, occurrences}}, subcommand: null |
//       {name, matches: the same form}}
//
// The definition is {args: [{name, short?, takesValue?, required?}], subcommands: {<name>:
// {args: [...], subcommands?}}}. Every declared argument is in the answer: a flag's value is
// true or false, a value argument's the last text given, or null.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/host/bridge.hpp"

namespace ovx::host {

// The matches of `arguments` (without the program's name), or the parse error's text.
std::expected<Json, std::string> cli_matches(const Json& definition, std::span<const std::string> arguments);

// Parses once, when built; a parse error is the answer's error.
CommandHandler with_cli_plugin(const Json& definition, std::vector<std::string> arguments, CommandHandler next);

}  // namespace ovx::host
