// Division and modular arithmetic on BIGNUMs and limb arrays.
#include "crypto/core/bn/internal.h"

// Wide enough for two limbs, so BN_div can divide a two-limb prefix by one limb and hold a full
// limb-by-limb product.
typedef unsigned __int128 bn_u128;

extern "C" {

// Schoolbook long division, one quotient limb per pass, rounding toward zero: -7 / 2 gives
// quotient -3 and remainder -1. Its branches depend on the values, unlike bn_div_consttime.
int BN_div(BIGNUM *dv, BIGNUM *rem, const BIGNUM *num, const BIGNUM *divisor, BN_CTX *ctx) {
  if (BN_is_zero(divisor)) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  // The signs are read before any output is written, because dv or rem may be the same object as
  // num or divisor.
  const int num_neg = num->neg, divisor_neg = divisor->neg;
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  BIGNUM *snum = BN_CTX_get(ctx);
  BIGNUM *sdiv = BN_CTX_get(ctx);
  BIGNUM *res = dv == nullptr ? BN_CTX_get(ctx) : dv;
  if (sdiv == nullptr || res == nullptr) goto err;
  {
    // Normalise so that the divisor's top limb has its top bit set, which keeps each estimated
    // quotient limb at most two above the true one. The extra limb of shift below the numerator
    // guarantees a third limb for the estimate even for one-limb divisors.
    int norm_shift = BN_BITS2 - (int)(BN_num_bits(divisor) % BN_BITS2);
    if (!BN_lshift(sdiv, divisor, norm_shift)) goto err;
    bn_set_minimal_width(sdiv);
    sdiv->neg = 0;
    norm_shift += BN_BITS2;
    if (!BN_lshift(snum, num, norm_shift)) goto err;
    snum->neg = 0;
    const int div_n = sdiv->width;
    // Either branch leaves a zero limb on top, so the first estimate starts with x0 = 0, below d0.
    // The padding also ensures at least one quotient limb when the numerator is shorter than the
    // divisor.
    if (snum->width <= div_n + 1) {
      if (!bn_wexpand(snum, (size_t)div_n + 2)) goto err;
      for (int i = snum->width; i < div_n + 2; i++) snum->d[i] = 0;
      snum->width = div_n + 2;
    } else {
      if (!bn_wexpand(snum, (size_t)snum->width + 1)) goto err;
      snum->d[snum->width] = 0;
      snum->width++;
    }
    const int loop = snum->width - div_n;
    const BN_ULONG d0 = sdiv->d[div_n - 1];
    const BN_ULONG d1 = div_n == 1 ? 0 : sdiv->d[div_n - 2];
    // From here on the inputs are read only through their shifted copies, so growing and
    // overwriting res cannot disturb them.
    if (!bn_wexpand(res, (size_t)loop - 1) || !bn_wexpand(tmp, (size_t)div_n + 1)) goto err;
    res->neg = num_neg ^ divisor_neg;
    res->width = loop - 1;
    for (int i = 0; i < loop - 1; i++) {
      const int top = snum->width - 1 - i;
      BN_ULONG *wnum = &snum->d[top - div_n];
      const BN_ULONG x0 = snum->d[top], x1 = snum->d[top - 1], x2 = snum->d[top - 2];
      BN_ULONG q;
      // The running remainder stays below the divisor, so x0 never exceeds d0. On equality the
      // two-limb division would overflow a limb. The true quotient limb is then at least 2^64 - 2,
      // so the all-ones estimate is at most one too high.
      if (x0 == d0) {
        q = ~BN_ULONG(0);
      } else {
        const bn_u128 n2 = ((bn_u128)x0 << 64) | x1;
        q = (BN_ULONG)(n2 / d0);
        BN_ULONG r = (BN_ULONG)(n2 % d0);
        bn_u128 t2 = (bn_u128)d1 * q;
        // Brings the divisor's second limb into the estimate. Lowering q by one returns d0 to r
        // and takes d1 off the product, so both sides are updated without another multiplication.
        while (t2 > (((bn_u128)r << 64) | x2)) {
          q--;
          r += d0;
          if (r < d0) break;  // r overflowed: the estimate is now close enough
          t2 -= d1;
        }
      }
      tmp->d[div_n] = bn_mul_words(tmp->d, sdiv->d, div_n, q);
      // A borrow means q was still one too large. Adding the divisor back once repairs the window,
      // and the carry out of that addition cancels the borrow left in the top limb.
      if (bn_sub_words(wnum, wnum, tmp->d, (size_t)div_n + 1)) {
        q--;
        if (bn_add_words(wnum, wnum, sdiv->d, div_n)) snum->d[top]++;
      }
      res->d[loop - 2 - i] = q;
    }
    bn_set_minimal_width(snum);
    if (rem != nullptr) {
      // What is left in snum is the remainder times 2^norm_shift, including the extra limb of
      // shift, so one right shift undoes both scalings.
      if (!BN_rshift(rem, snum, norm_shift)) goto err;
      if (!BN_is_zero(rem)) rem->neg = num_neg;
    }
    bn_set_minimal_width(res);
    ret = 1;
  }
err:
  BN_CTX_end(ctx);
  return ret;
}

// For example, -7 mod 5 first gives -2, then -2 + 5 = 3. r must not be m, which is read again
// after r is written.
int BN_nnmod(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) {
  if (!BN_div(nullptr, r, a, m, ctx)) return 0;
  if (!r->neg) return 1;
  // The remainder has a's sign; bring it into [0, |m|).
  return (m->neg ? BN_sub : BN_add)(r, r, m);
}

int BN_mod_mul(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m, BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  // The product goes to a scratch number, so r may be the same object as a or b.
  BIGNUM *t = BN_CTX_get(ctx);
  if (t == nullptr) goto err;
  if (a == b) {
    if (!BN_sqr(t, a, ctx)) goto err;
  } else {
    if (!BN_mul(t, a, b, ctx)) goto err;
  }
  if (!BN_nnmod(r, t, m, ctx)) goto err;
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

// A square is not negative, so the plain remainder is already in range. r receives the full square
// before m is read, so the two must be distinct.
int BN_mod_sqr(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) {
  if (!BN_sqr(r, a, ctx)) return 0;
  return BN_div(nullptr, r, r, m, ctx);
}

// Needs carry:a below 2m, so one subtraction is enough. With one limb and m = 7, a = 9 gives r = 2
// and returns 0, while a = 5 borrows, keeps 5 and returns all ones.
BN_ULONG bn_reduce_once(BN_ULONG *r, const BN_ULONG *a, BN_ULONG carry, const BN_ULONG *m,
                        size_t num) {
  if (r == a) bn_abort("r != a");
  // a - m, borrowing from the carry limb: the result's top is 0 (keep a - m) or all ones (keep a).
  carry -= bn_sub_words(r, a, m, num);
  BN_ASSERT(constant_time_declassify_int(carry == 0 || carry == ~BN_ULONG(0)));
  bn_select_words(r, carry, a, r, num);
  return carry;
}

// Here the difference goes to tmp, so r still holds the original value when the mask selects. tmp
// must not overlap r or m.
BN_ULONG bn_reduce_once_in_place(BN_ULONG *r, BN_ULONG carry, const BN_ULONG *m, BN_ULONG *tmp,
                                 size_t num) {
  carry -= bn_sub_words(tmp, r, m, num);
  BN_ASSERT(constant_time_declassify_int(carry == 0 || carry == ~BN_ULONG(0)));
  bn_select_words(r, carry, r, tmp, num);
  return carry;
}

void bn_mod_add_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                      BN_ULONG *tmp, size_t num) {
  // With a and b below m the sum is below 2m, which is the range the single reduction needs. The
  // carry is its extra top bit.
  BN_ULONG carry = bn_add_words(r, a, b, num);
  bn_reduce_once_in_place(r, carry, m, tmp, num);
}

void bn_mod_sub_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b, const BN_ULONG *m,
                      BN_ULONG *tmp, size_t num) {
  BN_ULONG borrow = bn_sub_words(r, a, b, num);
  // m is added whether or not the subtraction borrowed, and the mask then picks a result, so
  // timing does not show which was larger. For 3 - 5 mod 7, the wrapped -2 plus 7 gives 5.
  bn_add_words(tmp, r, m, num);
  bn_select_words(r, 0u - borrow, tmp, r, num);
}

