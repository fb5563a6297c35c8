// The signature core behind ECDSA_do_sign, with the nonce supplied by the caller. It exists for the
// RFC 6979 generator and for known-answer tests; a nonce used twice, or one an attacker can bias,
// gives away the private key.
#ifndef OVX_LC_CRYPTO_CORE_ECDSA_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_ECDSA_INTERNAL_H

#include "crypto/core/ec/internal.h"
#include "ovxlc/ecdsa.h"

namespace OVX_LC_NAMESPACE {

// Signs with nonce k (a scalar in [1, n-1]). NULL when the attempt fails; *out_retry is then set
// when another nonce would succeed (r or s came out zero).
ECDSA_SIG *ecdsa_sign_with_nonce(const EC_GROUP *group, int *out_retry, const EC_SCALAR *priv, const EC_SCALAR *k,
                                 const uint8_t *digest, size_t digest_len);

}  // namespace OVX_LC_NAMESPACE

#endif
