// The files a console sign-in leaves behind: the login cache file with its tokens, which the SDK's
// console-login credentials provider reads and refreshes, and the profile section in the shared
// configuration that names the sign-in session and marks the profile as this application's.
// Clearing removes the cache file of a profile made this way. Synchronous; log target
// zarn::oauth.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/environment.hpp"
#include "platform/base/secret.hpp"
#include "src/profiles/error.hpp"

namespace zarn::profiles {

// The client identifier the authorization request and the token exchange send.
inline constexpr std::string_view CONSOLE_LOGIN_CLIENT_ID = "qrn:ovx:lodare:::keldrane/desktop-monitor";

struct AccessToken {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  std::optional<std::string> account_id;
  std::optional<std::string> expires_at;
};

struct TokenResponse {
  AccessToken access_token;
  std::string token_type;
  std::string refresh_token;
  std::string id_token;
  std::optional<uint64_t> expires_in;
};

// The cache file's JSON text (pretty, keys in byte order at both levels), in wiping storage. `now`
// is seconds since the Unix epoch; the expiry is the token's own expiresAt, else now + expires_in
// (900 by default).
ovx::base::SecretString cached_login_token_json(const TokenResponse& token, std::string_view dpop_key_pem,
                                                std::string_view account_id, int64_t now);

// Writes the login cache file (0600, replaced atomically) and sets region, login_session and
// x_keldrane_zadud_dadudiv_managed=true at the end of the profile's section. Refuses an invalid
// profile name, or a region or session with a line break, before touching any file. Errors: the
// kind of the step that failed; the shared configuration's in the context config_file_read or
// config_file_write.
[[nodiscard]] std::expected<void, Error> save_console_login_profile(
    const ovx::base::Environment& env, std::string_view profile_name, std::string_view region,
    const TokenResponse& token, std::string_view dpop_key_pem, std::string_view login_session,
    std::string_view account_id, int64_t now);

// true when it removed the profile's cache file; false when the profile has no login_session, is
// not this application's, or has no cache file. Error: the reader's, or remove_login_cache_failed.
[[nodiscard]] std::expected<bool, Error> clear_console_login_session(const ovx::base::Environment& env,
                                                                     std::string_view profile_name);
// The same, logged (zarn::commands); gives nothing.
void clear_console_login_session_logged(const ovx::base::Environment& env, std::string_view profile_name);

}  // namespace zarn::profiles
