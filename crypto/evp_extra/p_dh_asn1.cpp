// DH public keys in SubjectPublicKeyInfo (dhKeyAgreement with a DHParameter; the key is one
// INTEGER), with the DH key object's remaining hooks. DH has no private-key encoding.
#include "crypto/core/dh/internal.h"
#include "crypto/core/evp/internal.h"

namespace OVX_LC_NAMESPACE {
namespace {

DH *dh_key_of(const EVP_PKEY *pkey) { return static_cast<DH *>(pkey->pkey); }

const uint8_t kDhOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01};  // 1.2.840.113549.1.3.1

// The key bytes must start at the INTEGER itself, after the unused-bits byte that dh_pub_encode
// writes at the front of the BIT STRING. On success out owns the new record with its parameters
// and public value.
int dh_pub_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key) {
  if (CBS_len(params) == 0 || CBS_len(key) == 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // Bytes after the DHParameter inside the AlgorithmIdentifier are left unexamined.
  DH *dh = DH_parse_parameters(params);
  if (dh == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  BIGNUM *pub = BN_new();
  int flags;
  // The order matters: the number must parse and use up all the key bytes before it is checked,
  // and flags has a value only once DH_check_pub_key has run. A nonzero flags means an
  // unacceptable public value; for p = 23, both 1 and 22 are refused.
  if (pub == nullptr || !BN_parse_asn1_unsigned(key, pub) || CBS_len(key) != 0 ||
      !DH_check_pub_key(dh, pub, &flags) || flags != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    BN_free(pub);
    DH_free(dh);
    return 0;
  }
  // From here dh owns pub, so the failure path below frees dh alone; freeing pub as well would
  // release it twice.
  dh->pub_key = pub;
  if (!EVP_PKEY_assign_DH(out, dh)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    DH_free(dh);
    return 0;
  }
  return 1;
}

int dh_pub_encode(CBB *out, const EVP_PKEY *key) {
  const DH *dh = dh_key_of(key);
  if (dh == nullptr || dh->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  CBB spki, algorithm, oid, bits;
  // Starting a new element closes its finished sibling, so only the outermost CBB is flushed. The
  // zero byte ahead of the INTEGER is the BIT STRING's count of unused bits.
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !CBB_add_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) || !CBB_add_bytes(&oid, kDhOid, sizeof(kDhOid)) ||
      !DH_marshal_parameters(&algorithm, dh) || !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&bits, 0) || !BN_marshal_asn1(&bits, dh->pub_key) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// q is optional for DH, so its absence does not count as missing parameters.
bool has_params(const EVP_PKEY *pkey) {
  const DH *dh = dh_key_of(pkey);
  return dh != nullptr && dh->p != nullptr && dh->g != nullptr;
}

int dh_param_missing(const EVP_PKEY *pkey) { return !has_params(pkey); }

int dh_param_copy(EVP_PKEY *to, const EVP_PKEY *from) {
  if (!has_params(from)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // A destination without a record gets an empty one, which stays in place if a later step fails.
  if (to->pkey == nullptr && (to->pkey = DH_new()) == nullptr) return 0;
  const DH *src = dh_key_of(from);
  BIGNUM *p = BN_dup(src->p), *g = BN_dup(src->g), *q = src->q != nullptr ? BN_dup(src->q) : nullptr;
  // All copies are made before the destination changes. DH_set0_pqg takes them over on success, so
  // they are freed only on failure. A null q copy is an error only if the source has a q.
  if (p == nullptr || g == nullptr || (src->q != nullptr && q == nullptr) || !DH_set0_pqg(dh_key_of(to), p, q, g)) {
    BN_free(p);
    BN_free(g);
    BN_free(q);
    return 0;
  }
  return 1;
}

// Only p and g take part (q is not compared).
int dh_param_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  // -2 means that no comparison was possible, as distinct from 0 for different parameters and 1
  // for equal ones.
  if (!has_params(a) || !has_params(b)) return -2;
  return BN_cmp(dh_key_of(a)->p, dh_key_of(b)->p) == 0 && BN_cmp(dh_key_of(a)->g, dh_key_of(b)->g) == 0;
}

int dh_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  // The test is against 1 because -2 for missing parameters would count as true.
  if (dh_param_cmp(a, b) != 1) return 0;
  return BN_cmp(dh_key_of(a)->pub_key, dh_key_of(b)->pub_key) == 0;
}

// A key object of the type without a record (EVP_PKEY_set_type) has neither.
int dh_size(const EVP_PKEY *pkey) { return has_params(pkey) ? DH_size(dh_key_of(pkey)) : 0; }
int dh_bits(const EVP_PKEY *pkey) { return has_params(pkey) ? int(DH_bits(dh_key_of(pkey))) : 0; }

// Clearing the pointer keeps pkey from referring to the freed record.
void dh_free(EVP_PKEY *pkey) {
  DH_free(dh_key_of(pkey));
  pkey->pkey = nullptr;
}

}  // namespace

// The OID bytes and their length repeat kDhOid, which the encoder writes, so the two must stay the
// same.
extern const EVP_PKEY_ASN1_METHOD dh_asn1_meth = {
    EVP_PKEY_DH,
    {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01},
    9,
    "DH",
    "PKCS#3 DH method",
    dh_pub_decode,
    dh_pub_encode,
    dh_pub_cmp,
    nullptr,  // priv_decode
    nullptr,  // priv_encode
    nullptr,  // priv_encode_v2
    nullptr,  // set_priv_raw
    nullptr,  // set_pub_raw
    nullptr,  // get_priv_raw
    nullptr,  // get_pub_raw
    nullptr,  // get_priv_seed
    nullptr,  // pkey_opaque
    dh_size,
    dh_bits,
    dh_param_missing,
    dh_param_copy,
    dh_param_cmp,
    dh_free,
};

}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

// On success pkey takes over the caller's reference to dh. On a null dh, pkey is left untouched.
int EVP_PKEY_assign_DH(EVP_PKEY *pkey, DH *dh) {
  if (dh == nullptr) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  evp_pkey_set_method(pkey, &dh_asn1_meth, dh);
  return 1;
}

}  // extern "C"
