// ML-DSA keys of the interface layer: key pairs from PKCS#8, signatures over whole messages (no
// context string), and verification with a raw public key or a SubjectPublicKeyInfo.
//
// Key pairs are immutable after construction; one may sign on several threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "crypto/interface/pkey.hpp"

namespace ovx::lc {

// One parameter set: id 0 is ML-DSA-44, 1 ML-DSA-65, 2 ML-DSA-87.
struct PqdsaVerificationAlgorithm {
  uint8_t id;

  int nid() const;
  size_t public_key_len() const { return 1312 + 640 * size_t{id}; }
  size_t signature_len() const;
};
std::string debug_text(const PqdsaVerificationAlgorithm &algorithm);
extern const PqdsaVerificationAlgorithm mldsa_44, mldsa_65, mldsa_87;

class PqdsaKeyPair {
 public:
  // "InvalidEncoding", "WrongAlgorithm" (not ML-DSA), "Unspecified" (another parameter set).
  static std::expected<PqdsaKeyPair, KeyRejected> from_pkcs8(const PqdsaVerificationAlgorithm &algorithm,
                                                              std::span<const uint8_t> der);

  const PqdsaVerificationAlgorithm &algorithm() const { return *m_algorithm; }
  std::span<const uint8_t> public_key_bytes() const { return m_public_bytes; }
  const PKey &public_key() const { return m_public; }
  const PKey &private_key() const { return m_private; }

  // The signature into the front of out; the error carries the length out needs when it is too short
  // (0 for any other failure).
  std::expected<size_t, size_t> sign_into(std::span<const uint8_t> message, std::span<uint8_t> out) const;

 private:
  PqdsaKeyPair(const PqdsaVerificationAlgorithm &algorithm, PKey pkey, Bytes public_bytes)
      : m_algorithm(&algorithm), m_private(pkey), m_public(std::move(pkey)), m_public_bytes(std::move(public_bytes)) {}
  const PqdsaVerificationAlgorithm *m_algorithm;
  PKey m_private;
  PKey m_public;
  Bytes m_public_bytes;
};

// A SubjectPublicKeyInfo of the set, else the set's raw public key; the SubjectPublicKeyInfo wins.
std::expected<PKey, Unspecified> pqdsa_public_key_from_bytes(const PqdsaVerificationAlgorithm &algorithm,
                                                             std::span<const uint8_t> bytes);
// Ok exactly for a valid signature of the message under the public key.
std::expected<void, Unspecified> pqdsa_verify(const PqdsaVerificationAlgorithm &algorithm,
                                              std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                                              std::span<const uint8_t> signature);

}  // namespace ovx::lc
