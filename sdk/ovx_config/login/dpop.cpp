/*
 * Reads a P-256 key from PEM text and uses it to put a signed DPoP proof on a request. Parsing
 * goes from the PEM body through base64 to DER, whose shape is checked before the crypto library
 * loads it. The auth scheme holds the resulting key and hands it to a resolver, which yields it as
 * the identity. The signer expects that same type back, and passes it with the request's URI and
 * the clock's time to the proof builder. Copies of the key object share one immutable key pair.
 */
#include "sdk/ovx_config/login/dpop.hpp"

#include <array>

#include "crypto/interface/random.hpp"
#include "platform/base/encoding.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/secret.hpp"
#include "platform/base/uuid.hpp"
#include "sdk/ovx_fernix_json/serialize.hpp"
#include "sdk/ovx_sdk_core/client/config.hpp"

namespace ovx_config::login::dpop {

namespace {

using ovx::base::SecretBytes;
using ovx::base::SecretString;

// Serves both as the label the opening line must carry and as part of the closing marker, so the
// two can't disagree. The match is exact: a block labelled "PRIVATE KEY" is refused.
constexpr std::string_view pem_label = "EC PRIVATE KEY";

LoginTokenError invalid_secret_key() { return LoginTokenError::other("invalid secret key", ovx_fernix_types::message_error("crypto error")); }

// The base64 body of the one "EC PRIVATE KEY" block, white space removed (RFC 7468); none for a
// missing or unterminated block and for a block of any other label.
std::optional<SecretString> pem_body(std::string_view pem) {
  constexpr std::string_view begin = "-----BEGIN ", dashes = "-----";
  // Text ahead of the first opening marker is skipped, and only that first block is considered. If
  // an "EC PARAMETERS" block precedes the key, the whole input is refused.
  const size_t at = pem.find(begin);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = pem.substr(at + begin.size());
  const size_t label_end = rest.find(dashes);
  if (label_end == std::string_view::npos || rest.substr(0, label_end) != pem_label) return std::nullopt;
  // Steps over the label and its five closing dashes, so the search for the closing marker starts
  // at the body. Anything after that marker is ignored.
  rest.remove_prefix(label_end + dashes.size());
  const std::string end = "-----END " + std::string(pem_label) + "-----";
  const size_t body_end = rest.find(end);
  if (body_end == std::string_view::npos) return std::nullopt;
  SecretString body;
  for (char c : rest.substr(0, body_end)) {
    // Only these four characters are dropped. Any other stray character stays in the body and is
    // left for the base64 decoder to judge.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    body.append(std::string_view(&c, 1));
  }
  return body;
}

// One DER element's header at `at`: its tag and the extent of its content.
struct Element {
  uint8_t tag;
  // `content` is an offset into the whole buffer, not relative to the header, so `content +
  // length` is where the next element starts.
  size_t content, length;
};
// Reads a one-byte tag and a length of at most three bytes. An element is returned only if its
// content lies wholly within `der`, so callers may index the content without another bounds check,
// provided the length isn't zero.
std::optional<Element> element_at(std::span<const uint8_t> der, size_t at) {
  if (at + 2 > der.size()) return std::nullopt;
  Element e{der[at], at + 2, der[at + 1]};
  // With the top bit set, the low seven bits count the length bytes that follow. For 30 82 01 0A
  // at offset 0, two bytes give 0x010A = 266 and the content starts at 4. A count of zero (the
  // indefinite form) or above two is refused, which caps the length at 65535 and keeps the sum
  // below from overflowing.
  if (e.length & 0x80) {
    const size_t bytes = e.length & 0x7f;
    if (bytes == 0 || bytes > 2 || at + 2 + bytes > der.size()) return std::nullopt;
    e.length = 0;
    for (size_t i = 0; i < bytes; ++i) e.length = (e.length << 8) | der[at + 2 + i];
    e.content = at + 2 + bytes;
  }
  if (e.content + e.length > der.size()) return std::nullopt;
  return e;
}

// The shape the library's SEC1 reader does not hold to: version 1 and private-key octets of 24
// to 32 bytes (the reader takes any length, and a PKCS#8 structure would pass the loader too).
bool is_sec1_with_scalar_length(std::span<const uint8_t> der) {
  auto seq = element_at(der, 0);
  // The sequence must end exactly at the end of the buffer, so trailing bytes are refused. It also
  // makes the buffer's end the sequence's end, so the bounds check in `element_at` serves for the
  // inner elements too.
  if (!seq || seq->tag != 0x30 || seq->content + seq->length != der.size()) return false;
  auto version = element_at(der, seq->content);
  // The length is tested before the content byte is read. A PKCS#8 structure fails here if its
  // version is 0, and otherwise at the next element, which is a SEQUENCE and not an OCTET STRING.
  if (!version || version->tag != 0x02 || version->length != 1 || der[version->content] != 1) return false;
  auto key = element_at(der, version->content + version->length);
  // For a key starting 30 77 02 01 01 04 20, the version is at offset 2 with its content at 4, so
  // the key element is at 5, with tag 0x04 and length 0x20 = 32. Elements after it are left to the
  // loader.
  return key && key->tag == 0x04 && key->length >= 24 && key->length <= 32;
}

std::string b64url(std::span<const uint8_t> bytes) { return ovx::base::base64url_encode(bytes); }

}  // namespace

ovx_fernix_types::WriteResult DPoPPrivateKey::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.tuple("DPoPPrivateKey").value(ovx_fernix_types::Verbatim{ovx_fernix_types::redacted_marker}).finish();
}

