/* The key object (EVP_PKEY), the operation context (EVP_PKEY_CTX), digest-sign and digest-verify,
 * and the SubjectPublicKeyInfo and PKCS#8 readers.
 *
 * An EVP_PKEY holds one key behind a type NID and per-type methods; it is reference counted and may
 * be shared between threads once built. An EVP_PKEY_CTX binds a key (or a key type, for
 * generation) to one operation and belongs to one thread. Functions return 1 on success and 0 on
 * failure unless stated, and push library ERR_LIB_EVP errors. Operations that write variable-size
 * output (sign, derive) take a null output pointer as a size query. */
#ifndef OVXLC_EVP_H
#define OVXLC_EVP_H

#include "ovxlc/base.h"
#include "ovxlc/digest.h"
#include "ovxlc/ec_key.h"
#include "ovxlc/rsa.h"

OVX_LC_BEGIN_C

#define EVP_PKEY_NONE 0
#define EVP_PKEY_RSA 6
#define EVP_PKEY_RSA_PSS 912
#define EVP_PKEY_EC 408
#define EVP_PKEY_DSA 116
#define EVP_PKEY_DH 28
#define EVP_PKEY_ED25519 949
#define EVP_PKEY_ED25519PH 997
#define EVP_PKEY_X25519 948
#define EVP_PKEY_PQDSA 993
#define EVP_PKEY_KEM 970
#define EVP_PKEY_HMAC 855
#define EVP_PKEY_HKDF 969

/* Operations, as bits. */
#define EVP_PKEY_OP_UNDEFINED 0
#define EVP_PKEY_OP_KEYGEN (1 << 2)
#define EVP_PKEY_OP_SIGN (1 << 3)
#define EVP_PKEY_OP_VERIFY (1 << 4)
#define EVP_PKEY_OP_VERIFYRECOVER (1 << 5)
#define EVP_PKEY_OP_ENCRYPT (1 << 6)
#define EVP_PKEY_OP_DECRYPT (1 << 7)
#define EVP_PKEY_OP_DERIVE (1 << 8)
#define EVP_PKEY_OP_PARAMGEN (1 << 9)

/* Control commands. */
#define EVP_PKEY_CTRL_MD 1
#define EVP_PKEY_CTRL_GET_MD 2
#define EVP_PKEY_CTRL_PEER_KEY 3
#define EVP_PKEY_CTRL_RSA_PADDING 4097
#define EVP_PKEY_CTRL_GET_RSA_PADDING 4098
#define EVP_PKEY_CTRL_RSA_PSS_SALTLEN 4099
#define EVP_PKEY_CTRL_GET_RSA_PSS_SALTLEN 4100
#define EVP_PKEY_CTRL_RSA_KEYGEN_BITS 4101
#define EVP_PKEY_CTRL_RSA_KEYGEN_PUBEXP 4102
#define EVP_PKEY_CTRL_RSA_OAEP_MD 4103
#define EVP_PKEY_CTRL_GET_RSA_OAEP_MD 4104
#define EVP_PKEY_CTRL_RSA_MGF1_MD 4105
#define EVP_PKEY_CTRL_GET_RSA_MGF1_MD 4106
#define EVP_PKEY_CTRL_RSA_SET0_OAEP_LABEL 4107
#define EVP_PKEY_CTRL_GET_RSA_OAEP_LABEL 4108
#define EVP_PKEY_CTRL_EC_PARAMGEN_CURVE_NID 4109
#define EVP_PKEY_CTRL_HKDF_MODE 4110
#define EVP_PKEY_CTRL_HKDF_MD 4111
#define EVP_PKEY_CTRL_HKDF_KEY 4112
#define EVP_PKEY_CTRL_HKDF_SALT 4113
#define EVP_PKEY_CTRL_HKDF_INFO 4114
#define EVP_PKEY_CTRL_HMAC_KEY 4118
/* Ed25519ph: p2 is a CBS with the signing context (at most 255 bytes), or a CBS to receive it. */
#define EVP_PKEY_CTRL_SIGNING_CONTEXT 4122
#define EVP_PKEY_CTRL_GET_SIGNING_CONTEXT 4123

