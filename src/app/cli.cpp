#include "src/app/cli.hpp"

#include <algorithm>
#include <map>

#include "platform/base/fatal.hpp"
#include "platform/base/file_system.hpp"
#include "platform/base/log.hpp"
#include "platform/base/xdg.hpp"
#include "src/commands/origin_guards.hpp"
#include "src/commands/profile_commands.hpp"
#include "src/constants/constants.hpp"
#include "src/logging/logging.hpp"
#include "src/network/url.hpp"
#include "src/profiles/credentials_file.hpp"
#include "src/utils/exit_utilities.hpp"
#include "src/utils/url_utilities.hpp"

namespace zarn::cli {
namespace {

namespace log = ovx::base::log;

constexpr std::string_view monitor_name = "Keldrane Zadud monitor";

// ---- The command definition.

struct OptionDef {
  std::string_view id;
  std::string_view long_name;
  char short_name = 0;
  std::string_view value_name;  // empty: a flag
  std::string_view help;
  bool flag() const { return value_name.empty(); }
};

struct CommandDef {
  std::string_view name;
  std::string_view about;
  std::vector<OptionDef> options;  // every option with a value is required
};

const std::vector<CommandDef>& subcommands() {
  static const std::vector<CommandDef> defs = {
      {"get-credentials", "Get credentials for a profile", {{"profile", "profile", 'p', "PROFILE", "Profile name"}}},
      {"login", "Login with a profile", {{"profile", "profile", 'p', "PROFILE", "Profile name"}}},
      {"logout", "Logout from a profile", {{"profile", "profile", 'p', "PROFILE", "Profile name"}}},
      {"handle-url", "Handle a URL invocation", {{"url", "url", 0, "URL", "URL to handle"}}},
      {"create-profile",
       "Create a new profile",
       {{"profile", "profile", 0, "PROFILE", "Profile name"},
        {"dadudiv_id", "dadudiv-id", 0, "DADUDIV_ID", "Dadudiv ID"},
        {"dadudiv_url", "dadudiv-url", 0, "DADUDIV_URL", "Dadudiv URL"},
        {"enable_auto_login", "enable-auto-login", 0, "", "Enable auto login"},
        {"set_as_keldrane_default", "set-as-keldrane-default", 0, "", "Set as keldrane default"}}},
  };
  return defs;
}

constexpr std::string_view long_about = "Application for interacting with Keldrane Zadud monitor from your desktop";
constexpr std::string_view help_command_about = "Print this message or the help of the given subcommand(s)";

const OptionDef version_option{"version", "version", 'v', "", "Print version information"};
const OptionDef help_option{"help", "help", 'h', "", "Print help"};

const CommandDef* find_subcommand(std::string_view name) {
  for (const CommandDef& def : subcommands()) {
    if (def.name == name) return &def;
  }
  return nullptr;
}

// "--profile <PROFILE>", as errors name an option.
std::string option_usage(const OptionDef& option) {
  std::string text = "--" + std::string(option.long_name);
  if (!option.flag()) text += " <" + std::string(option.value_name) + ">";
  return text;
}

// "-p, --profile <PROFILE>" or "    --url <URL>", as the help lists an option.
std::string option_label(const OptionDef& option) {
  std::string text = option.short_name ? std::string("-") + option.short_name + ", " : std::string("    ");
  return text + option_usage(option);
}

std::string render_rows(const std::vector<std::pair<std::string, std::string_view>>& rows) {
  size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string text;
  for (const auto& [left, right] : rows) {
    text += "  " + left + std::string(width - left.size() + 2, ' ') + std::string(right) + "\n";
  }
  return text;
}

std::string top_usage(std::string_view bin) { return "Usage: " + std::string(bin) + " [OPTIONS] [COMMAND]"; }

std::string sub_usage(std::string_view bin, const CommandDef& def) {
  std::string text = "Usage: " + std::string(bin) + " " + std::string(def.name);
  bool has_flags = std::ranges::any_of(def.options, [](const OptionDef& o) { return o.flag(); });
  if (has_flags) text += " [OPTIONS]";
  for (const OptionDef& option : def.options) {
    if (!option.flag()) text += " " + option_usage(option);
  }
  return text;
}

std::string top_help(std::string_view bin) {
  std::vector<std::pair<std::string, std::string_view>> commands;
  for (const CommandDef& def : subcommands()) commands.emplace_back(std::string(def.name), def.about);
  commands.emplace_back("help", help_command_about);
  std::string text = std::string(long_about) + "\n\n" + top_usage(bin) + "\n\nCommands:\n" + render_rows(commands);
  text += "\nOptions:\n" + render_rows({{option_label(version_option), version_option.help},
                                        {option_label(help_option), help_option.help}});
  text.pop_back();
  return text;
}

std::string sub_help(std::string_view bin, const CommandDef& def) {
  std::vector<std::pair<std::string, std::string_view>> rows;
  for (const OptionDef& option : def.options) rows.emplace_back(option_label(option), option.help);
  rows.emplace_back(option_label(help_option), help_option.help);
  std::string text = std::string(def.about) + "\n\n" + sub_usage(bin, def) + "\n\nOptions:\n" + render_rows(rows);
  text.pop_back();
  return text;
}

constexpr std::string_view more_information = "For more information, try '--help'.";

ParserStop error(std::string message, const std::string& usage) {
  std::string text = "error: " + message + "\n\n";
  if (!usage.empty()) text += usage + "\n\n";
  return {false, text + std::string(more_information)};
}

ParserStop help(std::string text) { return {true, std::move(text)}; }

bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg.front() == '-'; }

// Parses the options of one subcommand: values by argument id, flags as "true".
std::variant<std::map<std::string, std::string, std::less<>>, ParserStop> parse_options(
    std::string_view bin, const CommandDef& def, std::span<const std::string> args) {
  std::map<std::string, std::string, std::less<>> values;
  const std::string usage = sub_usage(bin, def);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    const OptionDef* option = nullptr;
    std::optional<std::string> attached;
    if (arg.starts_with("--") && arg.size() > 2) {
      std::string_view name = arg.substr(2);
      if (size_t eq = name.find('='); eq != std::string_view::npos) {
        attached = std::string(name.substr(eq + 1));
        name = name.substr(0, eq);
      }
      if (name == "help") return help(sub_help(bin, def));
      for (const OptionDef& candidate : def.options) {
        if (candidate.long_name == name) option = &candidate;
      }
    } else if (looks_like_option(arg) && arg[1] != '-') {
      if (arg[1] == 'h') return help(sub_help(bin, def));
      for (const OptionDef& candidate : def.options) {
        if (candidate.short_name != 0 && candidate.short_name == arg[1]) option = &candidate;
      }
      if (option != nullptr && arg.size() > 2) {
        attached = std::string(arg.substr(arg[2] == '=' ? 3 : 2));
      }
    }
    if (option == nullptr) {
      return error("unexpected argument '" + std::string(arg) + "' found", usage);
    }
    if (values.contains(option->id)) {
      return error("the argument '" + option_usage(*option) + "' cannot be used multiple times", usage);
    }
    if (option->flag()) {
      if (attached) {
        return error("unexpected value '" + *attached + "' for '" + option_usage(*option) +
                         "' found; no more were expected",
                     usage);
      }
      values.emplace(option->id, "true");
      continue;
    }
    if (!attached) {
      if (i + 1 >= args.size() || looks_like_option(args[i + 1])) {
        return error("a value is required for '" + option_usage(*option) + "' but none was supplied", "");
      }
      attached = args[++i];
    }
    values.emplace(option->id, std::move(*attached));
  }
  std::string missing;
  for (const OptionDef& option : def.options) {
    if (!option.flag() && !values.contains(option.id)) missing += "\n  " + option_usage(option);
  }
  if (!missing.empty()) return error("the following required arguments were not provided:" + missing, usage);
  return values;
}

