// The DER forms ML-DSA and ML-KEM keys share: the AlgorithmIdentifier is the parameter set's OID
// alone, the SubjectPublicKeyInfo carries the raw public key, and PKCS#8 version 0 carries one
// element inside its privateKey OCTET STRING.
#ifndef OVX_LC_CRYPTO_EVP_EXTRA_PQ_ENCODING_H
#define OVX_LC_CRYPTO_EVP_EXTRA_PQ_ENCODING_H

#include "crypto/core/evp/internal.h"

namespace OVX_LC_NAMESPACE {

// The method's OID: 2.16.840.1.101.3.4.<last>, the NIST arc of the parameter sets (3 signatures,
// 4 KEMs). Keys carry the longer OID of their set and are found by NID.
constexpr void pq_set_arc(EVP_PKEY_ASN1_METHOD &method, uint8_t last) {
  constexpr uint8_t kArc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04};
  for (size_t i = 0; i < sizeof(kArc); i++) method.oid[i] = kArc[i];
  method.oid[sizeof(kArc)] = last;
  method.oid_len = sizeof(kArc) + 1;
}

// The [0] primitive tag of the seed form of a private key.
inline constexpr CBS_ASN1_TAG kPqSeedTag = CBS_ASN1_CONTEXT_SPECIFIC | 0;

inline int pq_add_algorithm(CBB *out, const uint8_t *oid, size_t oid_len) {
  CBB algorithm, object;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) && CBB_add_asn1(&algorithm, &object, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&object, oid, oid_len) && CBB_flush(out);
}

inline int pq_encode_public(CBB *out, const uint8_t *oid, size_t oid_len, const uint8_t *key, size_t key_len) {
  CBB spki, bits;
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !pq_add_algorithm(&spki, oid, oid_len) ||
      !CBB_add_asn1(&spki, &bits, CBS_ASN1_BITSTRING) || !CBB_add_u8(&bits, 0) ||
      !CBB_add_bytes(&bits, key, key_len) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

// Version 0, the OID, privateKey { element }, the element tagged tag.
inline int pq_encode_private(CBB *out, const uint8_t *oid, size_t oid_len, CBS_ASN1_TAG tag, const uint8_t *bytes,
                             size_t len) {
  CBB pkcs8, private_key, element;
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !pq_add_algorithm(&pkcs8, oid, oid_len) || !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&private_key, &element, tag) || !CBB_add_bytes(&element, bytes, len) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(EVP, EVP_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

}  // namespace OVX_LC_NAMESPACE

#endif
