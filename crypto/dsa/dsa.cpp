// The DSA record, parameter and key generation, signing and verification.
//
// The private value x, the nonce k and its inverse only meet the constant-time exponentiation and
// Montgomery products modulo q; r and s are declassified once computed (they are the signature).
// Verification runs the variable-time double exponentiation on public values.
#include "crypto/dsa/internal.h"

#include "crypto/core/bn/internal.h"
#include "ovxlc/err.h"
#include "ovxlc/mem.h"
#include "ovxlc/rand.h"

namespace OVX_LC_NAMESPACE {
namespace {

CRYPTO_EX_DATA_CLASS g_dsa_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

// The seed read as a big-endian number, plus one, modulo 2^(8 len).
void increment_seed(uint8_t *seed, size_t len) {
  for (size_t i = len; i-- > 0;) {
    if (++seed[i] != 0) break;
  }
}

// Length in bytes of a DER length field for a body of len bytes; 0 on overflow.
size_t der_len_len(size_t len) {
  if (len < 128) return 1;
  size_t n = 1;
  for (size_t v = len; v != 0; v >>= 8) n++;
  return n;
}

// The two cached Montgomery contexts, created on first use under the record's lock.
bool mont_contexts(const DSA *dsa, BN_CTX *ctx) {
  DSA *mutable_dsa = const_cast<DSA *>(dsa);
  return BN_MONT_CTX_set_locked(&mutable_dsa->method_mont_p, &mutable_dsa->method_mont_lock, dsa->p, ctx) &&
         BN_MONT_CTX_set_locked(&mutable_dsa->method_mont_q, &mutable_dsa->method_mont_lock, dsa->q, ctx);
}

void replace(BIGNUM **field, BIGNUM *value) {
  BN_clear_free(*field);
  *field = value;
}

}  // namespace
}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

DSA *DSA_new(void) {
  auto *dsa = static_cast<DSA *>(OPENSSL_zalloc(sizeof(DSA)));
  if (dsa == nullptr) return nullptr;
  dsa->references = 1;
  CRYPTO_MUTEX_init(&dsa->method_mont_lock);
  CRYPTO_new_ex_data(&dsa->ex_data);
  return dsa;
}

void DSA_free(DSA *dsa) {
  if (dsa == nullptr || !CRYPTO_refcount_dec_and_test_zero(&dsa->references)) return;
  CRYPTO_free_ex_data(&g_dsa_ex_data_class, dsa, &dsa->ex_data);
  BN_clear_free(dsa->p);
  BN_clear_free(dsa->q);
  BN_clear_free(dsa->g);
  BN_clear_free(dsa->pub_key);
  BN_clear_free(dsa->priv_key);
  BN_MONT_CTX_free(dsa->method_mont_p);
  BN_MONT_CTX_free(dsa->method_mont_q);
  CRYPTO_MUTEX_cleanup(&dsa->method_mont_lock);
  OPENSSL_free(dsa);
}

DSA_SIG *DSA_SIG_new(void) { return static_cast<DSA_SIG *>(OPENSSL_zalloc(sizeof(DSA_SIG))); }

void DSA_SIG_free(DSA_SIG *sig) {
  if (sig == nullptr) return;
  BN_free(sig->r);
  BN_free(sig->s);
  OPENSSL_free(sig);
}

