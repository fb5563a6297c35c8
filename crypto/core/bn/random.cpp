// Random BIGNUMs: values of a given length and uniform values below a bound.
#include "crypto/core/bn/internal.h"

#include <limits.h>

// The one place where big-number code draws randomness.
static void draw_random(void *out, size_t len, const uint8_t *user_input) {
  // A null user_input selects plain RAND_bytes. Failure aborts, so callers have no error to check
  // and cannot go on with an unfilled buffer.
  int ok = user_input != nullptr
               ? RAND_bytes_with_user_input(static_cast<uint8_t *>(out), len, user_input)
               : RAND_bytes(static_cast<uint8_t *>(out), len);
  if (ok != 1) bn_abort("random generator failed");
}

extern "C" {

int BN_rand(BIGNUM *rnd, int bits, int top, int bottom) {
  if (rnd == nullptr) return 0;
  if (top != BN_RAND_TOP_ANY && top != BN_RAND_TOP_ONE && top != BN_RAND_TOP_TWO) {
    OPENSSL_PUT_ERROR(BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (bottom != BN_RAND_BOTTOM_ANY && bottom != BN_RAND_BOTTOM_ODD) {
    OPENSSL_PUT_ERROR(BN, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  // A zero length yields 0 whatever top and bottom ask for, and keeps words - 1 below from
  // becoming a negative index.
  if (bits == 0) {
    BN_zero(rnd);
    return 1;
  }
  // The upper limit keeps the rounding in bits + BN_BITS2 - 1 from overflowing int.
  if (bits < 0 || bits > INT_MAX - (BN_BITS2 - 1)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  const int words = (bits + BN_BITS2 - 1) / BN_BITS2;
  // Index of the highest wanted bit within the top limb. With 64-bit limbs, bits = 70 gives words
  // = 2, bit = 5 and mask = 0x3f.
  const int bit = (bits - 1) % BN_BITS2;
  const BN_ULONG kOne = 1;
  // A full top limb is handled apart because shifting by the whole limb width is undefined.
  const BN_ULONG mask = bit < BN_BITS2 - 1 ? (kOne << (bit + 1)) - 1 : ~BN_ULONG(0);
  if (!bn_wexpand(rnd, words)) return 0;
  draw_random(rnd->d, sizeof(BN_ULONG) * words, nullptr);
  rnd->d[words - 1] &= mask;
  if (top != BN_RAND_TOP_ANY) {
    if (top == BN_RAND_TOP_TWO && bits > 1) {
      // The two top bits straddle a limb boundary here: for bits = 65 they are bit 0 of the top
      // limb and bit 63 of the one below.
      if (bit == 0) {
        rnd->d[words - 1] |= 1;
        rnd->d[words - 2] |= kOne << (BN_BITS2 - 1);
      } else {
        rnd->d[words - 1] |= BN_ULONG(3) << (bit - 1);
      }
    } else {
      rnd->d[words - 1] |= kOne << bit;
    }
  }
  if (bottom == BN_RAND_BOTTOM_ODD) rnd->d[0] |= 1;
  rnd->neg = 0;
  rnd->width = words;
  return 1;
}

int BN_pseudo_rand(BIGNUM *rnd, int bits, int top, int bottom) {
  return BN_rand(rnd, bits, top, bottom);
}

int bn_range_to_mask(size_t *out_words, BN_ULONG *out_mask, size_t min_inclusive,
                     const BN_ULONG *max_exclusive, size_t len) {
  size_t words = len;
  while (words > 0 && max_exclusive[words - 1] == 0) words--;
  // The range is empty if the bound is zero or does not exceed min_inclusive. A bound of two or
  // more significant limbs exceeds any one-limb minimum.
  if (words == 0 || (words == 1 && max_exclusive[0] <= min_inclusive)) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_RANGE);
    return 0;
  }
  BN_ULONG mask = max_exclusive[words - 1];
  // Copies the highest set bit into all lower positions: 0x50 becomes 0x78, 0x7e, then 0x7f.
  mask |= mask >> 1;
  mask |= mask >> 2;
  mask |= mask >> 4;
  mask |= mask >> 8;
  mask |= mask >> 16;
  mask |= mask >> 32;
  *out_words = words;
  *out_mask = mask;
  return 1;
}

int bn_rand_range_words(BN_ULONG *out, BN_ULONG min_inclusive, const BN_ULONG *max_exclusive,
                        size_t len, const uint8_t additional_data[32]) {
  size_t words;
  BN_ULONG mask;
  if (!bn_range_to_mask(&words, &mask, min_inclusive, max_exclusive, len)) return 0;
  if (len > words) lc_memset(out + words, 0, (len - words) * sizeof(BN_ULONG));
  // Each draw has the bit length of max_exclusive, so it lands in range with probability at least
  // one half; 99 failures in a row mean something is broken.
  unsigned count = 100;
  // Out-of-range draws are discarded, not reduced, which keeps the result uniform. Each retry is a
  // fresh draw, so the revealed comparison tells only that earlier, unused values missed.
  do {
    if (!--count) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_ITERATIONS);
      return 0;
    }
    draw_random(out, words * sizeof(BN_ULONG), additional_data);
    out[words - 1] &= mask;
  } while (!constant_time_declassify_int(
      bn_in_range_words(out, min_inclusive, max_exclusive, words)));
  return 1;
}

int BN_rand_range_ex(BIGNUM *r, BN_ULONG min_inclusive, const BIGNUM *max_exclusive) {
  static const uint8_t kDefaultAdditionalData[32] = {0};
  if (!bn_wexpand(r, max_exclusive->width) ||
      !bn_rand_range_words(r->d, min_inclusive, max_exclusive->d, max_exclusive->width,
                           kDefaultAdditionalData)) {
    return 0;
  }
  r->neg = 0;
  // Keeps the width of the bound, leading zeros included, so it does not show the size of the
  // drawn value.
  r->width = max_exclusive->width;
  return 1;
}

// Draws once and never retries. A miss is forced into range, and out_is_uniform is then 0 because
// the result is no longer evenly distributed.
int bn_rand_secret_range(BIGNUM *r, int *out_is_uniform, BN_ULONG min_inclusive,
                         const BIGNUM *max_exclusive) {
  size_t words;
  BN_ULONG mask;
  if (!bn_range_to_mask(&words, &mask, min_inclusive, max_exclusive->d, max_exclusive->width)) {
    return 0;
  }
  if (!(words > 0)) bn_abort("words > 0");
  if (!(mask != 0)) bn_abort("mask != 0");
  // The forced value below clears the top bit and ORs min_inclusive in; that stays in range only
  // when min_inclusive lies below that bit.
  if (words == 1 && min_inclusive > mask >> 1) {
    OPENSSL_PUT_ERROR(BN, BN_R_INVALID_RANGE);
    return 0;
  }
  if (!bn_wexpand(r, words)) return 0;
  draw_random(r->d, words * sizeof(BN_ULONG), nullptr);
  r->d[words - 1] &= mask;
  const int in_range = bn_in_range_words(r->d, min_inclusive, max_exclusive->d, words);
  const crypto_word_t in_range_mask = 0u - (crypto_word_t)in_range;
  // An in-range value is ORed with 0 and ANDed with all ones, so it is unchanged. For the range 1
  // to 10 exclusive the mask is 15; a draw of 12 becomes 12 | 1 = 13, then 13 & 7 = 5.
  r->d[0] |= constant_time_select_w(in_range_mask, 0, min_inclusive);
  r->d[words - 1] &= constant_time_select_w(in_range_mask, ~BN_ULONG(0), mask >> 1);
  // Holds on both paths: clearing the top bit puts a forced value below the bound, and ORing in
  // min_inclusive keeps it from falling under the minimum. Revealing the outcome therefore tells
  // nothing about the draw.
  if (!constant_time_declassify_int(
          bn_in_range_words(r->d, min_inclusive, max_exclusive->d, words))) {
    bn_abort("result in range");
  }
  r->neg = 0;
  r->width = (int)words;
  *out_is_uniform = in_range;
  return 1;
}

}  // extern "C"