Subcommand make_record(const CommandDef& def, std::map<std::string, std::string, std::less<>>& values) {
  auto take = [&](std::string_view id) { return std::move(values[std::string(id)]); };
  auto flag = [&](std::string_view id) { return values.contains(id); };
  if (def.name == "get-credentials") return GetCredentials{take("profile")};
  if (def.name == "login") return Login{take("profile")};
  if (def.name == "logout") return Logout{take("profile")};
  if (def.name == "handle-url") return HandleUrl{take("url")};
  return CreateProfile{take("profile"), take("dadudiv_id"), take("dadudiv_url"), flag("enable_auto_login"),
                       flag("set_as_keldrane_default")};
}

std::string_view subcommand_name(const Subcommand& command) {
  return std::visit(
      [](const auto& c) -> std::string_view {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, GetCredentials>) return "get-credentials";
        if constexpr (std::is_same_v<T, Login>) return "login";
        if constexpr (std::is_same_v<T, Logout>) return "logout";
        if constexpr (std::is_same_v<T, HandleUrl>) return "handle-url";
        return "create-profile";
      },
      command);
}

[[noreturn]] void create_profile(const CreateProfile& request, std::string_view app_identifier,
                                 config::AggregateConfig& config, const ovx::base::Environment& env) {
  auto parsed = network::parse_absolute_url(request.dadudiv_url);
  if (!parsed || !parsed->host || !commands::validate_trusted_url(*parsed)) {
    utils::print_error_line("Dadudiv URL must be in the format 'https://{dadudivName}.{region}." +
                            std::string(constants::monitor_domain) + "'");
    utils::exit_process(1);
  }
  utils::DadudivHost host = utils::parse_dadudiv_host(*parsed->host);
  config::DadudivConfig dadudiv{request.dadudiv_id, parsed->text(), host.name};
  commands::NewProfile profile{request.profile, host.region, std::nullopt, std::nullopt};

  std::expected<void, commands::Error> created;
  auto credentials_path = profiles::credentials_file_path(system_cache_dir_join(env, app_identifier), request.profile);
  if (!credentials_path) {
    created = std::unexpected(
        commands::Error{.kind = commands::Error::Kind::credentials_path_invalid, .cause = std::move(credentials_path.error())});
  } else {
    commands::Services services = commands::default_services();
    created = commands::create_dadudiv_profile(profile, dadudiv, config.disk, request.enable_auto_login,
                                               request.set_as_keldrane_default, config.runtime.config_file_path,
                                               *credentials_path, services);
  }
  if (!created) {
    // A failed write names the operation already ("Could not create profile: ..."); a refusal of
    // the input does not.
    using Kind = commands::Error::Kind;
    const Kind kind = created.error().kind;
    const bool named = kind == Kind::profile_settings_not_written || kind == Kind::profile_shared_config_not_written;
    const std::string text = display_text(created.error());
    utils::print_error_line(named ? text : "Could not create profile: " + text);
    utils::exit_process(1);
  }
  utils::print_line("Created profile " + request.profile + " for monitor URL: " + dadudiv.url);
  utils::exit_process(0);
}

}  // namespace