// Binary long division, one numerator bit per step. The step count depends only on the widths and
// divisor_min_bits, not on the values.
int bn_div_consttime(BIGNUM *quotient, BIGNUM *remainder, const BIGNUM *numerator,
                     const BIGNUM *divisor, unsigned divisor_min_bits, BN_CTX *ctx) {
  if (BN_is_negative(numerator) || BN_is_negative(divisor)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return 0;
  }
  if (constant_time_declassify_int(BN_is_zero(divisor))) {
    OPENSSL_PUT_ERROR(BN, BN_R_DIV_BY_ZERO);
    return 0;
  }
  // The bound is public; checking it needs the divisor's length, so declassify that verdict.
  BN_ASSERT(constant_time_declassify_int(divisor_min_bits <= bn_num_bits_consttime(divisor)));
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *q = quotient, *r = remainder;
  // The outputs are zeroed before the inputs are read, so an output that is also an input is
  // replaced by a scratch number and copied back at the end.
  if (quotient == nullptr || quotient == numerator || quotient == divisor) q = BN_CTX_get(ctx);
  if (remainder == nullptr || remainder == numerator || remainder == divisor) r = BN_CTX_get(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (q == nullptr || r == nullptr || tmp == nullptr || !bn_wexpand(q, numerator->width) ||
      !bn_wexpand(r, divisor->width) || !bn_wexpand(tmp, divisor->width)) {
    goto err;
  }
  if (numerator->width > 0) lc_memset(q->d, 0, numerator->width * sizeof(BN_ULONG));
  q->width = numerator->width;
  q->neg = 0;
  lc_memset(r->d, 0, divisor->width * sizeof(BN_ULONG));
  r->width = divisor->width;
  r->neg = 0;
  {
    // The top limbs below 2^(divisor_min_bits - 1) are already below the divisor.
    int initial_words = 0;
    if (divisor_min_bits > 0) {
      // These limbs can be loaded as the starting remainder, and their quotient limbs stay zero. A
      // bound of 129 bits gives 128 / 64 = 2 limbs, and 128 bits gives 127 / 64 = 1.
      initial_words = (int)((divisor_min_bits - 1) / BN_BITS2);
      if (initial_words > numerator->width) initial_words = numerator->width;
      if (initial_words > 0) {
        lc_memcpy(r->d, numerator->d + numerator->width - initial_words,
               initial_words * sizeof(BN_ULONG));
      }
    }
    for (int i = numerator->width - initial_words - 1; i >= 0; i--) {
      for (int bit = BN_BITS2 - 1; bit >= 0; bit--) {
        // With r below the divisor, 2r + 1 is below twice the divisor, so one conditional
        // subtraction restores the invariant. Doubling leaves bit 0 clear for the next numerator
        // bit.
        BN_ULONG carry = bn_add_words(r->d, r->d, r->d, divisor->width);
        r->d[0] |= (numerator->d[i] >> bit) & 1;
        BN_ULONG kept = bn_reduce_once_in_place(r->d, carry, divisor->d, tmp->d, divisor->width);
        // kept is all ones when the divisor did not fit, giving quotient bit 0, and zero when it
        // did, giving 1. Dividing 7 by 3 yields bits 0, 1, 0, so quotient 2 and remainder 1.
        q->d[i] |= (~kept & 1) << bit;
      }
    }
  }
  if ((quotient != nullptr && !BN_copy(quotient, q)) ||
      (remainder != nullptr && !BN_copy(remainder, r))) {
    goto err;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

// May return bn itself, possibly wider than asked, so callers must treat the result as read-only.
// Otherwise it is a scratch number that lasts until the caller's BN_CTX_end. A value that does not
// fit aborts when bn is already at least that wide.
BIGNUM *bn_resized_from_ctx(const BIGNUM *bn, size_t width, BN_CTX *ctx) {
  if ((size_t)bn->width >= width) {
    if (!bn_fits_in_words(bn, width)) bn_abort("bn fits in width");
    return const_cast<BIGNUM *>(bn);
  }
  BIGNUM *ret = BN_CTX_get(ctx);
  if (ret == nullptr || !BN_copy(ret, bn) || !bn_resize_words(ret, width)) return nullptr;
  return ret;
}

}  // extern "C"

typedef void (*mod_words_func)(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b,
                               const BN_ULONG *m, BN_ULONG *tmp, size_t num);

// r = op(a, b) mod m at m's width, for a and b already reduced.
static int mod_op_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                            BN_CTX *ctx, mod_words_func op) {
  BN_CTX_start(ctx);
  a = bn_resized_from_ctx(a, m->width, ctx);
  b = a == nullptr ? nullptr : bn_resized_from_ctx(b, m->width, ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  int ok = a != nullptr && b != nullptr && tmp != nullptr && bn_wexpand(r, m->width) &&
           bn_wexpand(tmp, m->width);
  if (ok) {
    // The limb pointers are fetched only now, after bn_wexpand may have moved r's storage, which
    // matters when r is also a or b.
    op(r->d, a->d, b->d, m->d, tmp->d, m->width);
    r->width = m->width;
    r->neg = 0;
  }
  BN_CTX_end(ctx);
  return ok;
}

extern "C" {

int bn_mod_add_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                         BN_CTX *ctx) {
  return mod_op_consttime(r, a, b, m, ctx, bn_mod_add_words);
}

int bn_mod_sub_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, const BIGNUM *m,
                         BN_CTX *ctx) {
  return mod_op_consttime(r, a, b, m, ctx, bn_mod_sub_words);
}

// Doubles n times, reducing after each step: 3 shifted by 2 modulo 7 goes 3, 6, 5. a must already
// be below m, and the running time reveals n. r must not be m, since r is overwritten first.
int bn_mod_lshift_consttime(BIGNUM *r, const BIGNUM *a, int n, const BIGNUM *m, BN_CTX *ctx) {
  if (!BN_copy(r, a) || !bn_resize_words(r, m->width)) return 0;
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  int ok = tmp != nullptr && bn_wexpand(tmp, m->width);
  if (ok) {
    for (int i = 0; i < n; i++) bn_mod_add_words(r->d, r->d, r->d, m->d, tmp->d, m->width);
    r->neg = 0;
  }
  BN_CTX_end(ctx);
  return ok;
}

int bn_mod_lshift1_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *m, BN_CTX *ctx) {
  return bn_mod_add_consttime(r, a, a, m, ctx);
}

}  // extern "C"
