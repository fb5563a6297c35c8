/*
 * Matches program arguments against a JSON definition and serves the result to pages as a command.
 * Matching happens once, while the handler is being built, and recurses for each subcommand with
 * its own definition and the remaining arguments. The handler then answers its one command from
 * the stored result and passes other calls to the next handler.
 */
#include "platform/host/cli_plugin.hpp"

#include <fmt/format.h>

#include <utility>

namespace ovx::host {
namespace {

bool takes_value(const Json& arg) { return arg.value("takesValue", false); }

std::expected<Json, std::string> match(const Json& definition, std::span<const std::string> arguments) {
  const Json declared = definition.value("args", Json::array());
  const Json subcommands = definition.value("subcommands", Json::object());
  Json args = Json::object();
  for (const Json& arg : declared) {
    // Seeding every slot first puts arguments that were not given into the answer too, with 0
    // occurrences.
    args[arg.value("name", "")] = {{"value", takes_value(arg) ? Json(nullptr) : Json(false)},
                                              {"occurrences", 0}};
  }
  Json subcommand = nullptr;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& given = arguments[i];
    const Json* found = nullptr;
    std::optional<std::string> inline_value;
    if (given.starts_with("--") && given.size() > 2) {
      std::string name = given.substr(2);
      // Only the first "=" splits: "--out=a=b" is name "out" with value "a=b".
      if (const size_t equals = name.find('='); equals != std::string::npos) {
        inline_value = name.substr(equals + 1);
        name.resize(equals);
      }
      for (const Json& arg : declared) {
        if (arg["name"] == name) found = &arg;
      }
    } else if (given.starts_with('-') && given.size() > 1 && given != "--") {
      const std::string letter = given.substr(1, 1);
      // "-ofile" and "-o=file" both give "file". Short flags cannot be bundled: "-ab" is "a" with
      // the value "b", an error when "a" takes none.
      if (given.size() > 2) inline_value = given.substr(given[2] == '=' ? 3 : 2);
      for (const Json& arg : declared) {
        if (arg.value("short", "") == letter) found = &arg;
      }
    } else if (subcommands.contains(given)) {
      // The subcommand takes all remaining arguments, so this level's own options must come before
      // it.
      auto sub = match(subcommands[given], arguments.subspan(i + 1));
      if (!sub) return sub;
      subcommand = {{"name", given}, {"matches", std::move(*sub)}};
      break;
    }
    // Plain words that name no subcommand end here, as does a bare "--" unless a subcommand has
    // that name.
    if (!found) return std::unexpected(fmt::format("Found argument '{}' which wasn't expected, or isn't valid in this context", given));
    const std::string name = found->value("name", "");
    Json& slot = args[name];
    if (takes_value(*found)) {
      if (!inline_value) {
        if (i + 1 >= arguments.size()) {
          return std::unexpected(fmt::format("The argument '--{} <{}>' requires a value but none was supplied", name, name));
        }
        // The next argument is consumed whatever it looks like: "--out --verbose" stores
        // "--verbose".
        inline_value = arguments[++i];
      }
      slot["value"] = *inline_value;
    } else {
      if (inline_value) return std::unexpected(fmt::format("The argument '--{}' takes no value", name));
      slot["value"] = true;
    }
    slot["occurrences"] = slot.value("occurrences", 0) + 1;
  }
  // Also runs after a subcommand ended the loop, so its presence does not waive this level's
  // required arguments.
  for (const Json& arg : declared) {
    const std::string name = arg.value("name", "");
    if (arg.value("required", false) && std::as_const(args)[name]["occurrences"] == 0) {
      return std::unexpected(fmt::format("The following required arguments were not provided: --{}", name));
    }
  }
  return Json{{"args", std::move(args)}, {"subcommand", std::move(subcommand)}};
}

}  // namespace

std::expected<Json, std::string> cli_matches(const Json& definition, std::span<const std::string> arguments) {
  return match(definition, arguments);
}

CommandHandler with_cli_plugin(const Json& definition, std::vector<std::string> arguments, CommandHandler next) {
  // Shared, so that copies of the handler use one result.
  auto matches = std::make_shared<const std::expected<Json, std::string>>(cli_matches(definition, arguments));
  return [matches, next = std::move(next)](Invocation& call, Responder& responder) {
    if (call.command != "plugin:cli|cli_matches") return next ? next(call, responder) : false;
    if (*matches) {
      responder.resolve(**matches);
    } else {
      responder.reject(matches->error());
    }
    return true;
  };
}

}  // namespace ovx::host
