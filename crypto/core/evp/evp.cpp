// The key object: reference counting, method installation, typed accessors and parameters.
#include "crypto/core/evp/internal.h"
#include "ovxlc/ec_key.h"
#include "ovxlc/dh.h"
#include "ovxlc/dsa.h"
#include "ovxlc/rsa.h"

namespace OVX_LC_NAMESPACE {

// Keeps a reference-counted object that pairs a method record, ameth, with the key data that the
// method understands. A method is installed or removed here alone: the old key is freed through
// its old method before either pointer is replaced, and type follows the new method. The assign
// calls, type changes and the last free all pass through this function. Most accessors dispatch
// through ameth and fall back to a fixed result when a hook is absent.
void evp_pkey_set_method(EVP_PKEY *pkey, const EVP_PKEY_ASN1_METHOD *method, void *key) {
  if (pkey->ameth != nullptr && pkey->ameth->pkey_free != nullptr) pkey->ameth->pkey_free(pkey);
  pkey->ameth = method;
  pkey->type = method == nullptr ? EVP_PKEY_NONE : method->pkey_id;
  pkey->pkey = key;
}

}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

EVP_PKEY *EVP_PKEY_new(void) {
  // Zeroed memory leaves ameth null, so the first method installed finds no old key to free.
  auto *pkey = static_cast<EVP_PKEY *>(OPENSSL_zalloc(sizeof(EVP_PKEY)));
  if (pkey == nullptr) return nullptr;
  pkey->references = 1;
  return pkey;
}

void EVP_PKEY_free(EVP_PKEY *pkey) {
  // Only the caller that drops the last reference goes on to free anything.
  if (pkey == nullptr || !CRYPTO_refcount_dec_and_test_zero(&pkey->references)) return;
  evp_pkey_set_method(pkey, nullptr, nullptr);
  OPENSSL_free(pkey);
}

int EVP_PKEY_up_ref(EVP_PKEY *pkey) {
  CRYPTO_refcount_inc(&pkey->references);
  return 1;
}

int EVP_PKEY_id(const EVP_PKEY *pkey) { return pkey->type; }

int EVP_PKEY_size(const EVP_PKEY *pkey) {
  if (pkey == nullptr || pkey->ameth == nullptr || pkey->ameth->pkey_size == nullptr) return 0;
  return pkey->ameth->pkey_size(pkey);
}

int EVP_PKEY_bits(const EVP_PKEY *pkey) {
  if (pkey == nullptr || pkey->ameth == nullptr || pkey->ameth->pkey_bits == nullptr) return 0;
  return pkey->ameth->pkey_bits(pkey);
}

int EVP_PKEY_set_type(EVP_PKEY *pkey, int nid) {
  // The old key is released before the lookup, so an unknown nid leaves the object empty instead
  // of holding its former key.
  if (pkey != nullptr && pkey->pkey != nullptr) evp_pkey_set_method(pkey, nullptr, nullptr);
  const EVP_PKEY_ASN1_METHOD *method = evp_pkey_asn1_find(nid);
  if (method == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    ERR_add_error_dataf("algorithm %d", nid);
    return 0;
  }
  // With a null pkey the call only reports whether the nid is supported.
  if (pkey != nullptr) evp_pkey_set_method(pkey, method, nullptr);
  return 1;
}

int EVP_PKEY_assign(EVP_PKEY *pkey, int nid, void *key) {
  // These four types go to their typed calls, which refuse a null key before touching pkey. For
  // other types the method is installed first, so a null key returns 0 but leaves the type set.
  if (nid == EVP_PKEY_EC) return EVP_PKEY_assign_EC_KEY(pkey, static_cast<EC_KEY *>(key));
  if (nid == EVP_PKEY_RSA) return EVP_PKEY_assign_RSA(pkey, static_cast<RSA *>(key));
  if (nid == EVP_PKEY_DSA) return EVP_PKEY_assign_DSA(pkey, static_cast<DSA *>(key));
  if (nid == EVP_PKEY_DH) return EVP_PKEY_assign_DH(pkey, static_cast<DH *>(key));
  if (!EVP_PKEY_set_type(pkey, nid)) return 0;
  pkey->pkey = key;
  return key != nullptr;
}

int EVP_PKEY_assign_EC_KEY(EVP_PKEY *pkey, EC_KEY *key) {
  if (key == nullptr) return 0;
  const EVP_PKEY_ASN1_METHOD *method = evp_pkey_asn1_find(EVP_PKEY_EC);
  OVX_LC_ASSERT(method != nullptr);
  // The object takes over the caller's reference without adding one.
  evp_pkey_set_method(pkey, method, key);
  return 1;
}

