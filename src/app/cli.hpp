// The command line of keldrane-deriz-oreviro: one flag (--version) and five subcommands, parsed
// by a small table-driven parser that renders its own help and error texts, and the outcomes that
// end the process before any window exists (help, version, parser errors, get-credentials,
// create-profile). `login`, `logout` and `handle-url` continue the start-up sequence.
//
// Runs on the main thread during start-up only; nothing here is shared.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/base/secret.hpp"
#include "platform/base/system_time.hpp"
#include "src/config/aggregate_config.hpp"

namespace zarn::cli {

inline constexpr std::string_view target = "zarn::cli";
inline constexpr std::string_view command_name = "keldrane-deriz-oreviro";

struct GetCredentials {
  std::string profile;
  bool operator==(const GetCredentials&) const = default;
};
struct Login {
  std::string profile;
  bool operator==(const Login&) const = default;
};
struct Logout {
  std::string profile;
  bool operator==(const Logout&) const = default;
};
struct HandleUrl {
  std::string url;
  bool operator==(const HandleUrl&) const = default;
};
struct CreateProfile {
  std::string profile;
  std::string dadudiv_id;
  std::string dadudiv_url;
  bool enable_auto_login = false;
  bool set_as_keldrane_default = false;
  bool operator==(const CreateProfile&) const = default;
};
using Subcommand = std::variant<GetCredentials, Login, Logout, HandleUrl, CreateProfile>;

struct Cli {
  bool version = false;
  std::optional<Subcommand> command;
  bool operator==(const Cli&) const = default;
};

// Where the parser stopped without a record: a help request (printed, exit 0) or an error (the
// full message with its usage hint, exit 1).
struct ParserStop {
  bool help = false;
  std::string text;
};

// Parses `args` (the first is the executable, whose file name appears in usage lines).
std::variant<Cli, ParserStop> parse_arguments(std::span<const std::string> args);

// The subcommands that go on into the start-up sequence.
using ContinuingCommand = std::variant<Login, Logout, HandleUrl>;

struct Print {
  std::string text;
  // The credential document of get-credentials, printed in place of `text` and never logged.
  std::optional<ovx::base::SecretString> credentials;
};
struct Fail {
  std::string text;
};
struct Continue {
  std::optional<ContinuingCommand> command;
};
using CommandLineOutcome = std::variant<Print, Fail, Continue, CreateProfile>;

// `XDG_CACHE_HOME` when absolute, else ".cache" in the home directory; none without either.
std::optional<std::filesystem::path> system_cache_dir(const ovx::base::Environment& env);
// The system cache directory joined with `name`; stops the program (fatal) when there is none.
std::filesystem::path system_cache_dir_join(const ovx::base::Environment& env, std::string_view name);

// Parses the arguments and turns get-credentials into its outcome (the credential file in the
// application cache directory of `app_identifier`).
CommandLineOutcome parse_command_line(std::span<const std::string> args, std::string_view version,
                                      std::string_view app_identifier, const ovx::base::Environment& env,
                                      ovx::base::SystemTime now = ovx::base::SystemTime::now());

// The stored credential document of `profile`, or why not: unknown profile, or expired (an
// expiration equal to `now` still counts as valid).
CommandLineOutcome get_credentials_command(const std::filesystem::path& cache_dir, std::string_view profile,
                                           ovx::base::SystemTime now);

// Finishes every outcome except Continue: prints, creates the profile, and ends the process.
[[noreturn]] void create_profile_from_cli(CommandLineOutcome outcome, std::string_view app_identifier,
                                          config::AggregateConfig& config, const ovx::base::Environment& env);

}  // namespace zarn::cli
