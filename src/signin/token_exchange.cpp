#include "src/signin/token_exchange.hpp"

#include <array>

#include <fmt/format.h>

#include "crypto/interface/random.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/json_reader.hpp"
#include "platform/base/json_writer.hpp"
#include "platform/base/log.hpp"
#include "platform/http/uri.hpp"
#include "platform/runtime/combinators.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_http_client/client/proxy.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"
#include "src/profiles/credential_records.hpp"
#include "src/signin/pkce.hpp"

namespace zarn::oauth::token_exchange {
namespace {

namespace json = ovx::base::json;

// RFC 7468: base64 lines of 64 characters.
constexpr size_t pem_line = 64;

std::string status_text(const ovx::http::Response& response) {
  return response.reason.empty() ? std::to_string(response.status)
                                 : fmt::format("{} {}", response.status, response.reason);
}

// Where the text stops being UTF-8, worded as the JSON reader words a fault; nothing when it is
// UTF-8 throughout.
std::optional<std::string> utf8_fault_text(std::string_view text) {
  auto fault = ovx::base::find_utf8_fault(text);
  if (!fault) return std::nullopt;
  return json::Error("invalid unicode code point", json::position_in(text, fault->valid_up_to)).text();
}

}  // namespace

std::string token_url(std::string_view region) {
  return fmt::format("https://{}.{}/v1/token", region, console_login_service_domain());
}

std::string write_jwk(const Jwk& jwk) {
  json::Writer w;
  w.begin_object();
  w.key("crv").string(jwk.crv);
  w.key("kty").string(jwk.kty);
  w.key("x").string(jwk.x);
  w.key("y").string(jwk.y);
  w.end_object();
  return w.take();
}

std::expected<std::string, Error> create_dpop_proof(const ovx::lc::EcdsaKeyPair& key, std::string_view method,
                                                    std::string_view url, int64_t iat, const ovx::base::Uuid& jti) {
  std::span<const uint8_t> point = key.public_key_bytes();
  if (point.size() != 65 || point[0] != 0x04) return std::unexpected(Error{Error::Kind::invalid_public_key});
  Jwk jwk{"P-256", "EC", ovx::base::base64url_encode(point.subspan(1, 32)),
          ovx::base::base64url_encode(point.subspan(33, 32))};

  json::Writer header;
  header.begin_object();
  header.key("alg").string("ES256");
  header.key("jwk").raw(write_jwk(jwk));
  header.key("typ").string("dpop+jwt");
  header.end_object();

  json::Writer claims;
  claims.begin_object();
  claims.key("htm").string(method);
  claims.key("htu").string(url);
  claims.key("iat").integer(iat);
  claims.key("jti").string(jti.to_string());
  claims.end_object();

  std::string input = ovx::base::base64url_encode(ovx::base::as_bytes(header.text())) + "." +
                      ovx::base::base64url_encode(ovx::base::as_bytes(claims.text()));
  // RFC 6979 makes the nonce a function of key and message; the fresh bytes mixed in (its
  // section 3.6) keep two proofs of one second apart even if a clock repeats.
  std::array<uint8_t, 32> extra{};
  if (!ovx::lc::rand_fill(extra)) return std::unexpected(Error{Error::Kind::sign_failed});
  auto signature = key.sign_rfc6979(ovx::base::as_bytes(input), extra);
  if (!signature || signature->bytes().size() != 64) return std::unexpected(Error{Error::Kind::sign_failed});
  return input + "." + ovx::base::base64url_encode(signature->bytes());
}

std::expected<std::string, Error> create_dpop_proof(const ovx::lc::EcdsaKeyPair& key, std::string_view method,
                                                    std::string_view url, const ovx::runtime::TimeSource& clock) {
  return create_dpop_proof(key, method, url, clock.now().unix_seconds(), ovx::base::Uuid::random_v4());
}

std::expected<ovx::base::SecretString, Error> dpop_key_to_pem(const ovx::lc::EcdsaKeyPair& key) {
  auto der = key.private_key_to_der();
  if (!der) return std::unexpected(Error{Error::Kind::serialize_key_failed});
  std::string body = ovx::base::base64_encode(der->span());
  ovx::base::SecretString pem("-----BEGIN EC PRIVATE KEY-----\r\n");
  for (size_t at = 0; at < body.size(); at += pem_line) {
    pem.append(std::string_view(body).substr(at, pem_line));
    pem.append("\r\n");
  }
  pem.append("-----END EC PRIVATE KEY-----\r\n");
  ovx::base::secure_wipe(body.data(), body.size());
  return pem;
}

std::shared_ptr<const ovx::http::Client> default_http_client() {
  namespace client = ovx_fernix_http_client::client;
  ovx::http::ClientOptions options;
  options.tls = std::make_shared<client::tls::TlsLayer>(
      client::tls::build_client_config(client::tls::TlsTrustSettings{}, client::alpn_protocols()));
  options.proxy = client::proxy::proxy_selector(
      client::proxy::ProxyMatcher::build(client::proxy::ProxySource::environment(), ovx::base::process_environment()));
  return std::make_shared<const ovx::http::Client>(std::move(options));
}

std::expected<TokenExchangeClient, Error> create_token_exchange_client(std::string region,
                                                                       TokenExchangeOptions options) {
  auto key = ovx::lc::EcdsaKeyPair::generate(ovx::lc::ecdsa_p256_sha256_fixed);
  if (!key) return std::unexpected(Error{Error::Kind::generate_key_failed});
  std::string url = options.token_url ? options.token_url(region) : token_url(region);
  auto http = options.http_client ? std::move(options.http_client) : default_http_client();
  auto clock = options.clock ? std::move(options.clock) : std::make_shared<const ovx::runtime::WallClock>();
  return TokenExchangeClient(std::move(region), std::move(url), std::move(http), std::move(clock), std::move(*key),
                             options.time_limit);
}

ovx::base::SecretString token_request_body(std::string_view code, std::string_view code_verifier,
                                           std::string_view redirect_uri) {
  // Written straight into wiping storage: the code and the verifier leave no plain copy.
  ovx::base::SecretString body;
  json::Writer w(body);
  w.begin_object();
  w.key("clientId").string(profiles::CONSOLE_LOGIN_CLIENT_ID);
  w.key("code").string(code);
  w.key("codeVerifier").string(code_verifier);
  w.key("grantType").string("authorization_code");
  w.key("redirectUri").string(redirect_uri);
  w.end_object();
  return body;
}

namespace {

ovx::runtime::Task<std::expected<ExchangedTokens, Error>> exchange_once(const TokenExchangeClient& client, ovx::base::WipingString code,
                                                                        ovx::base::SecretString code_verifier,
                                                                        std::string redirect_uri) {
  const std::string& url = client.url();
  ovx::base::SecretString body = token_request_body(code, code_verifier.reveal(), redirect_uri);
  ovx::base::secure_wipe(code.data(), code.size());
  auto proof = create_dpop_proof(client.dpop_key(), "POST", url, client.clock());
  if (!proof) co_return std::unexpected(Error{Error::Kind::proof_failed, display_text(proof.error())});
  auto uri = ovx::http::parse_uri(url);
  if (!uri) co_return std::unexpected(Error{Error::Kind::network, uri.error().display()});

  ovx::http::Headers headers;
  headers.add("Content-Type", "application/json");
  headers.add("DPoP", std::move(*proof));
  ovx::http::Request request("POST", std::move(*uri), std::move(headers),
                             ovx::http::body_from_string(std::string(body.reveal())));
  body.clear();
  auto response = co_await client.http_client().send(std::move(request));
  if (!response) co_return std::unexpected(Error{Error::Kind::network, response.error().display()});

  const std::string status = status_text(*response);
  OVX_LOG_INFO(target, "Token exchange response status: {}", status);
  if (response->status >= 200 && response->status <= 299) {
    OVX_LOG_INFO(target, "Token exchange successful");
    auto text = co_await response->body.read_all(token_answer_limit);
    if (!text) co_return std::unexpected(Error{Error::Kind::read_body_failed, text.error().display()});
    ovx::base::SecretString answer(*text);
    ovx::base::secure_wipe(text->data(), text->size());
    // JSON text is UTF-8, and the login cache keeps these texts: the SDK refuses a cache file
    // that is not, so such an answer must not pass as a sign-in.
    if (auto fault = utf8_fault_text(answer.reveal()))
      co_return std::unexpected(Error{Error::Kind::unreadable_token_response, std::move(*fault)});
    auto tokens = profiles::read_token_response(answer.reveal());
    if (!tokens) co_return std::unexpected(Error{Error::Kind::unreadable_token_response, profiles::display_text(tokens.error())});
    auto pem = dpop_key_to_pem(client.dpop_key());
    if (!pem) co_return std::unexpected(std::move(pem.error()));
    co_return ExchangedTokens{std::move(*tokens), std::move(*pem)};
  }
  auto text = co_await response->body.read_all(token_answer_limit);
  const std::string reason = text ? *text : std::string("Unknown error");
  if (response->status == 400) {
    OVX_LOG_ERROR(target, "Token exchange failed with 400: {}", reason);
    co_return std::unexpected(Error{Error::Kind::invalid_code});
  }
  if (response->status == 403) {
    OVX_LOG_ERROR(target, "Token exchange failed with 403: {}", reason);
    co_return std::unexpected(Error{Error::Kind::missing_permissions});
  }
  OVX_LOG_ERROR(target, "Token exchange failed with status {}: {}", status, reason);
  co_return std::unexpected(Error{Error::Kind::refused, status});
}

}  // namespace

ovx::runtime::Task<void> wait_for_cancel(std::shared_ptr<const std::atomic<bool>> cancel) {
  while (!cancel->load()) co_await ovx::runtime::sleep(std::chrono::milliseconds(50));
}

std::string no_answer_text(std::chrono::nanoseconds limit) {
  return fmt::format("no answer within {} seconds", std::chrono::duration<double>(limit).count());
}

ovx::runtime::Task<std::expected<ExchangedTokens, Error>> exchange_authorization_code(
    const TokenExchangeClient& client, ovx::base::WipingString code, ovx::base::SecretString code_verifier,
    std::string redirect_uri, std::shared_ptr<const std::atomic<bool>> cancel) {
  auto limited = ovx::runtime::timeout(client.time_limit(), exchange_once(client, std::move(code), std::move(code_verifier),
                                                                           std::move(redirect_uri)));
  std::optional<std::expected<std::expected<ExchangedTokens, Error>, ovx::runtime::TimedOut>> finished;
  if (cancel) {
    auto cancelled = wait_for_cancel(std::move(cancel));
    auto first = co_await ovx::runtime::select_biased(std::move(limited), std::move(cancelled));
    if (first.index() == 1) co_return std::unexpected(Error{Error::Kind::cancelled});
    finished.emplace(std::move(std::get<0>(first)));
  } else {
    finished.emplace(co_await std::move(limited));
  }
  if (!*finished) co_return std::unexpected(Error{Error::Kind::network, no_answer_text(client.time_limit())});
  co_return std::move(**finished);
}

}  // namespace zarn::oauth::token_exchange
