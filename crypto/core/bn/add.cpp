// Addition and subtraction of BIGNUMs.
#include "crypto/core/bn/internal.h"

// r = |a| - |b| as a signed value.
static int signed_magnitude_difference(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  // Subtracting the smaller magnitude from the larger keeps BN_usub from failing on a borrow. For
  // |a| = 3 and |b| = 5 it computes 5 - 3 = 2 and marks it negative. Equal magnitudes take the
  // other branch, so zero is never negative.
  if (BN_ucmp(a, b) < 0) {
    if (!BN_usub(r, b, a)) return 0;
    r->neg = 1;
  } else {
    if (!BN_usub(r, a, b)) return 0;
    r->neg = 0;
  }
  return 1;
}

extern "C" {

int bn_uadd_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  // Widths are public: order the operands so that a is the wider one.
  if (a->width < b->width) {
    const BIGNUM *tmp = a;
    a = b;
    b = tmp;
  }
  // Both widths are read before r->width changes, because r may be a or b.
  int max = a->width, min = b->width;
  if (!bn_wexpand(r, (size_t)max + 1)) return 0;
  r->width = max + 1;
  BN_ULONG carry = bn_add_words(r->d, a->d, b->d, min);
  for (int i = min; i < max; i++) r->d[i] = CRYPTO_addc_u64(a->d[i], 0, carry, &carry);
  // The top limb is kept even when the carry is 0, so the width of r depends only on the operand
  // widths, not on their values.
  r->d[max] = carry;
  return 1;
}

// Trims the result, which makes the width depend on the value. The sign is left to BN_add and
// BN_sub, which set it afterwards.
int BN_uadd(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  if (!bn_uadd_consttime(r, a, b)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

int bn_usub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  int b_width = b->width;
  // A wider b is accepted as long as its extra limbs are all zero; otherwise |b| > |a| and the
  // difference would be negative.
  if (b_width > a->width) {
    if (!bn_fits_in_words(b, a->width)) {
      OPENSSL_PUT_ERROR(BN, BN_R_ARG2_LT_ARG3);
      return 0;
    }
    b_width = a->width;
  }
  if (!bn_wexpand(r, a->width)) return 0;
  BN_ULONG borrow = bn_sub_words(r->d, a->d, b->d, b_width);
  for (int i = b_width; i < a->width; i++) r->d[i] = CRYPTO_subc_u64(a->d[i], 0, borrow, &borrow);
  // A borrow out of the top limb means |a| < |b|. The limbs of r are already overwritten by then,
  // though its width and sign are not.
  if (borrow) {
    OPENSSL_PUT_ERROR(BN, BN_R_ARG2_LT_ARG3);
    return 0;
  }
  r->width = a->width;
  r->neg = 0;
  return 1;
}

int BN_usub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  if (!bn_usub_consttime(r, a, b)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

int BN_add(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  // Saved first, since r may be the same record as a.
  int a_neg = a->neg, ret;
  if (a_neg ^ b->neg) {
    // One negative: subtract the smaller magnitude from the larger.
    if (a_neg) {
      const BIGNUM *tmp = a;
      a = b;
      b = tmp;
    }
    // Now a is non-negative and b negative: a + b = |a| - |b|.
    return signed_magnitude_difference(r, a, b);
  }
  ret = BN_uadd(r, a, b);
  r->neg = a_neg;
  if (r->width == 0) r->neg = 0;
  return ret;
}

int BN_sub(BIGNUM *r, const BIGNUM *a, const BIGNUM *b) {
  // Mixed signs become an addition: 3 - (-2) = 3 + 2, and -3 - 2 = -(3 + 2). Two negatives swap:
  // -3 - (-5) becomes |5| - |3| = 2.
  int add = 0, neg = 0;
  const BIGNUM *tmp;
  if (a->neg) {
    if (b->neg) {
      tmp = a;
      a = b;
      b = tmp;
    } else {
      add = 1;
      neg = 1;
    }
  } else if (b->neg) {
    add = 1;
    neg = 0;
  }
  if (add) {
    if (!BN_uadd(r, a, b)) return 0;
    r->neg = neg;
    if (r->width == 0) r->neg = 0;
    return 1;
  }
  // Same signs. For two negatives, a and b were swapped: |b| - |a| with a's original sign folded
  // in by the swap.
  return signed_magnitude_difference(r, a, b);
}

int BN_add_word(BIGNUM *a, BN_ULONG w) {
  if (!w) return 1;
  if (BN_is_zero(a)) return BN_set_word(a, w);
  // Works on the magnitude and flips the sign back: -5 + 3 computes 5 - 3 = 2 and returns -2,
  // while -3 + 5 computes 3 - 5 = -2 and returns 2. A zero result stays non-negative.
  if (a->neg) {
    a->neg = 0;
    int ret = BN_sub_word(a, w);
    if (!BN_is_zero(a)) a->neg = !(a->neg);
    return ret;
  }
  int i;
  for (i = 0; w != 0 && i < a->width; i++) {
    BN_ULONG l = a->d[i] + w;
    a->d[i] = l;
    // From here w is the carry: the sum wrapped exactly when it is smaller than the word added.
    w = (w > l) ? 1 : 0;
  }
  if (w && i == a->width) {
    if (!bn_wexpand(a, (size_t)a->width + 1)) return 0;
    a->width++;
    a->d[i] = w;
  }
  return 1;
}

int BN_sub_word(BIGNUM *a, BN_ULONG w) {
  if (!w) return 1;
  if (BN_is_zero(a)) {
    if (!BN_set_word(a, w)) return 0;
    BN_set_negative(a, 1);
    return 1;
  }
  if (a->neg) {
    a->neg = 0;
    int ret = BN_add_word(a, w);
    a->neg = 1;
    return ret;
  }
  // The only case that crosses zero: 3 - 5 stores 2 and sets the sign. The width is set to 1
  // because a may have had leading zero limbs.
  if (bn_minimal_width(a) == 1 && a->d[0] < w) {
    a->d[0] = w - a->d[0];
    a->width = 1;
    a->neg = 1;
    return 1;
  }
  int i = 0;
  // Borrows upward from limb to limb. The loop ends inside the number because its value is at
  // least w here: with limbs {0, 1} and w = 1, limb 0 wraps to all ones, limb 1 drops to 0, and
  // the trim leaves width 1.
  for (;;) {
    if (a->d[i] >= w) {
      a->d[i] -= w;
      break;
    }
    a->d[i] -= w;
    i++;
    w = 1;
  }
  if (a->d[i] == 0 && i == a->width - 1) a->width--;
  bn_set_minimal_width(a);
  return 1;
}

}  // extern "C"
