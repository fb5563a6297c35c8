// The argument records of the backend commands and their readers.
//
// A page calls a command with a JSON object of named arguments; most commands take one record
// under the key `input`. A reader turns the JSON value found under its key into the record or a
// reading error, whose text the dispatcher wraps as "invalid args `key` for command `name`: text".
//
// The reading rules are those of `value_reader` (src/value_reader). Pure functions; thread-safe.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "platform/base/secret.hpp"
#include "src/profiles/credential_records.hpp"
#include "src/value_reader/value_reader.hpp"

namespace zarn::commands {

using value_reader::ArgResult;
using value_reader::Json;
using value_reader::describe_json_value;
using value_reader::invalid_type;
namespace record = value_reader;

struct ProfileSettings {
  std::string profile_name;
  bool is_auto_login = false;
  bool is_default_keldrane_profile = false;
};

// What a settings window changed: an absent field keeps what the settings file holds, which
// another instance may have saved since this window read it.
struct ApplicationSettings {
  std::optional<bool> enable_telemetry;
  std::optional<bool> enable_updates;
  std::optional<bool> enable_jobdownload_overwrite_files;
  std::optional<std::string> preferred_locale;
};

struct LaunchPortalInput {
  std::string url;
  std::string profile_name;
  std::optional<bool> use_as_default_keldrane_profile;
  bool profile_is_local = false;
  // Names the record and its members with their values; equal records give equal texts, so it
  // also recognises a repeated launch.
  std::string debug_text() const;
};

// The temporary credentials and monitor details the monitor site hands over. The secret key and
// the session token are kept in wiping buffers; the record has no text form.
struct SetCredentialsInput {
  std::string dadudiv_id, subdomain, dadudiv_url, access_key;
  ovx::base::SecretString secret_key, session_token;
  std::string region, expiration, user_id, identity_store_id, account_id, dadudiv_api_url_base, extra_var;
};

struct SetSessionInfoInput {
  std::string session_id;
  std::string profile_name;
};

struct StartAnimation {
  bool play_start_animation = false;
};

struct SaveLog {
  std::string content;
  std::string filename;
};

struct SaveBinaryFile {
  std::string path;
  std::string data;  // base64
};

struct OpenFolder {
  std::string path;
};
struct ReadDownloadStatusFile {
  std::string path;
};
struct Download {
  std::string url;
};
struct IsURLTrusted {
  std::string url;
};
struct ValidateStudio {
  std::string url;
};

// Records that carry nothing: `placeholder` only lets the page send an object.
struct GetUserPreferencesInput {};
struct ClearUserPreferencesInput {};
struct GetQESKConfig {};
struct LogoutAndClearDataInput {};
struct GetLocalCredentialsInput {};

struct SetUserPreferencesInput {
  std::map<std::string, std::string> values;
};

struct ResetUI {
  bool creds_expired = false;
};

ArgResult<GetQESKConfig> read_get_qesk_config_arg(const Json& value);
ArgResult<StartAnimation> read_start_animation_arg(const Json& value);
ArgResult<ApplicationSettings> read_application_settings_arg(const Json& value);
ArgResult<GetUserPreferencesInput> read_get_user_preferences_input_arg(const Json& value);
ArgResult<SetUserPreferencesInput> read_set_user_preferences_input_arg(const Json& value);
ArgResult<ClearUserPreferencesInput> read_clear_user_preferences_input_arg(const Json& value);
ArgResult<LaunchPortalInput> read_launch_portal_input_arg(const Json& value);
ArgResult<ResetUI> read_reset_ui_arg(const Json& value);
ArgResult<ProfileSettings> read_profile_settings_arg(const Json& value);
ArgResult<SetSessionInfoInput> read_set_session_info_input_arg(const Json& value);
ArgResult<LogoutAndClearDataInput> read_logout_and_clear_data_input_arg(const Json& value);
ArgResult<SetCredentialsInput> read_set_credentials_input_arg(const Json& value);
ArgResult<GetLocalCredentialsInput> read_get_local_credentials_input_arg(const Json& value);
ArgResult<ValidateStudio> read_validate_studio_arg(const Json& value);
ArgResult<IsURLTrusted> read_is_url_trusted_arg(const Json& value);
ArgResult<Download> read_download_arg(const Json& value);
ArgResult<SaveLog> read_save_log_arg(const Json& value);
ArgResult<SaveBinaryFile> read_save_binary_file_arg(const Json& value);
ArgResult<OpenFolder> read_open_folder_arg(const Json& value);
ArgResult<ReadDownloadStatusFile> read_read_download_status_file_arg(const Json& value);

// The plain values: `profileName`, `region`, `attemptId` (text), `autoLogin` (boolean) and
// `useAsDefaultKeldraneProfile` (null means no choice).
ArgResult<std::string> read_text_arg(const Json& value);

// The outcome of a console sign-in that the page hands back to store the profile (`credentials`);
// every member is required.
using ConsoleLoginCredentials = profiles::ConsoleLoginCredentials;
ArgResult<ConsoleLoginCredentials> read_console_login_credentials_arg(const Json& value);
ArgResult<bool> read_bool_arg(const Json& value);
ArgResult<std::optional<bool>> read_optional_bool_arg(const Json& value);

}  // namespace zarn::commands
