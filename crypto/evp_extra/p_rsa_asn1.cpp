// RSA keys in SubjectPublicKeyInfo and PKCS#8 (rsaEncryption with NULL parameters) and RSA-PSS keys
// (id-RSASSA-PSS, whose parameters restrict the key's signatures; read only), with the RSA key
// object's remaining hooks.
#include "crypto/core/evp/internal.h"
#include "crypto/core/rsa/internal.h"

namespace OVX_LC_NAMESPACE {
namespace {

RSA *rsa_key_of(const EVP_PKEY *pkey) { return static_cast<RSA *>(pkey->pkey); }

// The same bytes as in rsa_asn1_meth, and they must stay equal for written keys to match that
// method.
const uint8_t kRsaOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

int rsa_pub_decode(EVP_PKEY *out, CBS *, CBS *, CBS *key) {
  // The parameters are not examined: producers write them absent, NULL or otherwise.
  RSA *rsa = RSA_parse_public_key(key);
  // The parser stops after one RSAPublicKey, so leftover bytes must be rejected separately.
  // RSA_free accepts the null of a failed parse.
  if (rsa == nullptr || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    RSA_free(rsa);
    return 0;
  }
  return EVP_PKEY_assign_RSA(out, rsa);
}

// SEQUENCE { rsaEncryption, NULL }.
int add_rsa_algorithm(CBB *out) {
  // The null child is opened and left empty, which encodes as 05 00. With the 11 bytes of the OID
  // element the SEQUENCE holds 13 bytes.
  CBB algorithm, oid, null;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) && CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, kRsaOid, sizeof(kRsaOid)) && CBB_add_asn1(&algorithm, &null, CBS_ASN1_NULL) &&
         CBB_flush(out);
}

int rsa_pub_encode(CBB *out, const EVP_PKEY *key) {
  CBB spki, bits;
  // The zero byte says that the BIT STRING has no unused bits; the DER of the RSAPublicKey follows
  // it.
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_rsa_algorithm(&spki) ||
      !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) || !CBB_add_u8(&bits, 0) ||
      !RSA_marshal_public_key(&bits, rsa_key_of(key)) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Modulus and exponent must both match. RSA-PSS keys use this hook too, and their parameters take
// no part in the result.
int rsa_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  return BN_cmp(rsa_key_of(a)->n, rsa_key_of(b)->n) == 0 && BN_cmp(rsa_key_of(a)->e, rsa_key_of(b)->e) == 0;
}

