// DSA keys in SubjectPublicKeyInfo and PKCS#8 (id-dsa with Dss-Parms; the key is one INTEGER), with
// the DSA key object's remaining hooks.
#include "crypto/core/bn/internal.h"
#include "crypto/core/evp/internal.h"
#include "crypto/dsa/internal.h"

namespace OVX_LC_NAMESPACE {
namespace {

DSA *dsa_key_of(const EVP_PKEY *pkey) { return static_cast<DSA *>(pkey->pkey); }

const uint8_t kDsaOid[] = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};  // 1.2.840.10040.4.1

// The Dss-Parms of the AlgorithmIdentifier, which must hold nothing else.
DSA *parse_params(CBS *params) {
  // Absent parameters are refused, so a key whose AlgorithmIdentifier leaves them out does not
  // decode here, although add_dsa_algorithm can write one.
  if (CBS_len(params) == 0) return nullptr;
  DSA *dsa = DSA_parse_parameters(params);
  if (dsa != nullptr && CBS_len(params) != 0) {
    DSA_free(dsa);
    return nullptr;
  }
  return dsa;
}

// One non-negative INTEGER filling key.
BIGNUM *parse_value(CBS *key) {
  BIGNUM *v = BN_new();
  // Leftover bytes after the INTEGER are an error. The caller owns the returned number.
  if (v == nullptr || !BN_parse_asn1_unsigned(key, v) || CBS_len(key) != 0) {
    BN_free(v);
    return nullptr;
  }
  return v;
}

int dsa_pub_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key) {
  DSA *dsa = parse_params(params);
  if (dsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // The value goes straight into the record, so DSA_free releases it together with the parameters.
  dsa->pub_key = parse_value(key);
  if (dsa->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    DSA_free(dsa);
    return 0;
  }
  return EVP_PKEY_assign_DSA(out, dsa);
}

// SEQUENCE { id-dsa [, Dss-Parms] }: the parameters only when the key has all three.
int add_dsa_algorithm(CBB *out, const DSA *dsa) {
  CBB algorithm, oid;
  const bool params = dsa->p != nullptr && dsa->q != nullptr && dsa->g != nullptr;
  // When parameters are absent, the first half of the || skips the marshalling and the SEQUENCE
  // holds the OID alone.
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) && CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, kDsaOid, sizeof(kDsaOid)) && (!params || DSA_marshal_parameters(&algorithm, dsa)) &&
         CBB_flush(out);
}

int dsa_pub_encode(CBB *out, const EVP_PKEY *key) {
  const DSA *dsa = dsa_key_of(key);
  CBB spki, bits;
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_dsa_algorithm(&spki, dsa) ||
      !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) || !CBB_add_u8(&bits, 0) || dsa->pub_key == nullptr ||
      !BN_marshal_asn1(&bits, dsa->pub_key) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Only the public values are compared, unlike in dh_pub_cmp; the parameters are left to
// dsa_param_cmp.
int dsa_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  if (dsa_key_of(a) == nullptr || dsa_key_of(b) == nullptr) return 0;
  return BN_cmp(dsa_key_of(a)->pub_key, dsa_key_of(b)->pub_key) == 0;
}

