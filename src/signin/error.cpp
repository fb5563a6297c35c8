/*
 * Maps each error kind to its text, adding the detail, the errno message or the host's wording
 * where the kind carries one. The console sign-in flow sorts exchange failures by searching these
 * texts, so they act as more than display strings.
 */
#include "src/signin/error.hpp"

#include <system_error>

#include "src/signin/token_exchange.hpp"

namespace zarn::oauth {

std::string display_text(const Error& error) {
  using enum Error::Kind;
  // A lambda, so errno is turned into words only for the three socket kinds that set it.
  auto system_text = [&] { return std::error_code(error.os_error, std::generic_category()).message(); };
  switch (error.kind) {
    case invalid_public_key: return "Invalid public key format";
    case sign_failed: return "Failed to sign message: Unspecified";
    case serialize_key_failed: return "Failed to serialize key: Unspecified";
    case generate_key_failed: return "Failed to generate key pair: Unspecified";
    case proof_failed: return "Failed to create DPoP token: " + error.detail;
    case network: return "Network error during token exchange: " + error.detail;
    case read_body_failed: return "Failed to read response body: " + error.detail;
    case unreadable_token_response: return "Failed to parse token response: " + error.detail;
    case invalid_code: return std::string(token_exchange::invalid_code_text);
    case missing_permissions: return std::string(token_exchange::missing_permissions_text);
    case refused: return "Token exchange failed with status " + error.detail;
    case bind_failed: return "Failed to bind to localhost: " + system_text();
    case local_address_failed: return "Failed to get local address: " + system_text();
    case nonblocking_failed: return "Failed to set non-blocking: " + system_text();
    // Passed on without a prefix; the flow puts "Failed to open browser: " in front.
    case browser_not_opened: return error.detail;
    case browser_unreachable: return std::string(ovx::host::display_text(error.host_error));
    case cancelled: return "Token exchange cancelled";
  }
  // Reached only by a value outside the enumerators, since every named kind returns above.
  return error.detail;
}

}  // namespace zarn::oauth
