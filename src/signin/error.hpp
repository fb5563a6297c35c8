// The one error of the console sign-in's parts: the DPoP key and proof, the token request and the
// loopback callback server. The flow turns it into the page's ConsoleLoginError; `display_text`
// is the only place that words it.
#pragma once

#include <string>

#include "platform/host/window.hpp"

namespace zarn::oauth {

struct Error {
  enum class Kind {
    // The key's public point is not an uncompressed P-256 point.
    invalid_public_key,
    // No random bytes for the proof's nonce, or the signature failed.
    sign_failed,
    // The private key would not export as SEC 1 DER.
    serialize_key_failed,
    // No P-256 key pair could be generated.
    generate_key_failed,
    // The token request's proof could not be made; `detail` is the proof's error text.
    proof_failed,
    // The token URL or the request failed on the way; `detail` is the HTTP client's text.
    network,
    // A 2xx answer's body could not be read; `detail`.
    read_body_failed,
    // A 2xx answer's body is not a token answer; `detail` is the reader's text.
    unreadable_token_response,
    // The service answered 400: the code was refused.
    invalid_code,
    // The service answered 403.
    missing_permissions,
    // Any other non-2xx answer; `detail` is the status and reason phrase.
    refused,
    // The callback socket could not be opened, bound or set listening; `os_error`.
    bind_failed,
    // The bound socket's address could not be read; `os_error`.
    local_address_failed,
    // The socket could not be made non-blocking; `os_error`.
    nonblocking_failed,
    // The desktop's URL opener refused the authorization URL; `detail` is its text.
    browser_not_opened,
    // The opener could not be run on the main thread; `host_error`.
    browser_unreachable,
    // The attempt was cancelled while the token request was under way.
    cancelled,
  };
  Kind kind{};
  std::string detail{};
  int os_error = 0;  // errno
  ovx::host::Error host_error{};
};

std::string display_text(const Error& error);

}  // namespace zarn::oauth
