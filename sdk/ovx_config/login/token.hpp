// The console-login token cache file: where it lives, the record it holds (`CachedLoginToken`),
// its reader and writer, and `LoginTokenError`, the error of the whole console-login token path
// (the file, the refresh, the DPoP proof) with its conversion into a `CredentialsError`.
//
// The application's console sign-in writes the file first; the console-login provider reads it and
// writes it back after a refresh. The path comes from the one function the application uses too
// (ovx::login_cache), so both always name the same file. Pure functions: no input or output here
// except the environment lookups of the directory, no state, no logging.
//
// The refresh token and the DPoP key live in wiping buffers; the credentials hide their secrets;
// the record's diagnostic text shows neither.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/environment.hpp"
#include "platform/base/secret.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_fernix_runtime_api/client/identity.hpp"

namespace ovx_config::login::token {

using ovx_fernix_types::BoxError;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

class CachedLoginToken {
 public:
  CachedLoginToken(ovx_credential_types::Credentials access_token, std::string_view refresh_token, std::string client_id,
                   std::string_view dpop_key)
      : access_token(std::move(access_token)), refresh_token(refresh_token), client_id(std::move(client_id)), dpop_key(dpop_key) {}
  CachedLoginToken(const CachedLoginToken& other);
  CachedLoginToken& operator=(const CachedLoginToken& other);
  CachedLoginToken(CachedLoginToken&&) noexcept = default;
  CachedLoginToken& operator=(CachedLoginToken&&) noexcept = default;

  // Provider name "Login"; from the file always with session token, account id and expiry.
  ovx_credential_types::Credentials access_token;
  std::optional<std::string> token_type;
  std::optional<std::string> identity_token;
  ovx::base::SecretString refresh_token;
  std::string client_id;
  ovx::base::SecretString dpop_key;  // PEM text

  // The credentials' expiry (always set on a token read from the file).
  [[nodiscard]] ovx::base::SystemTime expiry() const;
  // CachedLoginToken { access_token: Credentials { .. }, token_type: .., identity_token: ..,
  // refresh_token: "** redacted **", client_id: .., dpop_key: "** redacted **" }
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

class LoginTokenError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    failed_to_format_date_time,  // the expiry cannot be written (years outside 1-9999)
    io_error,                    // the cache file could not be read or written
    json_error,                  // the file is no valid token document
    missing_field,               // a required member is absent
    no_home_directory,           // neither the cache-directory variable nor a home directory
    expired_token,               // expired and no refresh allowed yet
    wrong_identity_type,         // the DPoP signer was handed an identity that is no DPoP key
    refresh_failed,              // the CreateOAuth2Token call failed
    other,                       // a misplaced token, a key that does not parse, a clock before 1970
  };
  static LoginTokenError failed_to_format_date_time(BoxError source) { return {Kind::failed_to_format_date_time, {}, {}, std::move(source)}; }
  // `what` is "read" or "write".
  static LoginTokenError io_error(std::string_view what, std::filesystem::path path, BoxError source) {
    LoginTokenError e(Kind::io_error, what, {}, std::move(source));
    e.m_path = std::move(path);
    return e;
  }
  static LoginTokenError json_error(BoxError source) { return {Kind::json_error, {}, {}, std::move(source)}; }
  static LoginTokenError missing_field(std::string_view field) { return {Kind::missing_field, field, {}, nullptr}; }
  static LoginTokenError no_home_directory() { return {Kind::no_home_directory, {}, {}, nullptr}; }
  static LoginTokenError expired_token() { return {Kind::expired_token, {}, {}, nullptr}; }
  static LoginTokenError wrong_identity_type(ovx_fernix_runtime_api::client::identity::Identity identity) {
    LoginTokenError e(Kind::wrong_identity_type, {}, {}, nullptr);
    e.m_identity.emplace(std::move(identity));
    return e;
  }
  static LoginTokenError refresh_failed(std::optional<std::string> message, BoxError source) {
    LoginTokenError e(Kind::refresh_failed, {}, message.value_or(std::string()), std::move(source));
    e.m_has_message = message.has_value();
    return e;
  }
  static LoginTokenError other(std::string message, BoxError source = nullptr) { return {Kind::other, {}, std::move(message), std::move(source)}; }

  [[nodiscard]] Kind kind() const { return m_kind; }
  // The member name (missing fields) or the verb (I/O errors).
  [[nodiscard]] std::string_view field() const { return m_field; }
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
  // The message of RefreshFailed and Other; none for a refresh failure without one.
  [[nodiscard]] std::optional<std::string_view> message() const;

  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  LoginTokenError(Kind kind, std::string_view field, std::string message, BoxError source)
      : m_kind(kind), m_field(field), m_message(std::move(message)), m_source(std::move(source)) {}
  Kind m_kind;
  std::string_view m_field;  // a fixed text
  std::string m_message;
  bool m_has_message = true;
  std::filesystem::path m_path;
  std::optional<ovx_fernix_runtime_api::client::identity::Identity> m_identity;
  BoxError m_source;
};

// A CredentialsError whose source is the error: InvalidConfiguration for FailedToFormatDateTime,
// MissingField and WrongIdentityType, ProviderError for RefreshFailed, Unhandled for the rest.
[[nodiscard]] ovx_credential_types::CredentialsError login_token_error_into_credentials_error(LoginTokenError e);

// OVX_LOGIN_CACHE_DIRECTORY when set and not empty, else ".ovx/login/cache" in the home directory
// (HOME_DIR_OVERRIDE first, then HOME). Errors: NoHomeDirectory when none of the three is set.
[[nodiscard]] std::expected<std::filesystem::path, LoginTokenError> login_cache_dir(const ovx::base::Environment& env);
// The session's file in `directory`: the lower-case hex SHA-256 of the identifier with
// surrounding white space removed, with the extension "json".
[[nodiscard]] std::filesystem::path login_cache_file_name(const std::filesystem::path& directory, std::string_view login_session);

// The record of a cache file's bytes, in one pass: member names ignore ASCII case, later members
// replace earlier ones, unknown members are skipped (at most 512 levels deep), and text after the
// top-level object is ignored. The "accessToken" object is read as a credentials document.
// Errors: Other for a document that is no object or a misplaced token; JsonError; MissingField
// for the first of "accessKeyId", "secretAccessKey", "sessionToken", "accountId", "clientId",
// "dpopKey", "refreshToken", "expiresAt" that is absent. The caller wipes `bytes` afterwards.
[[nodiscard]] std::expected<CachedLoginToken, LoginTokenError> read_login_token_file(std::string_view bytes);

// The compact JSON text of a token, members in the writer's order ("tokenType" and "idToken" only
// when present); the buffer wipes itself. A token without session token, account id or expiry is
// the caller's bug and stops the program. Errors: FailedToFormatDateTime.
[[nodiscard]] std::expected<ovx::base::SecretString, LoginTokenError> login_token_json(const CachedLoginToken& token);

}  // namespace ovx_config::login::token
