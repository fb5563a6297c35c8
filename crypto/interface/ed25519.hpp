// Ed25519 keys of the interface layer: key pairs from PKCS#8, pure Ed25519 signatures over whole
// messages, and verification with a raw 32-byte public key or a SubjectPublicKeyInfo.
//
// Key pairs are immutable after construction; one may sign on several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "crypto/interface/pkey.hpp"

namespace ovx::lc {

// The verification descriptor (no parameters: Ed25519 has one form).
struct EdDSAParameters {
  std::string_view debug_text() const { return "EdDSAParameters"; }
};
extern const EdDSAParameters ed25519;

class Ed25519KeyPair {
 public:
  // "InvalidEncoding", "WrongAlgorithm", "TooSmall"/"TooLarge" (outside 253-256 bits), "Unspecified".
  static std::expected<Ed25519KeyPair, KeyRejected> from_pkcs8(std::span<const uint8_t> der);

  std::span<const uint8_t, 32> public_key_bytes() const { return m_public_bytes; }
  const PKey &public_key() const { return m_public; }
  const PKey &private_key() const { return m_private; }

  std::expected<SignatureValue, Unspecified> sign(std::span<const uint8_t> message) const;

 private:
  Ed25519KeyPair(PKey pkey, const std::array<uint8_t, 32> &public_bytes)
      : m_private(pkey), m_public(std::move(pkey)), m_public_bytes(public_bytes) {}
  PKey m_private;
  PKey m_public;
  std::array<uint8_t, 32> m_public_bytes;
};

// public_key is 32 raw bytes or an Ed25519 SubjectPublicKeyInfo; ok exactly for a valid signature.
std::expected<void, Unspecified> ed25519_verify(const EdDSAParameters &parameters, std::span<const uint8_t> public_key,
                                                std::span<const uint8_t> message, std::span<const uint8_t> signature);

}  // namespace ovx::lc