std::expected<DPoPPrivateKey, LoginTokenError> parse_dpop_private_key(std::string_view pem) {
  auto body = pem_body(pem);
  if (!body) return std::unexpected(invalid_secret_key());
  auto decoded = ovx::base::base64_decode(body->reveal());
  if (!decoded) return std::unexpected(invalid_secret_key());
  SecretBytes der(*decoded);
  // `der` holds its own copy by now, so the plain buffer can go. Wiping before the shape check
  // clears it for refused keys as well, and using the capacity also covers bytes beyond the
  // vector's size.
  ovx::base::secure_wipe(decoded->data(), decoded->capacity());
  if (!is_sec1_with_scalar_length(der.bytes())) return std::unexpected(invalid_secret_key());
  // The loader checks the curve, the scalar's range and that a stored public key is the scalar's.
  auto pair = ovx::lc::EcdsaKeyPair::from_private_key_and_public_key(ovx::lc::ecdsa_p256_sha256_fixed, der.bytes());
  if (!pair) return std::unexpected(invalid_secret_key());
  // Shared ownership lets the scheme, its resolvers and the identities hold the key without
  // duplicating the secret.
  return DPoPPrivateKey(std::make_shared<const ovx::lc::EcdsaKeyPair>(std::move(*pair)));
}

std::vector<auth::AuthSchemeOption> dpop_auth_option() {
  // The id must equal the one `DPoPAuthScheme::scheme_id` returns, as that is how an option names
  // its scheme.
  auto option = auth::AuthSchemeOptionBuilder().scheme_id(auth::AuthSchemeId("dpop")).build();
  // The input is a constant, so a failure could only be a programming error; it aborts instead of
  // being reported to the caller.
  if (!option) ovx::base::fatal("valid dpop auth option");
  return {std::move(*option)};
}

ovx_fernix_types::WriteResult DPoPAuthSchemeOptionResolver::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.write("DPoPAuthSchemeOptionResolver");
}

auth::AuthSchemeOptionsFuture DPoPAuthSchemeOptionResolver::resolve_auth_scheme_options_v2(const auth::AuthSchemeOptionResolverParams& params,
                                                                                           const ovx_fernix_types::ConfigBag&,
                                                                                           const RuntimeComponents&) const {
  // The parameters serve only as a type check; nothing in them is read.
  if (params.get<ovx_sdk_core::client::AuthParams>() == nullptr)
    return auth::AuthSchemeOptionsFuture::ready(std::unexpected(ovx_fernix_types::message_error("params of expected type was not present")));
  return auth::AuthSchemeOptionsFuture::ready(dpop_auth_option());
}

ovx_fernix_types::WriteResult DPoPIdentityResolver::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("DPoPIdentityResolver").field("private_key", m_key).finish();
}

identity::IdentityFuture DPoPIdentityResolver::resolve(const RuntimeComponents&, const ovx_fernix_types::ConfigBag&) const {
  // The key is stored under its own type, and `build_dpop_proof` asks for exactly that type.
  // Wrapping it in another type here would make each signing attempt fail with the wrong-identity
  // error.
  return identity::IdentityFuture::ready(identity::Identity::make(m_key, std::nullopt));
}

std::optional<identity::IdentityCachePartition> DPoPIdentityResolver::cache_partition() const {
  // A function-local static is initialised once, even with concurrent callers.
  // `DPoPAuthScheme::identity_resolver` makes a new resolver on each call, so a partition held per
  // object would differ from call to call.
  static const identity::IdentityCachePartition partition = identity::IdentityCachePartition::new_partition();
  return partition;
}