int EVP_PKEY_set1_EC_KEY(EVP_PKEY *pkey, EC_KEY *key) {
  if (!EVP_PKEY_assign_EC_KEY(pkey, key)) return 0;
  // The assignment used up one reference, so this one leaves the caller still owning its own.
  EC_KEY_up_ref(key);
  return 1;
}

EC_KEY *EVP_PKEY_get0_EC_KEY(const EVP_PKEY *pkey) {
  if (pkey->type != EVP_PKEY_EC) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_AN_EC_KEY_KEY);
    return nullptr;
  }
  // The pointer is borrowed: no reference is added, and it lasts only while something else holds
  // the key.
  return static_cast<EC_KEY *>(pkey->pkey);
}

int EVP_PKEY_assign_RSA(EVP_PKEY *pkey, RSA *key) {
  if (key == nullptr) return 0;
  const EVP_PKEY_ASN1_METHOD *method = evp_pkey_asn1_find(EVP_PKEY_RSA);
  OVX_LC_ASSERT(method != nullptr);
  evp_pkey_set_method(pkey, method, key);
  return 1;
}

int EVP_PKEY_assign_DSA(EVP_PKEY *pkey, DSA *key) {
  if (key == nullptr) return 0;
  const EVP_PKEY_ASN1_METHOD *method = evp_pkey_asn1_find(EVP_PKEY_DSA);
  OVX_LC_ASSERT(method != nullptr);
  evp_pkey_set_method(pkey, method, key);
  return 1;
}

int EVP_PKEY_set1_RSA(EVP_PKEY *pkey, RSA *key) {
  if (!EVP_PKEY_assign_RSA(pkey, key)) return 0;
  RSA_up_ref(key);
  return 1;
}

RSA *EVP_PKEY_get0_RSA(const EVP_PKEY *pkey) {
  // RSA and RSA-PSS keys both store an RSA object, so either type is accepted.
  if (pkey->type != EVP_PKEY_RSA && pkey->type != EVP_PKEY_RSA_PSS) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_EXPECTING_AN_RSA_KEY);
    return nullptr;
  }
  return static_cast<RSA *>(pkey->pkey);
}

EVP_PKEY *EVP_PKEY_new_raw_public_key(int type, ENGINE *, const uint8_t *in, size_t len) {
  const EVP_PKEY_ASN1_METHOD *method = nullptr;
  // Only these three types are looked up; any other is refused even if its method has a raw-key
  // hook.
  if (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED25519PH || type == EVP_PKEY_X25519) {
    method = evp_pkey_asn1_find(type);
  }
  if (method == nullptr || method->set_pub_raw == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  EVP_PKEY *pkey = EVP_PKEY_new();
  if (pkey == nullptr) return nullptr;
  // The method goes in before the hook runs, so on failure EVP_PKEY_free can release whatever the
  // hook stored.
  evp_pkey_set_method(pkey, method, nullptr);
  if (!method->set_pub_raw(pkey, in, len)) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

int EVP_PKEY_get_raw_public_key(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  if (pkey == nullptr || pkey->ameth == nullptr || pkey->ameth->get_pub_raw == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  return pkey->ameth->get_pub_raw(pkey, out, out_len);
}

int EVP_PKEY_missing_parameters(const EVP_PKEY *pkey) {
  // A type without this hook counts as missing nothing.
  if (pkey->ameth == nullptr || pkey->ameth->param_missing == nullptr) return 0;
  return pkey->ameth->param_missing(pkey);
}

int EVP_PKEY_cmp_parameters(const EVP_PKEY *a, const EVP_PKEY *b) {
  // -1 means different types and -2 that no comparison exists; EVP_PKEY_copy_parameters takes 1
  // alone as equal.
  if (a->type != b->type) return -1;
  if (a->ameth != nullptr && a->ameth->param_cmp != nullptr) return a->ameth->param_cmp(a, b);
  return -2;
}

int EVP_PKEY_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) {
  // An empty target adopts the source's method, without its key, so that the parameters have
  // somewhere to go.
  if (to->type == EVP_PKEY_NONE) {
    evp_pkey_set_method(to, from->ameth, nullptr);
  } else if (to->type != from->type) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_KEY_TYPES);
    return 0;
  }
  if (EVP_PKEY_missing_parameters(from)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // Parameters, once set, never change.
  if (!EVP_PKEY_missing_parameters(to)) {
    // Equal parameters count as success with nothing copied, so repeating a copy does no harm.
    if (EVP_PKEY_cmp_parameters(to, from) == 1) return 1;
    OPENSSL_PUT_ERROR(EVP, EVP_R_DIFFERENT_PARAMETERS);
    return 0;
  }
  // Reached only when the target still lacks parameters and the source has them.
  if (from->ameth != nullptr && from->ameth->param_copy != nullptr) return from->ameth->param_copy(to, from);
  return 0;
}

}  // extern "C"
