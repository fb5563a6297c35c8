// The Jacobi symbol (Cohen, "A Course in Computational Algebraic Number Theory", algorithm 1.4.10).
#include "crypto/core/bn/internal.h"

extern "C" int bn_jacobi(const BIGNUM *a, const BIGNUM *b, BN_CTX *ctx) {
  // (2/b) for the low three bits of an odd b.
  static const int tab[8] = {0, 1, 0, -1, 0, -1, 0, 1};
  if (!BN_is_odd(b)) {
    OPENSSL_PUT_ERROR(BN, BN_R_CALLED_WITH_EVEN_MODULUS);
    return -2;
  }
  if (BN_is_negative(b)) {
    OPENSSL_PUT_ERROR(BN, BN_R_NEGATIVE_NUMBER);
    return -2;
  }
  int ret = -2;
  BN_CTX_start(ctx);
  BIGNUM *A = BN_CTX_get(ctx);
  BIGNUM *B = BN_CTX_get(ctx);
  if (B == nullptr || !BN_copy(A, a) || !BN_copy(B, b)) goto end;
  ret = 1;
  for (;;) {
    if (BN_is_zero(A)) {
      ret = BN_is_one(B) ? ret : 0;
      goto end;
    }
    // Remove factors of two from A, each flipping the sign by (2/B).
    int i = 0;
    while (!BN_is_bit_set(A, i)) i++;
    if (!BN_rshift(A, A, i)) {
      ret = -2;
      goto end;
    }
    if (i & 1) ret = ret * tab[B->d[0] & 7];
    // Quadratic reciprocity: flip when both A and B are 3 mod 4.
    if ((A->neg ? ~A->d[0] : A->d[0]) & B->d[0] & 2) ret = -ret;
    if (!BN_nnmod(B, B, A, ctx)) {
      ret = -2;
      goto end;
    }
    BIGNUM *tmp = A;
    A = B;
    B = tmp;
    tmp->neg = 0;
  }
end:
  BN_CTX_end(ctx);
  return ret;
}
