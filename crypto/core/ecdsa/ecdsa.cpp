// ECDSA signing and verification over EC_KEYs.
#include "crypto/core/ecdsa/internal.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/sha.h"

namespace OVX_LC_NAMESPACE {

// Turns a digest and a key into an (r, s) pair or its DER form, and checks such pairs. ECDSA_sign
// encodes what ECDSA_do_sign returns; that function draws nonces and passes them to
// ecdsa_sign_with_nonce, whose scalars become bignums only at the end. ECDSA_verify parses and
// re-encodes the DER bytes before ECDSA_do_verify does the arithmetic. A method table on the key
// can take over either signing entry point.
static ECDSA_SIG *sig_from_scalars(const EC_GROUP *group, const EC_SCALAR *r, const EC_SCALAR *s) {
  ECDSA_SIG *sig = ECDSA_SIG_new();
  size_t width = size_t(group->order.N.width);
  if (sig == nullptr || !bn_set_words(sig->r, r->words, width) || !bn_set_words(sig->s, s->words, width)) {
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

ECDSA_SIG *ecdsa_sign_with_nonce(const EC_GROUP *group, int *out_retry, const EC_SCALAR *priv, const EC_SCALAR *k,
                                 const uint8_t *digest, size_t digest_len) {
  *out_retry = 0;
  // *out_retry is still 0 here, so the loop in ECDSA_do_sign stops instead of drawing another
  // nonce.
  if (EC_GROUP_order_bits(group) < 160) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_INVALID_GROUP_ORDER);
    return nullptr;
  }
  EC_JACOBIAN R;
  EC_SCALAR r;
  if (!ec_point_mul_scalar_base(group, &R, k) || !ec_get_x_coordinate_as_scalar(group, &r, &R)) return nullptr;
  // r is part of the signature; a zero r is a public event.
  CONSTTIME_DECLASSIFY(&r, sizeof(r));
  if (ec_scalar_is_zero(group, &r)) {
    *out_retry = 1;
    return nullptr;
  }
  // s = priv*r: r in Montgomery form times the plain key is the plain product.
  EC_SCALAR s, m, tmp;
  ec_scalar_to_montgomery(group, &s, &r);
  ec_scalar_mul_montgomery(group, &s, priv, &s);
  // A digest longer than the order counts only through its leftmost bits: with a 256-bit order,
  // the first 32 bytes of a 64-byte digest.
  ec_scalar_from_digest(group, &m, digest, digest_len);
  ec_scalar_add(group, &s, &s, &m);
  // tmp = k^-1 * R, so the Montgomery product with s is s * k^-1.
  ec_scalar_inv0_montgomery(group, &tmp, k);
  // Inversion reads the plain k as a Montgomery value, so its result carries R twice. This
  // conversion removes one R and the next product removes the other.
  ec_scalar_from_montgomery(group, &tmp, &tmp);
  ec_scalar_mul_montgomery(group, &s, &s, &tmp);
  OPENSSL_cleanse(&tmp, sizeof(tmp));
  OPENSSL_cleanse(&R, sizeof(R));
  CONSTTIME_DECLASSIFY(&s, sizeof(s));
  if (ec_scalar_is_zero(group, &s)) {
    *out_retry = 1;
    return nullptr;
  }
  return sig_from_scalars(group, &r, &s);
}

}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

size_t ECDSA_size(const EC_KEY *key) {
  if (key == nullptr || key->group == nullptr) return 0;
  return ECDSA_SIG_max_len(ec_order_bytes(key->group));
}

ECDSA_SIG *ECDSA_do_sign(const uint8_t *digest, size_t digest_len, const EC_KEY *key) {
  // The hook is tried before the private key is checked, so a key whose method signs elsewhere
  // needs no priv_key here.
  if (key->eckey_method != nullptr && key->eckey_method->sign_sig != nullptr) {
    return key->eckey_method->sign_sig(digest, int(digest_len), nullptr, nullptr, const_cast<EC_KEY *>(key));
  }
  const EC_GROUP *group = key->group;
  if (group == nullptr || key->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  const EC_SCALAR *priv = &key->priv_key->scalar;
  // The DRBG's additional input binds each nonce to the key and the message, so a weak generator
  // alone does not repeat nonces across messages.
  SHA512_CTX sha;
  uint8_t additional_data[SHA512_DIGEST_LENGTH];
  SHA512_Init(&sha);
  SHA512_Update(&sha, reinterpret_cast<const uint8_t *>(priv->words), size_t(group->order.N.width) * 8);
  SHA512_Update(&sha, digest, digest_len);
  SHA512_Final(additional_data, &sha);
  OPENSSL_cleanse(&sha, sizeof(sha));

  ECDSA_SIG *ret = nullptr;
  EC_SCALAR k;
  for (int attempt = 0;; attempt++) {
    // Attempts 0 to 32 allow 33 nonces before giving up.
    if (attempt == 33) {
      OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_TOO_MANY_ITERATIONS);
      break;
    }
    if (!ec_random_nonzero_scalar(group, &k, additional_data)) break;
    int retry;
    ret = ecdsa_sign_with_nonce(group, &retry, priv, &k, digest, digest_len);
    // Only a zero r or s loops again; success and hard failures both leave, the latter with ret
    // null.
    if (ret != nullptr || !retry) break;
  }
  // Whoever knows k can solve a published signature for the key: priv = (s*k - m) / r mod n.
  OPENSSL_cleanse(&k, sizeof(k));
  OPENSSL_cleanse(additional_data, sizeof(additional_data));
  return ret;
}