#define EVP_PKEY_HKDEF_MODE_EXTRACT_AND_EXPAND 0
#define EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY 1
#define EVP_PKEY_HKDEF_MODE_EXPAND_ONLY 2

#define OPENSSL_EC_NAMED_CURVE 1

#define EVP_R_BUFFER_TOO_SMALL 100
#define EVP_R_COMMAND_NOT_SUPPORTED 101
#define EVP_R_DECODE_ERROR 102
#define EVP_R_DIFFERENT_KEY_TYPES 103
#define EVP_R_DIFFERENT_PARAMETERS 104
#define EVP_R_ENCODE_ERROR 105
#define EVP_R_EXPECTING_AN_EC_KEY_KEY 106
#define EVP_R_EXPECTING_AN_RSA_KEY 107
#define EVP_R_INVALID_CURVE 109
#define EVP_R_INVALID_DIGEST_TYPE 111
#define EVP_R_INVALID_OPERATION 114
#define EVP_R_KEYS_NOT_SET 117
#define EVP_R_MISSING_PARAMETERS 118
#define EVP_R_NO_DEFAULT_DIGEST 119
#define EVP_R_NO_KEY_SET 120
#define EVP_R_NO_OPERATION_SET 123
#define EVP_R_NO_PARAMETERS_SET 124
#define EVP_R_OPERATION_NOT_SUPPORTED_FOR_THIS_KEYTYPE 125
#define EVP_R_OPERATON_NOT_INITIALIZED 126
#define EVP_R_UNSUPPORTED_ALGORITHM 128
#define EVP_R_NOT_A_PRIVATE_KEY 130
#define EVP_R_INVALID_SIGNATURE 131
#define EVP_R_INVALID_PARAMETERS 133
#define EVP_R_INVALID_PEER_KEY 134
#define EVP_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE 109
#define EVP_R_INVALID_KEYBITS 112
#define EVP_R_INVALID_MGF1_MD 113
#define EVP_R_INVALID_PADDING_MODE 115
#define EVP_R_INVALID_PSS_SALTLEN 116
#define EVP_R_DIGEST_DOES_NOT_MATCH 500
#define EVP_R_INVALID_PSS_PARAMETERS 501
#define EVP_R_INVALID_BUFFER_SIZE 137
#define EVP_R_UNKNOWN_PADDING_NAME 143
#define EVP_R_VALUE_MISSING 144
/* A failure inside the key layer (a key or context could not be made). */
#define ERR_R_EVP_LIB 6

