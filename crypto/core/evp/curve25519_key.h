// The raw key records of the Curve25519 key types and their two method records each. Ed25519 and
// Ed25519ph share one record layout and one set of raw-key hooks.
#ifndef OVX_LC_CRYPTO_CORE_EVP_CURVE25519_KEY_H
#define OVX_LC_CRYPTO_CORE_EVP_CURVE25519_KEY_H

#include "crypto/core/evp/internal.h"

namespace OVX_LC_NAMESPACE {

// Types 949 and 997. key holds the 32-byte seed (unset for a public-only key), then the public key.
struct ED25519_KEY {
  uint8_t key[64];
  uint8_t has_private;
};

// Type 948: the public u-coordinate, then the private scalar as stored (not clamped).
struct X25519_KEY {
  uint8_t pub[32];
  uint8_t priv[32];
  uint8_t has_private;
};

extern const EVP_PKEY_ASN1_METHOD ed25519_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD ed25519ph_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD x25519_asn1_meth;
extern const EVP_PKEY_METHOD ed25519_pkey_meth;
extern const EVP_PKEY_METHOD ed25519ph_pkey_meth;
extern const EVP_PKEY_METHOD x25519_pkey_meth;

}  // namespace OVX_LC_NAMESPACE

#endif
