// DPoP (RFC 9449) for the console sign-in token request: the session's P-256 key read from the
// cached PEM text, the "dpop" auth scheme that the console sign-in client is configured with, and
// the proof its signer puts into the request's `dpop` header.
//
// A proof is a compact ES256 JWS: the header {"typ":"dpop+jwt","alg":"ES256","jwk":{"kty":"EC",
// "x":..,"y":..,"crv":"P-256"}} and the claims {"jti":..,"htm":"POST","htu":..,"iat":..}, members in
// exactly that order, no white space; signed with the RFC 6979 nonce (HMAC-SHA256) over the key
// and the digest with 32 fresh random bytes as additional data, so two proofs of one input differ.
// Every proof is built from scratch; nothing is cached between proofs.
//
// The key is shared, immutable and wiped when its last holder lets go; it signs on several threads
// at once. No diagnostic text shows it.
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "crypto/interface/ecdsa.hpp"
#include "sdk/ovx_config/login/token.hpp"
#include "sdk/ovx_fernix_runtime_api/client/auth.hpp"

namespace ovx_config::login::dpop {

namespace auth = ovx_fernix_runtime_api::client::auth;
namespace identity = ovx_fernix_runtime_api::client::identity;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using token::LoginTokenError;

class DPoPPrivateKey {
 public:
  explicit DPoPPrivateKey(std::shared_ptr<const ovx::lc::EcdsaKeyPair> key) : m_key(std::move(key)) {}
  [[nodiscard]] const ovx::lc::EcdsaKeyPair& key_pair() const { return *m_key; }
  // DPoPPrivateKey(** redacted **)
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;

 private:
  std::shared_ptr<const ovx::lc::EcdsaKeyPair> m_key;
};

// One PEM block labelled "EC PRIVATE KEY" holding an RFC 5915 ECPrivateKey of P-256 whose private
// key is 24 to 32 bytes (a shorter one is taken with leading zeros), in 1..n-1, and whose public key,
// when present, is the key's own. Errors: Other "invalid secret key" with the key-decoding error
// ("crypto error") as source, for any fault. The decoded copies of the key are wiped.
[[nodiscard]] std::expected<DPoPPrivateKey, LoginTokenError> parse_dpop_private_key(std::string_view pem);

// Exactly one option, for the scheme "dpop", without properties.
[[nodiscard]] std::vector<auth::AuthSchemeOption> dpop_auth_option();

// Answers `dpop_auth_option` for every operation whose parameters are the generated clients' own;
// other parameters are refused ("params of expected type was not present").
class DPoPAuthSchemeOptionResolver final : public auth::AuthSchemeOptionResolver {
 public:
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  auth::AuthSchemeOptionsFuture resolve_auth_scheme_options_v2(const auth::AuthSchemeOptionResolverParams& params,
                                                                const ovx_fernix_types::ConfigBag& bag,
                                                                const RuntimeComponents& components) const override;
};

// Yields the key as the identity, at once and without expiry. It caches its identities itself
// (there is nothing to cache), so the orchestrator asks it anew on every attempt, under one cache
// partition for the whole process.
class DPoPIdentityResolver final : public identity::IdentityResolver {
 public:
  explicit DPoPIdentityResolver(DPoPPrivateKey key) : m_key(std::move(key)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  identity::IdentityFuture resolve(const RuntimeComponents& components, const ovx_fernix_types::ConfigBag& bag) const override;
  identity::CacheLocation cache_location() const override { return identity::CacheLocation::resolver_cache; }
  std::optional<identity::IdentityCachePartition> cache_partition() const override;

 private:
  DPoPPrivateKey m_key;
};

// The proof of `key` for `request` at whole second `iat`: the header, the claims and the
// signature as described above. Errors: Other when the random source fails.
[[nodiscard]] std::expected<std::string, LoginTokenError> dpop_proof(const DPoPPrivateKey& key, std::string_view htu, int64_t iat);

// Sets the request's `dpop` header (replacing any earlier one) to a new proof for its URI text and
// the components' clock. The request changes only on success. Errors: WrongIdentityType for an
// identity whose data is no DPoPPrivateKey; "A timesource must be provided"; Other "system time
// before UNIX epoch" for a clock before 1970; Other for a failing random source.
[[nodiscard]] std::expected<void, ovx_fernix_types::BoxError> build_dpop_proof(ovx_fernix_runtime_api::http::HttpRequest& request,
                                                                               const identity::Identity& identity,
                                                                               const RuntimeComponents& components);

class DPoPSigner final : public auth::Signer {
 public:
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("DPoPSigner"); }
  // `build_dpop_proof`; the endpoint's settings and the bag are not read.
  std::expected<void, ovx_fernix_types::BoxError> sign_request(ovx_fernix_runtime_api::http::HttpRequest& request, const identity::Identity& identity,
                                                               const auth::SchemeEndpointConfig& endpoint_config, const RuntimeComponents& components,
                                                               const ovx_fernix_types::ConfigBag& bag) const override;
};

// The scheme "dpop": the signer above, and the identity resolver of its key.
class DPoPAuthScheme final : public auth::AuthScheme {
 public:
  explicit DPoPAuthScheme(DPoPPrivateKey key) : m_private_key(std::move(key)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  auth::AuthSchemeId scheme_id() const override { return auth::AuthSchemeId("dpop"); }
  std::optional<identity::SharedIdentityResolver> identity_resolver(const RuntimeComponents& components) const override;
  const auth::Signer& signer() const override { return m_signer; }

 private:
  DPoPSigner m_signer;
  DPoPPrivateKey m_private_key;
};

}  // namespace ovx_config::login::dpop
