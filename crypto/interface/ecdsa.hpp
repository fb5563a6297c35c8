// ECDSA keys and signatures of the interface layer: key pairs generated or loaded from PKCS#8 or
// SEC 1, signatures in DER or fixed-width r || s, and verification with public keys given as bytes.
//
// Key pairs are immutable after construction; one may sign on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "crypto/interface/pkey.hpp"
#include "crypto/interface/wiped_bytes.hpp"

namespace ovx::lc {

// Curve index: 0 P-256, 1 P-384, 2 P-521, 3 secp256k1.
enum class EcCurve : uint8_t { p256 = 0, p384 = 1, p521 = 2, secp256k1 = 3 };
int ec_curve_nid(EcCurve curve);
// Bytes of r and of s in the fixed form: 32, 48, 66, 32.
size_t ec_scalar_len(EcCurve curve);

enum class EcdsaSigFormat : uint8_t { der = 0, fixed = 1 };

struct EcdsaVerificationAlgorithm {
  EcCurve id;
  const DigestAlgorithm *digest;
  EcdsaSigFormat sig_format;
};
// "EcdsaVerificationAlgorithm { id: ..., digest: ..., sig_format: ... }"
std::string debug_text(const EcdsaVerificationAlgorithm &algorithm);

// The program's descriptors: the TLS provider's nine DER combinations and the DPoP proof's
// P-256/SHA-256 fixed form.
extern const EcdsaVerificationAlgorithm ecdsa_p256_sha256_asn1, ecdsa_p256_sha384_asn1, ecdsa_p256_sha512_asn1,
    ecdsa_p384_sha256_asn1, ecdsa_p384_sha384_asn1, ecdsa_p384_sha512_asn1, ecdsa_p521_sha256_asn1,
    ecdsa_p521_sha384_asn1, ecdsa_p521_sha512_asn1, ecdsa_p256_sha256_fixed;
using EcdsaSigningAlgorithm = EcdsaVerificationAlgorithm;

class EcdsaKeyPair {
 public:
  static std::expected<EcdsaKeyPair, Unspecified> generate(const EcdsaSigningAlgorithm &algorithm);
  static std::expected<EcdsaKeyPair, KeyRejected> from_pkcs8(const EcdsaSigningAlgorithm &algorithm,
                                                             std::span<const uint8_t> der);
  // PKCS#8 or RFC 5915 ECPrivateKey.
  static std::expected<EcdsaKeyPair, KeyRejected> from_private_key_and_public_key(
      const EcdsaSigningAlgorithm &algorithm, std::span<const uint8_t> der);

  const EcdsaSigningAlgorithm &algorithm() const { return *m_algorithm; }
  // 0x04 || X || Y.
  std::span<const uint8_t> public_key_bytes() const { return m_public_bytes; }
  const PKey &public_key() const { return m_public; }
  const PKey &private_key() const { return m_private; }

  // RFC 5915 ECPrivateKey DER (version 1, [0] curve, [1] public point).
  std::expected<WipedBytes, Unspecified> private_key_to_der() const;
  // DER or fixed-width per the algorithm, with a random nonce.
  std::expected<SignatureValue, Unspecified> sign(std::span<const uint8_t> message) const;
  // The same with the nonce of RFC 6979 over the algorithm's digest; extra (at most 64 bytes) is
  // the additional data of its section 3.6, e.g. 32 fresh random bytes per DPoP proof.
  std::expected<SignatureValue, Unspecified> sign_rfc6979(std::span<const uint8_t> message,
                                                          std::span<const uint8_t> extra) const;

 private:
  EcdsaKeyPair(const EcdsaSigningAlgorithm &algorithm, PKey priv, PKey pub, Bytes public_bytes)
      : m_algorithm(&algorithm), m_private(std::move(priv)), m_public(std::move(pub)),
        m_public_bytes(std::move(public_bytes)) {}
  static std::expected<EcdsaKeyPair, Unspecified> from_evp_pkey(PKey pkey, const EcdsaSigningAlgorithm &algorithm);

  const EcdsaSigningAlgorithm *m_algorithm;
  PKey m_private;
  PKey m_public;
  Bytes m_public_bytes;
};

// A signature in the algorithm's format, with the RFC 6979 nonce over the algorithm's digest and no
// extra data, under a private scalar given as big-endian bytes: for a key derived by the caller, not
// kept as a key pair (no public point is computed). s is used as computed. The library's copies of
// the scalar are wiped. Errors: Unspecified for a scalar outside 1..n-1 of the curve.
std::expected<SignatureValue, Unspecified> ecdsa_sign_rfc6979_with_scalar(const EcdsaSigningAlgorithm &algorithm,
                                                                          std::span<const uint8_t> scalar,
                                                                          std::span<const uint8_t> message);

// The public point of an EC key object, compressed or not.
std::expected<Bytes, Unspecified> ec_public_key_to_octets(const PKey &pkey, bool compressed);
std::expected<size_t, Unspecified> ec_public_key_to_octets_into(std::span<uint8_t> out, const PKey &pkey,
                                                                bool compressed);
std::expected<WipedBytes, Unspecified> evp_pkey_marshal_sec1_private_key(const PKey &pkey);
// A public key from an encoded point on the curve of curve_nid (P-224, P-256, P-384, P-521, secp256k1).
std::expected<PKey, KeyRejected> ec_public_key_from_octets(std::span<const uint8_t> bytes, int curve_nid);
// A SubjectPublicKeyInfo, or else an encoded point.
std::expected<PKey, KeyRejected> ec_public_key_from_der_or_octets(std::span<const uint8_t> bytes, int curve_nid);
std::expected<void, KeyRejected> ec_key_check_curve_nid(const EC_KEY *key, int curve_nid);

// Fixed-width r || s to a library-allocated DER buffer, freed with OPENSSL_free.
struct DerSignature {
  uint8_t *data = nullptr;
  size_t len = 0;
  ~DerSignature();
};
std::expected<void, Unspecified> ecdsa_fixed_to_der(EcCurve curve, std::span<const uint8_t> signature,
                                                    DerSignature *out);

std::expected<void, Unspecified> ecdsa_verify_fixed(const EcdsaVerificationAlgorithm &algorithm,
                                                    std::span<const uint8_t> message,
                                                    std::span<const uint8_t> signature, const PKey &pkey);
std::expected<void, Unspecified> ecdsa_verify_fixed_public_key(const EcdsaVerificationAlgorithm &algorithm,
                                                               std::span<const uint8_t> public_key,
                                                               std::span<const uint8_t> message,
                                                               std::span<const uint8_t> signature);
std::expected<void, Unspecified> ecdsa_verify_digest_fixed(const EcdsaVerificationAlgorithm &algorithm,
                                                           const DigestValue &digest,
                                                           std::span<const uint8_t> signature, const PKey &pkey);
std::expected<void, Unspecified> ecdsa_verify_digest_fixed_public_key(const EcdsaVerificationAlgorithm &algorithm,
                                                                      std::span<const uint8_t> public_key,
                                                                      const DigestValue &digest,
                                                                      std::span<const uint8_t> signature);

}  // namespace ovx::lc