int dsa_internal_paramgen(DSA *dsa, size_t bits, const EVP_MD *md, const uint8_t *seed_in, size_t seed_len,
                          int *out_counter, unsigned long *out_h, BN_GENCB *cb) {
  if (bits > OPENSSL_DSA_MAX_MODULUS_BITS) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_INVALID_PARAMETERS);
    return 0;
  }
  const size_t qsize = EVP_MD_size(md);
  bits = bits < 512 ? 512 : (bits + 63) / 64 * 64;
  // A given seed must cover q; only its first qsize bytes are used.
  if (seed_in != nullptr && seed_len < qsize) return 0;

  uint8_t seed[EVP_MAX_MD_SIZE], next[EVP_MAX_MD_SIZE], u[EVP_MAX_MD_SIZE], h2[EVP_MAX_MD_SIZE];
  bool use_given_seed = seed_in != nullptr;
  int ok = 0, counter = 0;
  unsigned long h = 1;
  BN_MONT_CTX *mont = nullptr;
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  BN_CTX_start(ctx);
  BIGNUM *t = BN_CTX_get(ctx), *W = BN_CTX_get(ctx), *X = BN_CTX_get(ctx), *c = BN_CTX_get(ctx),
         *p = BN_CTX_get(ctx), *q = BN_CTX_get(ctx), *test = BN_CTX_get(ctx), *g = BN_CTX_get(ctx),
         *e = BN_CTX_get(ctx);
  const size_t n = (bits - 1) / 160;
  if (e == nullptr || !BN_lshift(test, BN_value_one(), int(bits - 1))) goto err;

  for (bool found = false; !found;) {
    // q from U = H(seed) XOR H(seed + 1), top and bottom bits set.
    for (int m = 0;; m++) {
      if (!BN_GENCB_call(cb, BN_GENCB_GENERATED, m)) goto err;
      const bool random_seed = !use_given_seed;
      if (use_given_seed) {
        lc_memcpy(seed, seed_in, qsize);
        use_given_seed = false;  // a composite q or an exhausted counter draws a fresh seed
      } else {
        RAND_bytes(seed, qsize);
      }
      lc_memcpy(next, seed, qsize);
      increment_seed(next, qsize);
      if (!EVP_Digest(seed, qsize, u, nullptr, md, nullptr) || !EVP_Digest(next, qsize, h2, nullptr, md, nullptr)) {
        goto err;
      }
      for (size_t i = 0; i < qsize; i++) u[i] ^= h2[i];
      u[0] |= 0x80;
      u[qsize - 1] |= 1;
      if (BN_bin2bn(u, qsize, q) == nullptr) goto err;
      const int prime = BN_is_probably_prime(q, 50, ctx, random_seed, cb);
      if (prime < 0) goto err;
      if (prime > 0) break;
    }
    if (!BN_GENCB_call(cb, 2, 0) || !BN_GENCB_call(cb, 3, 0)) goto err;

    // p = X - (X mod 2q - 1) from consecutive hashes of the seed, 4096 candidates at most.
    for (counter = 0; counter < 4096; counter++) {
      if (counter != 0 && !BN_GENCB_call(cb, BN_GENCB_GENERATED, counter)) goto err;
      BN_zero(W);
      for (size_t k = 0; k <= n; k++) {
        increment_seed(next, qsize);
        if (!EVP_Digest(next, qsize, u, nullptr, md, nullptr) || BN_bin2bn(u, qsize, t) == nullptr ||
            !BN_lshift(t, t, int(8 * qsize * k)) || !BN_add(W, W, t)) {
          goto err;
        }
      }
      if (!BN_mask_bits(W, int(bits - 1)) || BN_copy(X, W) == nullptr || !BN_add(X, X, test) ||
          !BN_lshift1(t, q) || !BN_div(nullptr, c, X, t, ctx) || !BN_sub_word(c, 1) || !BN_sub(p, X, c)) {
        goto err;
      }
      if (BN_cmp(p, test) >= 0) {
        const int prime = BN_is_probably_prime(p, 50, ctx, 1, cb);
        if (prime < 0) goto err;
        if (prime > 0) {
          found = true;
          break;
        }
      }
    }
  }

  // g = h^((p - 1) / q) for the first h >= 2 that does not give 1.
  if (!BN_GENCB_call(cb, 2, 1) || BN_copy(t, p) == nullptr || !BN_sub_word(t, 1) ||
      !BN_div(e, nullptr, t, q, ctx) || (mont = BN_MONT_CTX_new_for_modulus(p, ctx)) == nullptr) {
    goto err;
  }
  for (;;) {
    h++;
    if (!BN_set_word(t, h) || !BN_mod_exp_mont(g, t, e, p, ctx, mont)) goto err;
    if (!BN_is_one(g)) break;
  }
  if (!BN_GENCB_call(cb, 3, 1)) goto err;

  {
    BIGNUM *new_p = BN_dup(p), *new_q = BN_dup(q), *new_g = BN_dup(g);
    if (new_p == nullptr || new_q == nullptr || new_g == nullptr) {
      BN_free(new_p);
      BN_free(new_q);
      BN_free(new_g);
      goto err;
    }
    replace(&dsa->p, new_p);
    replace(&dsa->q, new_q);
    replace(&dsa->g, new_g);
    BN_MONT_CTX_free(dsa->method_mont_p);
    BN_MONT_CTX_free(dsa->method_mont_q);
    dsa->method_mont_p = dsa->method_mont_q = nullptr;
  }
  if (out_counter != nullptr) *out_counter = counter;
  if (out_h != nullptr) *out_h = h;
  ok = 1;

