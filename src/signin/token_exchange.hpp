// The token exchange of a console sign-in: the per-attempt context with its P-256 DPoP key, the
// token request with its DPoP proof (RFC 9449), the reading of the answer, and the key's PEM form
// that the login cache keeps so the SDK can refresh the session with the same key.
//
// The proof is this application's own form: header and claims written compactly, the header's
// keys (and the JWK's) in lexicographic order, the signature ES256 in the fixed r || s form with
// an RFC 6979 nonce (fresh random bytes mixed in per proof). The error texts are part of the
// contract: the sign-in flow sorts them into error codes by their words. Log target
// zarn::oauth::token_exchange; neither the code, the verifier, the proof nor a body is logged
// except the body of a refused answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/interface/ecdsa.hpp"
#include "platform/base/secret.hpp"
#include "platform/base/uuid.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/time.hpp"
#include "src/profiles/console_login.hpp"
#include "src/signin/error.hpp"

namespace zarn::oauth::token_exchange {

inline constexpr std::string_view target = "zarn::oauth::token_exchange";

// "https://<region>.<domain>/v1/token".
std::string token_url(std::string_view region);

struct Jwk {
  std::string crv, kty, x, y;
};
// {"crv":...,"kty":...,"x":...,"y":...}, compact.
std::string write_jwk(const Jwk& jwk);

// The proof for one request. `iat` is Unix seconds, `jti` the proof's identifier. Errors:
// invalid_public_key, sign_failed.
[[nodiscard]] std::expected<std::string, Error> create_dpop_proof(const ovx::lc::EcdsaKeyPair& key,
                                                                std::string_view method, std::string_view url,
                                                                int64_t iat, const ovx::base::Uuid& jti);
// The same at the clock's time, with a new random identifier.
[[nodiscard]] std::expected<std::string, Error> create_dpop_proof(const ovx::lc::EcdsaKeyPair& key,
                                                                std::string_view method, std::string_view url,
                                                                const ovx::runtime::TimeSource& clock);

// "-----BEGIN EC PRIVATE KEY-----", the SEC 1 DER in base64 lines of 64, the end line; every line
// ends with CR LF. Error: serialize_key_failed.
[[nodiscard]] std::expected<ovx::base::SecretString, Error> dpop_key_to_pem(const ovx::lc::EcdsaKeyPair& key);

inline constexpr std::chrono::milliseconds default_exchange_time_limit = std::chrono::seconds(60);
// A token answer is a few kilobytes; an answer past this is not one, and is not held.
inline constexpr size_t token_answer_limit = 1 << 20;

// What the exchange uses besides the region; every field has the product's default.
struct TokenExchangeOptions {
  // The client of the token request; null: default settings (the native roots, the environment's
  // proxy).
  std::shared_ptr<const ovx::http::Client> http_client;
  // Where the token request of a region goes; empty: token_url.
  std::function<std::string(std::string_view region)> token_url;
  // The proof's iat; null: the wall clock.
  std::shared_ptr<const ovx::runtime::TimeSource> clock;
  // The whole exchange, from the connection to the answer's last byte: a token endpoint that never
  // answers, or drips its answer, must not hold the sign-in for ever.
  std::chrono::milliseconds time_limit = default_exchange_time_limit;
};

// One attempt's exchange context; it makes one token request at most. Move-only.
class TokenExchangeClient {
 public:
  const std::string& region() const { return m_region; }
  const ovx::lc::EcdsaKeyPair& dpop_key() const { return m_dpop_key; }
  const std::string& url() const { return m_url; }
  const ovx::http::Client& http_client() const { return *m_http_client; }
  const ovx::runtime::TimeSource& clock() const { return *m_clock; }
  std::chrono::milliseconds time_limit() const { return m_time_limit; }

 private:
  friend std::expected<TokenExchangeClient, Error> create_token_exchange_client(std::string region,
                                                                                 TokenExchangeOptions options);
  TokenExchangeClient(std::string region, std::string url, std::shared_ptr<const ovx::http::Client> http,
                      std::shared_ptr<const ovx::runtime::TimeSource> clock, ovx::lc::EcdsaKeyPair key,
                      std::chrono::milliseconds time_limit)
      : m_region(std::move(region)),
        m_url(std::move(url)),
        m_http_client(std::move(http)),
        m_clock(std::move(clock)),
        m_dpop_key(std::move(key)),
        m_time_limit(time_limit) {}

  std::string m_region;
  std::string m_url;
  std::shared_ptr<const ovx::http::Client> m_http_client;
  std::shared_ptr<const ovx::runtime::TimeSource> m_clock;
  ovx::lc::EcdsaKeyPair m_dpop_key;
  std::chrono::milliseconds m_time_limit;
};

// Generates the attempt's key pair. Error: generate_key_failed.
[[nodiscard]] std::expected<TokenExchangeClient, Error> create_token_exchange_client(
    std::string region, TokenExchangeOptions options = {});

// The default token-request client: native roots, the environment's proxy, no limits of its own.
std::shared_ptr<const ovx::http::Client> default_http_client();

// The token request's body: {"clientId","code","codeVerifier","grantType","redirectUri"}, compact.
ovx::base::SecretString token_request_body(std::string_view code, std::string_view code_verifier,
                                           std::string_view redirect_uri);

struct ExchangedTokens {
  profiles::TokenResponse tokens;
  ovx::base::SecretString dpop_key_pem;
};

// POSTs the body with the proof and reads the answer. Completes when the answer's body is read,
// at the client's time limit, or soon (a poll of 50 ms) after `cancel` turns true; dropping it
// abandons the request. Errors: proof_failed, network (also "no answer within N seconds" at the
// limit), read_body_failed (also an answer longer than `token_answer_limit`),
// unreadable_token_response, serialize_key_failed, invalid_code (400), missing_permissions (403),
// refused (any other status, "<code> <reason>"), cancelled.
[[nodiscard]] ovx::runtime::Task<std::expected<ExchangedTokens, Error>> exchange_authorization_code(
    const TokenExchangeClient& client, ovx::base::WipingString code, ovx::base::SecretString code_verifier,
    std::string redirect_uri, std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

// Completes soon (a poll of 50 ms) after `cancel` turns true: raced against a step of the sign-in,
// it lets the attempt's cancel cut that step short.
[[nodiscard]] ovx::runtime::Task<void> wait_for_cancel(std::shared_ptr<const std::atomic<bool>> cancel);

// "no answer within N seconds": the text of a step that its time limit cut off.
std::string no_answer_text(std::chrono::nanoseconds limit);

inline constexpr std::string_view invalid_code_text = "Invalid or expired authorization code. Please try again.";
inline constexpr std::string_view missing_permissions_text =
    "Missing required QAMV permissions. Please ensure you have the LodareLocalDevelopmentAccess policy.";

}  // namespace zarn::oauth::token_exchange