// `iat` must not be negative: it is cast to unsigned for the claim, so -1 would come out as
// 18446744073709551615. `build_dpop_proof` ensures this by refusing clocks before the epoch.
std::expected<std::string, LoginTokenError> dpop_proof(const DPoPPrivateKey& key, std::string_view htu, int64_t iat) {
  const auto point = key.key_pair().public_key_bytes();
  // An uncompressed P-256 point is the byte 0x04, then 32 bytes of x and 32 of y, 65 in all. A
  // wrong first byte or fewer than 33 bytes is blamed on x, any other wrong size on y. These
  // checks make the fixed slices below valid.
  if (point.size() < 33 || point[0] != 0x04) return std::unexpected(LoginTokenError::other("invalid private key: x coordinate"));
  if (point.size() != 65) return std::unexpected(LoginTokenError::other("invalid private key: y coordinate"));
  std::array<uint8_t, 16> uuid_bytes{};
  std::array<uint8_t, 32> extra{};
  // Both random values are drawn before any text is built: one becomes the `jti`, the other goes
  // into the signature.
  if (!ovx::lc::rand_fill(uuid_bytes) || !ovx::lc::rand_fill(extra))
    return std::unexpected(LoginTokenError::other("the random source failed to give the bytes of a DPoP proof"));

  std::string header;
  {
    auto h = ovx_fernix_json::json_begin_object(header);
    h.key("typ").string("dpop+jwt");
    h.key("alg").string("ES256");
    auto jwk = h.key("jwk").start_object();
    jwk.key("kty").string("EC");
    // Each coordinate is encoded at its full 32 bytes with leading zeros kept, because a JWK
    // requires the fixed width for its curve.
    jwk.key("x").string(b64url(point.subspan(1, 32)));
    jwk.key("y").string(b64url(point.subspan(33, 32)));
    jwk.key("crv").string("P-256");
    jwk.finish();
    h.finish();
  }
  std::string claims;
  {
    auto c = ovx_fernix_json::json_begin_object(claims);
    c.key("jti").string(ovx::base::Uuid::v4_from_bytes(uuid_bytes).to_string());
    // The method is fixed, not taken from the request, so the proof fits POST requests only.
    c.key("htm").string("POST");
    c.key("htu").string(htu);
    c.key("iat").number(ovx_fernix_types::NumberValue::pos_int(static_cast<uint64_t>(iat)));
    c.finish();
  }
  // The signature covers this exact text, so nothing may re-encode or reformat either part
  // afterwards.
  std::string proof = b64url(ovx::base::as_bytes(header)) + "." + b64url(ovx::base::as_bytes(claims));
  auto signature = key.key_pair().sign_rfc6979(ovx::base::as_bytes(proof), extra);
  // Wiped before the result is checked, so the bytes are cleared when signing fails too.
  ovx::base::secure_wipe(extra.data(), extra.size());
  if (!signature) return std::unexpected(LoginTokenError::other("invalid secret key", ovx_fernix_types::message_error("crypto error")));
  proof += ".";
  proof += b64url(signature->bytes());
  return proof;
}

std::expected<void, ovx_fernix_types::BoxError> build_dpop_proof(ovx_fernix_runtime_api::http::HttpRequest& request, const identity::Identity& identity,
                                                                 const RuntimeComponents& components) {
  const DPoPPrivateKey* key = identity.data<DPoPPrivateKey>();
  if (key == nullptr) return std::unexpected(ovx_fernix_types::box_error(LoginTokenError::wrong_identity_type(identity)));
  // The proof is bound to the URI as it stands now; changing the URI after signing would leave a
  // proof for the old one.
  const std::string htu(request.uri().as_string());
  const auto clock = components.time_source();
  if (!clock) return std::unexpected(ovx_fernix_types::message_error("A timesource must be provided"));
  const ovx::base::SystemTime now = clock->now();
  if (now < ovx::base::SystemTime::unix_epoch()) {
    // The operands are swapped because the clock is behind the epoch: this yields how far behind,
    // which is added to the message when available.
    auto before = ovx::base::SystemTime::unix_epoch().duration_since(now);
    std::string cause = "second time provided was later than self";
    if (before) cause += " by " + ovx_fernix_types::diagnostic_text(*before);
    return std::unexpected(ovx_fernix_types::box_error(LoginTokenError::other("system time before UNIX epoch", ovx_fernix_types::message_error(cause))));
  }
  auto proof = dpop_proof(*key, htu, now.unix_seconds());
  if (!proof) return std::unexpected(ovx_fernix_types::box_error(std::move(proof.error())));
  // The only change to the request, and it comes after everything else that can fail.
  if (auto set = request.headers_mut().insert(std::string("dpop"), *proof); !set)
    return std::unexpected(ovx_fernix_types::box_error(std::move(set.error())));
  return {};
}

std::expected<void, ovx_fernix_types::BoxError> DPoPSigner::sign_request(ovx_fernix_runtime_api::http::HttpRequest& request, const identity::Identity& identity,
                                                                         const auth::SchemeEndpointConfig&, const RuntimeComponents& components,
                                                                         const ovx_fernix_types::ConfigBag&) const {
  return build_dpop_proof(request, identity, components);
}

ovx_fernix_types::WriteResult DPoPAuthScheme::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  // The key field is written through the key's own diagnostic method, which prints the redaction
  // marker.
  return w.record("DPoPAuthScheme").field("signer", m_signer).field("private_key", m_private_key).finish();
}

std::optional<identity::SharedIdentityResolver> DPoPAuthScheme::identity_resolver(const RuntimeComponents&) const {
  // The resolver gets a copy of the key handle, so it doesn't depend on the scheme's lifetime.
  return identity::SharedIdentityResolver::make(DPoPIdentityResolver(m_private_key));
}

}  // namespace ovx_config::login::dpop
