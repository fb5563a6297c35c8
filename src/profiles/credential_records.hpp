// The JSON forms of the console sign-in records: the token endpoint's answer (read), the sign-in's
// outcome and error for the page (written), and the profile's current credentials for the page
// (written). The credential-process document is in credentials_file.hpp; the page's
// ConsoleLoginCredentials argument is read by the command layer's argument records. Pure
// functions; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/secret.hpp"
#include "src/profiles/console_login.hpp"
#include "src/profiles/error.hpp"

namespace zarn::profiles {

// The credentials of a console sign-in: what the page receives inside ConsoleLoginResult and hands
// back to store the profile. The secrets are kept in wiping buffers.
struct ConsoleLoginCredentials {
  std::string access_key_id;
  ovx::base::SecretString secret_access_key, session_token, refresh_token;
  std::string login_session_qrn, account_id, token_type;
  ovx::base::SecretString id_token, dpop_key_pem;
};

struct ConsoleLoginResult {
  ConsoleLoginCredentials credentials;
  std::optional<std::string> existing_qrn;
  std::string new_qrn;
};

enum class ConsoleLoginErrorCode {
  NetworkError,
  AuthenticationCancelled,
  InvalidAuthCode,
  MissingPermissions,
  SecurityViolation,
  SystemError,
  Timeout,
  AuthorizationFailed,
  Other,
};

// `details` is written only for the four codes that carry it.
struct ConsoleLoginError {
  ConsoleLoginErrorCode code = ConsoleLoginErrorCode::Other;
  std::string details;
};

struct LocalCredentialsResult {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  std::optional<int64_t> expiration_millis;
};

// The token endpoint's body: an object (or the positional array form), unknown keys skipped,
// repeated keys and trailing content refused. Error: invalid_record, whose text ends with " at line
// L column C".
[[nodiscard]] std::expected<TokenResponse, Error> read_token_response(std::string_view body);

std::string write_console_login_credentials(const ConsoleLoginCredentials& credentials);
std::string write_console_login_result(const ConsoleLoginResult& result);
std::string write_console_login_error(const ConsoleLoginError& error);
std::string write_local_credentials_result(const LocalCredentialsResult& result);

}  // namespace zarn::profiles