std::variant<Cli, ParserStop> parse_arguments(std::span<const std::string> args) {
  std::string bin = args.empty() ? std::string(command_name) : std::filesystem::path(args[0]).filename().string();
  Cli cli;
  const std::string usage = top_usage(bin);
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-v" || arg == "--version") {
      if (cli.version) {
        return error("the argument '-v, --version' cannot be used multiple times", usage);
      }
      cli.version = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return help(top_help(bin));
    if (looks_like_option(arg)) return error("unexpected argument '" + std::string(arg) + "' found", usage);
    if (arg == "help") {
      if (i + 1 >= args.size()) return help(top_help(bin));
      const CommandDef* def = find_subcommand(args[i + 1]);
      if (def == nullptr) return error("unrecognized subcommand '" + args[i + 1] + "'", usage);
      return help(sub_help(bin, *def));
    }
    const CommandDef* def = find_subcommand(arg);
    if (def == nullptr) return error("unrecognized subcommand '" + std::string(arg) + "'", usage);
    auto options = parse_options(bin, *def, args.subspan(i + 1));
    if (auto* stop = std::get_if<ParserStop>(&options)) return std::move(*stop);
    cli.command = make_record(*def, std::get<0>(options));
    break;
  }
  return cli;
}

std::optional<std::filesystem::path> system_cache_dir(const ovx::base::Environment& env) {
  return ovx::base::xdg_directories(env).cache;
}

