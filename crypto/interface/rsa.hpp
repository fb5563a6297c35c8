// RSA keys of the interface layer: key pairs from PKCS#8 or PKCS#1 DER (2048 to 8192 bits), signing
// with PKCS#1 v1.5 or PSS, and verification with public keys given as bytes and a size range.
//
// Key pairs are immutable after construction; one may sign on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "crypto/interface/pkey.hpp"

namespace ovx::lc {

enum class RsaPadding : uint8_t { pkcs1 = 0, pss = 1 };

struct RsaSigningEncoding {
  const DigestAlgorithm *digest;
  RsaPadding padding;
  std::string_view name;
};
extern const RsaSigningEncoding rsa_pss_sha256, rsa_pss_sha384, rsa_pss_sha512, rsa_pkcs1_sha256,
    rsa_pkcs1_sha384, rsa_pkcs1_sha512;

struct RsaVerifyParameters {
  const DigestAlgorithm *digest;
  RsaPadding padding;
  std::string_view name;
  unsigned min_bits, max_bits;  // inclusive
};
extern const RsaVerifyParameters rsa_pkcs1_2048_8192_sha256, rsa_pkcs1_2048_8192_sha384,
    rsa_pkcs1_2048_8192_sha512, rsa_pss_2048_8192_sha256, rsa_pss_2048_8192_sha384, rsa_pss_2048_8192_sha512;

struct RsaPublicKeyRecord {
  Bytes der;       // RSAPublicKey
  Bytes modulus;   // minimal big-endian
  Bytes exponent;  // minimal big-endian
};

struct RsaKeyPair {
  RsaPublicKeyRecord public_key;
  PKey pkey;  // type RSA or RSA-PSS
};

std::expected<RsaKeyPair, KeyRejected> rsa_key_pair_from_pkcs8(std::span<const uint8_t> der);
std::expected<RsaKeyPair, KeyRejected> rsa_key_pair_from_der(std::span<const uint8_t> der);
std::expected<RsaKeyPair, KeyRejected> rsa_key_pair_from_evp_pkey(PKey pkey);
size_t rsa_key_size_bytes(const RsaKeyPair &key_pair);
// out must be rsa_key_size_bytes long.
std::expected<void, Unspecified> rsa_sign_into(const RsaKeyPair &key_pair, const RsaSigningEncoding &encoding,
                                               std::span<const uint8_t> message, std::span<uint8_t> out);
// RSAPublicKey, or SubjectPublicKeyInfo of an RSA or RSA-PSS key.
std::expected<PKey, KeyRejected> rsa_public_key_from_der(std::span<const uint8_t> der);
std::expected<void, Unspecified> rsa_verify(const RsaVerifyParameters &parameters, std::span<const uint8_t> public_key,
                                            std::span<const uint8_t> message, std::span<const uint8_t> signature);
std::expected<void, Unspecified> rsa_verify_digest(const RsaVerifyParameters &parameters,
                                                   std::span<const uint8_t> public_key, const DigestValue &digest,
                                                   std::span<const uint8_t> signature);

}  // namespace ovx::lc
