/*
 * Loads Ed25519 key pairs from PKCS#8 and signs and verifies messages through the shared pkey
 * helpers. Signing and verification pass a null digest because Ed25519 hashes the message itself.
 */
#include "crypto/interface/ed25519.hpp"

#include "ovxlc/bytestring.h"
#include "ovxlc/evp.h"

namespace ovx::lc {

const EdDSAParameters ed25519{};

std::expected<Ed25519KeyPair, KeyRejected> Ed25519KeyPair::from_pkcs8(std::span<const uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  PKey pkey(EVP_parse_private_key(&cbs));
  if (!pkey) return std::unexpected(KeyRejected::invalid_encoding());
  // The parser also accepts other key types, so a well-formed RSA key gets this far and is told
  // apart from bad encoding.
  if (EVP_PKEY_id(pkey.get()) != EVP_PKEY_ED25519) return std::unexpected(KeyRejected::wrong_algorithm());
  const int bits = EVP_PKEY_bits(pkey.get());
  if (bits <= 252) return std::unexpected(KeyRejected::too_small());
  if (bits > 256) return std::unexpected(KeyRejected::too_large());
  std::array<uint8_t, 32> public_bytes;
  auto len = evp_pkey_raw_public_key_into(pkey, public_bytes);
  // A shorter result would leave the tail of public_bytes uninitialised.
  if (!len || *len != public_bytes.size()) return std::unexpected(KeyRejected::unspecified());
  return Ed25519KeyPair(std::move(pkey), public_bytes);
}

std::expected<SignatureValue, Unspecified> Ed25519KeyPair::sign(std::span<const uint8_t> message) const {
  auto sig = evp_pkey_sign(m_private, message, nullptr);
  if (!sig) return std::unexpected(Unspecified{});
  return SignatureValue(*sig);
}

std::expected<void, Unspecified> ed25519_verify(const EdDSAParameters &, std::span<const uint8_t> public_key,
                                                std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  PKey pkey;
  // An Ed25519 SubjectPublicKeyInfo takes 44 bytes, so a length of 32 can only mean the raw form.
  // If neither form yields a key, pkey stays null and the call fails below.
  if (public_key.size() == 32) {
    pkey = PKey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  } else if (auto parsed = evp_pkey_parse_public_key_der(public_key, EVP_PKEY_ED25519)) {
    pkey = std::move(*parsed);
  }
  if (!pkey) return std::unexpected(Unspecified{});
  return evp_pkey_verify(pkey, message, nullptr, false, signature);
}

}  // namespace ovx::lc
