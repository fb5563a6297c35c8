// The x86-64 P-256 kernels: field and order arithmetic, Jacobian point formulas, constant-time table
// selections, the constant-time field inversion and the variable-point scalar multiplication. Every
// routine comes in a plain form (MUL, ADC) and a MULX/ADX form that return the same words for every
// input, reduced or not; the routines without a suffix pick the form from the capability words on
// each call. Values are four 64-bit words, least significant first, in the Montgomery domain
// (R = 2^256) of p or of n; results may share storage with any input.
#ifndef OVX_LC_CRYPTO_CORE_EC_P256_X86_64_H
#define OVX_LC_CRYPTO_CORE_EC_P256_X86_64_H

#include "crypto/core/ec/internal.h"

namespace OVX_LC_NAMESPACE {

// The MULX/ADX forms (BMI2 and ADX), the plain kernels the P-256 method runs otherwise (switching
// both off leaves the portable code), and the AVX2 table selections.
inline constinit Kernel kP256Adx{"p256_adx", {0, 0, 0x80100, 0}, true};
inline constinit Kernel kP256Nohw{"p256_nohw", {0, 0, 0, 0}, true};
inline constinit Kernel kP256SelectAvx2{"p256_select_avx2", {0, 0, 0x20, 0}, true};

inline constexpr size_t P256_LIMBS = 4;

// (X/Z^2, Y/Z^3); Z = 0 (all four words) is the point at infinity.
struct p256_point {
  BN_ULONG X[P256_LIMBS], Y[P256_LIMBS], Z[P256_LIMBS];
};
// Both coordinates zero is the point at infinity.
struct p256_point_affine {
  BN_ULONG X[P256_LIMBS], Y[P256_LIMBS];
};

using p256_felem = BN_ULONG[P256_LIMBS];

// Field: res = -a mod p; a * b * R^-1 mod p; a^2 * R^-1 mod p.
void ecp_nistz256_neg(BN_ULONG res[4], const BN_ULONG a[4]);
void ecp_nistz256_mul_mont(BN_ULONG res[4], const BN_ULONG a[4], const BN_ULONG b[4]);
void ecp_nistz256_sqr_mont(BN_ULONG res[4], const BN_ULONG a[4]);
// Order: a * b * R^-1 mod n; rep (at least 1) Montgomery squarings in a row.
void ecp_nistz256_ord_mul_mont(BN_ULONG res[4], const BN_ULONG a[4], const BN_ULONG b[4]);
void ecp_nistz256_ord_sqr_mont(BN_ULONG res[4], const BN_ULONG a[4], BN_ULONG rep);
// out = a^-1 mod n (plain values, n odd); 0 and out untouched when there is none. Variable time:
// public values only.
int p256_scalar_inverse_vartime(BN_ULONG out[4], const BN_ULONG a[4], const BN_ULONG n[4]);

// z = 2^512 / x mod p for any four-word x (0 for x = 0 mod p), in constant time.
void p256_montinv(BN_ULONG z[4], const BN_ULONG x[4]);

// Point formulas on fully reduced coordinates. The addition doubles equal inputs and returns the
// all-zero record for opposite ones; the mixed addition must not see equal points.
void ecp_nistz256_point_double(p256_point *r, const p256_point *a);
void ecp_nistz256_point_add(p256_point *r, const p256_point *a, const p256_point *b);
void ecp_nistz256_point_add_affine(p256_point *r, const p256_point *a, const p256_point_affine *b);
void ecp_nistz256_point_double_nohw(p256_point *r, const p256_point *a);
void ecp_nistz256_point_double_adx(p256_point *r, const p256_point *a);
void ecp_nistz256_point_add_nohw(p256_point *r, const p256_point *a, const p256_point *b);
void ecp_nistz256_point_add_adx(p256_point *r, const p256_point *a, const p256_point *b);
void ecp_nistz256_point_add_affine_nohw(p256_point *r, const p256_point *a, const p256_point_affine *b);
void ecp_nistz256_point_add_affine_adx(p256_point *r, const p256_point *a, const p256_point_affine *b);

// out = entry index (1..16 of 16 Jacobian records; 1..64 of 64 affine records), all zero for any
// other index. Every entry is read whatever the index.
void ecp_nistz256_select_w5(p256_point *out, const p256_point table[16], uint32_t index);
void ecp_nistz256_select_w7(p256_point_affine *out, const p256_point_affine table[64], uint32_t index);
void ecp_nistz256_select_w5_nohw(p256_point *out, const p256_point table[16], uint32_t index);
void ecp_nistz256_select_w5_avx2(p256_point *out, const p256_point table[16], uint32_t index);
void ecp_nistz256_select_w7_nohw(p256_point_affine *out, const p256_point_affine table[64], uint32_t index);
void ecp_nistz256_select_w7_avx2(p256_point_affine *out, const p256_point_affine table[64], uint32_t index);

// The variable-point scalar multiplication with its own doubling and addition: result = (k mod n)·P
// in constant time, P with coordinates below p. The addition returns the all-zero point for equal
// finite inputs; the multiplication never passes such a pair.
void p256_montjscalarmul_plain(BN_ULONG res[12], const BN_ULONG scalar[4], const BN_ULONG point[12]);
void p256_montjscalarmul_mulx(BN_ULONG res[12], const BN_ULONG scalar[4], const BN_ULONG point[12]);
void p256_montjscalarmul_double_plain(BN_ULONG r[12], const BN_ULONG a[12]);
void p256_montjscalarmul_double_mulx(BN_ULONG r[12], const BN_ULONG a[12]);
void p256_montjscalarmul_add_plain(BN_ULONG r[12], const BN_ULONG a[12], const BN_ULONG b[12]);
void p256_montjscalarmul_add_mulx(BN_ULONG r[12], const BN_ULONG a[12], const BN_ULONG b[12]);

}  // namespace OVX_LC_NAMESPACE

#endif