/* Key object. */
OVX_LC_EXPORT EVP_PKEY *EVP_PKEY_new(void) OVX_LC_SYM(EVP_PKEY_new);
OVX_LC_EXPORT void EVP_PKEY_free(EVP_PKEY *pkey) OVX_LC_SYM(EVP_PKEY_free);
OVX_LC_EXPORT int EVP_PKEY_up_ref(EVP_PKEY *pkey) OVX_LC_SYM(EVP_PKEY_up_ref);
OVX_LC_EXPORT int EVP_PKEY_id(const EVP_PKEY *pkey) OVX_LC_SYM(EVP_PKEY_id);
/* The largest signature or output in bytes; 0 for NULL. */
OVX_LC_EXPORT int EVP_PKEY_size(const EVP_PKEY *pkey) OVX_LC_SYM(EVP_PKEY_size);
OVX_LC_EXPORT int EVP_PKEY_bits(const EVP_PKEY *pkey) OVX_LC_SYM(EVP_PKEY_bits);
/* Frees any key held, then installs the method of nid without a key. pkey may be NULL. */
OVX_LC_EXPORT int EVP_PKEY_set_type(EVP_PKEY *pkey, int nid) OVX_LC_SYM(EVP_PKEY_set_type);
/* Takes ownership of key; 1 only when key is not NULL. */
OVX_LC_EXPORT int EVP_PKEY_assign(EVP_PKEY *pkey, int nid, void *key) OVX_LC_SYM(EVP_PKEY_assign);
OVX_LC_EXPORT int EVP_PKEY_assign_EC_KEY(EVP_PKEY *pkey, EC_KEY *key) OVX_LC_SYM(EVP_PKEY_assign_EC_KEY);
/* As assign, keeping the caller's reference. */
OVX_LC_EXPORT int EVP_PKEY_set1_EC_KEY(EVP_PKEY *pkey, EC_KEY *key) OVX_LC_SYM(EVP_PKEY_set1_EC_KEY);
/* Borrowed; NULL with an error for another key type. */
OVX_LC_EXPORT EC_KEY *EVP_PKEY_get0_EC_KEY(const EVP_PKEY *pkey) OVX_LC_SYM(EVP_PKEY_get0_EC_KEY);
OVX_LC_EXPORT int EVP_PKEY_assign_RSA(EVP_PKEY *pkey, RSA *key) OVX_LC_SYM(EVP_PKEY_assign_RSA);
OVX_LC_EXPORT int EVP_PKEY_set1_RSA(EVP_PKEY *pkey, RSA *key) OVX_LC_SYM(EVP_PKEY_set1_RSA);
/* Borrowed; NULL with an error unless the key is RSA or RSA-PSS. */
OVX_LC_EXPORT RSA *EVP_PKEY_get0_RSA(const EVP_PKEY *pkey) OVX_LC_SYM(EVP_PKEY_get0_RSA);
OVX_LC_EXPORT EVP_PKEY *EVP_PKEY_new_raw_public_key(int type, ENGINE *engine, const uint8_t *in, size_t len)
    OVX_LC_SYM(EVP_PKEY_new_raw_public_key);
OVX_LC_EXPORT int EVP_PKEY_get_raw_public_key(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len)
    OVX_LC_SYM(EVP_PKEY_get_raw_public_key);
OVX_LC_EXPORT int EVP_PKEY_missing_parameters(const EVP_PKEY *pkey) OVX_LC_SYM(EVP_PKEY_missing_parameters);
/* 1 equal, 0 different, -1 different types, -2 not comparable. */
OVX_LC_EXPORT int EVP_PKEY_cmp_parameters(const EVP_PKEY *a, const EVP_PKEY *b) OVX_LC_SYM(EVP_PKEY_cmp_parameters);
OVX_LC_EXPORT int EVP_PKEY_copy_parameters(EVP_PKEY *to, const EVP_PKEY *from) OVX_LC_SYM(EVP_PKEY_copy_parameters);

/* SubjectPublicKeyInfo and PKCS#8 (PrivateKeyInfo and OneAsymmetricKey) readers. Bytes after the
 * structure stay in cbs. */
OVX_LC_EXPORT EVP_PKEY *EVP_parse_public_key(CBS *cbs) OVX_LC_SYM(EVP_parse_public_key);
OVX_LC_EXPORT EVP_PKEY *EVP_parse_private_key(CBS *cbs) OVX_LC_SYM(EVP_parse_private_key);

/* Operation context. */
OVX_LC_EXPORT EVP_PKEY_CTX *EVP_PKEY_CTX_new(EVP_PKEY *pkey, ENGINE *engine) OVX_LC_SYM(EVP_PKEY_CTX_new);
OVX_LC_EXPORT EVP_PKEY_CTX *EVP_PKEY_CTX_new_id(int id, ENGINE *engine) OVX_LC_SYM(EVP_PKEY_CTX_new_id);
OVX_LC_EXPORT EVP_PKEY_CTX *EVP_PKEY_CTX_dup(EVP_PKEY_CTX *ctx) OVX_LC_SYM(EVP_PKEY_CTX_dup);
OVX_LC_EXPORT void EVP_PKEY_CTX_free(EVP_PKEY_CTX *ctx) OVX_LC_SYM(EVP_PKEY_CTX_free);
OVX_LC_EXPORT EVP_PKEY *EVP_PKEY_CTX_get0_pkey(EVP_PKEY_CTX *ctx) OVX_LC_SYM(EVP_PKEY_CTX_get0_pkey);
/* keytype and optype -1 match anything. The method's result: 1 success, -2 not supported. */
/* RSA controls; the context's method must be RSA or RSA-PSS. The context takes e and label on
 * success. */
