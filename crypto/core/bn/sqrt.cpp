// Square roots modulo a prime: a direct exponentiation for p = 3 (mod 4), Atkin's formula for
// p = 5 (mod 8) and Tonelli-Shanks otherwise (Cohen, algorithm 1.5.1).
#include "crypto/core/bn/internal.h"

static BIGNUM *sqrt_small_cases(BIGNUM *in, const BIGNUM *a, const BIGNUM *p, int *done) {
  *done = 1;
  BIGNUM *ret = in;
  if (!BN_is_odd(p) || BN_abs_is_word(p, 1)) {
    if (!BN_abs_is_word(p, 2)) {
      OPENSSL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
      return nullptr;
    }
    if (ret == nullptr) ret = BN_new();
    if (ret == nullptr) return nullptr;
    if (!BN_set_word(ret, BN_is_bit_set(a, 0))) {
      if (ret != in) BN_free(ret);
      return nullptr;
    }
    return ret;
  }
  if (BN_is_zero(a) || BN_is_one(a)) {
    if (ret == nullptr) ret = BN_new();
    if (ret == nullptr) return nullptr;
    if (!BN_set_word(ret, BN_is_one(a))) {
      if (ret != in) BN_free(ret);
      return nullptr;
    }
    return ret;
  }
  *done = 0;
  return nullptr;
}

extern "C" BIGNUM *BN_mod_sqrt(BIGNUM *in, const BIGNUM *a, const BIGNUM *p, BN_CTX *ctx) {
  int done;
  BIGNUM *ret = sqrt_small_cases(in, a, p, &done);
  if (done) return ret;

  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *A = BN_CTX_get(ctx);
  BIGNUM *b = BN_CTX_get(ctx);
  BIGNUM *q = BN_CTX_get(ctx);
  BIGNUM *t = BN_CTX_get(ctx);
  BIGNUM *x = BN_CTX_get(ctx);
  BIGNUM *y = BN_CTX_get(ctx);
  if (y == nullptr) goto end;
  ret = in != nullptr ? in : BN_new();
  if (ret == nullptr || !BN_nnmod(A, a, p, ctx)) goto end;
  {
    // p - 1 = q * 2^e with q odd.
    int e = 1;
    while (!BN_is_bit_set(p, e)) e++;

    if (e == 1) {
      // p = 3 (mod 4): A^((p+1)/4).
      if (!BN_rshift(q, p, 2)) goto end;
      q->neg = 0;
      if (!BN_add_word(q, 1) || !BN_mod_exp_mont(ret, A, q, p, ctx, nullptr)) goto end;
      goto verify;
    }
    if (e == 2) {
      // p = 5 (mod 8): with t = 2A and b = t^((p-5)/8), i = t*b^2 is a square root of -1 and
      // A*b*(i - 1) a square root of A.
      if (!BN_lshift1(t, A)) goto end;
      if (BN_ucmp(t, p) >= 0 && !BN_usub(t, t, p)) goto end;
      if (!BN_rshift(q, p, 3)) goto end;
      q->neg = 0;
      if (!BN_mod_exp_mont(b, t, q, p, ctx, nullptr) || !BN_mod_sqr(y, b, p, ctx) ||
          !BN_mod_mul(t, t, y, p, ctx) || !BN_sub_word(t, 1) || !BN_mod_mul(x, A, b, p, ctx) ||
          !BN_mod_mul(x, x, t, p, ctx) || !BN_copy(ret, x)) {
        goto end;
      }
      goto verify;
    }

    // Tonelli-Shanks. Find a non-residue y: small values first, then random ones.
    if (!BN_copy(q, p)) goto end;
    q->neg = 0;
    int i = 2, r;
    do {
      if (i < 22) {
        if (!BN_set_word(y, (BN_ULONG)i)) goto end;
      } else {
        if (!BN_pseudo_rand(y, (int)BN_num_bits(p), BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY)) goto end;
        if (BN_ucmp(y, p) >= 0 && !BN_usub(y, y, p)) goto end;
        if (BN_is_zero(y) && !BN_set_word(y, (BN_ULONG)i)) goto end;
      }
      r = bn_jacobi(y, q, ctx);
      if (r < -1) goto end;
      if (r == 0) {
        OPENSSL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
        goto end;
      }
    } while (r == 1 && ++i < 82);
    if (r != -1) {
      OPENSSL_PUT_ERROR(BN, BN_R_TOO_MANY_ITERATIONS);
      goto end;
    }
    if (!BN_rshift(q, q, e)) goto end;
    // y = y^q generates the 2-Sylow subgroup.
    if (!BN_mod_exp_mont(y, y, q, p, ctx, nullptr)) goto end;
    if (BN_is_one(y)) {
      OPENSSL_PUT_ERROR(BN, BN_R_P_IS_NOT_PRIME);
      goto end;
    }
    // x = A^((q-1)/2), b = A*x^2 = A^q, x = A*x = A^((q+1)/2).
    if (!BN_rshift1(t, q)) goto end;
    if (BN_is_zero(t)) {
      if (BN_is_zero(A)) {
        BN_zero(ret);
        goto verify;
      }
      if (!BN_one(x)) goto end;
    } else {
      if (!BN_mod_exp_mont(x, A, t, p, ctx, nullptr)) goto end;
      if (BN_is_zero(x)) {
        BN_zero(ret);
        goto verify;
      }
    }
    if (!BN_mod_sqr(b, x, p, ctx) || !BN_mod_mul(b, b, A, p, ctx) ||
        !BN_mod_mul(x, x, A, p, ctx)) {
      goto end;
    }
    for (;;) {
      // x^2 = A*b; b has order 2^i for the least i with b^(2^i) = 1.
      if (BN_is_one(b)) {
        if (!BN_copy(ret, x)) goto end;
        goto verify;
      }
      i = 1;
      if (!BN_mod_sqr(t, b, p, ctx)) goto end;
      while (!BN_is_one(t)) {
        i++;
        if (i == e) {
          OPENSSL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
          goto end;
        }
        if (!BN_mod_mul(t, t, t, p, ctx)) goto end;
      }
      if (!BN_copy(t, y)) goto end;
      for (int j = e - i - 1; j > 0; j--) {
        if (!BN_mod_sqr(t, t, p, ctx)) goto end;
      }
      if (!BN_mod_mul(y, t, t, p, ctx) || !BN_mod_mul(x, x, t, p, ctx) ||
          !BN_mod_mul(b, b, y, p, ctx)) {
        goto end;
      }
      e = i;
    }
  }
verify:
  // A non-residue runs through the formulas above without complaint; only the check tells.
  if (!BN_mod_sqr(x, ret, p, ctx)) goto end;
  if (BN_cmp(x, A) != 0) {
    OPENSSL_PUT_ERROR(BN, BN_R_NOT_A_SQUARE);
    goto end;
  }
  ok = 1;
end:
  if (!ok && ret != in) {
    BN_free(ret);
  }
  BN_CTX_end(ctx);
  return ok ? ret : nullptr;
}
