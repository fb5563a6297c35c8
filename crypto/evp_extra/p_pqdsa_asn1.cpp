// The ML-DSA key-encoding method: raw-key access, comparison, sizes and release of PQDSA_KEY
// records, and their SubjectPublicKeyInfo and PKCS#8 forms. A private key is read in any of its
// three forms (seed, expanded key, both) but written only as its seed.
#include "crypto/core/pqdsa/internal.h"
#include "crypto/evp_extra/pq_encoding.h"
#include "ovxlc/obj.h"

namespace OVX_LC_NAMESPACE {
namespace {

PQDSA_KEY *pqdsa_record(const EVP_PKEY *pkey) { return static_cast<PQDSA_KEY *>(pkey->pkey); }

// Copies one buffer of the record out, or reports its size when out is null. missing is the reason
// given when the record lacks it; the check comes before the size query.
int get_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len, uint8_t *PQDSA_KEY::*field, int missing) {
  if (pkey == nullptr || out_len == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const PQDSA_KEY *key = pqdsa_record(pkey);
  if (key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  const uint8_t *bytes = key->*field;
  if (bytes == nullptr) {
    OPENSSL_PUT_ERROR(EVP, missing);
    return 0;
  }
  if (key->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  const size_t len = field == &PQDSA_KEY::public_key    ? key->pqdsa->public_key_len
                     : field == &PQDSA_KEY::private_key ? key->pqdsa->private_key_len
                                                        : key->pqdsa->keygen_seed_len;
  if (out == nullptr) {
    *out_len = len;
    return 1;
  }
  if (*out_len < len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_BUFFER_TOO_SMALL);
    return 0;
  }
  lc_memcpy(out, bytes, len);
  *out_len = len;
  return 1;
}

int pqdsa_get_pub_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  return get_raw(pkey, out, out_len, &PQDSA_KEY::public_key, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
}

int pqdsa_get_priv_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  return get_raw(pkey, out, out_len, &PQDSA_KEY::private_key, EVP_R_NOT_A_PRIVATE_KEY);
}

int pqdsa_get_priv_seed(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  // A key without its private half has no seed to speak of either.
  if (pkey != nullptr && out_len != nullptr && pqdsa_record(pkey) != nullptr && pqdsa_record(pkey)->private_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  return get_raw(pkey, out, out_len, &PQDSA_KEY::seed, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
}

int pqdsa_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const PQDSA_KEY *x = a == nullptr ? nullptr : pqdsa_record(a), *y = b == nullptr ? nullptr : pqdsa_record(b);
  if (x == nullptr || y == nullptr || x->pqdsa == nullptr || y->pqdsa == nullptr) return -2;
  if (x->pqdsa->nid != y->pqdsa->nid) return 0;
  if (x->public_key == nullptr || y->public_key == nullptr) return -2;
  return CRYPTO_memcmp(x->public_key, y->public_key, x->pqdsa->public_key_len) == 0;
}

int pqdsa_size(const EVP_PKEY *pkey) {
  const PQDSA_KEY *key = pqdsa_record(pkey);
  if (key == nullptr || key->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return static_cast<int>(key->pqdsa->signature_len);
}

int pqdsa_bits(const EVP_PKEY *pkey) {
  const PQDSA_KEY *key = pqdsa_record(pkey);
  if (key == nullptr || key->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  return static_cast<int>(8 * key->pqdsa->public_key_len);
}

void pqdsa_free(EVP_PKEY *pkey) {
  PQDSA_KEY_free(pqdsa_record(pkey));
  pkey->pkey = nullptr;
}

// The parameter set named by the AlgorithmIdentifier, installed as an empty key of out.
int choose_pqdsa_set(EVP_PKEY *out, const CBS *oid, const CBS *params) {
  if (CBS_len(params) != 0 || !EVP_PKEY_pqdsa_set_params(out, OBJ_cbs2nid(oid))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  return 1;
}

int pqdsa_pub_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key) {
  return choose_pqdsa_set(out, oid, params) && PQDSA_KEY_set_raw_public_key(pqdsa_record(out), key);
}

int pqdsa_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  const PQDSA_KEY *key = pqdsa_record(pkey);
  if (key == nullptr || key->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  if (key->public_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  const PQDSA *set = key->pqdsa;
  return pq_encode_public(out, set->oid, set->oid_len, key->public_key, set->public_key_len);
}

// A public key carried beside the private one (OneAsymmetricKey) is not read: the record derives
// its own.
int pqdsa_priv_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key, CBS *) {
  if (!choose_pqdsa_set(out, oid, params)) return 0;
  PQDSA_KEY *record_out = pqdsa_record(out);
  const PQDSA *set = record_out->pqdsa;
  CBS seed, expanded, both;
  if (CBS_peek_asn1_tag(key, kPqSeedTag)) {
    if (!CBS_get_asn1(key, &seed, kPqSeedTag)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    if (CBS_len(&seed) != set->keygen_seed_len) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
      return 0;
    }
    return PQDSA_KEY_set_raw_keypair_from_seed(record_out, &seed);
  }
  if (CBS_peek_asn1_tag(key, CBS_ASN1_OCTETSTRING)) {
    if (!CBS_get_asn1(key, &expanded, CBS_ASN1_OCTETSTRING)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    if (CBS_len(&expanded) != set->private_key_len) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
      return 0;
    }
    return PQDSA_KEY_set_raw_private_key(record_out, &expanded);
  }
  if (CBS_peek_asn1_tag(key, CBS_ASN1_SEQUENCE)) {
    if (!CBS_get_asn1(key, &both, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&both, &seed, CBS_ASN1_OCTETSTRING) ||
        !CBS_get_asn1(&both, &expanded, CBS_ASN1_OCTETSTRING)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return 0;
    }
    return PQDSA_KEY_set_raw_keypair(record_out, &seed, &expanded);
  }
  OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
  return 0;
}

int pqdsa_priv_encode(CBB *out, const EVP_PKEY *pkey) {
  const PQDSA_KEY *key = pqdsa_record(pkey);
  if (key == nullptr || key->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return 0;
  }
  // The expanded key is never written: a key imported without its seed has no encoding here.
  if (key->seed == nullptr || key->private_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  const PQDSA *set = key->pqdsa;
  return pq_encode_private(out, set->oid, set->oid_len, kPqSeedTag, key->seed, set->keygen_seed_len);
}

}  // namespace

// Constant-initialised: the other slots stay null.
constexpr EVP_PKEY_ASN1_METHOD make_pqdsa_asn1_meth() {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = EVP_PKEY_PQDSA;
  pq_set_arc(m, 3);
  m.pem_str = "PQ DSA";
  m.info = "OVX-LC PQ DSA method";
  m.pub_decode = pqdsa_pub_decode;
  m.pub_encode = pqdsa_pub_encode;
  m.pub_cmp = pqdsa_pub_cmp;
  m.priv_decode = pqdsa_priv_decode;
  m.priv_encode = pqdsa_priv_encode;
  m.get_priv_raw = pqdsa_get_priv_raw;
  m.get_pub_raw = pqdsa_get_pub_raw;
  m.get_priv_seed = pqdsa_get_priv_seed;
  m.pkey_size = pqdsa_size;
  m.pkey_bits = pqdsa_bits;
  m.pkey_free = pqdsa_free;
  return m;
}
const EVP_PKEY_ASN1_METHOD pqdsa_asn1_meth = make_pqdsa_asn1_meth();

}  // namespace OVX_LC_NAMESPACE