OVX_LC_EXPORT int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX *ctx, int padding) OVX_LC_SYM(EVP_PKEY_CTX_set_rsa_padding);
OVX_LC_EXPORT int EVP_PKEY_CTX_set_rsa_pss_saltlen(EVP_PKEY_CTX *ctx, int salt_len)
    OVX_LC_SYM(EVP_PKEY_CTX_set_rsa_pss_saltlen);
OVX_LC_EXPORT int EVP_PKEY_CTX_set_rsa_keygen_bits(EVP_PKEY_CTX *ctx, int bits) OVX_LC_SYM(EVP_PKEY_CTX_set_rsa_keygen_bits);
OVX_LC_EXPORT int EVP_PKEY_CTX_set_rsa_keygen_pubexp(EVP_PKEY_CTX *ctx, BIGNUM *e)
    OVX_LC_SYM(EVP_PKEY_CTX_set_rsa_keygen_pubexp);
OVX_LC_EXPORT int EVP_PKEY_CTX_set0_rsa_oaep_label(EVP_PKEY_CTX *ctx, uint8_t *label, size_t label_len)
    OVX_LC_SYM(EVP_PKEY_CTX_set0_rsa_oaep_label);
OVX_LC_EXPORT int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX *ctx, int keytype, int optype, int cmd, int p1, void *p2)
    OVX_LC_SYM(EVP_PKEY_CTX_ctrl);
OVX_LC_EXPORT int EVP_PKEY_CTX_ctrl_str(EVP_PKEY_CTX *ctx, const char *name, const char *value)
    OVX_LC_SYM(EVP_PKEY_CTX_ctrl_str);
OVX_LC_EXPORT int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX *ctx, const EVP_MD *md)
    OVX_LC_SYM(EVP_PKEY_CTX_set_signature_md);
OVX_LC_EXPORT int EVP_PKEY_CTX_get_signature_md(EVP_PKEY_CTX *ctx, const EVP_MD **out_md)
    OVX_LC_SYM(EVP_PKEY_CTX_get_signature_md);
/* Sends command with the digest named name (short or long name). */
OVX_LC_EXPORT int EVP_PKEY_CTX_md(EVP_PKEY_CTX *ctx, int optype, int cmd, const char *name)
    OVX_LC_SYM(EVP_PKEY_CTX_md);

OVX_LC_EXPORT int EVP_PKEY_sign_init(EVP_PKEY_CTX *ctx) OVX_LC_SYM(EVP_PKEY_sign_init);
OVX_LC_EXPORT int EVP_PKEY_sign(EVP_PKEY_CTX *ctx, uint8_t *sig, size_t *sig_len, const uint8_t *digest,
                                size_t digest_len) OVX_LC_SYM(EVP_PKEY_sign);
OVX_LC_EXPORT int EVP_PKEY_verify_init(EVP_PKEY_CTX *ctx) OVX_LC_SYM(EVP_PKEY_verify_init);
OVX_LC_EXPORT int EVP_PKEY_verify(EVP_PKEY_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *digest,
                                  size_t digest_len) OVX_LC_SYM(EVP_PKEY_verify);