int dsa_priv_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key, CBS *pubkey) {
  // A public key supplied beside the private one is refused, not ignored.
  if (pubkey != nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  DSA *dsa = parse_params(params);
  if (dsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // Declared before the first goto, because C++ does not allow a jump past an initialised
  // variable, and null so that the cleanup can free it at any point.
  BN_CTX *ctx = nullptr;
  dsa->priv_key = parse_value(key);
  // dsa_check_key runs with priv_key already in the record and before the exponentiation, so
  // unacceptable values are turned away before any arithmetic on them.
  if (dsa->priv_key == nullptr || !dsa_check_key(dsa)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    goto err;
  }
  // The public value is recomputed from x (constant time: x is secret).
  if ((ctx = BN_CTX_new()) == nullptr || (dsa->pub_key = BN_new()) == nullptr ||
      !BN_MONT_CTX_set_locked(&dsa->method_mont_p, &dsa->method_mont_lock, dsa->p, ctx) ||
      !BN_mod_exp_mont_consttime(dsa->pub_key, dsa->g, dsa->priv_key, dsa->p, ctx, dsa->method_mont_p)) {
    goto err;
  }
  BN_CTX_free(ctx);
  return EVP_PKEY_assign_DSA(out, dsa);

// Freeing the record also frees the private value, the public value and the Montgomery context,
// whichever were set by then.
err:
  BN_CTX_free(ctx);
  DSA_free(dsa);
  return 0;
}

int dsa_priv_encode(CBB *out, const EVP_PKEY *key) {
  const DSA *dsa = dsa_key_of(key);
  if (dsa == nullptr || dsa->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  CBB pkcs8, algorithm, oid, private_key;
  // The leading 0 is the PKCS#8 version. The private value is an INTEGER wrapped in an OCTET
  // STRING, and no public value is written, which is why dsa_priv_decode recomputes it. Unlike in
  // add_dsa_algorithm, the parameters are not optional here.
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !CBB_add_asn1(&pkcs8, &algorithm, CBS_ASN1_SEQUENCE) || !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&oid, kDsaOid, sizeof(kDsaOid)) || !DSA_marshal_parameters(&algorithm, dsa) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) || !BN_marshal_asn1(&private_key, dsa->priv_key) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// A key object of the type without a record (EVP_PKEY_set_type) has neither.
int dsa_size(const EVP_PKEY *pkey) { return dsa_key_of(pkey) == nullptr ? 0 : DSA_size(dsa_key_of(pkey)); }
int dsa_bits(const EVP_PKEY *pkey) {
  return dsa_key_of(pkey) == nullptr || dsa_key_of(pkey)->p == nullptr ? 0 : int(BN_num_bits(dsa_key_of(pkey)->p));
}

// All three of p, q and g are required, whereas DH can do without q.
int dsa_param_missing(const EVP_PKEY *pkey) {
  const DSA *dsa = dsa_key_of(pkey);
  return dsa == nullptr || dsa->p == nullptr || dsa->q == nullptr || dsa->g == nullptr;
}

int dsa_param_copy(EVP_PKEY *to, const EVP_PKEY *from) {
  // A destination without a record gets an empty one, as key generation's does.
  if (to->pkey == nullptr && (to->pkey = DSA_new()) == nullptr) return 0;
  DSA *dst = dsa_key_of(to);
  const DSA *src = dsa_key_of(from);
  // The two arrays must list the fields in the same order, since the loop pairs them by index.
  BIGNUM *const *from_fields[] = {&src->p, &src->q, &src->g};
  BIGNUM **to_fields[] = {&dst->p, &dst->q, &dst->g};
  for (size_t i = 0; i < 3; i++) {
    // The copy is made before the old value is freed, so a failed BN_dup leaves that field intact.
    BIGNUM *copy = BN_dup(*from_fields[i]);
    if (copy == nullptr) return 0;
    BN_free(*to_fields[i]);
    *to_fields[i] = copy;
  }
  // Contexts cached for the old parameters no longer apply.
  BN_MONT_CTX_free(dst->method_mont_p);
  BN_MONT_CTX_free(dst->method_mont_q);
  // Null makes BN_MONT_CTX_set_locked build a new context on next use. A kept one would go on
  // reducing by the old modulus.
  dst->method_mont_p = dst->method_mont_q = nullptr;
  return 1;
}

int dsa_param_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const DSA *x = dsa_key_of(a), *y = dsa_key_of(b);
  // Keys without a record compare as different, where dh_param_cmp would return -2.
  if (x == nullptr || y == nullptr) return 0;
  return BN_cmp(x->p, y->p) == 0 && BN_cmp(x->q, y->q) == 0 && BN_cmp(x->g, y->g) == 0;
}

void dsa_free(EVP_PKEY *pkey) {
  DSA_free(dsa_key_of(pkey));
  pkey->pkey = nullptr;
}

}  // namespace

// The OID bytes and length match kDsaOid, which both encoders write, and have to change together
// with it.
extern const EVP_PKEY_ASN1_METHOD dsa_asn1_meth = {
    EVP_PKEY_DSA,
    {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01},
    7,
    "DSA",
    "DSA method",
    dsa_pub_decode,
    dsa_pub_encode,
    dsa_pub_cmp,
    dsa_priv_decode,
    dsa_priv_encode,
    nullptr,  // priv_encode_v2
    nullptr,  // set_priv_raw
    nullptr,  // set_pub_raw
    nullptr,  // get_priv_raw
    nullptr,  // get_pub_raw
    nullptr,  // get_priv_seed
    nullptr,  // pkey_opaque
    dsa_size,
    dsa_bits,
    dsa_param_missing,
    dsa_param_copy,
    dsa_param_cmp,
    dsa_free,
};

}  // namespace OVX_LC_NAMESPACE
