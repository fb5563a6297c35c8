/*
 * Loads RSA private keys, signs with them, and verifies signatures against public keys given as
 * DER. Both DER loaders end in rsa_key_pair_from_evp_pkey, which applies the size limits and
 * copies out the public parts. Verification parses its key anew on each call: sized_key goes
 * through rsa_public_key_from_der and then applies the bit range of the chosen parameter set. The
 * padding enum reaches the shared EVP helpers as a flag that is true for PSS.
 */
#include "crypto/interface/rsa.hpp"

#include <cstring>

#include "ovxlc/bytestring.h"
#include "ovxlc/evp.h"
#include "ovxlc/mem.h"
#include "ovxlc/rsa.h"

namespace ovx::lc {

const RsaSigningEncoding rsa_pss_sha256{&sha256, RsaPadding::pss, "RSA_PSS_SHA256"};
const RsaSigningEncoding rsa_pss_sha384{&sha384, RsaPadding::pss, "RSA_PSS_SHA384"};
const RsaSigningEncoding rsa_pss_sha512{&sha512, RsaPadding::pss, "RSA_PSS_SHA512"};
const RsaSigningEncoding rsa_pkcs1_sha256{&sha256, RsaPadding::pkcs1, "RSA_PKCS1_SHA256"};
const RsaSigningEncoding rsa_pkcs1_sha384{&sha384, RsaPadding::pkcs1, "RSA_PKCS1_SHA384"};
const RsaSigningEncoding rsa_pkcs1_sha512{&sha512, RsaPadding::pkcs1, "RSA_PKCS1_SHA512"};

// The digest is held by address and rsa_verify_digest compares addresses, so an entry has to point
// at the shared digest object, not at a copy of it.
const RsaVerifyParameters rsa_pkcs1_2048_8192_sha256{&sha256, RsaPadding::pkcs1, "RSA_PKCS1_2048_8192_SHA256", 2048, 8192};
const RsaVerifyParameters rsa_pkcs1_2048_8192_sha384{&sha384, RsaPadding::pkcs1, "RSA_PKCS1_2048_8192_SHA384", 2048, 8192};
const RsaVerifyParameters rsa_pkcs1_2048_8192_sha512{&sha512, RsaPadding::pkcs1, "RSA_PKCS1_2048_8192_SHA512", 2048, 8192};
const RsaVerifyParameters rsa_pss_2048_8192_sha256{&sha256, RsaPadding::pss, "RSA_PSS_2048_8192_SHA256", 2048, 8192};
const RsaVerifyParameters rsa_pss_2048_8192_sha384{&sha384, RsaPadding::pss, "RSA_PSS_2048_8192_SHA384", 2048, 8192};
const RsaVerifyParameters rsa_pss_2048_8192_sha512{&sha512, RsaPadding::pss, "RSA_PSS_2048_8192_SHA512", 2048, 8192};

std::expected<RsaKeyPair, KeyRejected> rsa_key_pair_from_pkcs8(std::span<const uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  PKey pkey(EVP_parse_private_key(&cbs));
  if (!pkey) return std::unexpected(KeyRejected::invalid_encoding());
  // Narrower than rsa_key_pair_from_evp_pkey: an RSA-PSS key is wrong_algorithm here, but passes
  // the type check when handed in as a PKey.
  if (EVP_PKEY_id(pkey.get()) != EVP_PKEY_RSA) return std::unexpected(KeyRejected::wrong_algorithm());
  return rsa_key_pair_from_evp_pkey(std::move(pkey));
}

std::expected<RsaKeyPair, KeyRejected> rsa_key_pair_from_der(std::span<const uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  RSA *rsa = RSA_parse_private_key(&cbs);
  if (rsa == nullptr) return std::unexpected(KeyRejected::unexpected_error());
  PKey pkey(EVP_PKEY_new());
  if (!pkey) {
    RSA_free(rsa);
    return std::unexpected(KeyRejected::unexpected_error());
  }
  // Ownership of rsa passes to pkey only if this succeeds. Until then it must be freed by hand,
  // and afterwards a second free would be a double free.
  if (!EVP_PKEY_assign_RSA(pkey.get(), rsa)) {
    RSA_free(rsa);
    return std::unexpected(KeyRejected::unspecified());
  }
  return rsa_key_pair_from_evp_pkey(std::move(pkey));
}

std::expected<RsaKeyPair, KeyRejected> rsa_key_pair_from_evp_pkey(PKey pkey) {
  const int type = EVP_PKEY_id(pkey.get());
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS) return std::unexpected(KeyRejected::unspecified());
  const int bits = EVP_PKEY_bits(pkey.get());
  // Both limits are inclusive: 2048 and 8192 bits pass, 2047 is too_small and 8193 too_large.
  if (bits < 2048) return std::unexpected(KeyRejected::too_small());
  if (bits > 8192) return std::unexpected(KeyRejected::too_large());
  const RSA *rsa = EVP_PKEY_get0_RSA(pkey.get());
  if (rsa == nullptr) return std::unexpected(KeyRejected::wrong_algorithm());
  uint8_t *der = nullptr;
  size_t der_len = 0;
  // The library allocates der. It is copied and released before the next check, so the later error
  // return has nothing to free.
  if (!RSA_public_key_to_bytes(&der, &der_len, rsa)) return std::unexpected(KeyRejected::unspecified());
  RsaKeyPair pair;
  pair.public_key.der.assign(der, der + der_len);
  OPENSSL_free(der);
  if (RSA_get0_n(rsa) == nullptr || RSA_get0_e(rsa) == nullptr) {
    return std::unexpected(KeyRejected::unexpected_error());
  }
  pair.public_key.modulus = bignum_to_be_bytes(RSA_get0_n(rsa));
  pair.public_key.exponent = bignum_to_be_bytes(RSA_get0_e(rsa));
  pair.pkey = std::move(pkey);
  return pair;
}