OVX_LC_EXPORT int EVP_PKEY_derive_init(EVP_PKEY_CTX *ctx) OVX_LC_SYM(EVP_PKEY_derive_init);
OVX_LC_EXPORT int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX *ctx, EVP_PKEY *peer) OVX_LC_SYM(EVP_PKEY_derive_set_peer);
OVX_LC_EXPORT int EVP_PKEY_derive(EVP_PKEY_CTX *ctx, uint8_t *key, size_t *out_key_len) OVX_LC_SYM(EVP_PKEY_derive);
OVX_LC_EXPORT int EVP_PKEY_keygen_init(EVP_PKEY_CTX *ctx) OVX_LC_SYM(EVP_PKEY_keygen_init);
/* Into *out_pkey, or a new key object when it is NULL. On failure a key object made here is
 * released and *out_pkey set back to NULL; one the caller passed in is never released. */
OVX_LC_EXPORT int EVP_PKEY_keygen(EVP_PKEY_CTX *ctx, EVP_PKEY **out_pkey) OVX_LC_SYM(EVP_PKEY_keygen);
OVX_LC_EXPORT int EVP_PKEY_encapsulate(EVP_PKEY_CTX *ctx, uint8_t *ciphertext, size_t *ciphertext_len,
                                       uint8_t *shared_secret, size_t *shared_secret_len)
    OVX_LC_SYM(EVP_PKEY_encapsulate);
OVX_LC_EXPORT int EVP_PKEY_decapsulate(EVP_PKEY_CTX *ctx, uint8_t *shared_secret, size_t *shared_secret_len,
                                       const uint8_t *ciphertext, size_t ciphertext_len)
    OVX_LC_SYM(EVP_PKEY_decapsulate);

/* EC controls. */
OVX_LC_EXPORT int EVP_PKEY_CTX_set_ec_paramgen_curve_nid(EVP_PKEY_CTX *ctx, int nid)
    OVX_LC_SYM(EVP_PKEY_CTX_set_ec_paramgen_curve_nid);
/* Only OPENSSL_EC_NAMED_CURVE is accepted. */
OVX_LC_EXPORT int EVP_PKEY_CTX_set_ec_param_enc(EVP_PKEY_CTX *ctx, int encoding)
    OVX_LC_SYM(EVP_PKEY_CTX_set_ec_param_enc);

/* ML-KEM keys (type EVP_PKEY_KEM); nid is NID_MLKEM512, NID_MLKEM768 or NID_MLKEM1024. */
/* Installs an empty key of the parameter set. */
OVX_LC_EXPORT int EVP_PKEY_kem_set_params(EVP_PKEY *pkey, int nid) OVX_LC_SYM(EVP_PKEY_kem_set_params);
/* A key holding only the encapsulation key of exactly the set's length, or null. */
OVX_LC_EXPORT EVP_PKEY *EVP_PKEY_kem_new_raw_key(int nid, const uint8_t *in, size_t len)
    OVX_LC_SYM(EVP_PKEY_kem_new_raw_key);
/* Chooses the parameter set of a context made from the type (not from a key). */
OVX_LC_EXPORT int EVP_PKEY_CTX_kem_set_params(EVP_PKEY_CTX *ctx, int nid) OVX_LC_SYM(EVP_PKEY_CTX_kem_set_params);

/* ML-DSA keys (type EVP_PKEY_PQDSA); nid is NID_MLDSA44, NID_MLDSA65 or NID_MLDSA87. Messages are
 * signed whole through EVP_DigestSign/EVP_DigestVerify (no digest); EVP_PKEY_sign and
 * EVP_PKEY_verify take the 64-byte external message representative (mu) instead. */
/* Installs an empty key of the parameter set. */
OVX_LC_EXPORT int EVP_PKEY_pqdsa_set_params(EVP_PKEY *pkey, int nid) OVX_LC_SYM(EVP_PKEY_pqdsa_set_params);
/* A key holding only a raw public key of exactly the set's length, or null. */
OVX_LC_EXPORT EVP_PKEY *EVP_PKEY_pqdsa_new_raw_public_key(int nid, const uint8_t *in, size_t len)
    OVX_LC_SYM(EVP_PKEY_pqdsa_new_raw_public_key);