err:
  OPENSSL_cleanse(seed, sizeof(seed));
  OPENSSL_cleanse(next, sizeof(next));
  BN_MONT_CTX_free(mont);
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ok;
}

int DSA_generate_key(DSA *dsa) {
  if (!dsa_check_key(dsa)) return 0;
  int ok = 0;
  BIGNUM *priv = dsa->priv_key != nullptr ? dsa->priv_key : BN_new();
  BIGNUM *pub = dsa->pub_key != nullptr ? dsa->pub_key : BN_new();
  BN_CTX *ctx = BN_CTX_new();
  if (priv == nullptr || pub == nullptr || ctx == nullptr) goto err;
  // x at the minimal width of q, the width signing works at.
  if (!mont_contexts(dsa, ctx) || !BN_rand_range_ex(priv, 1, &dsa->method_mont_q->N) ||
      !BN_mod_exp_mont_consttime(pub, dsa->g, priv, dsa->p, ctx, dsa->method_mont_p)) {
    OPENSSL_PUT_ERROR(DSA, ERR_R_BN_LIB);
    goto err;
  }
  dsa->priv_key = priv;
  dsa->pub_key = pub;
  ok = 1;

err:
  if (!ok) {
    if (priv != dsa->priv_key) BN_free(priv);
    if (pub != dsa->pub_key) BN_free(pub);
  }
  BN_CTX_free(ctx);
  return ok;
}

DSA_SIG *dsa_sign_with_nonce(const DSA *dsa, int *out_retry, const BIGNUM *k, const uint8_t *digest,
                             size_t digest_len, BN_CTX *ctx) {
  *out_retry = 0;
  // q at its minimal width (a parsed q may carry a zero top limb): the width of every secret here.
  const BIGNUM *q = &dsa->method_mont_q->N;
  const size_t width = size_t(q->width);
  DSA_SIG *ret = nullptr;
  BIGNUM *r = BN_new(), *s = BN_new();
  BN_CTX_start(ctx);
  BIGNUM *kinv = BN_CTX_get(ctx), *m = BN_CTX_get(ctx), *xr = BN_CTX_get(ctx);
  BN_ULONG tmp[4];
  if (r == nullptr || s == nullptr || xr == nullptr) goto err;

  // r = (g^k mod p) mod q, public once computed.
  if (!BN_mod_exp_mont_consttime(r, dsa->g, k, dsa->p, ctx, dsa->method_mont_p)) {
    OPENSSL_PUT_ERROR(DSA, ERR_R_BN_LIB);
    goto err;
  }
  CONSTTIME_DECLASSIFY(r->d, size_t(r->width) * sizeof(BN_ULONG));
  bn_set_minimal_width(r);
  // kinv = k^(q - 2) mod q.
  if (!BN_nnmod(r, r, q, ctx) || !bn_mod_inverse_secret_prime(kinv, k, q, ctx, dsa->method_mont_q)) {
    OPENSSL_PUT_ERROR(DSA, ERR_R_BN_LIB);
    goto err;
  }

  // m: the digest cut to the byte length of q, below 2q, reduced once.
  if (digest_len > BN_num_bytes(q)) digest_len = BN_num_bytes(q);
  if (BN_bin2bn(digest, digest_len, m) == nullptr || !bn_resize_words(m, width)) goto err;
  OVX_LC_ASSERT(width <= 4);
  bn_reduce_once_in_place(m->d, 0, q->d, tmp, width);

  // s = (x*r + m) * kinv mod q. x*r is Montgomery(toMont(x), r).
  if (BN_copy(xr, dsa->priv_key) == nullptr || !bn_resize_words(xr, width) ||
      !BN_to_montgomery(xr, xr, dsa->method_mont_q, ctx) ||
      !BN_mod_mul_montgomery(xr, xr, r, dsa->method_mont_q, ctx) || !bn_mod_add_consttime(s, xr, m, q, ctx) ||
      !BN_to_montgomery(s, s, dsa->method_mont_q, ctx) ||
      !BN_mod_mul_montgomery(s, s, kinv, dsa->method_mont_q, ctx)) {
    OPENSSL_PUT_ERROR(DSA, ERR_R_BN_LIB);
    goto err;
  }
  CONSTTIME_DECLASSIFY(s->d, size_t(s->width) * sizeof(BN_ULONG));
  bn_set_minimal_width(s);
  if (BN_is_zero(r) || BN_is_zero(s)) {
    *out_retry = 1;
    goto err;
  }
  ret = DSA_SIG_new();
  if (ret == nullptr) goto err;
  ret->r = r;
  ret->s = s;
  r = s = nullptr;

err:
  OPENSSL_cleanse(tmp, sizeof(tmp));
  BN_free(r);
  BN_free(s);
  BN_CTX_end(ctx);
  return ret;
}

