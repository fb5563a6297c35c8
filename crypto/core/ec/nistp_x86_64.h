// x86-64 field and point routines of P-384 and P-521. Each multiplying routine comes in a MULX/ADX
// form (BMI2 and ADX) and a plain form (baseline x86-64) that return the same words for every input
// in the routine's range; the curve methods pick the form per call through the two kernels below
// and, when a test switches both off, fall back to the generic Montgomery code (P-384) or to the
// shared point formulas over these field routines (P-521).
//
// P-384 elements are six words in Montgomery form (R = 2^384), P-521 elements nine words holding the
// plain value. Points are three consecutive elements X, Y, Z (Jacobian, Z = 0 at infinity). The result
// comes first and may be the very same buffer as any input.
#ifndef OVX_LC_CRYPTO_CORE_EC_NISTP_X86_64_H
#define OVX_LC_CRYPTO_CORE_EC_NISTP_X86_64_H

#include <x86intrin.h>

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {

inline constinit Kernel kP384Mulx{"p384_mulx", {0, 0, 0x80100, 0}, true};
inline constinit Kernel kP384Plain{"p384_plain", {0, 0, 0, 0}, true};
inline constinit Kernel kP521Mulx{"p521_mulx", {0, 0, 0x80100, 0}, true};
inline constinit Kernel kP521Plain{"p521_plain", {0, 0, 0, 0}, true};

// P-384, Montgomery form. add accepts x + y < 2^384 + p, sub y <= p, neg x <= p; the products accept
// any six words and return REDC less p once when that is not negative (below p when an input is).
void p384_montadd(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void p384_montsub(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void p384_montneg(uint64_t z[6], const uint64_t x[6]);
uint64_t p384_felem_nonzero(const uint64_t x[6]);
void p384_felem_copy(uint64_t z[6], const uint64_t x[6]);
void p384_montmul_mulx(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void p384_montmul_plain(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]);
void p384_montsqr_mulx(uint64_t z[6], const uint64_t x[6]);
void p384_montsqr_plain(uint64_t z[6], const uint64_t x[6]);
void p384_from_montgomery_mulx(uint64_t z[6], const uint64_t x[6]);
void p384_from_montgomery_plain(uint64_t z[6], const uint64_t x[6]);
void p384_to_montgomery_mulx(uint64_t z[6], const uint64_t x[6]);
void p384_to_montgomery_plain(uint64_t z[6], const uint64_t x[6]);
// Coordinates below p.
void p384_montjdouble_mulx(uint64_t p3[18], const uint64_t p1[18]);
void p384_montjdouble_plain(uint64_t p3[18], const uint64_t p1[18]);
// (scalar mod n) * point for any scalar; the point's coordinates below p. Infinity comes out all zero.
void p384_montjscalarmul_mulx(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]);
void p384_montjscalarmul_plain(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]);
// The scalar multiplication's own point addition: equal finite inputs give the all-zero point.
void p384_montjscalarmul_add_mulx(uint64_t res[18], const uint64_t p1[18], const uint64_t p2[18]);
void p384_montjscalarmul_add_plain(uint64_t res[18], const uint64_t p1[18], const uint64_t p2[18]);
// 2^768 / x mod p for any six words (0 for x = 0 mod p).
void p384_montinv(uint64_t z[6], const uint64_t x[6]);
// 2^768 / x mod n, n the P-384 group order, for any six words (0 for x = 0 mod n): the Montgomery
// form of a scalar's inverse from its Montgomery form, in constant time.
void p384_order_montinv(uint64_t z[6], const uint64_t x[6]);
// 2^1152 / x mod n, n the P-521 group order, for x below 2^521 (0 for x = 0 mod n): the Montgomery
// form (R = 2^576) of a scalar's inverse from its Montgomery form, in constant time.
void p521_order_montinv(uint64_t z[9], const uint64_t x[9]);
// 1 / x mod p for any nine words (0 for x = 0 mod p).
void p521_inv(uint64_t z[9], const uint64_t x[9]);

// P-521, plain values. add, sub and neg accept elements below 2^521 (p is a second zero); the
// products return values below p.
void p521_add(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void p521_sub(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void p521_neg(uint64_t z[9], const uint64_t x[9]);
void p521_mul_mulx(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void p521_mul_plain(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]);
void p521_sqr_mulx(uint64_t z[9], const uint64_t x[9]);
void p521_sqr_plain(uint64_t z[9], const uint64_t x[9]);
// The 66-byte little-endian string, unreduced both ways.
void p521_from_le_bytes(uint64_t z[9], const uint8_t s[66]);
void p521_to_le_bytes(uint8_t s[66], const uint64_t x[9]);
// Coordinates below 2^521; the result's below p.
void p521_jdouble_mulx(uint64_t p3[27], const uint64_t p1[27]);
void p521_jdouble_plain(uint64_t p3[27], const uint64_t p1[27]);
// (scalar mod n) * point for any 576-bit scalar and coordinates (taken mod p); infinity comes out
// all zero, every coordinate below p.
void p521_jscalarmul_mulx(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]);
void p521_jscalarmul_plain(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]);
void p521_jscalarmul_add_mulx(uint64_t res[27], const uint64_t p1[27], const uint64_t p2[27]);
void p521_jscalarmul_add_plain(uint64_t res[27], const uint64_t p1[27], const uint64_t p2[27]);

// Word helpers of the kernels: add with carry and subtract with borrow, both 0 or 1. The intrinsics
// keep the carry in the flags, so an unrolled chain of them is one ADC or SBB a word (the 128-bit sum
// this replaced took about eight instructions a word to carry).
namespace nistp_words {
__attribute__((always_inline)) inline uint64_t adc(uint64_t a, uint64_t b, uint64_t &carry) {
  unsigned long long out;
  carry = _addcarry_u64((unsigned char)carry, a, b, &out);
  return out;
}
__attribute__((always_inline)) inline uint64_t sbb(uint64_t a, uint64_t b, uint64_t &borrow) {
  unsigned long long out;
  borrow = _subborrow_u64((unsigned char)borrow, a, b, &out);
  return out;
}
}  // namespace nistp_words

}  // namespace OVX_LC_NAMESPACE

#endif
