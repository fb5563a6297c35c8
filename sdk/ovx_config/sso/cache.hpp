// The single-sign-on token cache: one JSON file per cache key under ".ovx/pellan/cache" in the
// home directory, named by the SHA-1 of the key. Other programs create these files; this system
// reads them and, after a refresh, rewrites them. No state, no locks: the file is not locked
// against other processes, and the last complete write wins.
//
// `CachedPellanToken` holds the record of one file. Its access token, client secret and refresh
// token live in wiping buffers (a replaced or released value is zeroed first) and its diagnostic
// text shows them as "** redacted **". The bytes read from a file and the JSON text written to one
// are zeroed before their storage is released. Nothing here logs.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/secret.hpp"
#include "platform/base/system_time.hpp"
#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_config::pellan::cache {

using ovx_fernix_types::BoxError;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

class CachedPellanToken {
 public:
  CachedPellanToken(std::string_view access_token, ovx::base::SystemTime expires_at) : access_token(access_token), expires_at(expires_at) {}
  // Copies every field; the copy's secrets are wiped in their own turn.
  CachedPellanToken(const CachedPellanToken& other);
  CachedPellanToken& operator=(const CachedPellanToken& other);
  CachedPellanToken(CachedPellanToken&&) noexcept = default;
  CachedPellanToken& operator=(CachedPellanToken&&) noexcept = default;

  ovx::base::SecretString access_token;
  std::optional<std::string> client_id;
  std::optional<ovx::base::SecretString> client_secret;
  ovx::base::SystemTime expires_at;
  std::optional<ovx::base::SecretString> refresh_token;
  std::optional<std::string> region;
  std::optional<ovx::base::SystemTime> registration_expires_at;
  std::optional<std::string> start_url;

  // CachedPellanToken { access_token: "** redacted **", client_id: .., client_secret: "** redacted **",
  // expires_at: .., refresh_token: "** redacted **", region: .., registration_expires_at: .., start_url: .. }
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// The error of reading or writing a cache file.
class CachedPellanTokenError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind {
    failed_to_format_date_time,  // a time outside the years 1-9999 cannot be written
    invalid_field,               // a date-time member that does not parse
    io_error,                    // the file could not be read or written
    json_error,                  // the token reader failed, or a skipped value was too deep or cut short
    missing_field,               // "accessToken" or "expiresAt" is absent
    no_home_directory,           // HOME is not set
    other,                       // a misplaced token, trailing tokens, an unrepresentable time
  };
  static CachedPellanTokenError failed_to_format_date_time(BoxError source) { return {Kind::failed_to_format_date_time, {}, {}, std::move(source)}; }
  static CachedPellanTokenError invalid_field(std::string_view field, BoxError source) {
    return {Kind::invalid_field, field, {}, std::move(source)};
  }
  // `what` is "read" or "write".
  static CachedPellanTokenError io_error(std::string_view what, std::filesystem::path path, BoxError source) {
    CachedPellanTokenError e(Kind::io_error, what, {}, std::move(source));
    e.m_path = std::move(path);
    return e;
  }
  static CachedPellanTokenError json_error(BoxError source) { return {Kind::json_error, {}, {}, std::move(source)}; }
  static CachedPellanTokenError missing_field(std::string_view field) { return {Kind::missing_field, field, {}, nullptr}; }
  static CachedPellanTokenError no_home_directory() { return {Kind::no_home_directory, {}, {}, nullptr}; }
  static CachedPellanTokenError other(std::string message) { return {Kind::other, {}, std::move(message), nullptr}; }

  [[nodiscard]] Kind kind() const { return m_kind; }
  // The member name (invalid and missing fields) or the verb (I/O errors).
  [[nodiscard]] std::string_view field() const { return m_field; }
  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  CachedPellanTokenError(Kind kind, std::string_view field, std::string message, BoxError source)
      : m_kind(kind), m_field(field), m_message(std::move(message)), m_source(std::move(source)) {}
  Kind m_kind;
  std::string_view m_field;  // a fixed text
  std::string m_message;
  std::filesystem::path m_path;
  BoxError m_source;
};

// The home directory, then ".ovx/pellan/cache", then the 40 lower-case hex digits of the SHA-1 of
// the key's exact bytes (no trimming, no case folding) with the extension "json". An empty home
// gives a path relative to the working directory.
[[nodiscard]] std::filesystem::path pellan_token_cache_path(std::string_view cache_key, std::string_view home_dir);

// One pass over the tokens of a cache file's bytes. Member names match ignoring ASCII case; only
// string values count (a later string replaces an earlier one, a later non-string keeps it);
// unknown members are skipped whole, at most 512 levels deep. The first error met is returned.
// The caller wipes `bytes` afterwards.
[[nodiscard]] std::expected<CachedPellanToken, CachedPellanTokenError> parse_cached_pellan_token(std::string_view bytes);

// The file of `cache_key` in the home directory of `env` (HOME), read whole through `fs` and
// parsed; the bytes read are zeroed. Errors: NoHomeDirectory; IoError "read" (a missing file
// included); those of the parser.
[[nodiscard]] std::expected<CachedPellanToken, CachedPellanTokenError> read_cached_pellan_token(const ovx::base::Environment& env,
                                                                                              const ovx::base::FileSystem& fs,
                                                                                              std::string_view cache_key);

// The compact JSON text of a token: "accessToken", "expiresAt", then "refreshToken", "clientId",
// "clientSecret", "registrationExpiresAt", "region", "startUrl" when present. The buffer wipes
// itself. Errors: FailedToFormatDateTime.
[[nodiscard]] std::expected<ovx::base::SecretString, CachedPellanTokenError> cached_pellan_token_json(const CachedPellanToken& token);

// Writes the token over the file of `cache_key`, atomically, ending 0600; the directory is not
// created. Errors: FailedToFormatDateTime; NoHomeDirectory; IoError "write".
[[nodiscard]] std::expected<void, CachedPellanTokenError> save_pellan_token(const ovx::base::Environment& env, const ovx::base::FileSystem& fs,
                                                                            std::string_view cache_key, const CachedPellanToken& token);

}  // namespace ovx_config::pellan::cache
