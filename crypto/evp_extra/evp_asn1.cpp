// SubjectPublicKeyInfo and PKCS#8 readers: the AlgorithmIdentifier picks the key type, whose method
// decodes the rest.
#include "crypto/core/evp/internal.h"
#include "ovxlc/obj.h"

using namespace OVX_LC_NAMESPACE;

namespace {

// Reads the outer DER layers of public and private keys and hands the inner parts to the method of
// the key's type. Both parsers find that method through parse_key_type, which consumes the OID and
// leaves any parameters in the algorithm CBS for the decoder to judge. The new EVP_PKEY gets its
// method before the decoder runs and is freed if decoding fails.
const EVP_PKEY_ASN1_METHOD *parse_key_type(CBS *algorithm, CBS *out_oid) {
  if (!CBS_get_asn1(algorithm, out_oid, CBS_ASN1_OBJECT)) return nullptr;
  for (const EVP_PKEY_ASN1_METHOD *method : kAsn1Methods) {
    // Entries without an OID, such as Ed25519ph, cannot be named by an encoding. Skipping them
    // also keeps an empty OID from matching one.
    if (method == nullptr || method->oid_len == 0 || CBS_len(out_oid) != method->oid_len) continue;
    // No early exit on the first differing byte.
    uint8_t diff = 0;
    for (size_t i = 0; i < method->oid_len; i++) diff |= CBS_data(out_oid)[i] ^ method->oid[i];
    if (diff == 0) return method;
  }
  // Keys labelled with the X.500 rsa OID or RSAES-OAEP read as ordinary RSA keys; parameter-set OIDs
  // of ML-DSA and ML-KEM find their methods by NID.
  const int nid = OBJ_cbs2nid(out_oid);
  if (nid == NID_rsa || nid == NID_rsaesOaep) return evp_pkey_asn1_find(EVP_PKEY_RSA);
  if (nid >= 994 && nid <= 996) return evp_pkey_asn1_find(EVP_PKEY_PQDSA);
  if (nid >= 988 && nid <= 990) return evp_pkey_asn1_find(EVP_PKEY_KEM);
  return nullptr;
}

}  // namespace

extern "C" {

// Only the outer SEQUENCE is consumed from cbs, so a caller that wants no trailing data has to
// check for it.
EVP_PKEY *EVP_parse_public_key(CBS *cbs) {
  CBS spki, algorithm, key, oid;
  uint8_t padding;
  if (!CBS_get_asn1(cbs, &spki, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&spki, &key, CBS_ASN1_BITSTRING) || CBS_len(&spki) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  const EVP_PKEY_ASN1_METHOD *method = parse_key_type(&algorithm, &oid);
  if (method == nullptr || method->pub_decode == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  // The count of unused bits must be 0; removing it leaves key holding just the key bytes.
  if (!CBS_get_u8(&key, &padding) || padding != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  EVP_PKEY *ret = EVP_PKEY_new();
  if (ret == nullptr) return nullptr;
  // Must precede decoding: the curve25519 decoders, for one, reach their raw-key hooks through the
  // key's ameth.
  evp_pkey_set_method(ret, method, nullptr);
  if (!method->pub_decode(ret, &oid, &algorithm, &key)) {
    EVP_PKEY_free(ret);
    return nullptr;
  }
  return ret;
}

EVP_PKEY *EVP_parse_private_key(CBS *cbs) {
  CBS pkcs8, algorithm, key, oid, public_key;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &pkcs8, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&pkcs8, &version) || version > 1 ||
      !CBS_get_asn1(&pkcs8, &algorithm, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&pkcs8, &key, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  const EVP_PKEY_ASN1_METHOD *method = parse_key_type(&algorithm, &oid);
  if (method == nullptr || method->priv_decode == nullptr) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_UNSUPPORTED_ALGORITHM);
    return nullptr;
  }
  // Attributes are skipped unread.
  constexpr CBS_ASN1_TAG kAttributesTag = CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0;
  // Primitive, not constructed: the implicit tag replaces that of the BIT STRING, so the content
  // starts directly with the unused-bits byte, which the decoder removes.
  constexpr CBS_ASN1_TAG kPublicKeyTag = CBS_ASN1_CONTEXT_SPECIFIC | 1;
  CBS attributes;
  if (CBS_peek_asn1_tag(&pkcs8, kAttributesTag) && !CBS_get_asn1(&pkcs8, &attributes, kAttributesTag)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  // Stays null when the input has no public key, which tells the decoder that there is nothing to
  // compare.
  CBS *public_key_ptr = nullptr;
  if (CBS_peek_asn1_tag(&pkcs8, kPublicKeyTag)) {
    // A public key is allowed only in version 1; a version 0 structure that carries one is
    // rejected.
    if (version != 1 || !CBS_get_asn1(&pkcs8, &public_key, kPublicKeyTag)) {
      OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
      return nullptr;
    }
    public_key_ptr = &public_key;
  }
  // Also catches fields in the wrong order: attributes placed after the public key are still
  // unread here.
  if (CBS_len(&pkcs8) != 0) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_DECODE_ERROR);
    return nullptr;
  }
  EVP_PKEY *ret = EVP_PKEY_new();
  if (ret == nullptr) return nullptr;
  evp_pkey_set_method(ret, method, nullptr);
  if (!method->priv_decode(ret, &oid, &algorithm, &key, public_key_ptr)) {
    EVP_PKEY_free(ret);
    return nullptr;
  }
  return ret;
}

}  // extern "C"
