// The ordered method lists, one entry per key type; the order is the order of every lookup (the
// key encodings' OID search and the lookups by NID).
#include "crypto/core/evp/curve25519_key.h"
#include "crypto/core/evp/internal.h"

namespace OVX_LC_NAMESPACE {

const EVP_PKEY_ASN1_METHOD *const kAsn1Methods[kNumAsn1Methods] = {
    &rsa_asn1_meth,      // 6 RSA
    &rsa_pss_asn1_meth,  // 912 RSA-PSS
    &ec_asn1_meth,    // 408 EC
    &dsa_asn1_meth,   // 116 DSA
    &ed25519_asn1_meth,  // 949 Ed25519
    &x25519_asn1_meth,   // 948 X25519
    &pqdsa_asn1_meth,  // 993 ML-DSA
    &kem_asn1_meth,   // 970 KEM
    &hmac_asn1_meth,  // 855 HMAC
    &dh_asn1_meth,    // 28 DH
    &ed25519ph_asn1_meth,  // 997 Ed25519ph
};

// Operation methods in lookup order: RSA, RSA-PSS, EC, HKDF, HMAC, Ed25519, KEM, ML-DSA, Ed25519ph,
// then X25519, DH, DSA.
static const EVP_PKEY_METHOD *const kPkeyMethods[] = {
    &rsa_pkey_meth,      // 6 RSA
    &rsa_pss_pkey_meth,  // 912 RSA-PSS
    &ec_pkey_meth,    // 408 EC
    &hkdf_pkey_meth,  // 969 HKDF
    &hmac_pkey_meth,  // 855 HMAC
    &ed25519_pkey_meth,  // 949 Ed25519
    &kem_pkey_meth,   // 970 KEM
    &pqdsa_pkey_meth,  // 993 ML-DSA
    &ed25519ph_pkey_meth,  // 997 Ed25519ph
    &x25519_pkey_meth,     // 948 X25519
    &dh_pkey_meth,    // 28 DH
    &dsa_pkey_meth,   // 116 DSA
};

const EVP_PKEY_ASN1_METHOD *evp_pkey_asn1_find(int nid) {
  for (const EVP_PKEY_ASN1_METHOD *method : kAsn1Methods) {
    if (method != nullptr && method->pkey_id == nid) return method;
  }
  return nullptr;
}

const EVP_PKEY_METHOD *evp_pkey_method_find(int nid) {
  for (const EVP_PKEY_METHOD *method : kPkeyMethods) {
    if (method != nullptr && method->pkey_id == nid) return method;
  }
  return nullptr;
}

}  // namespace OVX_LC_NAMESPACE