/* The signature context string of an ML-DSA operation, 0 to 255 bytes (0: none): the commands of
 * Ed25519ph's context, with p2 pointing at this record. Reading gives a pointer into the context. */
#define EVP_CTRL_SET_SIGNATURE_CONTEXT 4122
#define EVP_CTRL_GET_SIGNATURE_CONTEXT 4123
typedef struct {
  const uint8_t *context;
  size_t context_len;
} SIGNATURE_CONTEXT_PARAM;

/* HKDF controls (derivation contexts made with EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF)). */
OVX_LC_EXPORT int EVP_PKEY_CTX_hkdf_mode(EVP_PKEY_CTX *ctx, int mode) OVX_LC_SYM(EVP_PKEY_CTX_hkdf_mode);
OVX_LC_EXPORT int EVP_PKEY_CTX_set_hkdf_md(EVP_PKEY_CTX *ctx, const EVP_MD *md) OVX_LC_SYM(EVP_PKEY_CTX_set_hkdf_md);
OVX_LC_EXPORT int EVP_PKEY_CTX_set1_hkdf_key(EVP_PKEY_CTX *ctx, const uint8_t *key, size_t key_len)
    OVX_LC_SYM(EVP_PKEY_CTX_set1_hkdf_key);
OVX_LC_EXPORT int EVP_PKEY_CTX_set1_hkdf_salt(EVP_PKEY_CTX *ctx, const uint8_t *salt, size_t salt_len)
    OVX_LC_SYM(EVP_PKEY_CTX_set1_hkdf_salt);
OVX_LC_EXPORT int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX *ctx, const uint8_t *info, size_t info_len)
    OVX_LC_SYM(EVP_PKEY_CTX_add1_hkdf_info);

/* Digest-sign and digest-verify. md is NULL for keys that sign the message itself. *out_pctx, when
 * asked for, is the key context owned by ctx. */
OVX_LC_EXPORT int EVP_DigestSignInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **out_pctx, const EVP_MD *md, ENGINE *engine,
                                     EVP_PKEY *pkey) OVX_LC_SYM(EVP_DigestSignInit);
OVX_LC_EXPORT int EVP_DigestSignUpdate(EVP_MD_CTX *ctx, const void *data, size_t len)
    OVX_LC_SYM(EVP_DigestSignUpdate);
OVX_LC_EXPORT int EVP_DigestSignFinal(EVP_MD_CTX *ctx, uint8_t *out_sig, size_t *out_sig_len)
    OVX_LC_SYM(EVP_DigestSignFinal);
OVX_LC_EXPORT int EVP_DigestSign(EVP_MD_CTX *ctx, uint8_t *out_sig, size_t *out_sig_len, const uint8_t *data,
                                 size_t data_len) OVX_LC_SYM(EVP_DigestSign);
OVX_LC_EXPORT int EVP_DigestVerifyInit(EVP_MD_CTX *ctx, EVP_PKEY_CTX **out_pctx, const EVP_MD *md,
                                       ENGINE *engine, EVP_PKEY *pkey) OVX_LC_SYM(EVP_DigestVerifyInit);
OVX_LC_EXPORT int EVP_DigestVerifyUpdate(EVP_MD_CTX *ctx, const void *data, size_t len)
    OVX_LC_SYM(EVP_DigestVerifyUpdate);
OVX_LC_EXPORT int EVP_DigestVerifyFinal(EVP_MD_CTX *ctx, const uint8_t *sig, size_t sig_len)
    OVX_LC_SYM(EVP_DigestVerifyFinal);
OVX_LC_EXPORT int EVP_DigestVerify(EVP_MD_CTX *ctx, const uint8_t *sig, size_t sig_len, const uint8_t *data,
                                   size_t len) OVX_LC_SYM(EVP_DigestVerify);

OVX_LC_END_C

#endif
