// The argument records of the backend commands and their readers.
//
// A page calls a command with a JSON object of named arguments; most commands take one record
// under the key `input`. A reader turns the JSON value found under its key into the record or an
// error text, which the dispatcher wraps as "invalid args `key` for command `name`: text".
//
// Reading rules, shared by every record: an object is read by member name (keys in ascending byte
// order, compared exactly; unknown keys skipped unexamined; then the first absent required member
// in declaration order is "missing field `key`"); an array by position (too short: defaults for an
// all-defaulted record, else "invalid length N, expected struct X with M elements"; too long:
// "invalid length N, expected fewer elements in array"); anything else is an invalid-type error
// naming "struct X". Reading stops at the first error. No position is ever appended: the value is
// already parsed. Pure functions; thread-safe.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>

namespace zarn::commands {

using Json = nlohmann::json;
template <class T>
using ArgResult = std::expected<T, std::string>;

struct ProfileSettings {
  std::string profile_name;
  bool is_auto_login = false;
  bool is_default_keldrane_profile = false;
};

struct ApplicationSettings {
  bool enable_telemetry = false;
  bool enable_updates = false;
  bool enable_jobdownload_overwrite_files = false;
  std::string preferred_locale;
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

// The temporary credentials and monitor details the monitor site hands over. `secret_key` and
// `session_token` are secrets: this record has no text form.
struct SetCredentialsInput {
  std::string dadudiv_id, subdomain, dadudiv_url, access_key, secret_key, session_token, region, expiration,
      user_id, identity_store_id, account_id, dadudiv_api_url_base, extra_var;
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
ArgResult<bool> read_bool_arg(const Json& value);
ArgResult<std::optional<bool>> read_optional_bool_arg(const Json& value);

// The reader's description of a value in a type error: "null", "boolean `true`", "integer `6`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);
// "invalid type: " + description + ", expected " + wanted.
std::string invalid_type_text(const Json& found, std::string_view expected);

}  // namespace zarn::commands

// The generic record reader behind the readers above, for the records of other modules
// (network settings, console sign-in credentials) that follow the same rules.
namespace zarn::commands::record {

enum class Defaults {
  all,   // every member may be left out
  some,  // only the members marked optional may be left out
};

// One member: its key, whether it may be absent, and how to read its value into the record.
template <class R>
struct Member {
  std::string_view key;
  bool optional;
  std::expected<void, std::string> (*read)(const Json& value, R& record);
};

template <class R, size_t N>
ArgResult<R> read(const Json& value, std::string_view struct_name, Defaults defaults, const Member<R> (&members)[N]);

// Member readers for the common JSON types.
std::expected<void, std::string> text_into(const Json& value, std::string& out);
std::expected<void, std::string> flag_into(const Json& value, bool& out);
std::expected<void, std::string> optional_flag_into(const Json& value, std::optional<bool>& out);
std::expected<void, std::string> unit_into(const Json& value);

// "struct X with N element(s)".
std::string element_count_text(std::string_view struct_name, size_t members);

template <class R, size_t N>
ArgResult<R> read(const Json& value, std::string_view struct_name, Defaults defaults, const Member<R> (&members)[N]) {
  R record{};
  if (value.is_object()) {
    bool present[N > 0 ? N : 1] = {};
    for (const auto& [key, member_value] : value.items()) {
      for (size_t i = 0; i < N; ++i) {
        if (members[i].key != key) continue;
        if (auto r = members[i].read(member_value, record); !r) return std::unexpected(r.error());
        present[i] = true;
        break;
      }
    }
    if (defaults == Defaults::some) {
      for (size_t i = 0; i < N; ++i) {
        if (!present[i] && !members[i].optional) return std::unexpected("missing field `" + std::string(members[i].key) + "`");
      }
    }
    return record;
  }
  if (value.is_array()) {
    const size_t length = value.size();
    for (size_t i = 0; i < N && i < length; ++i) {
      if (auto r = members[i].read(value[i], record); !r) return std::unexpected(r.error());
    }
    if (length < N && defaults == Defaults::some)
      return std::unexpected("invalid length " + std::to_string(length) + ", expected " +
                             element_count_text(struct_name, N));
    if (length > N) return std::unexpected("invalid length " + std::to_string(length) + ", expected fewer elements in array");
    return record;
  }
  return std::unexpected(invalid_type_text(value, "struct " + std::string(struct_name)));
}

}  // namespace zarn::commands::record
