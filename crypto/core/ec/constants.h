// Constants of the built-in curves, written at build time by gen_constants.py from the published
// curve parameters (the test ovx_lc_ec_constants_test recomputes every value with GMP).
#ifndef OVX_LC_CRYPTO_CORE_EC_CONSTANTS_H
#define OVX_LC_CRYPTO_CORE_EC_CONSTANTS_H

#include "crypto/core/ec/internal.h"

namespace OVX_LC_NAMESPACE {

// Field-representation values are in Montgomery form with R = 2^(64 * width).
struct CurveConstants {
  int nid;
  size_t width;  // words of p and of n
  BN_ULONG p[EC_MAX_WORDS], n[EC_MAX_WORDS];
  BN_ULONG p_rr[EC_MAX_WORDS], n_rr[EC_MAX_WORDS];  // R^2 mod p, R^2 mod n
  BN_ULONG a[EC_MAX_WORDS], b[EC_MAX_WORDS], gx[EC_MAX_WORDS], gy[EC_MAX_WORDS], one[EC_MAX_WORDS];
  BN_ULONG p_n0, n_n0;  // -p^-1 and -n^-1 mod 2^64
};

}  // namespace OVX_LC_NAMESPACE

// kCurve_p224, kCurve_p256, kCurve_p384, kCurve_p521 and kCurve_secp256k1.
#include "ec_constants.h"

namespace OVX_LC_NAMESPACE {

// P-256 generator table: entry j of sub-table i is (j + 1) * 2^(7i) * G, affine, X then Y.
extern const BN_ULONG kP256BaseTable[37][64][8];
// P-384 and P-521 generator tables: sub-table t holds k * 2^(20t) * G for k = 1, 3, ..., 31
// (P-384's in Montgomery form, P-521's plain values).
extern const BN_ULONG kP384BaseTable[20][16][12];
extern const BN_ULONG kP521BaseTable[27][16][18];
// P-224 comb tables in radix-2^56 limbs (X, Y, Z): entry j of table t is the sum of
// 2^(56k + 28t) * G over the set bits k of j, affine with Z = 1; entry 0 is all zero (infinity).
extern const uint64_t kP224CombTable[2][16][3][4];

}  // namespace OVX_LC_NAMESPACE

#endif
