// Wycheproof's curve and digest names mapped to the library's groups and digests, and the r || s
// signature form shared by the ECDSA and DSA handlers.
#ifndef OVX_LC_TOOLS_WYCHEPROOF_EC_NAMES_H
#define OVX_LC_TOOLS_WYCHEPROOF_EC_NAMES_H

#include <string>
#include <vector>

#include "ovxlc/bn.h"
#include "ovxlc/digest.h"
#include "ovxlc/ec.h"

namespace wycheproof {

inline const EC_GROUP *curve_by_name(const std::string &name) {
  if (name == "secp224r1") return EC_group_p224();
  if (name == "secp256r1") return EC_group_p256();
  if (name == "secp384r1") return EC_group_p384();
  if (name == "secp521r1") return EC_group_p521();
  if (name == "secp256k1") return EC_group_secp256k1();
  if (name == "brainpoolP224r1") return EC_group_brainpoolP224r1();
  if (name == "brainpoolP256r1") return EC_group_brainpoolP256r1();
  if (name == "brainpoolP320r1") return EC_group_brainpoolP320r1();
  if (name == "brainpoolP384r1") return EC_group_brainpoolP384r1();
  if (name == "brainpoolP512r1") return EC_group_brainpoolP512r1();
  return nullptr;
}

// The halves of an r || s signature whose halves are `half` bytes each: false, with nothing left
// to free, unless the signature is exactly 2 * half bytes.
inline bool p1363_halves(const std::vector<uint8_t> &sig, size_t half, BIGNUM **r, BIGNUM **s) {
  *r = *s = nullptr;
  if (sig.size() != 2 * half) return false;
  *r = BN_bin2bn(sig.data(), half, nullptr);
  *s = BN_bin2bn(sig.data() + half, half, nullptr);
  if (*r != nullptr && *s != nullptr) return true;
  BN_free(*r);
  BN_free(*s);
  *r = *s = nullptr;
  return false;
}

inline const EVP_MD *digest_by_name(const std::string &name) {
  struct Row {
    const char *name;
    const EVP_MD *(*md)();
  };
  static const Row kRows[] = {
      {"SHA-1", EVP_sha1},         {"SHA-224", EVP_sha224},         {"SHA-256", EVP_sha256},
      {"SHA-384", EVP_sha384},     {"SHA-512", EVP_sha512},         {"SHA-512/224", EVP_sha512_224},
      {"SHA-512/256", EVP_sha512_256}, {"SHA3-224", EVP_sha3_224},  {"SHA3-256", EVP_sha3_256},
      {"SHA3-384", EVP_sha3_384},  {"SHA3-512", EVP_sha3_512},
  };
  for (const Row &row : kRows) {
    if (name == row.name) return row.md();
  }
  return nullptr;
}

}  // namespace wycheproof

#endif
