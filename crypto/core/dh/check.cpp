// The bounds check that guards every DH entry and the validation of public values.
#include "crypto/core/dh/internal.h"

#include "crypto/core/bn/internal.h"
#include "ovxlc/err.h"

extern "C" {

int DH_check(const DH *dh) {
  const BIGNUM *p = dh->p;
  if (p == nullptr || BN_is_negative(p) || !BN_is_odd(p) || BN_num_bits(p) > OPENSSL_DH_MAX_MODULUS_BITS) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  if (dh->q != nullptr && (BN_is_negative(dh->q) || BN_ucmp(dh->q, p) > 0)) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  const BIGNUM *g = dh->g;
  if (g == nullptr || BN_is_negative(g) || BN_is_zero(g) || BN_ucmp(g, p) >= 0) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PARAMETERS);
    return 0;
  }
  return 1;
}

int DH_check_pub_key(const DH *dh, const BIGNUM *pub, int *out_flags) {
  *out_flags = 0;
  if (!DH_check(dh)) return 0;
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *t = BN_CTX_get(ctx), *reduced = BN_CTX_get(ctx);
  if (reduced == nullptr) goto err;
  if (BN_cmp(pub, BN_value_one()) <= 0) *out_flags |= DH_CHECK_PUBKEY_TOO_SMALL;
  if (BN_copy(t, dh->p) == nullptr || !BN_sub_word(t, 1)) goto err;
  if (BN_cmp(pub, t) >= 0) *out_flags |= DH_CHECK_PUBKEY_TOO_LARGE;
  // When q is known the value must lie in the subgroup of order q, whatever the range checks said,
  // so that every failed property is reported (public data: variable time). An out-of-range value is
  // reduced modulo p first.
  if (dh->q != nullptr) {
    DH *cached = const_cast<DH *>(dh);  // the record's one lazily built field
    if (!BN_nnmod(reduced, pub, dh->p, ctx) ||
        !BN_MONT_CTX_set_locked(&cached->method_mont_p, &cached->method_mont_p_lock, dh->p, ctx) ||
        !BN_mod_exp_mont(t, reduced, dh->q, dh->p, ctx, dh->method_mont_p)) {
      goto err;
    }
    if (!BN_is_one(t)) *out_flags |= DH_CHECK_PUBKEY_INVALID;
  }
  ok = 1;

err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ok;
}

}  // extern "C"
