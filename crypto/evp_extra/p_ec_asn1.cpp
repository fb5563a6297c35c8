// EC keys in SubjectPublicKeyInfo and PKCS#8 (id-ecPublicKey with the curve as parameters), and the
// EC key object's remaining hooks.
#include "crypto/core/ec/internal.h"
#include "crypto/core/evp/internal.h"
#include "ovxlc/ecdsa.h"

namespace OVX_LC_NAMESPACE {
namespace {

EC_KEY *ec_key_of(const EVP_PKEY *pkey) { return static_cast<EC_KEY *>(pkey->pkey); }

// The curve of the AlgorithmIdentifier, which must hold nothing else.
const EC_GROUP *parse_ec_params(CBS *params, int *out_type) {
  // EC_KEY_parse_parameters advances params past what it reads, so the length test below catches
  // trailing bytes.
  const EC_GROUP *group = EC_KEY_parse_parameters(params, out_type);
  // The null test comes first because callers pass an uninitialised type, which may be read only
  // once parsing has succeeded.
  if (group == nullptr || *out_type == 0 || CBS_len(params) != 0) return nullptr;
  return group;
}

int eckey_pub_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key) {
  int type;
  const EC_GROUP *group = parse_ec_params(params, &type);
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  EC_KEY *ec = EC_KEY_new();
  EC_POINT *point = nullptr;
  // The group goes in before the public key, which is interpreted on that curve.
  // EC_POINT_oct2point is given all of key, so surplus bytes make the point's length wrong and
  // fail here. Any failure reaches both frees, and these accept null.
  if (ec == nullptr || !EC_KEY_set_group(ec, group) || (point = EC_POINT_new(group)) == nullptr ||
      !EC_POINT_oct2point(group, point, CBS_data(key), CBS_len(key), nullptr) || !EC_KEY_set_public_key(ec, point)) {
    EC_POINT_free(point);
    EC_KEY_free(ec);
    return 0;
  }
  EC_POINT_free(point);
  // Type 2 marks a curve spelled out as explicit parameters; the flag keeps that fact with the
  // key, since the group alone no longer shows it.
  ec->decoded_from_explicit_params = type == 2;
  // On success out owns ec, so it is not freed here.
  return EVP_PKEY_assign_EC_KEY(out, ec);
}

// SEQUENCE { id-ecPublicKey, named curve } as an AlgorithmIdentifier.
int add_ec_algorithm(CBB *out, const EC_GROUP *group) {
  // Adding the curve name to algorithm closes the oid child, and CBB_flush then fills in the outer
  // length. The OID bytes come from the method table at the end, so reading and writing share one
  // definition.
  CBB algorithm, oid;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) && CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, ec_asn1_meth.oid, ec_asn1_meth.oid_len) &&
         EC_KEY_marshal_curve_name(&algorithm, group) && CBB_flush(out);
}

int eckey_pub_encode(CBB *out, const EVP_PKEY *key) {
  const EC_KEY *ec = ec_key_of(key);
  CBB spki, bits;
  // The zero byte is the BIT STRING's count of unused bits. On P-256 the uncompressed point takes
  // 65 bytes, so the BIT STRING's contents are 66.
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_ec_algorithm(&spki, EC_KEY_get0_group(ec)) ||
      !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) || !CBB_add_u8(&bits, 0) ||
      !EC_POINT_point2cbb(&bits, EC_KEY_get0_group(ec), EC_KEY_get0_public_key(ec), POINT_CONVERSION_UNCOMPRESSED,
                          nullptr) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Turns EC_POINT_cmp's result round: 0 (equal) becomes 1, 1 (different) becomes 0, and an error
// becomes -2. Both points are compared in a's group; whether the curves agree is eckey_param_cmp's
// question.
int eckey_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  const EC_GROUP *group = EC_KEY_get0_group(ec_key_of(a));
  switch (EC_POINT_cmp(group, EC_KEY_get0_public_key(ec_key_of(a)), EC_KEY_get0_public_key(ec_key_of(b)), nullptr)) {
    case 0: return 1;
    case 1: return 0;
  }
  return -2;
}

