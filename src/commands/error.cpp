#include "src/commands/error.hpp"

#include <fmt/format.h>

#include "src/localization/localization.hpp"

namespace zarn::commands {
namespace {

struct CauseText {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const utils::IoError& e) const { return e.display_text(); }
  template <class E>
  std::string operator()(const E& e) const {
    return display_text(e);
  }
};

std::string cause_text(const Error::Cause& cause) { return std::visit(CauseText{}, cause); }

}  // namespace

std::string display_text(const Error& e) {
  using Kind = Error::Kind;
  switch (e.kind) {
    case Kind::bytes_payload:
      return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", e.command, e.key);
    case Kind::missing_key: return fmt::format("command {} missing required key {}", e.command, e.key);
    case Kind::invalid_argument:
      return fmt::format("invalid args `{}` for command `{}`: {}", e.key, e.command, cause_text(e.cause));
    case Kind::empty_path: return "Path must not be empty";
    case Kind::parent_directory_component: return "Path must not contain parent directory components";
    case Kind::path_names_no_file: return "Path must identify a file";
    case Kind::relative_path: return "Path must be absolute";
    case Kind::not_a_directory: return "Path must be an existing directory";
    case Kind::opener_not_started: return "Failed to open folder: " + e.os_error.message();
    case Kind::invalid_log_file_name: return "Filename must be a single file name without path components";
    case Kind::no_active_profile: return "No profile is active";
    case Kind::settings_directory_unknown: return "Unable to determine the settings directory";
    case Kind::endpoint_not_derived:
    case Kind::login_info_url_invalid:
    case Kind::credentials_path_invalid:
    case Kind::credentials_write_failed:
    case Kind::invalid_profile_name: return cause_text(e.cause);
    case Kind::install_directory_failed: return e.detail;
    case Kind::main_window_missing: return "Unable to find main window";
    case Kind::client_setup_failed: return localization::translate("cli-setup-failed", {{"error", e.detail}});
    case Kind::client_not_started: return "Failed to execute keldrane command: " + e.os_error.message();
    case Kind::cache_directory_failed: return e.os_error.message();
    case Kind::region_missing: return "Region must be specified when creating a Keldrane Zadud monitor Profile";
    case Kind::profile_settings_not_written:
    case Kind::profile_shared_config_not_written: {
      std::string text = "Could not create profile: " + cause_text(e.cause);
      if (e.restore_error) {
        text += fmt::format("; {} holds the profile and could not be written back: {}", e.restore_path.string(),
                            e.restore_error->display_text());
      }
      return text;
    }
  }
  return e.detail;
}

}  // namespace zarn::commands
