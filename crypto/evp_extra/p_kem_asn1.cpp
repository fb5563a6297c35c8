// The ML-KEM key-encoding method: raw-key access, comparison and release of KEM_KEY records, and
// their SubjectPublicKeyInfo and PKCS#8 forms (a private key as its seed, or as the expanded
// decapsulation key when no seed is known).
#include "crypto/core/kem/internal.h"
#include "crypto/evp_extra/pq_encoding.h"
#include "ovxlc/obj.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Yields null for a null pkey, an absent record or one with no parameter set, so after a single
// null check callers may read key->kem.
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
  // The size depends on the parameter set alone, so it is reported even when the half itself is
  // absent. Only an actual copy needs the half.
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
  // The two refusals differ: without a secret key this is not a private key at all, while a secret
  // key without a seed was set in expanded form, from which the seed cannot be recovered.
  if (key->secret_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NOT_A_PRIVATE_KEY);
    return 0;
  }
  if (key->seed == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE);
    return 0;
  }
  // Unlike get_half, the size is reported only once the seed is known to exist.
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

// Returns 1 for equal, 0 for different and -2 when no comparison is possible.
int kem_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const KEM_KEY *x = record(a), *y = record(b);
  if (x == nullptr || y == nullptr) return -2;
  // Tested before the halves, so keys of different sets are unequal even if one lacks its public
  // key. It also makes the single length used below right for both buffers.
  if (x->kem->nid != y->kem->nid) return 0;
  if (x->public_key == nullptr || y->public_key == nullptr) return -2;
  return CRYPTO_memcmp(x->public_key, y->public_key, x->kem->public_key_len) == 0;
}

// Looks at the parameter sets only; two empty keys of the same set match.
int kem_param_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const KEM_KEY *x = record(a), *y = record(b);
  if (x == nullptr || y == nullptr) return -2;
  return x->kem->nid == y->kem->nid;
}

// The parameter set named by the AlgorithmIdentifier, installed as an empty key of out.
KEM_KEY *choose_set(EVP_PKEY *out, const CBS *oid, const CBS *params) {
  // The parameters must be absent altogether; even an ASN.1 NULL is refused. The OID selects the
  // set through its NID.
  if (CBS_len(params) != 0 || !EVP_PKEY_kem_set_params(out, OBJ_cbs2nid(oid))) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  return static_cast<KEM_KEY *>(out->pkey);
}

int kem_pub_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key) {
  KEM_KEY *record_out = choose_set(out, oid, params);
  if (record_out == nullptr) return 0;
  // The setter receives a bare pointer, so the exact length has to be established here. For
  // ML-KEM-768 that is 1184 bytes.
  if (CBS_len(key) != record_out->kem->public_key_len) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  return KEM_KEY_set_raw_public_key(record_out, CBS_data(key));
}

// The key's record when it holds the given half; pushes why not otherwise.
const KEM_KEY *record_with(const EVP_PKEY *pkey, uint8_t *KEM_KEY::*half, int missing) {
  const KEM_KEY *key = record(pkey);
  if (key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_PARAMETERS_SET);
    return nullptr;
  }
  // half is a pointer to member, which lets both encoders share these checks while each passes its
  // own error reason.
  if (key->*half == nullptr) {
    OPENSSL_PUT_ERROR(EVP, missing);
    return nullptr;
  }
  return key;
}

int kem_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  const KEM_KEY *key = record_with(pkey, &KEM_KEY::public_key, EVP_R_NO_KEY_SET);
  if (key == nullptr) return 0;
  return pq_encode_public(out, key->kem->oid, key->kem->oid_len, key->public_key, key->kem->public_key_len);
}

// The seed form gives both halves; the expanded form gives the decapsulation key alone.
int kem_priv_decode(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key, CBS *) {
  KEM_KEY *record_out = choose_set(out, oid, params);
  if (record_out == nullptr) return 0;
  const KEM *kem = record_out->kem;
  CBS element;
  // Peeking consumes nothing, so the tag can choose the form before the element is read. Any tag
  // other than these two is a decode error.
  const bool seed_form = CBS_peek_asn1_tag(key, kPqSeedTag);
  if (!seed_form && !CBS_peek_asn1_tag(key, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  if (!CBS_get_asn1(key, &element, seed_form ? kPqSeedTag : CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // The expected length follows from the form: for ML-KEM-768, a 64-byte seed or a 2400-byte
  // decapsulation key. A well-formed element of the wrong size gets its own error, distinct from a
  // decode error.
  if (CBS_len(&element) != (seed_form ? kem->keygen_seed_len : kem->secret_key_len)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_INVALID_BUFFER_SIZE);
    return 0;
  }
  // The expanded setter takes no length and relies on the check above.
  return seed_form ? KEM_KEY_set_raw_keypair_from_seed(record_out, CBS_data(&element), CBS_len(&element))
                   : KEM_KEY_set_raw_secret_key(record_out, CBS_data(&element));
}

int kem_priv_encode(CBB *out, const EVP_PKEY *pkey) {
  const KEM_KEY *key = record_with(pkey, &KEM_KEY::secret_key, EVP_R_NOT_A_PRIVATE_KEY);
  if (key == nullptr) return 0;
  const KEM *kem = key->kem;
  // The seed is preferred when known, because it is shorter and restores both halves on decoding.
  // A key that came in expanded goes out expanded, under the OCTET STRING tag that kem_priv_decode
  // looks for.
  return key->seed != nullptr
             ? pq_encode_private(out, kem->oid, kem->oid_len, kPqSeedTag, key->seed, kem->keygen_seed_len)
             : pq_encode_private(out, kem->oid, kem->oid_len, CBS_ASN1_OCTETSTRING, key->secret_key,
                                 kem->secret_key_len);
}

void kem_free(EVP_PKEY *pkey) {
  KEM_KEY_free(static_cast<KEM_KEY *>(pkey->pkey));
  // With the pointer cleared, record() reports the key as having no parameters.
  pkey->pkey = nullptr;
}

}  // namespace

// Constant-initialised: the other slots stay null.
constexpr EVP_PKEY_ASN1_METHOD make_kem_asn1_meth() {
  // Value-initialisation nulls every slot, so only the supported hooks are named, independently of
  // member order.
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = EVP_PKEY_KEM;
  // The 4 selects the KEM branch of the arc. This is not the OID written into keys; the encoders
  // take that from the parameter set.
  pq_set_arc(m, 4);
  m.pem_str = "KEM";
  m.info = "OVX-LC KEM method";
  m.pub_decode = kem_pub_decode;
  m.pub_encode = kem_pub_encode;
  m.pub_cmp = kem_pub_cmp;
  m.priv_decode = kem_priv_decode;
  m.priv_encode = kem_priv_encode;
  m.get_priv_raw = kem_get_priv_raw;
  m.get_pub_raw = kem_get_pub_raw;
  m.get_priv_seed = kem_get_priv_seed;
  m.param_cmp = kem_param_cmp;
  m.pkey_free = kem_free;
  return m;
}
const EVP_PKEY_ASN1_METHOD kem_asn1_meth = make_kem_asn1_meth();

}  // namespace OVX_LC_NAMESPACE
