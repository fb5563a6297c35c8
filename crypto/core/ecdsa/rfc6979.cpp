// Deterministic ECDSA nonces (RFC 6979, section 3.2, with the additional data k' of section 3.6),
// drawn from an HMAC_DRBG keyed with the private key and the digest.
#include "crypto/core/ecdsa/internal.h"
#include "ovxlc/digest.h"
#include "ovxlc/hmac.h"

namespace OVX_LC_NAMESPACE {
namespace {

class Rfc6979 {
 public:
  Rfc6979(const EVP_MD *md) : md_(md), len_(EVP_MD_size(md)) { HMAC_CTX_init(&hmac_); }
  ~Rfc6979() {
    HMAC_CTX_cleanse(&hmac_);
    OPENSSL_cleanse(k_, sizeof(k_));
    OPENSSL_cleanse(v_, sizeof(v_));
  }

  // Steps b to g: V = 0x01..., K = 0x00..., then two rounds over x || h1 || extra.
  bool seed(const uint8_t *x, const uint8_t *h1, size_t rlen, const uint8_t *extra, size_t extra_len) {
    lc_memset(v_, 0x01, len_);
    lc_memset(k_, 0x00, len_);
    for (uint8_t round = 0; round < 2; round++) {
      if (!HMAC_Init_ex(&hmac_, k_, len_, md_, nullptr) || !HMAC_Update(&hmac_, v_, len_) ||
          !HMAC_Update(&hmac_, &round, 1) || !HMAC_Update(&hmac_, x, rlen) || !HMAC_Update(&hmac_, h1, rlen) ||
          !HMAC_Update(&hmac_, extra, extra_len) || !final(k_) || !update_v()) {
        return false;
      }
    }
    return true;
  }

  // Step h: the next candidate's bytes (at least rlen of them).
  bool generate(uint8_t *out, size_t rlen) {
    for (size_t done = 0; done < rlen; done += len_) {
      if (!update_v()) return false;
      lc_memcpy(out + done, v_, rlen - done < len_ ? rlen - done : len_);
    }
    return true;
  }

  // After a rejected candidate: K = HMAC_K(V || 0x00), V = HMAC_K(V).
  bool reseed() {
    const uint8_t zero = 0;
    return HMAC_Init_ex(&hmac_, k_, len_, md_, nullptr) && HMAC_Update(&hmac_, v_, len_) &&
           HMAC_Update(&hmac_, &zero, 1) && final(k_) && update_v();
  }

 private:
  bool final(uint8_t *out) {
    unsigned len;
    return HMAC_Final(&hmac_, out, &len) != 0;
  }
  bool update_v() {
    return HMAC_Init_ex(&hmac_, k_, len_, md_, nullptr) && HMAC_Update(&hmac_, v_, len_) && final(v_);
  }

  const EVP_MD *md_;
  size_t len_;
  HMAC_CTX hmac_;
  uint8_t k_[EVP_MAX_MD_SIZE];
  uint8_t v_[EVP_MAX_MD_SIZE];
};

}  // namespace
}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

ECDSA_SIG *ECDSA_sign_rfc6979(const uint8_t *digest, size_t digest_len, const EVP_MD *md, const uint8_t *extra,
                              size_t extra_len, const EC_KEY *key) {
  const EC_GROUP *group = key == nullptr ? nullptr : key->group;
  if (group == nullptr || key->priv_key == nullptr || md == nullptr) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  if (extra_len > 64) {
    OPENSSL_PUT_ERROR(ECDSA, ERR_R_OVERFLOW);
    return nullptr;
  }
  const EC_SCALAR *priv = &key->priv_key->scalar;
  const size_t rlen = ec_order_bytes(group);
  // int2octets(x) and bits2octets(h1): the digest's leftmost qlen bits reduced modulo n.
  uint8_t x[EC_MAX_BYTES], h1[EC_MAX_BYTES], t[EC_MAX_BYTES];
  size_t len;
  EC_SCALAR m, k;
  ec_scalar_to_bytes(group, x, &len, priv);
  ec_scalar_from_digest(group, &m, digest, digest_len);
  ec_scalar_to_bytes(group, h1, &len, &m);

  ECDSA_SIG *ret = nullptr;
  Rfc6979 drbg(md);
  if (drbg.seed(x, h1, rlen, extra, extra_len)) {
    const size_t width = size_t(group->order.N.width);
    const unsigned qlen = BN_num_bits(&group->order.N);
    for (int attempt = 0;; attempt++) {
      if (attempt == 33) {
        OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_TOO_MANY_ITERATIONS);
        break;
      }
      if (!drbg.generate(t, rlen)) break;
      // bits2int: the leftmost qlen bits of T; candidates outside [1, n-1] are skipped.
      lc_memset(&k, 0, sizeof(k));
      bn_big_endian_to_words(k.words, width, t, rlen);
      if (8 * rlen > qlen) bn_rshift_words(k.words, k.words, unsigned(8 * rlen - qlen), width);
      int in_range = bn_less_than_words(k.words, group->order.N.d, width) & ~ec_scalar_is_zero(group, &k) & 1;
      if (constant_time_declassify_int(in_range)) {
        int retry;
        ret = ecdsa_sign_with_nonce(group, &retry, priv, &k, digest, digest_len);
        if (ret != nullptr || !retry) break;
      }
      if (!drbg.reseed()) break;
    }
  }
  OPENSSL_cleanse(x, sizeof(x));
  OPENSSL_cleanse(t, sizeof(t));
  OPENSSL_cleanse(&k, sizeof(k));
  return ret;
}

}  // extern "C"
