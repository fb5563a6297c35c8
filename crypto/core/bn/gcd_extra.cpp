// Constant-time GCD, LCM and modular inverse by the binary algorithms with fixed iteration counts.
#include "crypto/core/bn/internal.h"

// Both main algorithms work on copies of their inputs: while two values are odd the smaller is
// subtracted from the larger, and even values are halved, until one value is zero and the other
// holds the odd part of the gcd. Every step is computed on each pass and kept or discarded through
// all-ones or all-zero masks, so the iteration count depends on widths alone. The inverse also
// carries coefficients through the same steps. The gcd leaves common factors of two in a separate
// shift, which its callers must put back or account for.
static BN_ULONG word_is_odd_mask(BN_ULONG a) { return 0u - (a & 1); }

// The shift is always computed into tmp, and mask, which must be all ones or zero, picks the
// shifted or the old limbs.
static void maybe_rshift1_words(BN_ULONG *a, BN_ULONG mask, BN_ULONG *tmp, size_t num) {
  bn_rshift1_words(tmp, a, num);
  bn_select_words(a, mask, tmp, a, num);
}

// Halves a sum that is one bit wider than its limbs, with carry as the extra top bit. With one
// limb, 2^64 + 6 arrives as limb 6 and carry 1, and becomes 2^63 + 3.
static void maybe_rshift1_words_carry(BN_ULONG *a, BN_ULONG carry, BN_ULONG mask, BN_ULONG *tmp,
                                      size_t num) {
  maybe_rshift1_words(a, mask, tmp, num);
  if (num != 0) {
    carry &= mask;
    a[num - 1] |= carry << (BN_BITS2 - 1);
  }
}

// The carry is masked too, so a discarded addition reports none.
static BN_ULONG maybe_add_words(BN_ULONG *a, BN_ULONG mask, const BN_ULONG *b, BN_ULONG *tmp,
                                size_t num) {
  BN_ULONG carry = bn_add_words(tmp, a, b, num);
  bn_select_words(a, mask, tmp, a, num);
  return carry & mask;
}