int eckey_priv_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key, CBS *pubkey) {
  // A public key supplied beside the private one is refused rather than ignored.
  if (pubkey != nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  int type;
  const EC_GROUP *group = parse_ec_params(params, &type);
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  // The group is passed in because the ECPrivateKey may omit its curve, as eckey_priv_encode does.
  EC_KEY *ec = EC_KEY_parse_private_key(key, group);
  // Bytes left after the ECPrivateKey make the whole input invalid, so a key that parsed may still
  // be freed here.
  if (ec == nullptr || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    EC_KEY_free(ec);
    return 0;
  }
  ec->decoded_from_explicit_params = type == 2;
  return EVP_PKEY_assign_EC_KEY(out, ec);
}

int eckey_priv_encode(CBB *out, const EVP_PKEY *key) {
  // The no-parameters flag is ORed in for this one call; the key's own encoding flags are
  // respected and stay unchanged.
  const EC_KEY *ec = ec_key_of(key);
  CBB pkcs8, private_key;
  // The AlgorithmIdentifier names the curve, so the ECPrivateKey leaves it out.
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !add_ec_algorithm(&pkcs8, EC_KEY_get0_group(ec)) || !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !EC_KEY_marshal_private_key(&private_key, ec, EC_KEY_get_enc_flags(ec) | EC_PKEY_NO_PARAMETERS) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int eckey_opaque(const EVP_PKEY *pkey) { return EC_KEY_is_opaque(ec_key_of(pkey)); }
// The largest DER signature, not an exact length: for P-256, two INTEGERs of up to 35 bytes and a
// 2-byte header give 72.
int eckey_size(const EVP_PKEY *pkey) { return int(ECDSA_size(ec_key_of(pkey))); }

int eckey_bits(const EVP_PKEY *pkey) {
  const EC_GROUP *group = EC_KEY_get0_group(ec_key_of(pkey));
  if (group == nullptr) {
    // A key without a curve counts as 0 bits, not as an error, so the queue is emptied, earlier
    // entries included.
    ERR_clear_error();
    return 0;
  }
  return EC_GROUP_order_bits(group);
}

// An absent EC_KEY and one without a group both count as missing; the null test must precede the
// lookup.
int eckey_param_missing(const EVP_PKEY *pkey) {
  return pkey->pkey == nullptr || EC_KEY_get0_group(ec_key_of(pkey)) == nullptr;
}

int eckey_param_copy(EVP_PKEY *to, const EVP_PKEY *from) {
  if (from->pkey == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_NO_KEY_SET);
    return 0;
  }
  const EC_GROUP *group = EC_KEY_get0_group(ec_key_of(from));
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_MISSING_PARAMETERS);
    return 0;
  }
  // The destination may be empty; it then gets a fresh EC_KEY, which it keeps even if setting the
  // group fails.
  if (to->pkey == nullptr) {
    to->pkey = EC_KEY_new();
    if (to->pkey == nullptr) return 0;
  }
  return EC_KEY_set_group(ec_key_of(to), group);
}

// Returns 1 for the same curve, 0 for different curves and -2 when either side has none to
// compare. EC_GROUP_cmp gives 0 for equality, hence the test against 0.
int eckey_param_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  if (a->pkey == nullptr || b->pkey == nullptr) return -2;
  const EC_GROUP *ga = EC_KEY_get0_group(ec_key_of(a)), *gb = EC_KEY_get0_group(ec_key_of(b));
  if (ga == nullptr || gb == nullptr) return -2;
  return EC_GROUP_cmp(ga, gb, nullptr) == 0;
}

void eckey_free(EVP_PKEY *pkey) {
  EC_KEY_free(ec_key_of(pkey));
  // Null is how the parameter hooks recognise an empty key.
  pkey->pkey = nullptr;
}

}  // namespace

// The initialiser is positional, so its entries must keep the order of the struct's members. The 7
// is the number of OID bytes above and is what add_ec_algorithm writes.
extern const EVP_PKEY_ASN1_METHOD ec_asn1_meth = {
    EVP_PKEY_EC,
    {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01},  // 1.2.840.10045.2.1, id-ecPublicKey
    7,
    "EC",
    "EC algorithm",
    eckey_pub_decode,
    eckey_pub_encode,
    eckey_pub_cmp,
    eckey_priv_decode,
    eckey_priv_encode,
    nullptr,  // priv_encode_v2
    nullptr,  // set_priv_raw
    nullptr,  // set_pub_raw
    nullptr,  // get_priv_raw
    nullptr,  // get_pub_raw
    nullptr,  // get_priv_seed
    eckey_opaque,
    eckey_size,
    eckey_bits,
    eckey_param_missing,
    eckey_param_copy,
    eckey_param_cmp,
    eckey_free,
};

}  // namespace OVX_LC_NAMESPACE
