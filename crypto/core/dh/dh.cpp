// The DH record, key generation and the shared secret.
//
// The private value only meets the constant-time exponentiation with the cached Montgomery
// context of p; the degenerate-result check of the shared value runs without a branch on it and
// only its verdict is made public.
#include "crypto/core/dh/internal.h"

#include "crypto/core/bn/internal.h"
#include "ovxlc/err.h"
#include "ovxlc/mem.h"

namespace OVX_LC_NAMESPACE {
namespace {

// s is 0, 1 or p - 1 (s below p, at p's width or less), decided without a branch on s.
bool degenerate_secret(const BIGNUM *s, const BIGNUM *p_minus_1) {
  BN_ULONG high = 0;
  for (int i = 1; i < s->width; i++) high |= s->d[i];
  const BN_ULONG low = s->width > 0 ? s->d[0] : 0;
  const BN_ULONG small = constant_time_is_zero_w(high) & constant_time_is_zero_w(low & ~BN_ULONG(1));
  const BN_ULONG top = BN_ULONG(0) - BN_ULONG(bn_cmp_words_consttime(s->d, size_t(s->width), p_minus_1->d,
                                                                     size_t(p_minus_1->width)) == 0);
  return constant_time_declassify_w(small | top) != 0;
}

}  // namespace
}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

DH *DH_new(void) {
  auto *dh = static_cast<DH *>(OPENSSL_zalloc(sizeof(DH)));
  if (dh == nullptr) return nullptr;
  CRYPTO_MUTEX_init(&dh->method_mont_p_lock);
  dh->references = 1;
  return dh;
}

void DH_free(DH *dh) {
  if (dh == nullptr || !CRYPTO_refcount_dec_and_test_zero(&dh->references)) return;
  BN_MONT_CTX_free(dh->method_mont_p);
  BN_clear_free(dh->p);
  BN_clear_free(dh->g);
  BN_clear_free(dh->q);
  BN_clear_free(dh->pub_key);
  BN_clear_free(dh->priv_key);
  CRYPTO_MUTEX_cleanup(&dh->method_mont_p_lock);
  OPENSSL_free(dh);
}

const BIGNUM *DH_get0_p(const DH *dh) { return dh->p; }
const BIGNUM *DH_get0_q(const DH *dh) { return dh->q; }
const BIGNUM *DH_get0_g(const DH *dh) { return dh->g; }
const BIGNUM *DH_get0_pub_key(const DH *dh) { return dh->pub_key; }
unsigned DH_bits(const DH *dh) { return BN_num_bits(dh->p); }
int DH_size(const DH *dh) { return int(BN_num_bytes(dh->p)); }

int DH_set0_pqg(DH *dh, BIGNUM *p, BIGNUM *q, BIGNUM *g) {
  if ((p == nullptr && dh->p == nullptr) || (g == nullptr && dh->g == nullptr)) return 0;
  if (p != nullptr) {
    BN_free(dh->p);
    dh->p = p;
  }
  if (q != nullptr) {
    BN_free(dh->q);
    dh->q = q;
  }
  if (g != nullptr) {
    BN_free(dh->g);
    dh->g = g;
  }
  // A context cached for the old p no longer applies.
  BN_MONT_CTX_free(dh->method_mont_p);
  dh->method_mont_p = nullptr;
  return 1;
}

