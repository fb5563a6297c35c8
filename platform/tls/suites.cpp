/*
 * Defines the static tables of cipher suites and signature schemes and the lookups over them. A
 * lookup is a linear scan or a switch, and an unknown value gives a null pointer, an empty
 * optional, false or the text "unknown" instead of an error. What find_cipher_suite and the two
 * span functions return points into the file's arrays, so callers keep it without owning it.
 * allowed_in_tls13_handshake builds on is_offered, which searches the same array that
 * offered_signature_schemes hands out, so a change to that array moves all three together.
 */
#include "platform/tls/suites.hpp"

#include <algorithm>
#include <array>

namespace ovx::tls {

std::string_view display_text(ProtocolVersion v) {
  switch (v) {
    case ProtocolVersion::tls10:
      return "TLSv1.0";
    case ProtocolVersion::tls12:
      return "TLSv1.2";
    case ProtocolVersion::tls13:
      return "TLSv1.3";
  }
  // Reached when the value was cast from a number without an enumerator, such as 0x0302.
  return "unknown";
}

namespace {

using lc::AES_128_GCM;
using lc::AES_256_GCM;
using lc::CHACHA20_POLY1305;

// key_len has to match the AEAD of the row (16 for AES-128, 32 for AES-256 and ChaCha20-Poly1305),
// and explicit_nonce is true just for the TLS 1.2 AES-GCM rows. The size is written out: a tenth
// row needs a larger number, and a number larger than the rows leaves zeroed entries with null
// algorithms.
const std::array<CipherSuite, 9> suites = {{
    {suite_id::tls13_aes_256_gcm_sha384, "TLS13_AES_256_GCM_SHA384", ProtocolVersion::tls13, KeyExchangeKind::tls13,
     &AES_256_GCM, &lc::sha384, 32, false},
    {suite_id::tls13_aes_128_gcm_sha256, "TLS13_AES_128_GCM_SHA256", ProtocolVersion::tls13, KeyExchangeKind::tls13,
     &AES_128_GCM, &lc::sha256, 16, false},
    {suite_id::tls13_chacha20_poly1305_sha256, "TLS13_CHACHA20_POLY1305_SHA256", ProtocolVersion::tls13,
     KeyExchangeKind::tls13, &CHACHA20_POLY1305, &lc::sha256, 32, false},
    {suite_id::ecdhe_ecdsa_aes_256_gcm_sha384, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", ProtocolVersion::tls12,
     KeyExchangeKind::ecdhe_ecdsa, &AES_256_GCM, &lc::sha384, 32, true},
    {suite_id::ecdhe_ecdsa_aes_128_gcm_sha256, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", ProtocolVersion::tls12,
     KeyExchangeKind::ecdhe_ecdsa, &AES_128_GCM, &lc::sha256, 16, true},
    {suite_id::ecdhe_ecdsa_chacha20_poly1305_sha256, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256",
     ProtocolVersion::tls12, KeyExchangeKind::ecdhe_ecdsa, &CHACHA20_POLY1305, &lc::sha256, 32, false},
    {suite_id::ecdhe_rsa_aes_256_gcm_sha384, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", ProtocolVersion::tls12,
     KeyExchangeKind::ecdhe_rsa, &AES_256_GCM, &lc::sha384, 32, true},
    {suite_id::ecdhe_rsa_aes_128_gcm_sha256, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", ProtocolVersion::tls12,
     KeyExchangeKind::ecdhe_rsa, &AES_128_GCM, &lc::sha256, 16, true},
    {suite_id::ecdhe_rsa_chacha20_poly1305_sha256, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256",
     ProtocolVersion::tls12, KeyExchangeKind::ecdhe_rsa, &CHACHA20_POLY1305, &lc::sha256, 32, false},
}};

constexpr std::array<SignatureScheme, 12> offered_schemes = {
    SignatureScheme::ecdsa_secp256r1_sha256, SignatureScheme::ecdsa_secp384r1_sha384,
    SignatureScheme::ecdsa_secp521r1_sha512, SignatureScheme::ed25519,
    SignatureScheme::rsa_pss_rsae_sha256,    SignatureScheme::rsa_pss_rsae_sha384,
    SignatureScheme::rsa_pss_rsae_sha512,    SignatureScheme::rsa_pss_pss_sha256,
    SignatureScheme::rsa_pss_pss_sha384,     SignatureScheme::rsa_pss_pss_sha512,
    SignatureScheme::rsa_pkcs1_sha256,       SignatureScheme::rsa_pkcs1_sha384,
};

}  // namespace

std::span<const CipherSuite> known_cipher_suites() { return suites; }

// The ids are distinct, so the first match is the one match. Callers must test for null before
// use.
const CipherSuite* find_cipher_suite(uint16_t id) {
  for (const CipherSuite& s : suites)
    if (s.id == id) return &s;
  return nullptr;
}

std::optional<std::string_view> group_name(uint16_t group) {
  // The enum has a fixed uint16_t base, so casting an unknown number is well defined; it matches
  // no case and reaches the nullopt below.
  switch (static_cast<NamedGroup>(group)) {
    case NamedGroup::secp256r1:
      return "secp256r1";
    case NamedGroup::secp384r1:
      return "secp384r1";
    case NamedGroup::secp521r1:
      return "secp521r1";
    case NamedGroup::x25519:
      return "X25519";
    case NamedGroup::x25519mlkem768:
      return "X25519MLKEM768";
  }
  return std::nullopt;
}

std::span<const SignatureScheme> offered_signature_schemes() { return offered_schemes; }

bool is_offered(SignatureScheme scheme) {
  return std::find(offered_schemes.begin(), offered_schemes.end(), scheme) != offered_schemes.end();
}

// The PKCS#1 cases come before the question whether a scheme is offered, because two of them are
// offered for certificates: 0x0401 passes is_offered but is false here, while 0x0804 is true in
// both.
bool allowed_in_tls13_handshake(SignatureScheme scheme) {
  switch (scheme) {
    case SignatureScheme::rsa_pkcs1_sha256:
    case SignatureScheme::rsa_pkcs1_sha384:
    case SignatureScheme::rsa_pkcs1_sha512:
      return false;
    default:
      return is_offered(scheme);
  }
}

}  // namespace ovx::tls