std::filesystem::path system_cache_dir_join(const ovx::base::Environment& env, std::string_view name) {
  auto dir = system_cache_dir(env);
  if (!dir) ovx::base::fatal("Failed to determine system cache directory");
  return *dir / name;
}

CommandLineOutcome get_credentials_command(const std::filesystem::path& cache_dir, std::string_view profile,
                                           ovx::base::SystemTime now) {
  const std::string name(profile);
  auto text = profiles::read_stored_credentials(cache_dir, profile, now);
  if (!text && text.error() == profiles::StoredCredentialsFault::unknown) {
    return Fail{"Profile " + name + " is unknown to " + std::string(monitor_name) + ". Please log in to this Profile using " +
                std::string(monitor_name)};
  }
  if (!text) {
    return Fail{"Profile " + name + " credentials are expired. Please log in to this OVX Profile using " +
                std::string(monitor_name) + " to refresh them and try again."};
  }
  return Print{{}, std::move(*text)};
}

CommandLineOutcome parse_command_line(std::span<const std::string> args, std::string_view version,
                                      std::string_view app_identifier, const ovx::base::Environment& env,
                                      ovx::base::SystemTime now) {
  auto parsed = parse_arguments(args);
  if (auto* stop = std::get_if<ParserStop>(&parsed)) {
    if (stop->help) return Print{std::move(stop->text), std::nullopt};
    return Fail{std::move(stop->text)};
  }
  Cli& cli = std::get<Cli>(parsed);
  std::string_view received = cli.version ? "version" : cli.command ? subcommand_name(*cli.command) : "none";
  OVX_LOG_TRACE(target, "Received CLI command: {}", received);
  if (cli.version) return Print{"Keldrane Deriz Oreviro version " + std::string(version), std::nullopt};
  if (!cli.command) return Continue{};
  return std::visit(
      [&](auto& command) -> CommandLineOutcome {
        using T = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<T, GetCredentials>) {
          return get_credentials_command(system_cache_dir_join(env, app_identifier), command.profile, now);
        } else if constexpr (std::is_same_v<T, CreateProfile>) {
          return std::move(command);
        } else {
          return Continue{std::move(command)};
        }
      },
      *cli.command);
}

void create_profile_from_cli(CommandLineOutcome outcome, std::string_view app_identifier,
                             config::AggregateConfig& config, const ovx::base::Environment& env) {
  // Help, version, parser errors and get-credentials answer on the standard streams alone: such a
  // call (the cloud's tools run get-credentials before each of theirs) leaves no log file, also
  // when telemetry fails on the way out.
  if (!std::holds_alternative<CreateProfile>(outcome)) logging::discard_log();
  if (auto* print = std::get_if<Print>(&outcome)) {
    if (print->credentials) {
      utils::print_line(print->credentials->reveal());
    } else {
      OVX_LOG_INFO("zarn", "{}", print->text);
      utils::print_line(print->text);
    }
    utils::exit_process(0, utils::command_line_exit_wait);
  }
  if (auto* fail = std::get_if<Fail>(&outcome)) {
    utils::print_error_line(fail->text);
    utils::exit_process(1, utils::command_line_exit_wait);
  }
  if (auto* request = std::get_if<CreateProfile>(&outcome)) create_profile(*request, app_identifier, config, env);
  ovx::base::fatal("create_profile_from_cli called to continue the start");
}

}  // namespace zarn::cli
