// The one error of the command layer: what failed, the parts of the call it is about, and the
// typed error of the module it came from. `display_text` is the only place that words it, and
// the bridge answers with that text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "src/network/error.hpp"
#include "src/profiles/error.hpp"
#include "src/utils/io_error.hpp"
#include "src/utils/url_utilities.hpp"
#include "src/value_reader/value_reader.hpp"

namespace zarn::commands {

struct Error {
  enum class Kind {
    // The call carries a bytes payload where `key` of `command` needs a JSON value.
    bytes_payload,
    // The call's arguments have no `key`, which `command` requires.
    missing_key,
    // The value under `key` is not what `command` takes; `cause` is the reader's error.
    invalid_argument,
    // A path argument that is blank or holds NUL.
    empty_path,
    // A path argument with a ".." component.
    parent_directory_component,
    // A path argument that must name a file but ends in a separator or has no final name.
    path_names_no_file,
    // A folder to open given as a relative path.
    relative_path,
    // A folder to open that is not an existing directory.
    not_a_directory,
    // The opener program could not be started; `os_error`.
    opener_not_started,
    // A log file name that is blank, "." or "..", or holds "/", "\" or NUL.
    invalid_log_file_name,
    // No profile is active for a command that works on the active one.
    no_active_profile,
    // The settings directory, where network.json lives, is not known.
    settings_directory_unknown,
    // A monitor's endpoint could not be derived; `cause` is the derivation's error.
    endpoint_not_derived,
    // The login-info URL built from the endpoint does not parse; `cause` is the parser's error.
    login_info_url_invalid,
    // The render client's install directory could not be made; `detail` is the installer's text.
    install_directory_failed,
    // The main window is gone.
    main_window_missing,
    // The render client could not be installed; `detail` is the installer's text. Worded in the
    // current locale.
    client_setup_failed,
    // The installed render client could not be started; `os_error`.
    client_not_started,
    // The credentials file could not be placed: `cause` is the profile files' error (an
    // unusable profile name for a file name).
    credentials_path_invalid,
    // The cache directory `path` could not be created; `os_error`.
    cache_directory_failed,
    // The credentials file could not be written; `cause` is the writer's error.
    credentials_write_failed,
    // A profile to create without a region.
    region_missing,
    // A profile name the profile files refuse; `cause` is their error.
    invalid_profile_name,
    // Creating a profile: the settings file `path` could not be written; `cause`.
    profile_settings_not_written,
    // Creating a profile: the shared configuration `path` could not be written (`cause`); when
    // the settings file `restore_path` could not be put back either, `restore_error` says why.
    profile_shared_config_not_written,
  };
  // What `cause` may be: nothing, or the typed error of the module the failure came from.
  using Cause = std::variant<std::monostate, value_reader::Error, profiles::Error, utils::IoError,
                             utils::EndpointError, network::Error>;

  Kind kind{};
  std::string command{};  // the command whose argument failed
  std::string key{};      // the argument's key
  std::filesystem::path path{};
  std::error_code os_error{};
  std::string detail{};  // another component's own text
  Cause cause{};
  std::filesystem::path restore_path{};
  std::optional<utils::IoError> restore_error{};
};

std::string display_text(const Error& error);

}  // namespace zarn::commands