int ECDSA_sign(int type, const uint8_t *digest, size_t digest_len, uint8_t *sig, unsigned *sig_len,
               const EC_KEY *key) {
  if (key->eckey_method != nullptr && key->eckey_method->sign != nullptr) {
    return key->eckey_method->sign(type, digest, int(digest_len), sig, sig_len, nullptr, nullptr,
                                   const_cast<EC_KEY *>(key));
  }
  int ret = 0;
  ECDSA_SIG *s = ECDSA_do_sign(digest, digest_len, key);
  CBB cbb;
  size_t len;
  if (s == nullptr) {
    *sig_len = 0;
    goto err;
  }
  // ECDSA_size(key) is taken as the capacity of sig, so the caller must provide at least that many
  // bytes.
  if (!CBB_init_fixed(&cbb, sig, ECDSA_size(key)) || !ECDSA_SIG_marshal(&cbb, s) ||
      !CBB_finish(&cbb, nullptr, &len)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    *sig_len = 0;
    goto err;
  }
  *sig_len = unsigned(len);
  ret = 1;
err:
  ECDSA_SIG_free(s);
  return ret;
}

int ECDSA_do_verify(const uint8_t *digest, size_t digest_len, const ECDSA_SIG *sig, const EC_KEY *key) {
  const EC_GROUP *group = key == nullptr ? nullptr : key->group;
  const EC_POINT *pub = key == nullptr ? nullptr : key->pub_key;
  if (group == nullptr || pub == nullptr || sig == nullptr) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_MISSING_PARAMETERS);
    return 0;
  }
  EC_SCALAR r, s, w, u1, u2, m;
  if (BN_is_zero(sig->r) || !ec_bignum_to_scalar(group, &r, sig->r) || BN_is_zero(sig->s) ||
      !ec_bignum_to_scalar(group, &s, sig->s)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    return 0;
  }
  if (!ec_scalar_to_montgomery_inv_vartime(group, &w, &s)) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  ec_scalar_from_digest(group, &m, digest, digest_len);
  ec_scalar_mul_montgomery(group, &u1, &m, &w);
  // w carries one factor R, which each product cancels, leaving u1 = m/s and u2 = r/s. For a valid
  // signature u1 + u2*priv = k, so the sum below is k*G again. With n = 7, m = 3, r = 2, priv = 5,
  // k = 2: s = 3, 1/s = 5, u1 = 1, u2 = 3, and 1 + 3*5 = 16 = 2 mod 7.
  ec_scalar_mul_montgomery(group, &u2, &r, &w);
  EC_JACOBIAN point;
  if (!ec_point_mul_scalar_public(group, &point, &u1, &pub->raw, &u2)) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_EC_LIB);
    return 0;
  }
  if (!ec_cmp_x_coordinate(group, &point, &r)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_MISMATCHED_SIGNATURE);
    return 0;
  }
  return 1;
}

int ECDSA_verify(int, const uint8_t *digest, size_t digest_len, const uint8_t *sig, size_t sig_len,
                 const EC_KEY *key) {
  int ret = 0;
  // Starts null because a failed parse jumps to err before der is assigned.
  uint8_t *der = nullptr;
  size_t der_len;
  ECDSA_SIG *s = ECDSA_SIG_from_bytes(sig, sig_len);
  if (s == nullptr) goto err;
  // Only the canonical encoding is accepted: re-encode and compare.
  if (!ECDSA_SIG_to_bytes(&der, &der_len, s) || der_len != sig_len || memcmp(sig, der, sig_len) != 0) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  ret = ECDSA_do_verify(digest, digest_len, s, key);
err:
  OPENSSL_free(der);
  ECDSA_SIG_free(s);
  return ret;
}

}  // extern "C"
