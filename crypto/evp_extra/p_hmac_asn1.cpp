// The HMAC key object's hooks: a raw secret, set once and copied out.
#include "crypto/core/evp/internal.h"

namespace OVX_LC_NAMESPACE {
namespace {

int hmac_asn1_set_key(EVP_PKEY *pkey, const uint8_t *priv, size_t len, const uint8_t *, size_t) {
  // A key already set is never replaced.
  if (pkey->pkey != nullptr) return 0;
  auto *key = static_cast<HMAC_KEY *>(OPENSSL_zalloc(sizeof(HMAC_KEY)));
  if (key == nullptr) return 0;
  // An empty secret is valid: key stays null and key_len 0 from the zeroed allocation.
  if (len != 0) {
    key->key = static_cast<uint8_t *>(OPENSSL_memdup(priv, len));
    if (key->key == nullptr) {
      OPENSSL_free(key);
      return 0;
    }
    key->key_len = len;
  }
  // Attached only after every allocation has succeeded, so a failure leaves pkey empty.
  pkey->pkey = key;
  return 1;
}

int hmac_get_key(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  const auto *key = static_cast<const HMAC_KEY *>(pkey->pkey);
  if (key == nullptr || out_len == nullptr) return 0;
  // A null out asks for the length alone.
  if (out == nullptr) {
    *out_len = key->key_len;
    return 1;
  }
  // With a 32-byte secret, *out_len of 16 fails unchanged, while 64 succeeds and becomes 32.
  if (*out_len < key->key_len) return 0;
  lc_memcpy(out, key->key, key->key_len);
  *out_len = key->key_len;
  return 1;
}

// The key records no digest, so this is the upper bound over all of them.
int hmac_size(const EVP_PKEY *) { return EVP_MAX_MD_SIZE; }

void hmac_key_free(EVP_PKEY *pkey) {
  auto *key = static_cast<HMAC_KEY *>(pkey->pkey);
  if (key != nullptr) OPENSSL_free(key->key);
  OPENSSL_free(key);
  pkey->pkey = nullptr;
}

}  // namespace

// HMAC keys have no OID or DER form here, only the raw hooks.
extern const EVP_PKEY_ASN1_METHOD hmac_asn1_meth = {
    EVP_PKEY_HMAC, {}, 0, "HMAC", "HMAC method",
    nullptr,  // pub_decode
    nullptr,  // pub_encode
    nullptr,  // pub_cmp
    nullptr,  // priv_decode
    nullptr,  // priv_encode
    nullptr,  // priv_encode_v2
    hmac_asn1_set_key,
    nullptr,  // set_pub_raw
    hmac_get_key,
    nullptr,  // get_pub_raw
    nullptr,  // get_priv_seed
    nullptr,  // pkey_opaque
    hmac_size,
    nullptr,  // pkey_bits
    nullptr, nullptr, nullptr,
    hmac_key_free,
};

}  // namespace OVX_LC_NAMESPACE
