// BIGNUM records, storage, bits, comparison and byte conversion.
#include "crypto/core/bn/internal.h"

extern "C" {

// The zeroed record is a valid zero with no limb storage; bn_wexpand allocates that on first need.
// The flag tells BN_free to release the record as well as its limbs.
BIGNUM *BN_new(void) {
  auto *bn = static_cast<BIGNUM *>(OPENSSL_zalloc(sizeof(BIGNUM)));
  if (bn == nullptr) return nullptr;
  bn->flags = BN_FLG_MALLOCED;
  return bn;
}

// For a record the caller provides. It overwrites the limb pointer without freeing it, so it must
// not be used on a record that owns limbs.
void BN_init(BIGNUM *bn) { lc_memset(bn, 0, sizeof(BIGNUM)); }

// The two flags are independent: limbs marked static are borrowed and stay, and a record not made
// by BN_new belongs to the caller, so only its limbs go. Such a record needs BN_init before it is
// used again, since its dmax still tells of the old storage.
void BN_free(BIGNUM *bn) {
  if (bn == nullptr) return;
  if ((bn->flags & BN_FLG_STATIC_DATA) == 0) OPENSSL_free(bn->d);
  if (bn->flags & BN_FLG_MALLOCED) {
    OPENSSL_free(bn);
  } else {
    bn->d = nullptr;
  }
}

void BN_clear_free(BIGNUM *bn) { BN_free(bn); }

// Copies the width as it is, leading zero limbs included. The flags and dmax describe the storage
// of dst, so they are not copied.
BIGNUM *BN_copy(BIGNUM *dst, const BIGNUM *src) {
  if (dst == src) return dst;
  if (!bn_wexpand(dst, src->width)) return nullptr;
  if (src->width > 0) lc_memcpy(dst->d, src->d, sizeof(BN_ULONG) * src->width);
  dst->width = src->width;
  dst->neg = src->neg;
  return dst;
}

BIGNUM *BN_dup(const BIGNUM *a) {
  if (a == nullptr) return nullptr;
  BIGNUM *r = BN_new();
  if (r == nullptr) return nullptr;
  if (BN_copy(r, a) == nullptr) {
    BN_free(r);
    return nullptr;
  }
  return r;
}

static const BN_ULONG kOneLimb = 1;
static BIGNUM g_value_one;
static CRYPTO_once_t g_value_one_once = CRYPTO_ONCE_INIT;

static void init_value_one() {
  // The limb is constant, so the record borrows it: the static flag keeps BN_free from releasing
  // it and makes bn_wexpand refuse to replace it.
  g_value_one.d = const_cast<BN_ULONG *>(&kOneLimb);
  g_value_one.width = 1;
  g_value_one.dmax = 1;
  g_value_one.neg = 0;
  g_value_one.flags = BN_FLG_STATIC_DATA;
}

const BIGNUM *BN_value_one(void) {
  // The record is shared by every caller, so it is filled in exactly once even when threads race
  // for the first use.
  CRYPTO_once(&g_value_one_once, init_value_one);
  return &g_value_one;
}

// Grows the capacity only; width and value stay as they were. Growth moves the limbs to a new
// buffer and frees the old one, so a pointer taken from bn->d earlier must be read again. A
// request within dmax succeeds even for static data.
int bn_wexpand(BIGNUM *bn, size_t n) {
  if (n <= (size_t)bn->dmax) return 1;
  if (n > BN_MAX_WORDS) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  if (bn->flags & BN_FLG_STATIC_DATA) {
    OPENSSL_PUT_ERROR(BN, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);
    return 0;
  }
  auto *a = static_cast<BN_ULONG *>(OPENSSL_zalloc(sizeof(BN_ULONG) * n));
  if (a == nullptr) return 0;
  if (bn->width > 0) lc_memcpy(a, bn->d, sizeof(BN_ULONG) * bn->width);
  OPENSSL_free(bn->d);
  bn->d = a;
  bn->dmax = (int)n;
  return 1;
}

// Rounds up to whole limbs: 65 bits need (65 + 63) / 64 = 2. The check catches a bit count so
// large that the rounding wraps around.
int bn_expand(BIGNUM *bn, size_t bits) {
  if (bits + BN_BITS2 - 1 < bits) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  return bn_wexpand(bn, (bits + BN_BITS2 - 1) / BN_BITS2);
}

int bn_resize_words(BIGNUM *bn, size_t n) {
  if ((size_t)bn->width <= n) {
    if (!bn_wexpand(bn, n)) return 0;
    // Limbs above the width may hold old values, since BN_zero and the trimming functions lower
    // only the width. They have to be cleared before they count again.
    for (size_t i = bn->width; i < n; i++) bn->d[i] = 0;
    bn->width = (int)n;
    return 1;
  }
  // Shrinking may drop only zero limbs, so the value never changes.
  if (!bn_fits_in_words(bn, n)) {
    OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
    return 0;
  }
  bn->width = (int)n;
  return 1;
}

int bn_set_words(BIGNUM *bn, const BN_ULONG *words, size_t n) {
  if (!bn_wexpand(bn, n)) return 0;
  // The words may overlap bn's own limbs if no growth is needed; after growth the old buffer is
  // gone.
  if (n > 0) lc_memmove(bn->d, words, sizeof(BN_ULONG) * n);
  bn->width = (int)n;
  bn->neg = 0;
  return 1;
}

// Borrows the words instead of copying them, so they must outlive bn. The const is cast away for
// storage only: bn must not be modified in place. With dmax equal to n, a request to grow reaches
// the static check in bn_wexpand and fails.
void bn_set_static_words(BIGNUM *bn, const BN_ULONG *words, size_t n) {
  BN_ASSERT(n <= BN_MAX_WORDS);
  if ((bn->flags & BN_FLG_STATIC_DATA) == 0) OPENSSL_free(bn->d);
  bn->d = const_cast<BN_ULONG *>(words);
  bn->width = (int)n;
  bn->dmax = (int)n;
  bn->neg = 0;
  bn->flags |= BN_FLG_STATIC_DATA;
}

int bn_copy_words(BN_ULONG *out, size_t n, const BIGNUM *bn) {
  if (bn->neg) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  size_t width = (size_t)bn->width;
  if (width > n) {
    if (!bn_fits_in_words(bn, n)) {
      OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
      return 0;
    }
    width = n;
  }
  // Writes all n limbs, with zeros above the value: a two-limb number copied with n = 4 leaves
  // out[2] and out[3] at 0.
  for (size_t i = 0; i < n; i++) out[i] = i < width ? bn->d[i] : 0;
  return 1;
}

// The mask must be all ones, which picks a, or all zeros, which picks b; the memory accesses are
// the same for both.
void bn_select_words(BN_ULONG *r, BN_ULONG mask, const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  for (size_t i = 0; i < n; i++) r[i] = constant_time_select_w(mask, a[i], b[i]);
}

int bn_fits_in_words(const BIGNUM *bn, size_t n) {
  BN_ULONG mask = 0;
  // ORs the limbs from n up without an early exit, so the time does not show where a nonzero limb
  // lies. With n at or above the width there is nothing to check and the answer is yes.
  for (size_t i = n; i < (size_t)bn->width; i++) mask |= bn->d[i];
  return mask == 0;
}

// Keeps the storage and leaves the old limbs in it.
void BN_zero(BIGNUM *bn) {
  bn->width = 0;
  bn->neg = 0;
}

int BN_set_word(BIGNUM *bn, BN_ULONG w) {
  if (w == 0) {
    BN_zero(bn);
    return 1;
  }
  if (!bn_wexpand(bn, 1)) return 0;
  bn->neg = 0;
  bn->d[0] = w;
  bn->width = 1;
  return 1;
}

int BN_one(BIGNUM *bn) { return BN_set_word(bn, 1); }

// Zero is never given a negative sign.
void BN_set_negative(BIGNUM *bn, int sign) { bn->neg = (sign && !BN_is_zero(bn)) ? 1 : 0; }

int BN_is_negative(const BIGNUM *bn) { return bn->neg != 0; }

int BN_is_zero(const BIGNUM *bn) { return bn_fits_in_words(bn, 0); }

int BN_is_odd(const BIGNUM *bn) { return bn->width > 0 && (bn->d[0] & 1) == 1; }

int BN_abs_is_word(const BIGNUM *bn, BN_ULONG w) {
  if (bn->width == 0) return w == 0;
  BN_ULONG mask = bn->d[0] ^ w;
  for (int i = 1; i < bn->width; i++) mask |= bn->d[i];
  return mask == 0;
}

// The sign is ignored for w == 0, so a zero matches whatever its sign field holds.
int BN_is_word(const BIGNUM *bn, BN_ULONG w) {
  return BN_abs_is_word(bn, w) && (w == 0 || bn->neg == 0);
}

int BN_is_one(const BIGNUM *bn) { return bn->neg == 0 && BN_abs_is_word(bn, 1); }

int BN_is_pow2(const BIGNUM *bn) {
  int width = bn_minimal_width(bn);
  if (width == 0 || bn->neg) return 0;
  for (int i = 0; i < width - 1; i++) {
    if (bn->d[i] != 0) return 0;
  }
  // Clearing the lowest set bit of the top limb must leave nothing: 8 & 7 = 0, but 12 & 11 = 8.
  return (bn->d[width - 1] & (bn->d[width - 1] - 1)) == 0;
}

// The loop stops at the first nonzero limb from the top, so its time depends on the value; the
// functions that avoid this work on the full width.
int bn_minimal_width(const BIGNUM *bn) {
  int ret = bn->width;
  while (ret > 0 && bn->d[ret - 1] == 0) ret--;
  return ret;
}

void bn_set_minimal_width(BIGNUM *bn) {
  bn->width = bn_minimal_width(bn);
  if (bn->width == 0) bn->neg = 0;
}

unsigned BN_num_bits_word(BN_ULONG l) {
  // Narrow a window over l by halves, each step decided by a mask rather than a branch, since l
  // may be the top limb of a secret.
  unsigned bits = (l != 0);
  // For l = 20, bits starts at 1; the shifts 32, 16 and 8 find nothing above them; shift 4 gives x
  // = 1, so bits becomes 5 and l becomes 1; shifts 2 and 1 add nothing. The result is 5.
  for (unsigned shift = 32; shift > 0; shift >>= 1) {
    const BN_ULONG x = l >> shift;
    // The shift by at least one keeps x below 2^63, so its negation has the top bit set exactly
    // when x is nonzero.
    const BN_ULONG mask = constant_time_msb_w(0u - x);  // all ones when x != 0
    bits += shift & (unsigned)mask;
    l ^= (x ^ l) & mask;
  }
  return bits;
}

unsigned BN_num_bits(const BIGNUM *bn) {
  const int width = bn_minimal_width(bn);
  if (width == 0) return 0;
  return (unsigned)(width - 1) * BN_BITS2 + BN_num_bits_word(bn->d[width - 1]);
}

// Scans every limb up to the stored width, and the last nonzero one decides the result. Unlike
// BN_num_bits, it does not look for the top limb by branching.
unsigned bn_num_bits_consttime(const BIGNUM *bn) {
  crypto_word_t bits = 0;
  for (int i = 0; i < bn->width; i++) {
    const crypto_word_t nonzero = ~constant_time_is_zero_w(bn->d[i]);
    bits = constant_time_select_w(nonzero, (crypto_word_t)i * BN_BITS2 + BN_num_bits_word(bn->d[i]),
                                  bits);
  }
  return (unsigned)bits;
}

unsigned BN_num_bytes(const BIGNUM *bn) { return (BN_num_bits(bn) + 7) / 8; }

// Bits past the end read as 0, so callers may ask for positions above the number.
int bn_is_bit_set_words(const BN_ULONG *a, size_t num, size_t bit) {
  size_t i = bit / BN_BITS2, j = bit % BN_BITS2;
  if (i >= num) return 0;
  return (a[i] >> j) & 1;
}

int BN_is_bit_set(const BIGNUM *bn, int n) {
  if (n < 0) return 0;
  return bn_is_bit_set_words(bn->d, bn->width, (size_t)n);
}

int BN_set_bit(BIGNUM *bn, int n) {
  if (n < 0) return 0;
  int i = n / BN_BITS2, j = n % BN_BITS2;
  if (bn->width <= i) {
    if (!bn_wexpand(bn, (size_t)i + 1)) return 0;
    // The limbs between the old width and the new one may be stale. For n = 70 on a one-limb
    // number, limb 1 is cleared and then gets bit 6.
    for (int k = bn->width; k < i + 1; k++) bn->d[k] = 0;
    bn->width = i + 1;
  }
  bn->d[i] |= BN_ULONG(1) << j;
  return 1;
}

// Keeps the low n bits of the magnitude. For n = 70, w = 1 and b = 6, so limb 0 stays whole and
// limb 1 keeps its low 6 bits. A number with no limb at index w is already short enough.
int BN_mask_bits(BIGNUM *bn, int n) {
  if (n < 0) return 0;
  int w = n / BN_BITS2, b = n % BN_BITS2;
  if (w >= bn->width) return 1;
  if (b == 0) {
    bn->width = w;
  } else {
    bn->width = w + 1;
    bn->d[w] &= ~(~BN_ULONG(0) << b);
  }
  bn_set_minimal_width(bn);
  return 1;
}

int BN_count_low_zero_bits(const BIGNUM *bn) {
  crypto_word_t ret = 0;
  crypto_word_t saw_nonzero = 0;
  for (int i = 0; i < bn->width; i++) {
    crypto_word_t nonzero = ~constant_time_is_zero_w(bn->d[i]);
    // All ones for the first nonzero limb only, so later limbs are still scanned but cannot change
    // ret.
    crypto_word_t first_nonzero = ~saw_nonzero & nonzero;
    saw_nonzero |= nonzero;
    // Trailing zeros of one limb, by the same halving as BN_num_bits_word.
    BN_ULONG l = bn->d[i];
    crypto_word_t bits = 0;
    // For l = 8 the low halves at shifts 32 to 4 are nonzero and l stays; at shift 2 the low bits
    // are 0, so bits = 2 and l = 2; at shift 1 bits becomes 3.
    for (unsigned shift = 32; shift > 0; shift >>= 1) {
      BN_ULONG low = l & ((BN_ULONG(1) << shift) - 1);
      crypto_word_t low_zero = constant_time_is_zero_w(low);
      bits += shift & low_zero;
      l = constant_time_select_w(low_zero, l >> shift, l);
    }
    ret = constant_time_select_w(first_nonzero, (crypto_word_t)i * BN_BITS2 + bits, ret);
  }
  // Zero has no set bit; report 0 rather than the scan's leftover.
  return (int)(ret & saw_nonzero);
}

// Returns -1, 0 or 1. Limbs are visited from the least significant up, and each unequal pair
// overrides the verdict so far, so the highest difference wins: {5, 1} against {9, 1} gives -1 at
// limb 0, which the equal limb 1 keeps. The lengths are branched on; the limb values are not.
int bn_cmp_words_consttime(const BN_ULONG *a, size_t a_len, const BN_ULONG *b, size_t b_len) {
  int ret = 0;
  size_t min = a_len < b_len ? a_len : b_len;
  for (size_t i = 0; i < min; i++) {
    crypto_word_t eq = constant_time_eq_w(a[i], b[i]);
    crypto_word_t lt = constant_time_lt_w(a[i], b[i]);
    ret = constant_time_select_int(eq, ret, constant_time_select_int(lt, -1, 1));
  }
  if (a_len < b_len) {
    crypto_word_t mask = 0;
    // The extra limbs of the longer number decide only if one of them is nonzero, so leading zeros
    // do not affect the order.
    for (size_t i = a_len; i < b_len; i++) mask |= b[i];
    ret = constant_time_select_int(constant_time_is_zero_w(mask), ret, -1);
  } else if (b_len < a_len) {
    crypto_word_t mask = 0;
    for (size_t i = b_len; i < a_len; i++) mask |= a[i];
    ret = constant_time_select_int(constant_time_is_zero_w(mask), ret, 1);
  }
  return ret;
}

int bn_less_than_words(const BN_ULONG *a, const BN_ULONG *b, size_t n) {
  return bn_cmp_words_consttime(a, n, b, n) < 0;
}

int bn_in_range_words(const BN_ULONG *a, BN_ULONG min_inclusive, const BN_ULONG *max_exclusive,
                      size_t n) {
  // Only limb 0 can fall short of the minimum; any nonzero higher limb makes a large enough
  // whatever limb 0 holds. Needs n of at least 1.
  crypto_word_t mask = ~constant_time_lt_w(a[0], min_inclusive);
  for (size_t i = 1; i < n; i++) mask |= ~constant_time_is_zero_w(a[i]);
  // mask: all ones when a >= min_inclusive.
  crypto_word_t lt = 0u - (crypto_word_t)(bn_cmp_words_consttime(a, n, max_exclusive, n) < 0);
  return (int)(mask & lt & 1);
}

int BN_ucmp(const BIGNUM *a, const BIGNUM *b) {
  return bn_cmp_words_consttime(a->d, a->width, b->d, b->width);
}

int BN_cmp(const BIGNUM *a, const BIGNUM *b) {
  // A null sorts after any number, and two nulls are equal.
  if (a == nullptr || b == nullptr) {
    if (a != nullptr) return -1;
    if (b != nullptr) return 1;
    return 0;
  }
  if (a->neg != b->neg) return a->neg ? -1 : 1;
  int ret = BN_ucmp(a, b);
  // Between two negatives the larger magnitude is the smaller number.
  return a->neg ? -ret : ret;
}

int BN_cmp_word(const BIGNUM *a, BN_ULONG w) {
  BN_ULONG word = w;
  BIGNUM b;
  b.d = &word;
  // A zero word gets width 0, the usual form of zero. The record borrows a local word, so the
  // comparison allocates nothing.
  b.width = w > 0;
  b.dmax = 1;
  b.neg = 0;
  b.flags = BN_FLG_STATIC_DATA;
  return BN_cmp(a, &b);
}

int BN_equal_consttime(const BIGNUM *a, const BIGNUM *b) {
  BN_ULONG mask = 0;
  int min = a->width < b->width ? a->width : b->width;
  // Limbs beyond the shorter width must be zero, which lets numbers stored at different widths
  // compare equal. The signs are folded into the same mask.
  for (int i = min; i < a->width; i++) mask |= a->d[i];
  for (int i = min; i < b->width; i++) mask |= b->d[i];
  for (int i = 0; i < min; i++) mask |= a->d[i] ^ b->d[i];
  mask |= (BN_ULONG)(a->neg ^ b->neg);
  return constant_time_is_zero_w(mask) & 1;
}

void bn_big_endian_to_words(BN_ULONG *out, size_t out_len, const uint8_t *in, size_t in_len) {
  if (in_len > out_len * sizeof(BN_ULONG)) bn_abort("in_len <= out_len * 8");
  // Whole limbs from the end of the input.
  size_t i = 0;
  // Takes eight bytes at a time from the end, the least significant part. With 10 input bytes,
  // bytes 2 to 9 fill out[0], and the remaining bytes 0 and 1 form out[1] below.
  for (; in_len >= sizeof(BN_ULONG); i++, in_len -= sizeof(BN_ULONG)) {
    const uint8_t *p = in + in_len - sizeof(BN_ULONG);
    BN_ULONG w = 0;
    for (size_t k = 0; k < sizeof(BN_ULONG); k++) w = (w << 8) | p[k];
    out[i] = w;
  }
  if (in_len > 0) {
    BN_ULONG w = 0;
    for (size_t k = 0; k < in_len; k++) w = (w << 8) | in[k];
    out[i++] = w;
  }
  for (; i < out_len; i++) out[i] = 0;
}

void bn_words_to_big_endian(uint8_t *out, size_t out_len, const BN_ULONG *in, size_t in_len) {
  const size_t in_bytes = in_len * sizeof(BN_ULONG);
  const size_t n = out_len < in_bytes ? out_len : in_bytes;
  // The value must fit: OR every byte past out_len, then declassify the verdict.
  BN_ULONG excess = 0;
  for (size_t k = n; k < in_bytes; k++) excess |= (in[k / 8] >> (8 * (k % 8))) & 0xff;
  BN_ASSERT(constant_time_declassify_w(excess) == 0);
  // Byte k counts from the least significant end of the value, so it goes k places before the end
  // of out; the bytes left at the front become zero padding.
  for (size_t k = 0; k < n; k++) out[out_len - 1 - k] = (uint8_t)(in[k / 8] >> (8 * (k % 8)));
  if (out_len > n) lc_memset(out, 0, out_len - n);
}

BIGNUM *BN_bin2bn(const uint8_t *in, size_t len, BIGNUM *ret) {
  BIGNUM *bn = nullptr;
  if (ret == nullptr) {
    bn = BN_new();
    if (bn == nullptr) return nullptr;
    ret = bn;
  }
  if (len == 0) {
    ret->width = 0;
    ret->neg = 0;
    return ret;
  }
  // Rounds up without adding to len first: 9 bytes give 8 / 8 + 1 = 2 limbs. The width is not
  // trimmed afterwards, so it depends on len alone and not on leading zero bytes.
  size_t num_words = ((len - 1) / BN_BYTES) + 1;
  if (!bn_wexpand(ret, num_words)) {
    // Frees only a record made here; bn is null when the caller passed its own, which stays with
    // the caller.
    BN_free(bn);
    return nullptr;
  }
  ret->width = (int)num_words;
  ret->neg = 0;
  bn_big_endian_to_words(ret->d, ret->width, in, len);
  return ret;
}

// The caller must provide at least BN_num_bytes(bn) bytes. Zero writes nothing and returns 0.
size_t BN_bn2bin(const BIGNUM *bn, uint8_t *out) {
  size_t n = BN_num_bytes(bn);
  bn_words_to_big_endian(out, n, bn->d, bn->width);
  return n;
}

int BN_bn2bin_padded(uint8_t *out, size_t len, const BIGNUM *bn) {
  const size_t in_bytes = (size_t)bn->width * sizeof(BN_ULONG);
  // Checks the fit before writing, so a value that is too large returns 0 instead of failing the
  // assertion in bn_words_to_big_endian. A wide number whose upper bytes are zero still fits.
  if (len < in_bytes) {
    BN_ULONG excess = 0;
    for (size_t k = len; k < in_bytes; k++) excess |= (bn->d[k / 8] >> (8 * (k % 8))) & 0xff;
    if (excess != 0) return 0;
  }
  bn_words_to_big_endian(out, len, bn->d, bn->width);
  return 1;
}

// Tests the value rather than the width: bn may have more than n bytes of limbs as long as the
// bytes from n up are zero.
void bn_assert_fits_in_bytes(const BIGNUM *bn, size_t n) {
  const size_t in_bytes = (size_t)bn->width * sizeof(BN_ULONG);
  BN_ULONG excess = 0;
  for (size_t k = n; k < in_bytes; k++) excess |= (bn->d[k / 8] >> (8 * (k % 8))) & 0xff;
  BN_ASSERT(constant_time_declassify_w(excess) == 0);
}

}  // extern "C"
