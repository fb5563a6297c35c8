// The protocol's numbered parameters: versions, cipher suites, named groups and signature schemes,
// with the tables of what this client knows. Plain data, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/interface/aead.hpp"
#include "crypto/interface/digest.hpp"

namespace ovx::tls {

enum class ProtocolVersion : uint16_t { tls10 = 0x0301, tls12 = 0x0303, tls13 = 0x0304 };
std::string_view display_text(ProtocolVersion v);  // "TLSv1.2", "TLSv1.3"

enum class KeyExchangeKind : uint8_t { tls13, ecdhe_ecdsa, ecdhe_rsa };

struct CipherSuite {
  uint16_t id;
  std::string_view name;  // "TLS13_AES_256_GCM_SHA384", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"
  ProtocolVersion version;
  KeyExchangeKind kx;
  const lc::AeadAlgorithm* aead;
  const lc::DigestAlgorithm* hash;  // the transcript and key-schedule hash (PRF hash for TLS 1.2)
  size_t key_len;
  // TLS 1.2 AES-GCM carries an 8-byte explicit nonce and a 4-byte implicit salt; ChaCha20 and
  // every TLS 1.3 suite use a 12-byte IV XORed with the sequence number.
  bool explicit_nonce;
};

// Every suite the crypto provider offers, TLS 1.3 first. The client offers a subset (config.hpp).
std::span<const CipherSuite> known_cipher_suites();
const CipherSuite* find_cipher_suite(uint16_t id);

namespace suite_id {
inline constexpr uint16_t tls13_aes_128_gcm_sha256 = 0x1301;
inline constexpr uint16_t tls13_aes_256_gcm_sha384 = 0x1302;
inline constexpr uint16_t tls13_chacha20_poly1305_sha256 = 0x1303;
inline constexpr uint16_t ecdhe_ecdsa_aes_128_gcm_sha256 = 0xc02b;
inline constexpr uint16_t ecdhe_ecdsa_aes_256_gcm_sha384 = 0xc02c;
inline constexpr uint16_t ecdhe_rsa_aes_128_gcm_sha256 = 0xc02f;
inline constexpr uint16_t ecdhe_rsa_aes_256_gcm_sha384 = 0xc030;
inline constexpr uint16_t ecdhe_rsa_chacha20_poly1305_sha256 = 0xcca8;
inline constexpr uint16_t ecdhe_ecdsa_chacha20_poly1305_sha256 = 0xcca9;
}  // namespace suite_id

enum class NamedGroup : uint16_t {
  secp256r1 = 23,
  secp384r1 = 24,
  secp521r1 = 25,
  x25519 = 29,
  x25519mlkem768 = 0x11ec,
};
// "X25519MLKEM768", "X25519", "secp256r1", ...; nullopt for a value we do not know.
std::optional<std::string_view> group_name(uint16_t group);

enum class SignatureScheme : uint16_t {
  rsa_pkcs1_sha256 = 0x0401,
  rsa_pkcs1_sha384 = 0x0501,
  rsa_pkcs1_sha512 = 0x0601,
  ecdsa_secp256r1_sha256 = 0x0403,
  ecdsa_secp384r1_sha384 = 0x0503,
  ecdsa_secp521r1_sha512 = 0x0603,
  rsa_pss_rsae_sha256 = 0x0804,
  rsa_pss_rsae_sha384 = 0x0805,
  rsa_pss_rsae_sha512 = 0x0806,
  ed25519 = 0x0807,
  rsa_pss_pss_sha256 = 0x0809,
  rsa_pss_pss_sha384 = 0x080a,
  rsa_pss_pss_sha512 = 0x080b,
};

// The schemes the client offers in signature_algorithms, in preference order.
std::span<const SignatureScheme> offered_signature_schemes();
bool is_offered(SignatureScheme scheme);
// RSA PKCS#1 v1.5 signs certificates only: TLS 1.3 handshake signatures never use it (RFC 8446
// section 4.2.3); TLS 1.2 ServerKeyExchange may.
bool allowed_in_tls13_handshake(SignatureScheme scheme);

}  // namespace ovx::tls
