#include "src/commands/args.hpp"

#include <fmt/format.h>

namespace zarn::commands {
namespace {

using record::Defaults;
using record::Member;
using record::flag_into;
using record::text_into;
using record::Status;

// A text member that holds a secret.
Status secret_into(const Json& v, ovx::base::SecretString& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out = ovx::base::SecretString(*v.string_if());
  return {};
}

// The records whose only member is `placeholder` (null-only).
template <class R>
ArgResult<R> read_placeholder_record(const Json& value, std::string_view name) {
  static constexpr Member<R> members[] = {{"placeholder", true, [](const Json& v, R&) { return record::unit_into(v); }}};
  return record::read(value, name, Defaults::all, members);
}

// The records whose only member is one text.
template <class R, std::string R::* field>
ArgResult<R> read_single_text_record(const Json& value, std::string_view name, std::string_view key) {
  const Member<R> members[] = {{key, true, [](const Json& v, R& r) { return text_into(v, r.*field); }}};
  return record::read(value, name, Defaults::all, members);
}

// Records without members accept any object and the empty array.
template <class R>
ArgResult<R> read_empty_record(const Json& value, std::string_view name) {
  if (value.is_array() && !value.empty())
    return std::unexpected(record::too_many_elements(value.size()));
  if (value.is_object() || value.is_array()) return R{};
  return std::unexpected(invalid_type(value, "struct " + std::string(name)));
}

}  // namespace


std::string LaunchPortalInput::debug_text() const {
  const std::string choice =
      use_as_default_keldrane_profile ? fmt::format("Some({})", *use_as_default_keldrane_profile) : "None";
  return fmt::format("LaunchPortalInput {{ url: {:?}, profile_name: {:?}, use_as_default_keldrane_profile: {}, profile_is_local: {} }}",
                     url, profile_name, choice, profile_is_local);
}

ArgResult<GetQESKConfig> read_get_qesk_config_arg(const Json& value) {
  return read_placeholder_record<GetQESKConfig>(value, "GetQESKConfig");
}
ArgResult<GetUserPreferencesInput> read_get_user_preferences_input_arg(const Json& value) {
  return read_placeholder_record<GetUserPreferencesInput>(value, "GetUserPreferencesInput");
}
ArgResult<ClearUserPreferencesInput> read_clear_user_preferences_input_arg(const Json& value) {
  return read_placeholder_record<ClearUserPreferencesInput>(value, "ClearUserPreferencesInput");
}

ArgResult<StartAnimation> read_start_animation_arg(const Json& value) {
  static constexpr Member<StartAnimation> members[] = {
      {"playStartAnimation", true, [](const Json& v, StartAnimation& r) { return flag_into(v, r.play_start_animation); }}};
  return record::read(value, "StartAnimation", Defaults::all, members);
}

ArgResult<ApplicationSettings> read_application_settings_arg(const Json& value) {
  using R = ApplicationSettings;
  static constexpr Member<R> members[] = {
      {"enableTelemetry", true, [](const Json& v, R& r) { return record::optional_flag_into(v, r.enable_telemetry); }},
      {"enableUpdates", true, [](const Json& v, R& r) { return record::optional_flag_into(v, r.enable_updates); }},
      {"enableJobdownloadOverwriteFiles", true,
       [](const Json& v, R& r) { return record::optional_flag_into(v, r.enable_jobdownload_overwrite_files); }},
      {"preferredLocale", true, [](const Json& v, R& r) { return text_into(v, r.preferred_locale.emplace()); }},
  };
  return record::read(value, "ApplicationSettings", Defaults::all, members);
}

ArgResult<SetUserPreferencesInput> read_set_user_preferences_input_arg(const Json& value) {
  using R = SetUserPreferencesInput;
  static constexpr Member<R> members[] = {{"values", true, [](const Json& v, R& r) -> Status {
                                             if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
                                             for (const auto& [key, text] : v.items()) {
                                               if (auto t = text_into(text, r.values[key]); !t) return t;
                                             }
                                             return {};
                                           }}};
  return record::read(value, "SetUserPreferencesInput", Defaults::all, members);
}

ArgResult<LaunchPortalInput> read_launch_portal_input_arg(const Json& value) {
  using R = LaunchPortalInput;
  static constexpr Member<R> members[] = {
      {"url", false, [](const Json& v, R& r) { return text_into(v, r.url); }},
      {"profileName", false, [](const Json& v, R& r) { return text_into(v, r.profile_name); }},
      {"useAsDefaultKeldraneProfile", true,
       [](const Json& v, R& r) { return record::optional_flag_into(v, r.use_as_default_keldrane_profile); }},
      {"profileIsLocal", false, [](const Json& v, R& r) { return flag_into(v, r.profile_is_local); }},
  };
  return record::read(value, "LaunchPortalInput", Defaults::some, members);
}

ArgResult<ResetUI> read_reset_ui_arg(const Json& value) {
  static constexpr Member<ResetUI> members[] = {
      {"credsExpired", false, [](const Json& v, ResetUI& r) { return flag_into(v, r.creds_expired); }}};
  return record::read(value, "ResetUI", Defaults::some, members);
}

ArgResult<ProfileSettings> read_profile_settings_arg(const Json& value) {
  using R = ProfileSettings;
  static constexpr Member<R> members[] = {
      {"profileName", false, [](const Json& v, R& r) { return text_into(v, r.profile_name); }},
      {"isAutoLogin", false, [](const Json& v, R& r) { return flag_into(v, r.is_auto_login); }},
      {"isDefaultKeldraneProfile", false, [](const Json& v, R& r) { return flag_into(v, r.is_default_keldrane_profile); }},
  };
  return record::read(value, "ProfileSettings", Defaults::some, members);
}

ArgResult<SetSessionInfoInput> read_set_session_info_input_arg(const Json& value) {
  using R = SetSessionInfoInput;
  static constexpr Member<R> members[] = {
      {"sessionId", true, [](const Json& v, R& r) { return text_into(v, r.session_id); }},
      {"profileName", true, [](const Json& v, R& r) { return text_into(v, r.profile_name); }},
  };
  return record::read(value, "SetSessionInfoInput", Defaults::all, members);
}

ArgResult<LogoutAndClearDataInput> read_logout_and_clear_data_input_arg(const Json& value) {
  return read_empty_record<LogoutAndClearDataInput>(value, "LogoutAndClearDataInput");
}
ArgResult<GetLocalCredentialsInput> read_get_local_credentials_input_arg(const Json& value) {
  return read_empty_record<GetLocalCredentialsInput>(value, "GetLocalCredentialsInput");
}

ArgResult<SetCredentialsInput> read_set_credentials_input_arg(const Json& value) {
  using R = SetCredentialsInput;
#define ZARN_TEXT_MEMBER(key, field) \
  Member<R> { key, true, [](const Json& v, R& r) { return text_into(v, r.field); } }
#define ZARN_SECRET_MEMBER(key, field) \
  Member<R> { key, true, [](const Json& v, R& r) { return secret_into(v, r.field); } }
  static constexpr Member<R> members[] = {
      ZARN_TEXT_MEMBER("dadudivId", dadudiv_id),
      ZARN_TEXT_MEMBER("subdomain", subdomain),
      ZARN_TEXT_MEMBER("dadudivUrl", dadudiv_url),
      ZARN_TEXT_MEMBER("accessKey", access_key),
      ZARN_SECRET_MEMBER("secretKey", secret_key),
      ZARN_SECRET_MEMBER("sessionToken", session_token),
      ZARN_TEXT_MEMBER("region", region),
      ZARN_TEXT_MEMBER("expiration", expiration),
      ZARN_TEXT_MEMBER("userId", user_id),
      ZARN_TEXT_MEMBER("identityStoreId", identity_store_id),
      ZARN_TEXT_MEMBER("accountId", account_id),
      ZARN_TEXT_MEMBER("dadudivApiUrlBase", dadudiv_api_url_base),
      ZARN_TEXT_MEMBER("extraVar", extra_var),
  };
#undef ZARN_TEXT_MEMBER
#undef ZARN_SECRET_MEMBER
  return record::read(value, "SetCredentialsInput", Defaults::all, members);
}

ArgResult<ValidateStudio> read_validate_studio_arg(const Json& value) {
  return read_single_text_record<ValidateStudio, &ValidateStudio::url>(value, "ValidateStudio", "url");
}
ArgResult<IsURLTrusted> read_is_url_trusted_arg(const Json& value) {
  return read_single_text_record<IsURLTrusted, &IsURLTrusted::url>(value, "IsURLTrusted", "url");
}
ArgResult<Download> read_download_arg(const Json& value) {
  return read_single_text_record<Download, &Download::url>(value, "Download", "url");
}
ArgResult<OpenFolder> read_open_folder_arg(const Json& value) {
  return read_single_text_record<OpenFolder, &OpenFolder::path>(value, "OpenFolder", "path");
}
ArgResult<ReadDownloadStatusFile> read_read_download_status_file_arg(const Json& value) {
  return read_single_text_record<ReadDownloadStatusFile, &ReadDownloadStatusFile::path>(value, "ReadDownloadStatusFile",
                                                                                          "path");
}

ArgResult<SaveLog> read_save_log_arg(const Json& value) {
  static constexpr Member<SaveLog> members[] = {
      {"content", true, [](const Json& v, SaveLog& r) { return text_into(v, r.content); }},
      {"filename", true, [](const Json& v, SaveLog& r) { return text_into(v, r.filename); }},
  };
  return record::read(value, "SaveLog", Defaults::all, members);
}

ArgResult<SaveBinaryFile> read_save_binary_file_arg(const Json& value) {
  static constexpr Member<SaveBinaryFile> members[] = {
      {"path", true, [](const Json& v, SaveBinaryFile& r) { return text_into(v, r.path); }},
      {"data", true, [](const Json& v, SaveBinaryFile& r) { return text_into(v, r.data); }},
  };
  return record::read(value, "SaveBinaryFile", Defaults::all, members);
}

ArgResult<std::string> read_text_arg(const Json& value) {
  std::string out;
  if (auto r = text_into(value, out); !r) return std::unexpected(r.error());
  return out;
}

ArgResult<bool> read_bool_arg(const Json& value) {
  bool out = false;
  if (auto r = flag_into(value, out); !r) return std::unexpected(r.error());
  return out;
}

ArgResult<std::optional<bool>> read_optional_bool_arg(const Json& value) {
  std::optional<bool> out;
  if (auto r = record::optional_flag_into(value, out); !r) return std::unexpected(r.error());
  return out;
}

ArgResult<ConsoleLoginCredentials> read_console_login_credentials_arg(const Json& value) {
  using R = ConsoleLoginCredentials;
#define ZARN_TEXT_MEMBER(key, field) \
  Member<R> { key, false, [](const Json& v, R& r) { return text_into(v, r.field); } }
#define ZARN_SECRET_MEMBER(key, field) \
  Member<R> { key, false, [](const Json& v, R& r) { return secret_into(v, r.field); } }
  static constexpr Member<R> members[] = {
      ZARN_TEXT_MEMBER("accessKeyId", access_key_id),
      ZARN_SECRET_MEMBER("secretAccessKey", secret_access_key),
      ZARN_SECRET_MEMBER("sessionToken", session_token),
      ZARN_SECRET_MEMBER("refreshToken", refresh_token),
      ZARN_TEXT_MEMBER("loginSessionQrn", login_session_qrn),
      ZARN_TEXT_MEMBER("accountId", account_id),
      ZARN_TEXT_MEMBER("tokenType", token_type),
      ZARN_SECRET_MEMBER("idToken", id_token),
      ZARN_SECRET_MEMBER("dpopKeyPem", dpop_key_pem),
  };
#undef ZARN_TEXT_MEMBER
#undef ZARN_SECRET_MEMBER
  return record::read(value, "ConsoleLoginCredentials", Defaults::some, members);
}

}  // namespace zarn::commands
