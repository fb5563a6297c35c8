// Word-level constant-time helpers of the big-number code, the carry primitives of the limb
// kernels, and the hooks of the constant-time validation under valgrind.
#ifndef OVX_LC_CRYPTO_CORE_BN_CONSTANT_TIME_H
#define OVX_LC_CRYPTO_CORE_BN_CONSTANT_TIME_H

#include "crypto/internal.h"
#include "ovxlc/rand.h"

// An impossible internal state: print the condition and stop.
#define bn_abort(what) ovx_lc_assert_fail((what), __FILE__, __LINE__)
#define BN_ASSERT(cond) OVX_LC_ASSERT(cond)

typedef uint64_t crypto_word_t;

static inline crypto_word_t value_barrier_w(crypto_word_t a) {
  return OVX_LC_NAMESPACE::value_barrier(a);
}
static inline crypto_word_t constant_time_msb_w(crypto_word_t a) { return 0u - (a >> 63); }
static inline crypto_word_t constant_time_is_zero_w(crypto_word_t a) {
  return constant_time_msb_w(~a & (a - 1));
}
static inline crypto_word_t constant_time_eq_w(crypto_word_t a, crypto_word_t b) {
  return constant_time_is_zero_w(a ^ b);
}
static inline crypto_word_t constant_time_lt_w(crypto_word_t a, crypto_word_t b) {
  return constant_time_msb_w(a ^ ((a ^ b) | ((a - b) ^ a)));
}
static inline crypto_word_t constant_time_select_w(crypto_word_t mask, crypto_word_t a,
                                                   crypto_word_t b) {
  return OVX_LC_NAMESPACE::ct_select_u64(mask, a, b);
}
static inline int constant_time_select_int(crypto_word_t mask, int a, int b) {
  return (int)constant_time_select_w(mask, (crypto_word_t)a, (crypto_word_t)b);
}

// A value that is public by construction (an assertion, an error decision, a composite verdict) is
// declassified before it is branched on, so that the valgrind check sees only real leaks.
static inline crypto_word_t constant_time_declassify_w(crypto_word_t v) {
  CONSTTIME_DECLASSIFY(&v, sizeof(v));
  return value_barrier_w(v);
}
static inline int constant_time_declassify_int(int v) {
  CONSTTIME_DECLASSIFY(&v, sizeof(v));
  return (int)value_barrier_w((crypto_word_t)(unsigned)v);
}

static inline uint64_t CRYPTO_addc_u64(uint64_t x, uint64_t y, uint64_t carry,
                                       uint64_t *out_carry) {
  // The carry is secret; that it is a bit is not.
  OVX_LC_ASSERT(constant_time_declassify_w(carry <= 1));
  unsigned __int128 s = (unsigned __int128)x + y + carry;
  *out_carry = (uint64_t)(s >> 64);
  return (uint64_t)s;
}
static inline uint64_t CRYPTO_subc_u64(uint64_t x, uint64_t y, uint64_t borrow,
                                       uint64_t *out_borrow) {
  OVX_LC_ASSERT(constant_time_declassify_w(borrow <= 1));
  unsigned __int128 d = (unsigned __int128)x - y - borrow;
  *out_borrow = (uint64_t)(d >> 64) & 1;
  return (uint64_t)d;
}

#endif  // OVX_LC_CRYPTO_CORE_BN_CONSTANT_TIME_H