int rsa_priv_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key, CBS *pubkey) {
  // A separate public key is refused, as for EC keys.
  if (pubkey != nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  CBS null;
  // Stricter than rsa_pub_decode: exactly one empty NULL must be present. The order matters, since
  // null is set only if CBS_get_asn1 succeeds.
  if (!CBS_get_asn1(params, &null, CBS_ASN1_NULL) || CBS_len(&null) != 0 || CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  RSA *rsa = RSA_parse_private_key(key);
  // Trailing bytes after the RSAPrivateKey are an error, and the parsed key is then released.
  if (rsa == nullptr || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    RSA_free(rsa);
    return 0;
  }
  return EVP_PKEY_assign_RSA(out, rsa);
}

int rsa_priv_encode(CBB *out, const EVP_PKEY *key) {
  CBB pkcs8, private_key;
  // The 0 is the PKCS#8 version. The key's DER is built directly inside the OCTET STRING, and the
  // final flush fills in the nested lengths.
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) || !add_rsa_algorithm(&pkcs8) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !RSA_marshal_private_key(&private_key, rsa_key_of(key)) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// An RSA-PSS key: the key of either form with its parameters kept in the RSA record.
int pss_decode(EVP_PKEY *out, CBS *params, RSA *(*parse)(CBS *), CBS *key) {
  // parse selects the public or private form; everything else is common to both. The parameters
  // are read first, so bad ones fail before any key is built.
  RSASSA_PSS_PARAMS *pss = nullptr;
  if (!RSASSA_PSS_PARAMS_parse(params, &pss)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return 0;
  }
  RSA *rsa = parse(key);
  if (rsa == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    // No RSA record exists yet to own pss, so it is freed on its own.
    RSASSA_PSS_PARAMS_free(pss);
    return 0;
  }
  // From here on pss belongs to the RSA record, so the failure path below frees rsa alone; freeing
  // pss as well would release it twice.
  rsa->pss = pss;
  // The type is given explicitly so that out becomes an RSA-PSS key rather than a plain RSA one.
  // Until the assignment succeeds, rsa is still owned here.
  if (CBS_len(key) != 0 || !EVP_PKEY_assign(out, EVP_PKEY_RSA_PSS, rsa)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    RSA_free(rsa);
    return 0;
  }
  return 1;
}

int pss_pub_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key) {
  return pss_decode(out, params, RSA_parse_public_key, key);
}

// The unnamed last argument, a public key beside the private one, is ignored, whereas
// rsa_priv_decode refuses it.
int pss_priv_decode(EVP_PKEY *out, CBS *, CBS *params, CBS *key, CBS *) {
  return pss_decode(out, params, RSA_parse_private_key, key);
}

int rsa_opaque(const EVP_PKEY *pkey) { return RSA_is_opaque(rsa_key_of(pkey)); }
// The modulus length in bytes, which is also the signature length: 256 for a 2048-bit key.
int rsa_size(const EVP_PKEY *pkey) { return int(RSA_size(rsa_key_of(pkey))); }
int rsa_bits(const EVP_PKEY *pkey) { return int(RSA_bits(rsa_key_of(pkey))); }

void rsa_free(EVP_PKEY *pkey) {
  RSA_free(rsa_key_of(pkey));
  pkey->pkey = nullptr;
}

}  // namespace

// Positional, like the EC table; the 9 counts the OID bytes. The null parameter hooks reflect that
// plain RSA keys have no parameters to inherit.
extern const EVP_PKEY_ASN1_METHOD rsa_asn1_meth = {
    EVP_PKEY_RSA,
    {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01},  // 1.2.840.113549.1.1.1, rsaEncryption
    9,
    "RSA",
    "RSA method",
    rsa_pub_decode,
    rsa_pub_encode,
    rsa_pub_cmp,
    rsa_priv_decode,
    rsa_priv_encode,
    nullptr,  // priv_encode_v2
    nullptr,  // set_priv_raw
    nullptr,  // set_pub_raw
    nullptr,  // get_priv_raw
    nullptr,  // get_pub_raw
    nullptr,  // get_priv_seed
    rsa_opaque,
    rsa_size,
    rsa_bits,
    nullptr,  // param_missing
    nullptr,  // param_copy
    nullptr,  // param_cmp
    rsa_free,
};

// Both tables share the comparison, size and release hooks because the key object is an RSA record
// in either case. add_rsa_algorithm writes only rsaEncryption, so it cannot serve these keys.
extern const EVP_PKEY_ASN1_METHOD rsa_pss_asn1_meth = {
    EVP_PKEY_RSA_PSS,
    {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a},  // 1.2.840.113549.1.1.10, id-RSASSA-PSS
    9,
    "RSA-PSS",
    "RSA-PSS method",
    pss_pub_decode,
    nullptr,  // RSA-PSS keys are not written
    rsa_pub_cmp,
    pss_priv_decode,
    nullptr,
    nullptr,  // priv_encode_v2
    nullptr,  // set_priv_raw
    nullptr,  // set_pub_raw
    nullptr,  // get_priv_raw
    nullptr,  // get_pub_raw
    nullptr,  // get_priv_seed
    rsa_opaque,
    rsa_size,
    rsa_bits,
    nullptr,  // param_missing
    nullptr,  // param_copy
    nullptr,  // param_cmp
    rsa_free,
};

}  // namespace OVX_LC_NAMESPACE
