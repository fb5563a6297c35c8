// Variable-time and blinded modular inverses.
#include "crypto/core/bn/internal.h"

extern "C" {

int BN_mod_inverse_odd(BIGNUM *out, int *out_no_inverse, const BIGNUM *a, const BIGNUM *n,
                       BN_CTX *ctx) {
  *out_no_inverse = 0;
  if (!BN_is_odd(n)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return 0;
  }
  if (BN_is_negative(a) || BN_cmp(a, n) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *A = BN_CTX_get(ctx);
  BIGNUM *B = BN_CTX_get(ctx);
  BIGNUM *X = BN_CTX_get(ctx);
  BIGNUM *Y = BN_CTX_get(ctx);
  if (Y == nullptr) goto err;
  BN_zero(Y);
  if (!BN_one(X) || BN_copy(B, a) == nullptr || BN_copy(A, n) == nullptr) goto err;
  A->neg = 0;
  // Invariants (mod n): X*a = B and -Y*a = A. Halving B or A halves X or Y (made even by adding
  // the odd n); subtracting the smaller of A, B from the larger adds the coefficients.
  while (!BN_is_zero(B)) {
    int shift = 0;
    while (!BN_is_bit_set(B, shift)) {
      shift++;
      if (BN_is_odd(X) && !BN_uadd(X, X, n)) goto err;
      if (!BN_rshift1(X, X)) goto err;
    }
    if (shift > 0 && !BN_rshift(B, B, shift)) goto err;
    shift = 0;
    while (!BN_is_bit_set(A, shift)) {
      shift++;
      if (BN_is_odd(Y) && !BN_uadd(Y, Y, n)) goto err;
      if (!BN_rshift1(Y, Y)) goto err;
    }
    if (shift > 0 && !BN_rshift(A, A, shift)) goto err;
    if (BN_ucmp(B, A) >= 0) {
      if (!BN_uadd(X, X, Y) || !BN_usub(B, B, A)) goto err;
    } else {
      if (!BN_uadd(Y, Y, X) || !BN_usub(A, A, B)) goto err;
    }
  }
  if (!BN_is_one(A)) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(BN, BN_R_NO_INVERSE);
    goto err;
  }
  // -Y*a = 1, so the inverse is n - Y.
  if (!BN_sub(Y, n, Y)) goto err;
  if ((Y->neg || BN_ucmp(Y, n) >= 0) && !BN_nnmod(Y, Y, n, ctx)) goto err;
  if (BN_copy(out, Y) == nullptr) goto err;
  ret = 1;
err:
  BN_CTX_end(ctx);
  return ret;
}

BIGNUM *BN_mod_inverse(BIGNUM *out, const BIGNUM *a, const BIGNUM *n, BN_CTX *ctx) {
  BIGNUM *new_out = nullptr;
  if (out == nullptr) {
    new_out = BN_new();
    if (new_out == nullptr) return nullptr;
    out = new_out;
  }
  int ok = 0;
  BIGNUM *a_reduced = nullptr;
  if (a->neg || BN_ucmp(a, n) >= 0) {
    a_reduced = BN_dup(a);
    if (a_reduced == nullptr || !BN_nnmod(a_reduced, a_reduced, n, ctx)) goto err;
    a = a_reduced;
  }
  int no_inverse;
  if (BN_is_odd(n)) {
    ok = BN_mod_inverse_odd(out, &no_inverse, a, n, ctx);
  } else {
    ok = bn_mod_inverse_consttime(out, &no_inverse, a, n, ctx);
  }
err:
  BN_free(a_reduced);
  if (!ok) {
    BN_free(new_out);
    return nullptr;
  }
  return out;
}

int BN_mod_inverse_blinded(BIGNUM *out, int *out_no_inverse, const BIGNUM *a,
                           const BN_MONT_CTX *mont, BN_CTX *ctx) {
  *out_no_inverse = 0;
  if (BN_is_negative(a) || BN_cmp(a, &mont->N) >= 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_INPUT_NOT_REDUCED);
    return 0;
  }
  // Invert b*a*R^-1 for a random b, then multiply by b*R^-1 again: the variable-time inversion
  // only ever sees a blinded value.
  BIGNUM blinding_factor;
  BN_init(&blinding_factor);
  int ret = BN_rand_range_ex(&blinding_factor, 1, &mont->N) &&
            BN_mod_mul_montgomery(out, &blinding_factor, a, mont, ctx) &&
            BN_mod_inverse_odd(out, out_no_inverse, out, &mont->N, ctx) &&
            BN_mod_mul_montgomery(out, &blinding_factor, out, mont, ctx);
  BN_free(&blinding_factor);
  return ret;
}

}  // extern "C"
