// The key object, the operation context and the two per-type method records behind them.
//
// Adding a key type: define its EVP_PKEY_ASN1_METHOD (encodings, crypto/evp_extra/p_<type>_asn1.cpp)
// and its EVP_PKEY_METHOD (operations, crypto/core/evp/p_<type>.cpp), then put their addresses in
// the slots reserved for the type in methods.cpp. Nothing else in this layer changes: every lookup
// walks those ordered lists and skips slots that are still empty.
#ifndef OVX_LC_CRYPTO_CORE_EVP_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_EVP_INTERNAL_H

#include "crypto/internal.h"
#include "ovxlc/bn.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/evp.h"

struct evp_pkey_asn1_method_st {
  int pkey_id;
  uint8_t oid[11];
  uint8_t oid_len;
  const char *pem_str;
  const char *info;
  int (*pub_decode)(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key);
  int (*pub_encode)(CBB *out, const EVP_PKEY *key);
  int (*pub_cmp)(const EVP_PKEY *a, const EVP_PKEY *b);
  int (*priv_decode)(EVP_PKEY *out, CBS *oid, CBS *params, CBS *key, CBS *pubkey);
  int (*priv_encode)(CBB *out, const EVP_PKEY *key);
  int (*priv_encode_v2)(CBB *out, const EVP_PKEY *key);
  int (*set_priv_raw)(EVP_PKEY *pkey, const uint8_t *priv, size_t priv_len, const uint8_t *pub, size_t pub_len);
  int (*set_pub_raw)(EVP_PKEY *pkey, const uint8_t *in, size_t len);
  int (*get_priv_raw)(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len);
  int (*get_pub_raw)(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len);
  int (*get_priv_seed)(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len);
  int (*pkey_opaque)(const EVP_PKEY *pkey);
  int (*pkey_size)(const EVP_PKEY *pkey);
  int (*pkey_bits)(const EVP_PKEY *pkey);
  int (*param_missing)(const EVP_PKEY *pkey);
  int (*param_copy)(EVP_PKEY *to, const EVP_PKEY *from);
  int (*param_cmp)(const EVP_PKEY *a, const EVP_PKEY *b);
  void (*pkey_free)(EVP_PKEY *pkey);
};
typedef struct evp_pkey_asn1_method_st EVP_PKEY_ASN1_METHOD;

struct evp_pkey_st {
  CRYPTO_refcount_t references;
  int type;
  void *pkey;
  const EVP_PKEY_ASN1_METHOD *ameth;
};

struct evp_pkey_method_st {
  int pkey_id;
  int (*init)(EVP_PKEY_CTX *ctx);
  int (*copy)(EVP_PKEY_CTX *dst, EVP_PKEY_CTX *src);
  void (*cleanup)(EVP_PKEY_CTX *ctx);
  int (*keygen)(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey);
  int (*sign_init)(EVP_PKEY_CTX *ctx);
  int (*sign)(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest, size_t digest_len);
  int (*sign_message)(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *msg, size_t msg_len);
  int (*verify_init)(EVP_PKEY_CTX *ctx);
  int (*verify)(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *digest, size_t digest_len);
  int (*verify_message)(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *msg, size_t msg_len);
  int (*verify_recover)(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *sig, size_t sig_len);
  int (*encrypt)(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *in, size_t in_len);
  int (*decrypt)(EVP_PKEY_CTX *ctx, uint8_t *out, size_t *out_len, const uint8_t *in, size_t in_len);
  int (*derive)(EVP_PKEY_CTX *ctx, uint8_t *key, size_t *key_len);
  int (*paramgen)(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey);
  int (*ctrl)(EVP_PKEY_CTX *ctx, int type, int p1, void *p2);
  int (*ctrl_str)(EVP_PKEY_CTX *ctx, const char *type, const char *value);
  int (*keygen_deterministic)(EVP_PKEY_CTX *ctx, EVP_PKEY *pkey, const uint8_t *seed, size_t *seed_len);
  int (*encapsulate_deterministic)(EVP_PKEY_CTX *ctx, uint8_t *ciphertext, size_t *ciphertext_len,
                                   uint8_t *shared_secret, size_t *shared_secret_len, const uint8_t *seed,
                                   size_t *seed_len);
  int (*encapsulate)(EVP_PKEY_CTX *ctx, uint8_t *ciphertext, size_t *ciphertext_len, uint8_t *shared_secret,
                     size_t *shared_secret_len);
  int (*decapsulate)(EVP_PKEY_CTX *ctx, uint8_t *shared_secret, size_t *shared_secret_len,
                     const uint8_t *ciphertext, size_t ciphertext_len);
};
typedef struct evp_pkey_method_st EVP_PKEY_METHOD;

struct evp_pkey_ctx_st {
  const EVP_PKEY_METHOD *pmeth;
  ENGINE *engine;
  EVP_PKEY *pkey;
  EVP_PKEY *peerkey;
  int operation;
  void *data;
  void *app_data;
  int (*pkey_gencb)(EVP_PKEY_CTX *ctx);
  int keygen_info[2];
};

namespace OVX_LC_NAMESPACE {

// The key-encoding records in search order (RSA, RSA-PSS, EC, DSA, Ed25519, X25519, ML-DSA, KEM,
// HMAC, DH, Ed25519ph); slots of types not built yet are null.
inline constexpr size_t kNumAsn1Methods = 11;
extern const EVP_PKEY_ASN1_METHOD *const kAsn1Methods[kNumAsn1Methods];
const EVP_PKEY_ASN1_METHOD *evp_pkey_asn1_find(int nid);
// The operation method of nid, or null.
const EVP_PKEY_METHOD *evp_pkey_method_find(int nid);

// Points a big-number progress callback at ctx: each report (event, n) is stored in keygen_info and
// answered by ctx's pkey_gencb. Installed by key generation only when ctx has a pkey_gencb.
void evp_pkey_set_cb_translate(BN_GENCB *cb, EVP_PKEY_CTX *ctx);

// Replaces the installed key (freeing the old one through its method).
void evp_pkey_set_method(EVP_PKEY *pkey, const EVP_PKEY_ASN1_METHOD *method, void *key);

extern const EVP_PKEY_ASN1_METHOD ec_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD rsa_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD rsa_pss_asn1_meth;
extern const EVP_PKEY_ASN1_METHOD hmac_asn1_meth;
extern const EVP_PKEY_METHOD ec_pkey_meth;
extern const EVP_PKEY_METHOD rsa_pkey_meth;
extern const EVP_PKEY_METHOD rsa_pss_pkey_meth;
extern const EVP_PKEY_METHOD hmac_pkey_meth;
extern const EVP_PKEY_METHOD hkdf_pkey_meth;
extern const EVP_PKEY_ASN1_METHOD kem_asn1_meth;
extern const EVP_PKEY_METHOD kem_pkey_meth;
extern const EVP_PKEY_ASN1_METHOD pqdsa_asn1_meth;
extern const EVP_PKEY_METHOD pqdsa_pkey_meth;
extern const EVP_PKEY_ASN1_METHOD dsa_asn1_meth;
extern const EVP_PKEY_METHOD dsa_pkey_meth;
extern const EVP_PKEY_ASN1_METHOD dh_asn1_meth;
extern const EVP_PKEY_METHOD dh_pkey_meth;

// The raw secret of an HMAC key object (type 855).
struct HMAC_KEY {
  uint8_t *key;
  size_t key_len;
};

}  // namespace OVX_LC_NAMESPACE

#endif