size_t rsa_key_size_bytes(const RsaKeyPair &key_pair) {
  const RSA *rsa = EVP_PKEY_get0_RSA(key_pair.pkey.get());
  if (rsa == nullptr) fatal_error("rsa_key_size_bytes: not an RSA key");
  // The modulus length in whole bytes, which is also the signature length: 2048 bits give 256,
  // 2049 give 257.
  return RSA_size(rsa);
}

std::expected<void, Unspecified> rsa_sign_into(const RsaKeyPair &key_pair, const RsaSigningEncoding &encoding,
                                               std::span<const uint8_t> message, std::span<uint8_t> out) {
  auto sig = evp_pkey_sign_with_padding(key_pair.pkey, message, encoding.digest, encoding.padding == RsaPadding::pss);
  if (!sig) return std::unexpected(Unspecified{});
  // A wrong output length is treated as a caller's error and ends in fatal_error, not in
  // Unspecified. A 2048-bit key needs exactly 256 bytes.
  if (sig->size() != out.size()) fatal_error("rsa_sign_into: output length differs from the signature's");
  std::memcpy(out.data(), sig->data(), out.size());
  return {};
}

std::expected<PKey, KeyRejected> rsa_public_key_from_der(std::span<const uint8_t> der) {
  // The bare RSAPublicKey form is tried first. SubjectPublicKeyInfo is also a SEQUENCE, but it
  // opens with a nested SEQUENCE where this parser wants an INTEGER, so it fails here and falls
  // through to the attempts below.
  if (RSA *rsa = RSA_public_key_from_bytes(der.data(), der.size()); rsa != nullptr) {
    PKey pkey(EVP_PKEY_new());
    if (pkey && EVP_PKEY_assign_RSA(pkey.get(), rsa)) return pkey;
    // Reached when the wrapper could not be made or did not take rsa, so rsa still has no owner.
    RSA_free(rsa);
  }
  auto rsa_spki = evp_pkey_parse_public_key_der(der, EVP_PKEY_RSA);
  if (rsa_spki) return rsa_spki;
  auto pss_spki = evp_pkey_parse_public_key_der(der, EVP_PKEY_RSA_PSS);
  if (pss_spki) return pss_spki;
  // The caller sees the error of the last attempt; those of the earlier two are dropped.
  return std::unexpected(pss_spki.error());
}

namespace {

// A key that does not parse and a key outside the size range give the same Unspecified, so callers
// cannot tell them apart.
std::expected<PKey, Unspecified> sized_key(const RsaVerifyParameters &parameters, std::span<const uint8_t> der) {
  auto pkey = rsa_public_key_from_der(der);
  if (!pkey) return std::unexpected(Unspecified{});
  const unsigned bits = unsigned(EVP_PKEY_bits(pkey->get()));
  if (bits < parameters.min_bits || bits > parameters.max_bits) return std::unexpected(Unspecified{});
  return std::move(*pkey);
}

}  // namespace

std::expected<void, Unspecified> rsa_verify(const RsaVerifyParameters &parameters, std::span<const uint8_t> public_key,
                                            std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  auto pkey = sized_key(parameters, public_key);
  if (!pkey) return std::unexpected(Unspecified{});
  return evp_pkey_verify(*pkey, message, parameters.digest, parameters.padding == RsaPadding::pss, signature);
}

std::expected<void, Unspecified> rsa_verify_digest(const RsaVerifyParameters &parameters,
                                                   std::span<const uint8_t> public_key, const DigestValue &digest,
                                                   std::span<const uint8_t> signature) {
  // Checked before the key is parsed: a SHA-384 digest with a SHA-256 parameter set is refused
  // whatever the key and signature are.
  if (&digest.algorithm() != parameters.digest) return std::unexpected(Unspecified{});
  auto pkey = sized_key(parameters, public_key);
  if (!pkey) return std::unexpected(Unspecified{});
  return evp_pkey_verify_digest_with_md(*pkey, digest, parameters.padding == RsaPadding::pss, signature);
}

}  // namespace ovx::lc