int DH_generate_key(DH *dh) {
  if (!DH_check(dh)) return 0;
  int ok = 0;
  BIGNUM *priv = dh->priv_key != nullptr ? dh->priv_key : BN_new();
  BIGNUM *pub = dh->pub_key != nullptr ? dh->pub_key : BN_new();
  BIGNUM *limit = nullptr;
  BN_CTX *ctx = BN_CTX_new();
  if (priv == nullptr || pub == nullptr || ctx == nullptr) goto err;
  if (dh->priv_key == nullptr) {
    const unsigned p_bits = BN_num_bits(dh->p);
    if (dh->q != nullptr) {
      if (!BN_rand_range_ex(priv, 1, dh->q)) goto bn_err;
    } else {
      // x in [1, 2^priv_length), or [1, (p - 1) / 2) when no usable length is set.
      if ((limit = BN_new()) == nullptr) goto err;
      const bool by_length = dh->priv_length > 0 && dh->priv_length < p_bits - 1;
      if ((by_length ? !BN_lshift(limit, BN_value_one(), int(dh->priv_length)) : !BN_rshift1(limit, dh->p)) ||
          !BN_rand_range_ex(priv, 1, limit)) {
        goto bn_err;
      }
    }
  }
  if (!BN_MONT_CTX_set_locked(&dh->method_mont_p, &dh->method_mont_p_lock, dh->p, ctx) ||
      !BN_mod_exp_mont_consttime(pub, dh->g, priv, dh->p, ctx, dh->method_mont_p)) {
    goto bn_err;
  }
  dh->priv_key = priv;
  dh->pub_key = pub;
  ok = 1;
  goto err;

bn_err:
  OPENSSL_PUT_ERROR(DH, ERR_R_BN_LIB);
err:
  if (!ok) {
    if (priv != dh->priv_key) BN_free(priv);
    if (pub != dh->pub_key) BN_free(pub);
  }
  BN_free(limit);
  BN_CTX_free(ctx);
  return ok;
}

int dh_compute_key(DH *dh, BIGNUM *out_shared, const BIGNUM *peer_pub, BN_CTX *ctx) {
  if (!DH_check(dh)) return 0;
  if (dh->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(DH, DH_R_NO_PRIVATE_VALUE);
    return 0;
  }
  int flags;
  if (!DH_check_pub_key(dh, peer_pub, &flags) || flags != 0) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PUBKEY);
    return 0;
  }
  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *p_minus_1 = BN_CTX_get(ctx);
  if (p_minus_1 == nullptr) goto err;
  if (!BN_MONT_CTX_set_locked(&dh->method_mont_p, &dh->method_mont_p_lock, dh->p, ctx) ||
      !BN_mod_exp_mont_consttime(out_shared, peer_pub, dh->priv_key, dh->p, ctx, dh->method_mont_p) ||
      BN_copy(p_minus_1, dh->p) == nullptr || !BN_sub_word(p_minus_1, 1)) {
    OPENSSL_PUT_ERROR(DH, ERR_R_BN_LIB);
    goto err;
  }
  // A peer value of small order (possible without q) would give a secret an attacker knows.
  if (degenerate_secret(out_shared, p_minus_1)) {
    OPENSSL_PUT_ERROR(DH, DH_R_INVALID_PUBKEY);
    goto err;
  }
  ok = 1;

err:
  BN_CTX_end(ctx);
  return ok;
}

int DH_compute_key_padded(uint8_t *out, const BIGNUM *peer_pub, DH *dh) {
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == nullptr) return -1;
  BN_CTX_start(ctx);
  int ret = -1;
  const int size = DH_size(dh);
  BIGNUM *shared = BN_CTX_get(ctx);
  if (shared != nullptr && dh_compute_key(dh, shared, peer_pub, ctx) && BN_bn2bin_padded(out, size_t(size), shared)) {
    ret = size;
  }
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ret;
}

int DH_compute_key(uint8_t *out, const BIGNUM *peer_pub, DH *dh) {
  const int size = DH_size(dh);
  if (DH_compute_key_padded(out, peer_pub, dh) != size) return -1;
  // The minimal form's length is public by this function's contract: the leading zero bytes are
  // counted without a branch and only the count is made public.
  size_t zeros = 0;
  crypto_word_t still_zero = ~crypto_word_t(0);
  for (int i = 0; i < size; i++) {
    still_zero &= constant_time_is_zero_w(out[i]);
    zeros += still_zero & 1;
  }
  zeros = constant_time_declassify_w(zeros);
  lc_memmove(out, out + zeros, size_t(size) - zeros);
  OPENSSL_cleanse(out + (size_t(size) - zeros), zeros);
  return size - int(zeros);
}

}  // extern "C"
