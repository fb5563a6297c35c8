// Remainder by a 16-bit divisor without a division instruction (Granlund and Montgomery,
// "Division by Invariant Integers using Multiplication", 1994), for trial division of secret
// prime candidates.
#include "crypto/core/bn/internal.h"

static uint16_t mod_u16(uint32_t n, uint16_t d, uint32_t p, uint32_t m) {
  // q = floor(n / d) from the reciprocal m (whose implicit 2^32 bit is folded into the
  // shift-and-add below), then the remainder.
  uint32_t q = (uint32_t)(((uint64_t)m * n) >> 32);
  uint32_t t = ((n - q) >> 1) + q;
  t = t >> (p - 1);
  n -= d * t;
  if (!constant_time_declassify_int(n < d)) bn_abort("n < d");
  return (uint16_t)n;
}

extern "C" uint16_t bn_mod_u16_consttime(const BIGNUM *bn, uint16_t d) {
  if (d <= 1) return 0;
  const uint32_t p = BN_num_bits_word((BN_ULONG)(d - 1));
  if (!(p <= 16)) bn_abort("p <= 16");
  const uint32_t m = (uint32_t)(((UINT64_C(1) << (32 + p)) + d - 1) / d);
  uint16_t ret = 0;
  for (int i = bn->width - 1; i >= 0; i--) {
    for (int shift = 48; shift >= 0; shift -= 16) {
      ret = mod_u16(((uint32_t)ret << 16) | (uint32_t)((bn->d[i] >> shift) & 0xffff), d, p, m);
    }
  }
  return ret;
}
