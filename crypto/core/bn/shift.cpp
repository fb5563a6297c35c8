// Shifts of BIGNUMs and limb arrays.
#include "crypto/core/bn/internal.h"

extern "C" {

int BN_lshift(BIGNUM *r, const BIGNUM *a, int n) {
  if (n < 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  int nw = n / BN_BITS2, lb = n % BN_BITS2, rb = BN_BITS2 - lb;
  int a_width = a->width;
  if (!bn_wexpand(r, (size_t)a_width + nw + 1)) return 0;
  r->neg = a->neg;
  BN_ULONG *t = r->d;
  const BN_ULONG *f = a->d;
  // Work from the top so that r may equal a.
  t[a_width + nw] = 0;
  if (lb == 0) {
    for (int i = a_width - 1; i >= 0; i--) t[nw + i] = f[i];
  } else {
    for (int i = a_width - 1; i >= 0; i--) {
      BN_ULONG l = f[i];
      t[nw + i + 1] |= l >> rb;
      t[nw + i] = l << lb;
    }
  }
  for (int i = 0; i < nw; i++) t[i] = 0;
  r->width = a_width + nw + 1;
  bn_set_minimal_width(r);
  return 1;
}

int BN_lshift1(BIGNUM *r, const BIGNUM *a) {
  if (!bn_wexpand(r, (size_t)a->width + 1)) return 0;
  BN_ULONG carry = 0;
  for (int i = 0; i < a->width; i++) {
    BN_ULONG t = a->d[i];
    r->d[i] = (t << 1) | carry;
    carry = t >> (BN_BITS2 - 1);
  }
  r->width = a->width;
  if (carry) r->d[r->width++] = 1;
  r->neg = a->neg;
  return 1;
}

void bn_rshift_words(BN_ULONG *r, const BN_ULONG *a, unsigned shift, size_t num) {
  size_t shift_words = shift / BN_BITS2;
  unsigned shift_bits = shift % BN_BITS2;
  if (shift_words >= num) {
    lc_memset(r, 0, num * sizeof(BN_ULONG));
    return;
  }
  if (shift_bits == 0) {
    lc_memmove(r, a + shift_words, (num - shift_words) * sizeof(BN_ULONG));
  } else {
    for (size_t i = shift_words; i < num - 1; i++) {
      r[i - shift_words] = (a[i] >> shift_bits) | (a[i + 1] << (BN_BITS2 - shift_bits));
    }
    r[num - 1 - shift_words] = a[num - 1] >> shift_bits;
  }
  lc_memset(r + num - shift_words, 0, shift_words * sizeof(BN_ULONG));
}

void bn_rshift1_words(BN_ULONG *r, const BN_ULONG *a, size_t num) {
  if (num == 0) return;
  for (size_t i = 0; i < num - 1; i++) r[i] = (a[i] >> 1) | (a[i + 1] << (BN_BITS2 - 1));
  r[num - 1] = a[num - 1] >> 1;
}

int BN_rshift(BIGNUM *r, const BIGNUM *a, int n) {
  if (n < 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (!bn_wexpand(r, a->width)) return 0;
  bn_rshift_words(r->d, a->d, (unsigned)n, a->width);
  r->neg = a->neg;
  r->width = a->width;
  bn_set_minimal_width(r);
  return 1;
}

int BN_rshift1(BIGNUM *r, const BIGNUM *a) {
  if (!bn_wexpand(r, a->width)) return 0;
  bn_rshift1_words(r->d, a->d, a->width);
  r->width = a->width;
  r->neg = a->neg;
  bn_set_minimal_width(r);
  return 1;
}

int bn_rshift_secret_shift(BIGNUM *r, const BIGNUM *a, unsigned n, BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp == nullptr || !BN_copy(r, a) || !bn_wexpand(tmp, r->width)) goto err;
  // Shift by each power of two below the bit width, keeping the shifted value only when that bit
  // of n is set, so the amount never steers a branch.
  for (unsigned i = 0; ((unsigned)r->width * BN_BITS2 >> i) != 0; i++) {
    BN_ULONG mask = 0u - (BN_ULONG)((n >> i) & 1);
    bn_rshift_words(tmp->d, r->d, 1u << i, r->width);
    bn_select_words(r->d, mask, tmp->d, r->d, r->width);
  }
  {
    // The loop above sees only the bits of n below the bit width; a shift by the whole width or
    // more leaves zero instead of the value shifted by n modulo a power of two.
    const BN_ULONG keep = ~constant_time_lt_w((crypto_word_t)r->width * BN_BITS2 - 1, n);
    for (int i = 0; i < r->width; i++) r->d[i] &= keep;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

}  // extern "C"
