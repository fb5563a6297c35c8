// The ML-KEM key-encoding method: raw-key access, comparison and release of KEM_KEY records.
#include "crypto/core/evp/internal.h"
#include "crypto/core/kem/internal.h"

namespace OVX_LC_NAMESPACE {
namespace {

const KEM_KEY *record(const EVP_PKEY *pkey) {
  const auto *key = pkey == nullptr ? nullptr : static_cast<const KEM_KEY *>(pkey->pkey);
  return key != nullptr && key->kem != nullptr ? key : nullptr;
}

// Copies one half out, or reports its size when out is null.
int get_half(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len, bool secret) {
  const KEM_KEY *key = record(pkey);
  if (key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  const size_t len = secret ? key->kem->secret_key_len : key->kem->public_key_len;
  if (out == nullptr) {
    *out_len = len;
    return 1;
  }
  if (*out_len < len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const uint8_t *half = secret ? key->secret_key : key->public_key;
  if (half == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  lc_memcpy(out, half, len);
  *out_len = len;
  return 1;
}

int kem_get_pub_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) { return get_half(pkey, out, out_len, false); }
int kem_get_priv_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) { return get_half(pkey, out, out_len, true); }

int kem_get_priv_seed(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  if (pkey == nullptr || out_len == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const KEM_KEY *key = record(pkey);
  if (key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (key->secret_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (key->seed == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  if (out == nullptr) {
    *out_len = key->kem->keygen_seed_len;
    return 1;
  }
  if (*out_len < key->kem->keygen_seed_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  lc_memcpy(out, key->seed, key->kem->keygen_seed_len);
  *out_len = key->kem->keygen_seed_len;
  return 1;
}

int kem_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const KEM_KEY *x = record(a), *y = record(b);
  if (x == nullptr || y == nullptr) return -2;
  if (x->kem->nid != y->kem->nid) return 0;
  if (x->public_key == nullptr || y->public_key == nullptr) return -2;
  return CRYPTO_memcmp(x->public_key, y->public_key, x->kem->public_key_len) == 0;
}

int kem_param_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const KEM_KEY *x = record(a), *y = record(b);
  if (x == nullptr || y == nullptr) return -2;
  return x->kem->nid == y->kem->nid;
}

void kem_free(EVP_PKEY *pkey) {
  KEM_KEY_free(static_cast<KEM_KEY *>(pkey->pkey));
  pkey->pkey = nullptr;
}

}  // namespace

// Constant-initialised: the other slots stay null.
constexpr EVP_PKEY_ASN1_METHOD make_kem_asn1_meth() {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = EVP_PKEY_KEM;
  m.pem_str = "KEM";
  m.info = "ML-KEM";
  m.pub_cmp = kem_pub_cmp;
  m.get_priv_raw = kem_get_priv_raw;
  m.get_pub_raw = kem_get_pub_raw;
  m.get_priv_seed = kem_get_priv_seed;
  m.param_cmp = kem_param_cmp;
  m.pkey_free = kem_free;
  return m;
}
const EVP_PKEY_ASN1_METHOD kem_asn1_meth = make_kem_asn1_meth();

}  // namespace OVX_LC_NAMESPACE