DSA_SIG *DSA_do_sign(const uint8_t *digest, size_t digest_len, const DSA *dsa) {
  if (!dsa_check_key(dsa)) return nullptr;
  if (dsa->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return nullptr;
  }
  DSA_SIG *sig = nullptr;
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *k = BN_new();
  if (ctx == nullptr || k == nullptr) goto done;
  if (!mont_contexts(dsa, ctx)) {
    OPENSSL_PUT_ERROR(DSA, ERR_R_BN_LIB);
    goto done;
  }
  for (int attempt = 0; attempt < 33; attempt++) {
    if (!BN_rand_range_ex(k, 1, &dsa->method_mont_q->N)) {
      OPENSSL_PUT_ERROR(DSA, ERR_R_BN_LIB);
      goto done;
    }
    int retry;
    sig = dsa_sign_with_nonce(dsa, &retry, k, digest, digest_len, ctx);
    if (sig != nullptr || !retry) goto done;
  }
  OPENSSL_PUT_ERROR(DSA, DSA_R_TOO_MANY_ITERATIONS);

done:
  BN_clear_free(k);
  BN_CTX_free(ctx);
  return sig;
}

int DSA_do_check_signature(int *out_valid, const uint8_t *digest, size_t digest_len, const DSA_SIG *sig,
                           const DSA *dsa) {
  *out_valid = 0;
  if (!dsa_check_key(dsa)) return 0;
  if (dsa->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(DSA, DSA_R_MISSING_PARAMETERS);
    return 0;
  }
  const BIGNUM *q = dsa->q;
  if (BN_is_zero(sig->r) || BN_is_negative(sig->r) || BN_ucmp(sig->r, q) >= 0 || BN_is_zero(sig->s) ||
      BN_is_negative(sig->s) || BN_ucmp(sig->s, q) >= 0) {
    return 1;
  }
  int ok = 0;
  BN_CTX *ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  BN_CTX_start(ctx);
  BIGNUM *u1 = BN_CTX_get(ctx), *u2 = BN_CTX_get(ctx), *t = BN_CTX_get(ctx);
  if (t == nullptr) goto err;
  if (digest_len > BN_num_bits(q) / 8) digest_len = BN_num_bits(q) / 8;
  // w = s^-1; u1 = m*w; u2 = r*w; t = g^u1 * y^u2 mod p; valid when t mod q = r.
  if (BN_mod_inverse(u2, sig->s, q, ctx) == nullptr || BN_bin2bn(digest, digest_len, u1) == nullptr ||
      !BN_mod_mul(u1, u1, u2, q, ctx) || !BN_mod_mul(u2, sig->r, u2, q, ctx) || !mont_contexts(dsa, ctx) ||
      !BN_mod_exp2_mont(t, dsa->g, u1, dsa->pub_key, u2, dsa->p, ctx, dsa->method_mont_p) ||
      !BN_div(nullptr, u1, t, q, ctx)) {
    OPENSSL_PUT_ERROR(DSA, ERR_R_BN_LIB);
    goto err;
  }
  *out_valid = BN_ucmp(u1, sig->r) == 0;
  ok = 1;

err:
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ok;
}

int DSA_do_verify(const uint8_t *digest, size_t digest_len, const DSA_SIG *sig, const DSA *dsa) {
  int valid;
  if (!DSA_do_check_signature(&valid, digest, digest_len, sig, dsa)) return -1;
  return valid;
}

int DSA_size(const DSA *dsa) {
  if (dsa->q == nullptr) return 0;
  const size_t n = BN_num_bytes(dsa->q);
  // INTEGER: tag, length, a possible zero byte, n bytes; then the SEQUENCE of two.
  const size_t integer = 1 + der_len_len(n + 1) + 1 + n;
  if (integer < n || integer > (size_t(1) << 30)) return 0;
  const size_t body = 2 * integer;
  const size_t total = 1 + der_len_len(body) + body;
  return total > size_t(INT32_MAX) ? 0 : int(total);
}

}  // extern "C"
