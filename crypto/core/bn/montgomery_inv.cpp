// The Montgomery constants: -N^-1 mod 2^64 and R^2 mod N for secret moduli.
#include "crypto/core/bn/internal.h"

typedef unsigned __int128 bn_u128;

extern "C" {

BN_ULONG bn_mont_n0(const BIGNUM *n) {
  if (!constant_time_declassify_int(!BN_is_zero(n))) bn_abort("!BN_is_zero(n)");
  if (BN_is_negative(n)) bn_abort("!BN_is_negative(n)");
  if (!constant_time_declassify_int(BN_is_odd(n))) bn_abort("BN_is_odd(n)");
  // Only the lowest limb matters for an inverse modulo 2^64.
  return bn_neg_inv_mod_r_u64(n->d[0]);
}

uint64_t bn_neg_inv_mod_r_u64(uint64_t n) {
  if (!constant_time_declassify_int(n % 2 == 1)) bn_abort("n is odd");
  // Binary extended Euclid over (R = 2^64, n) kept free of data-dependent branches. Invariant at
  // step i: 2^(64 - i) = 2*u*alpha - v*beta.
  const uint64_t alpha = UINT64_C(1) << 63;
  const uint64_t beta = n;
  uint64_t u = 1, v = 0;
  for (size_t i = 0; i < 64; i++) {
    const uint64_t u_is_odd = 0u - (u & 1);
    const uint64_t beta_if_u_is_odd = beta & u_is_odd;
    u = ((u ^ beta_if_u_is_odd) >> 1) + (u & beta_if_u_is_odd);
    const uint64_t alpha_if_u_is_odd = alpha & u_is_odd;
    v = (v >> 1) + alpha_if_u_is_odd;
    const bn_u128 lhs = (bn_u128)1 << (64 - (i + 1));
    const bn_u128 rhs = (bn_u128)2 * u * alpha - (bn_u128)v * beta;
    if (constant_time_declassify_int(lhs != rhs)) bn_abort("invariant");
  }
  const bn_u128 check = ((bn_u128)u << 64) - (bn_u128)v * beta;
  if (constant_time_declassify_int(check != 1)) bn_abort("u*R - v*n == 1");
  return v;
}

int bn_mont_ctx_set_RR_consttime(BN_MONT_CTX *mont, BN_CTX *ctx) {
  BIGNUM *n = &mont->N;
  if (!constant_time_declassify_int(!BN_is_zero(n))) bn_abort("N != 0");
  if (BN_is_negative(n)) bn_abort("N >= 0");
  if (!constant_time_declassify_int(BN_is_odd(n))) bn_abort("N odd");
  // The modulus's size is public; its limbs are not.
  const unsigned n_bits = (unsigned)constant_time_declassify_int((int)bn_num_bits_consttime(n));
  if ((n_bits + BN_BITS2 - 1) / BN_BITS2 != (unsigned)n->width) bn_abort("minimal width");
  if (n_bits == 0) bn_abort("n_bits != 0");
  if (n_bits == 1) {
    BN_zero(&mont->RR);
    return bn_resize_words(&mont->RR, n->width);
  }
  const unsigned lg_big_r = (unsigned)n->width * BN_BITS2;
  if (!(lg_big_r >= n_bits)) bn_abort("lgBigR >= n_bits");
  // 2^(n_bits - 1) is below N. Doubling it up to 2^(w + lgBigR) gives 2^w in Montgomery form;
  // six Montgomery squarings then give (2^w)^64 = R in Montgomery form, which is R^2 mod N.
  const int threshold = n->width;
  BN_zero(&mont->RR);
  if (!BN_set_bit(&mont->RR, (int)n_bits - 1) ||
      !bn_mod_lshift_consttime(&mont->RR, &mont->RR, threshold + (int)(lg_big_r - (n_bits - 1)),
                               n, ctx)) {
    return 0;
  }
  for (int i = 0; i < 6; i++) {
    if (!BN_mod_mul_montgomery(&mont->RR, &mont->RR, &mont->RR, mont, ctx)) return 0;
  }
  if (threshold != n->width) bn_abort("threshold == N.width");
  return bn_resize_words(&mont->RR, n->width);
}

}  // extern "C"