extern "C" {

// For 12 and 18, the pairs run (6, 9) with shift 1, (3, 9), (3, 3), (0, 3), giving r = 3 and shift
// 1 for a gcd of 6. A zero input works as well: the other value is simply halved until odd, each
// halving counted in shift.
int bn_gcd_consttime(BIGNUM *r, unsigned *out_shift, const BIGNUM *x, const BIGNUM *y,
                     BN_CTX *ctx) {
  const size_t width = x->width > y->width ? x->width : y->width;
  // Without limbs there is no d[0] for the loop to read.
  if (width == 0) {
    *out_shift = 0;
    BN_zero(r);
    return 1;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *u = BN_CTX_get(ctx);
  BIGNUM *v = BN_CTX_get(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp == nullptr || !BN_copy(u, x) || !BN_copy(v, y) || !bn_resize_words(u, width) ||
      !bn_resize_words(v, width) || !bn_wexpand(tmp, width)) {
    // The block below confines its initialised locals, because C++ forbids a jump past an
    // initialisation into the same scope.
    goto err;
  }
  u->neg = v->neg = 0;
  {
    // Each iteration removes at least one bit from u or v, so the sum of the bit widths bounds the
    // work.
    const unsigned x_bits = (unsigned)x->width * BN_BITS2, y_bits = (unsigned)y->width * BN_BITS2;
    const unsigned num_iters = x_bits + y_bits;
    // An unsigned sum that wrapped is smaller than its addends.
    if (num_iters < x_bits) {
      OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
      goto err;
    }
    unsigned shift = 0;
    for (unsigned i = 0; i < num_iters; i++) {
      const BN_ULONG both_odd = word_is_odd_mask(u->d[0]) & word_is_odd_mask(v->d[0]);
      // Subtract the smaller of u and v from the larger when both are odd.
      const BN_ULONG u_less_than_v = 0u - bn_sub_words(tmp->d, u->d, v->d, width);
      // The order matters: v - u below uses the new u, but its result is kept only when u was left
      // alone. Equal odd values make u zero and keep v.
      bn_select_words(u->d, both_odd & ~u_less_than_v, tmp->d, u->d, width);
      bn_sub_words(tmp->d, v->d, u->d, width);
      bn_select_words(v->d, both_odd & u_less_than_v, tmp->d, v->d, width);
      const BN_ULONG u_is_odd = word_is_odd_mask(u->d[0]);
      const BN_ULONG v_is_odd = word_is_odd_mask(v->d[0]);
      // Odd minus odd is even, so at least one value is even here. The declassified bit is
      // therefore the same on every pass and reveals nothing about the inputs.
      if (constant_time_declassify_w(u_is_odd & v_is_odd) != 0) bn_abort("u or v is even");
      // Both even: a common factor of two, kept in shift.
      shift += 1 & ~u_is_odd & ~v_is_odd;
      maybe_rshift1_words(u->d, ~u_is_odd, tmp->d, width);
      maybe_rshift1_words(v->d, ~v_is_odd, tmp->d, width);
    }
    // The bitwise OR evaluates both tests, with no short-circuit on a secret result.
    if (!constant_time_declassify_int(BN_is_zero(u) | BN_is_zero(v))) bn_abort("u or v is zero");
    if (!bn_wexpand(r, width)) goto err;
    // One of the two is zero, so OR picks the other without telling which. The full width is kept,
    // as trimming would expose the size of the gcd.
    for (size_t i = 0; i < width; i++) r->d[i] = u->d[i] | v->d[i];
    r->width = (int)width;
    r->neg = 0;
    *out_shift = shift;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

int BN_gcd(BIGNUM *r, const BIGNUM *x, const BIGNUM *y, BN_CTX *ctx) {
  unsigned shift;
  // The shift restores the common factors of two that the loop took out.
  return bn_gcd_consttime(r, &shift, x, y, ctx) && BN_lshift(r, r, (int)shift);
}

int bn_is_relatively_prime(int *out_relatively_prime, const BIGNUM *x, const BIGNUM *y,
                           BN_CTX *ctx) {
  int ret = 0;
  BN_CTX_start(ctx);
  unsigned shift;
  BIGNUM *gcd = BN_CTX_get(ctx);
  if (gcd == nullptr || !bn_gcd_consttime(gcd, &shift, x, y, ctx)) goto err;
  // Both inputs had no limbs, so the gcd is zero and there is no d[0] to inspect.
  if (gcd->width == 0) {
    *out_relatively_prime = 0;
  } else {
    // The mask stays zero only for shift 0 and an odd part of exactly 1. For 4 and 6 the odd part
    // is 1 but shift is 1, so they are not coprime.
    BN_ULONG mask = shift | (gcd->d[0] ^ 1);
    for (int i = 1; i < gcd->width; i++) mask |= gcd->d[i];
    *out_relatively_prime = mask == 0;
  }
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

// Divides the product by the odd part of the gcd, then shifts out its power of two: for 12 and 18,
// 216 / 3 = 72, and 72 >> 1 = 36.
int bn_lcm_consttime(BIGNUM *r, const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  BN_CTX_start(ctx);
  unsigned shift;
  BIGNUM *gcd = BN_CTX_get(ctx);
  // The gcd first: r may be a or b.
  int ret = gcd != nullptr && bn_gcd_consttime(gcd, &shift, a, b, ctx) &&
            bn_mul_consttime(r, a, b, ctx) &&
            bn_div_consttime(r, nullptr, r, gcd, /*divisor_min_bits=*/0, ctx) &&
            bn_rshift_secret_shift(r, r, shift, ctx);
  BN_CTX_end(ctx);
  return ret;
}

// For a = 3 and n = 7 the loop ends with u = 1, v = 0 and A = 5, and 3 * 5 = 15 is 1 mod 7. A
// return of 0 with out_no_inverse set means that no inverse exists; with it clear, the call failed
// for another reason.
int bn_mod_inverse_consttime(BIGNUM *r, int *out_no_inverse, const BIGNUM *a, const BIGNUM *n,
                             BN_CTX *ctx) {
  *out_no_inverse = 0;
  if (BN_is_negative(a) || constant_time_declassify_int(BN_ucmp(a, n) >= 0)) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  if (constant_time_declassify_int(BN_is_zero(a))) {
    // Modulo 1 every number is congruent to 0, so 0 is its own inverse.
    if (BN_is_one(n)) {
      BN_zero(r);
      return 1;
    }
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    return 0;
  }
  // Two even numbers share the factor two. At least one odd input is what lets each step halve
  // exactly one of u and v.
  if (constant_time_declassify_int(!BN_is_odd(a) & !BN_is_odd(n))) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    return 0;
  }
  const size_t n_width = (size_t)n->width;
  // Since a < n, any limbs of a beyond the width of n are zero and can be dropped.
  const size_t a_width = (size_t)(a->width < n->width ? a->width : n->width);
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *u = BN_CTX_get(ctx);
  BIGNUM *v = BN_CTX_get(ctx);
  BIGNUM *A = BN_CTX_get(ctx);
  BIGNUM *B = BN_CTX_get(ctx);
  BIGNUM *C = BN_CTX_get(ctx);
  BIGNUM *D = BN_CTX_get(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  BIGNUM *tmp2 = BN_CTX_get(ctx);
  BIGNUM *a_words = BN_CTX_get(ctx);
  // B and C keep the zero that BN_CTX_get hands out, so the invariants start as u = 1*a - 0*n and
  // v = 1*n - 0*a. a_words is a at the width of B and D.
  if (a_words == nullptr || !BN_copy(u, a) || !BN_copy(v, n) || !BN_one(A) || !BN_one(D) ||
      !BN_copy(a_words, a) || !bn_resize_words(a_words, a_width) ||
      !bn_resize_words(u, n_width) || !bn_resize_words(v, n_width) ||
      !bn_resize_words(A, n_width) || !bn_resize_words(C, n_width) ||
      !bn_resize_words(B, a_width) || !bn_resize_words(D, a_width) ||
      !bn_wexpand(tmp, n_width) || !bn_wexpand(tmp2, n_width)) {
    goto err;
  }
  {
    // Invariants: u = A*a - B*n, v = D*n - C*a, 0 < u <= a, 0 <= v <= n, 0 <= A, C < n and
    // 0 <= B, D <= a. Each step removes at least one bit from u or v.
    const size_t a_bits = a_width * BN_BITS2, n_bits = n_width * BN_BITS2;
    const size_t num_iters = a_bits + n_bits;
    if (num_iters < a_bits) {
      OPENSSL_PUT_ERROR(BN, BN_R_BIGNUM_TOO_LONG);
      goto err;
    }
    for (size_t i = 0; i < num_iters; i++) {
      const BN_ULONG both_odd = word_is_odd_mask(u->d[0]) & word_is_odd_mask(v->d[0]);
      const BN_ULONG v_less_than_u = 0u - bn_sub_words(tmp->d, v->d, u->d, n_width);
      // Equal values reduce v, not u, so v is the one that reaches zero and u keeps the gcd. Once
      // v is zero, further passes leave u, A and B unchanged.
      bn_select_words(v->d, both_odd & ~v_less_than_u, tmp->d, v->d, n_width);
      bn_sub_words(tmp->d, u->d, v->d, n_width);
      bn_select_words(u->d, both_odd & v_less_than_u, tmp->d, u->d, n_width);

      // The coefficients of whichever of u, v changed: (A, B) += (C, D) or (C, D) += (A, B), each
      // sum reduced once.
      BN_ULONG carry = bn_add_words(tmp->d, A->d, C->d, n_width);
      // The sum is below 2n, so carry minus borrow is 0 when n must come off and all ones when the
      // sum was already below n. A carry is always matched by a borrow.
      carry -= bn_sub_words(tmp2->d, tmp->d, n->d, n_width);
      bn_select_words(tmp->d, carry, tmp->d, tmp2->d, n_width);
      bn_select_words(A->d, both_odd & v_less_than_u, tmp->d, A->d, n_width);
      bn_select_words(C->d, both_odd & ~v_less_than_u, tmp->d, C->d, n_width);

      carry = bn_add_words(tmp->d, B->d, D->d, a_width);
      carry -= bn_sub_words(tmp2->d, tmp->d, a_words->d, a_width);
      bn_select_words(tmp->d, carry, tmp->d, tmp2->d, a_width);
      bn_select_words(B->d, both_odd & v_less_than_u, tmp->d, B->d, a_width);
      bn_select_words(D->d, both_odd & ~v_less_than_u, tmp->d, D->d, a_width);

      const BN_ULONG u_is_even = ~word_is_odd_mask(u->d[0]);
      const BN_ULONG v_is_even = ~word_is_odd_mask(v->d[0]);
      // Equal masks would mean that both or neither would be halved.
      if (constant_time_declassify_w(u_is_even) == constant_time_declassify_w(v_is_even)) {
        bn_abort("exactly one of u, v is even");
      }

      // Halve the even one and its coefficients, first adding (n, a) to make them even.
      maybe_rshift1_words(u->d, u_is_even, tmp->d, n_width);
      // Adding n to A and a to B leaves A*a - B*n unchanged. With u even and a, n not both even,
      // this makes both coefficients even whenever either was odd.
      BN_ULONG ab_odd = word_is_odd_mask(A->d[0]) | word_is_odd_mask(B->d[0]);
      BN_ULONG a_carry = maybe_add_words(A->d, ab_odd & u_is_even, n->d, tmp->d, n_width);
      BN_ULONG b_carry = maybe_add_words(B->d, ab_odd & u_is_even, a_words->d, tmp->d, a_width);
      // The sum may exceed the limbs by one bit, which the carry brings back during the halving.
      maybe_rshift1_words_carry(A->d, a_carry, u_is_even, tmp->d, n_width);
      maybe_rshift1_words_carry(B->d, b_carry, u_is_even, tmp->d, a_width);

      maybe_rshift1_words(v->d, v_is_even, tmp->d, n_width);
      BN_ULONG cd_odd = word_is_odd_mask(C->d[0]) | word_is_odd_mask(D->d[0]);
      BN_ULONG c_carry = maybe_add_words(C->d, cd_odd & v_is_even, n->d, tmp->d, n_width);
      BN_ULONG d_carry = maybe_add_words(D->d, cd_odd & v_is_even, a_words->d, tmp->d, a_width);
      maybe_rshift1_words_carry(C->d, c_carry, v_is_even, tmp->d, n_width);
      maybe_rshift1_words_carry(D->d, d_carry, v_is_even, tmp->d, a_width);
    }
    if (!constant_time_declassify_int(BN_is_zero(v))) bn_abort("v == 0");
    // With v at zero, u is the gcd of a and n, so anything but 1 rules out an inverse.
    if (!constant_time_declassify_int(BN_is_one(u))) {
      *out_no_inverse = 1;
      OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
      goto err;
    }
    // Here A*a - B*n = 1, so A is the inverse. r is first written here, after the last use of a
    // and n, so it may be either of them.
    ret = BN_copy(r, A) != nullptr;
  }
err:
  BN_CTX_end(ctx);
  return ret;
}

}  // extern "C"
