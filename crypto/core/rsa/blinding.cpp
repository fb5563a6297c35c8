// Blinding of private-key operations: the input is multiplied by r^e before exponentiation and the
// result by r^-1 after it, so the exponentiation never sees a value the caller chose. A factor is
// drawn fresh on its first use and every BN_BLINDING_COUNTER uses after that, and squared in between
// (the pair A, Ai stays matched).
#include "ovxlc/err.h"
#include "ovxlc/mem.h"

#include "crypto/core/bn/internal.h"
#include "crypto/core/rsa/internal.h"

BN_BLINDING *BN_BLINDING_new(void) {
  BN_BLINDING *b = static_cast<BN_BLINDING *>(OPENSSL_zalloc(sizeof(BN_BLINDING)));
  if (b == nullptr) return nullptr;
  b->A = BN_new();
  b->Ai = BN_new();
  if (b->A == nullptr || b->Ai == nullptr) {
    BN_BLINDING_free(b);
    return nullptr;
  }
  b->counter = BN_BLINDING_COUNTER - 1;
  return b;
}

void BN_BLINDING_free(BN_BLINDING *b) {
  if (b == nullptr) return;
  BN_free(b->A);
  BN_free(b->Ai);
  OPENSSL_free(b);
}

void BN_BLINDING_invalidate(BN_BLINDING *b) { b->counter = BN_BLINDING_COUNTER - 1; }

static int bn_blinding_create_param(BN_BLINDING *b, const BIGNUM *e, const BN_MONT_CTX *mont,
                                    BN_CTX *ctx) {
  int no_inverse = 0;
  // Ai = (A0 R^-1)^-1 = A0^-1 R, the Montgomery form of A0^-1; A = A0^e, then into Montgomery form.
  if (!BN_rand_range_ex(b->A, 1, &mont->N) || !BN_from_montgomery(b->Ai, b->A, mont, ctx) ||
      !BN_mod_inverse_blinded(b->Ai, &no_inverse, b->Ai, mont, ctx) ||
      !BN_mod_exp_mont(b->A, b->A, e, &mont->N, ctx, mont) ||
      !BN_to_montgomery(b->A, b->A, mont, ctx)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

int BN_BLINDING_convert(BIGNUM *n, BN_BLINDING *b, const BIGNUM *e, const BN_MONT_CTX *mont,
                        BN_CTX *ctx) {
  if (++b->counter == BN_BLINDING_COUNTER) {
    if (!bn_blinding_create_param(b, e, mont, ctx)) goto err;
    b->counter = 0;
  } else if (!BN_mod_mul_montgomery(b->A, b->A, b->A, mont, ctx) ||
             !BN_mod_mul_montgomery(b->Ai, b->Ai, b->Ai, mont, ctx)) {
    goto err;
  }
  if (!BN_mod_mul_montgomery(n, n, b->A, mont, ctx)) goto err;
  return 1;
err:
  // The pair may be half updated: draw a fresh one next time.
  b->counter = BN_BLINDING_COUNTER - 1;
  return 0;
}

int BN_BLINDING_invert(BIGNUM *n, const BN_BLINDING *b, BN_MONT_CTX *mont, BN_CTX *ctx) {
  return BN_mod_mul_montgomery(n, n, b->Ai, mont, ctx);
}
