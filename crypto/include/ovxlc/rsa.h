/* RSA keys: the key record, its checks, the raw and padded public- and private-key operations, the
 * DER encodings of keys and of RSASSA-PSS parameters, and key generation.
 *
 * A key is shared by reference counting (RSA_up_ref, RSA_free) and may be used from many threads at
 * once: its caches (Montgomery contexts, fixed-width exponents, blinding values) are built under the
 * key's own lock on first use. Its components must not change once it has been used.
 *
 * Errors: 1 on success and 0 on failure (NULL for constructors), with an entry of library
 * ERR_LIB_RSA and one of the reasons below. Decryption padding failures share one entry per scheme
 * and are decided in constant time. */
#ifndef OVXLC_RSA_H
#define OVXLC_RSA_H

#include "ovxlc/base.h"
#include "ovxlc/bn.h"
#include "ovxlc/ex_data.h"
#include "ovxlc/thread.h"

OVX_LC_BEGIN_C

typedef struct rsa_st RSA;
typedef struct rsa_meth_st RSA_METHOD;
typedef struct bn_blinding_st BN_BLINDING;
typedef struct rsassa_pss_params_st RSASSA_PSS_PARAMS;

/* Hooks of a key's method; each may be empty, and the default behaviour then runs. Every key the
 * library creates gets the empty default method. */
struct rsa_meth_st {
  void *common; /* reserved, null */
  int (*init)(RSA *rsa);
  int (*finish)(RSA *rsa);
  size_t (*size)(const RSA *rsa);
  int (*sign)(int type, const uint8_t *m, unsigned m_length, uint8_t *sigret, unsigned *siglen,
              const RSA *rsa);
  int (*sign_raw)(int max_out, const uint8_t *from, uint8_t *to, RSA *rsa, int padding);
  int (*verify_raw)(int max_out, const uint8_t *from, uint8_t *to, RSA *rsa, int padding);
  int (*decrypt)(int max_out, const uint8_t *from, uint8_t *to, RSA *rsa, int padding);
  int (*encrypt)(int max_out, const uint8_t *from, uint8_t *to, RSA *rsa, int padding);
  int (*private_transform)(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len);
  int flags;
};

#define RSA_FLAG_OPAQUE 1
#define RSA_FLAG_NO_BLINDING 8
#define RSA_FLAG_NO_PUBLIC_EXPONENT 0x40
#define RSA_FLAG_LARGE_PUBLIC_EXPONENT 0x80

#define RSA_PKCS1_PADDING 1
#define RSA_NO_PADDING 3
#define RSA_PKCS1_OAEP_PADDING 4
#define RSA_PKCS1_PSS_PADDING 6

#define RSA_PSS_SALTLEN_DIGEST (-1)
#define RSA_PSS_SALTLEN_AUTO (-2)

#define OPENSSL_RSA_MAX_MODULUS_BITS 16384
#define MAX_BLINDINGS_PER_RSA 1024
#define BN_BLINDING_COUNTER 32

/* Reasons (library ERR_LIB_RSA). A failed big-number step is reported with the big-number library's
 * number as its reason. */
#ifndef ERR_R_BN_LIB
#define ERR_R_BN_LIB 3
#endif
#define RSA_R_BAD_ENCODING 100
#define RSA_R_BAD_E_VALUE 101
#define RSA_R_BAD_FIXED_HEADER_DECRYPT 102
#define RSA_R_BAD_PAD_BYTE_COUNT 103
#define RSA_R_BAD_RSA_PARAMETERS 104
#define RSA_R_BAD_SIGNATURE 105
#define RSA_R_BAD_VERSION 106
#define RSA_R_BLOCK_TYPE_IS_NOT_01 107
#define RSA_R_BN_NOT_INITIALIZED 108
#define RSA_R_CRT_VALUES_INCORRECT 111
#define RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN 112
#define RSA_R_DATA_TOO_LARGE 113
#define RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE 114
#define RSA_R_DATA_TOO_LARGE_FOR_MODULUS 115
#define RSA_R_DATA_TOO_SMALL 116
#define RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY 118
#define RSA_R_D_E_NOT_CONGRUENT_TO_1 119
#define RSA_R_EMPTY_PUBLIC_KEY 120
#define RSA_R_ENCODE_ERROR 121
#define RSA_R_FIRST_OCTET_INVALID 122
#define RSA_R_INCONSISTENT_SET_OF_CRT_VALUES 123
#define RSA_R_INTERNAL_ERROR 124
#define RSA_R_INVALID_MESSAGE_LENGTH 125
#define RSA_R_KEY_SIZE_TOO_SMALL 126
#define RSA_R_LAST_OCTET_INVALID 127
#define RSA_R_MODULUS_TOO_LARGE 128
#define RSA_R_NO_PUBLIC_EXPONENT 130
#define RSA_R_NULL_BEFORE_BLOCK_MISSING 131
#define RSA_R_N_NOT_EQUAL_P_Q 132
#define RSA_R_OAEP_DECODING_ERROR 133
#define RSA_R_OUTPUT_BUFFER_TOO_SMALL 135
#define RSA_R_PADDING_CHECK_FAILED 136
#define RSA_R_PKCS_DECODING_ERROR 137
#define RSA_R_SLEN_CHECK_FAILED 138
#define RSA_R_SLEN_RECOVERY_FAILED 139
#define RSA_R_TOO_LONG 140
#define RSA_R_TOO_MANY_ITERATIONS 141
#define RSA_R_UNKNOWN_ALGORITHM_TYPE 142
#define RSA_R_UNKNOWN_PADDING_TYPE 143
#define RSA_R_VALUE_MISSING 144
#define RSA_R_WRONG_SIGNATURE_LENGTH 145
#define RSA_R_PUBLIC_KEY_VALIDATION_FAILED 146
#define RSA_R_MISMATCHED_SIGNATURE 248
/* Reasons shared by the PSS parameter code under their own names. */
#define RSA_R_INVALID_PSS_PARAMETERS RSA_R_BAD_FIXED_HEADER_DECRYPT
#define RSA_R_UNSUPPORTED_ALGORITHM RSA_R_MODULUS_TOO_LARGE
#define RSA_R_INVALID_PSS_SALT_LEN 501
#define RSA_R_INVALID_PSS_TRAILER 502

/* Construction, references, accessors. */
OVX_LC_EXPORT const RSA_METHOD *RSA_default_method(void) OVX_LC_SYM(RSA_default_method);
OVX_LC_EXPORT RSA *RSA_new(void) OVX_LC_SYM(RSA_new);
/* The engine's RSA method (the first field of its record) or, for a null engine or one without an
 * RSA method, the default method. */
OVX_LC_EXPORT RSA *RSA_new_method(const ENGINE *engine) OVX_LC_SYM(RSA_new_method);
OVX_LC_EXPORT void RSA_free(RSA *rsa) OVX_LC_SYM(RSA_free);
OVX_LC_EXPORT int RSA_up_ref(RSA *rsa) OVX_LC_SYM(RSA_up_ref);
OVX_LC_EXPORT unsigned RSA_bits(const RSA *rsa) OVX_LC_SYM(RSA_bits);
OVX_LC_EXPORT unsigned RSA_size(const RSA *rsa) OVX_LC_SYM(RSA_size);
OVX_LC_EXPORT const BIGNUM *RSA_get0_n(const RSA *rsa) OVX_LC_SYM(RSA_get0_n);
OVX_LC_EXPORT const BIGNUM *RSA_get0_e(const RSA *rsa) OVX_LC_SYM(RSA_get0_e);
OVX_LC_EXPORT int RSA_is_opaque(const RSA *rsa) OVX_LC_SYM(RSA_is_opaque);

/* Checks. */
OVX_LC_EXPORT int RSA_check_key(const RSA *rsa) OVX_LC_SYM(RSA_check_key);
OVX_LC_EXPORT int RSA_check_fips(RSA *rsa) OVX_LC_SYM(RSA_check_fips);

/* Raw operations. in_len and out lengths are RSA_size bytes. */
OVX_LC_EXPORT int RSA_private_transform(RSA *rsa, uint8_t *out, const uint8_t *in, size_t len)
    OVX_LC_SYM(RSA_private_transform);
OVX_LC_EXPORT int RSA_sign_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                               const uint8_t *in, size_t in_len, int padding)
    OVX_LC_SYM(RSA_sign_raw);
OVX_LC_EXPORT int RSA_verify_raw(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                                 const uint8_t *in, size_t in_len, int padding)
    OVX_LC_SYM(RSA_verify_raw);
OVX_LC_EXPORT int RSA_encrypt(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                              const uint8_t *in, size_t in_len, int padding)
    OVX_LC_SYM(RSA_encrypt);
OVX_LC_EXPORT int RSA_decrypt(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                              const uint8_t *in, size_t in_len, int padding)
    OVX_LC_SYM(RSA_decrypt);

/* PKCS#1 v1.5 signatures of a digest (NID_md5_sha1: the 36-byte digest without a prefix). */
OVX_LC_EXPORT int RSA_add_pkcs1_prefix(uint8_t **out_msg, size_t *out_msg_len, int *is_alloced,
                                       int hash_nid, const uint8_t *digest, size_t digest_len)
    OVX_LC_SYM(RSA_add_pkcs1_prefix);
OVX_LC_EXPORT int RSA_sign(int hash_nid, const uint8_t *digest, size_t digest_len, uint8_t *out,
                           unsigned *out_len, RSA *rsa) OVX_LC_SYM(RSA_sign);
OVX_LC_EXPORT int RSA_verify(int hash_nid, const uint8_t *digest, size_t digest_len,
                             const uint8_t *sig, size_t sig_len, RSA *rsa) OVX_LC_SYM(RSA_verify);

/* PSS over a digest; mgf1_md null means md; salt_len >= 0 or RSA_PSS_SALTLEN_*. */
OVX_LC_EXPORT int RSA_sign_pss_mgf1(RSA *rsa, size_t *out_len, uint8_t *out, size_t max_out,
                                    const uint8_t *digest, size_t digest_len, const EVP_MD *md,
                                    const EVP_MD *mgf1_md, int salt_len)
    OVX_LC_SYM(RSA_sign_pss_mgf1);
OVX_LC_EXPORT int RSA_verify_pss_mgf1(RSA *rsa, const uint8_t *digest, size_t digest_len,
                                      const EVP_MD *md, const EVP_MD *mgf1_md, int salt_len,
                                      const uint8_t *sig, size_t sig_len)
    OVX_LC_SYM(RSA_verify_pss_mgf1);

/* Padding encoders and checkers. */
OVX_LC_EXPORT int RSA_padding_add_PKCS1_type_1(uint8_t *to, size_t to_len, const uint8_t *from,
                                               size_t from_len)
    OVX_LC_SYM(RSA_padding_add_PKCS1_type_1);
OVX_LC_EXPORT int RSA_padding_check_PKCS1_type_1(uint8_t *out, size_t *out_len, size_t max_out,
                                                 const uint8_t *from, size_t from_len)
    OVX_LC_SYM(RSA_padding_check_PKCS1_type_1);
OVX_LC_EXPORT int RSA_padding_add_PKCS1_type_2(uint8_t *to, size_t to_len, const uint8_t *from,
                                               size_t from_len)
    OVX_LC_SYM(RSA_padding_add_PKCS1_type_2);
OVX_LC_EXPORT int RSA_padding_check_PKCS1_type_2(uint8_t *out, size_t *out_len, size_t max_out,
                                                 const uint8_t *from, size_t from_len)
    OVX_LC_SYM(RSA_padding_check_PKCS1_type_2);
OVX_LC_EXPORT int RSA_padding_add_none(uint8_t *to, size_t to_len, const uint8_t *from,
                                       size_t from_len) OVX_LC_SYM(RSA_padding_add_none);
OVX_LC_EXPORT int RSA_padding_add_PKCS1_PSS_mgf1(const RSA *rsa, uint8_t *EM, const uint8_t *mHash,
                                                 const EVP_MD *Hash, const EVP_MD *mgf1Hash,
                                                 int sLen) OVX_LC_SYM(RSA_padding_add_PKCS1_PSS_mgf1);
OVX_LC_EXPORT int RSA_verify_PKCS1_PSS_mgf1(const RSA *rsa, const uint8_t *mHash,
                                            const EVP_MD *Hash, const EVP_MD *mgf1Hash,
                                            const uint8_t *EM, int sLen)
    OVX_LC_SYM(RSA_verify_PKCS1_PSS_mgf1);
OVX_LC_EXPORT int RSA_padding_add_PKCS1_OAEP_mgf1(uint8_t *to, size_t to_len, const uint8_t *from,
                                                  size_t from_len, const uint8_t *label,
                                                  size_t label_len, const EVP_MD *md,
                                                  const EVP_MD *mgf1_md)
    OVX_LC_SYM(RSA_padding_add_PKCS1_OAEP_mgf1);
OVX_LC_EXPORT int RSA_padding_check_PKCS1_OAEP_mgf1(uint8_t *out, size_t *out_len, size_t max_out,
                                                    const uint8_t *from, size_t from_len,
                                                    const uint8_t *label, size_t label_len,
                                                    const EVP_MD *md, const EVP_MD *mgf1_md)
    OVX_LC_SYM(RSA_padding_check_PKCS1_OAEP_mgf1);
OVX_LC_EXPORT int PKCS1_MGF1(uint8_t *out, size_t len, const uint8_t *seed, size_t seed_len,
                             const EVP_MD *md) OVX_LC_SYM(PKCS1_MGF1);

/* DER: RSAPublicKey and RSAPrivateKey. */
OVX_LC_EXPORT RSA *RSA_parse_public_key(CBS *cbs) OVX_LC_SYM(RSA_parse_public_key);
OVX_LC_EXPORT RSA *RSA_public_key_from_bytes(const uint8_t *in, size_t in_len)
    OVX_LC_SYM(RSA_public_key_from_bytes);
OVX_LC_EXPORT int RSA_marshal_public_key(CBB *cbb, const RSA *rsa) OVX_LC_SYM(RSA_marshal_public_key);
OVX_LC_EXPORT int RSA_public_key_to_bytes(uint8_t **out_bytes, size_t *out_len, const RSA *rsa)
    OVX_LC_SYM(RSA_public_key_to_bytes);
OVX_LC_EXPORT RSA *RSA_parse_private_key(CBS *cbs) OVX_LC_SYM(RSA_parse_private_key);
OVX_LC_EXPORT int RSA_marshal_private_key(CBB *cbb, const RSA *rsa)
    OVX_LC_SYM(RSA_marshal_private_key);

/* RSASSA-PSS parameters. Each member is null when its field was absent (its default applies). */
typedef struct rsassa_pss_nid_record_st {
  int nid;
} RSASSA_PSS_NID_RECORD;
typedef struct rsassa_pss_mgf_record_st {
  RSASSA_PSS_NID_RECORD *mgf;  /* null: MGF1 */
  RSASSA_PSS_NID_RECORD *hash; /* null: SHA-1 */
} RSASSA_PSS_MGF_RECORD;
typedef struct rsassa_pss_int_record_st {
  int64_t value;
} RSASSA_PSS_INT_RECORD;
struct rsassa_pss_params_st {
  RSASSA_PSS_NID_RECORD *hash_algorithm;     /* null: SHA-1 */
  RSASSA_PSS_MGF_RECORD *mask_gen_algorithm; /* null: MGF1 with SHA-1 */
  RSASSA_PSS_INT_RECORD *salt_length;        /* null: 20 */
  RSASSA_PSS_INT_RECORD *trailer_field;      /* null: 1 */
};

OVX_LC_EXPORT RSASSA_PSS_PARAMS *RSASSA_PSS_PARAMS_new(void) OVX_LC_SYM(RSASSA_PSS_PARAMS_new);
OVX_LC_EXPORT void RSASSA_PSS_PARAMS_free(RSASSA_PSS_PARAMS *params)
    OVX_LC_SYM(RSASSA_PSS_PARAMS_free);
/* Empty input: 1 with *out untouched (no parameters). */
OVX_LC_EXPORT int RSASSA_PSS_PARAMS_parse(CBS *cbs, RSASSA_PSS_PARAMS **out)
    OVX_LC_SYM(RSASSA_PSS_PARAMS_parse);
/* *out stays untouched when no parameters are needed (no digests and salt_len -2). */
OVX_LC_EXPORT int RSASSA_PSS_PARAMS_create(const EVP_MD *md, const EVP_MD *mgf1_md, int salt_len,
                                           RSASSA_PSS_PARAMS **out)
    OVX_LC_SYM(RSASSA_PSS_PARAMS_create);
OVX_LC_EXPORT int RSASSA_PSS_PARAMS_get(const RSASSA_PSS_PARAMS *params, const EVP_MD **out_md,
                                        const EVP_MD **out_mgf1_md, int *out_salt_len)
    OVX_LC_SYM(RSASSA_PSS_PARAMS_get);

/* Key generation: bits is rounded down to a multiple of 128; e at most 32 bits. */
OVX_LC_EXPORT int RSA_generate_key_ex(RSA *rsa, int bits, const BIGNUM *e, BN_GENCB *cb)
    OVX_LC_SYM(RSA_generate_key_ex);
OVX_LC_EXPORT int RSA_generate_key_fips(RSA *rsa, int bits, BN_GENCB *cb)
    OVX_LC_SYM(RSA_generate_key_fips);

OVX_LC_END_C

#endif /* OVXLC_RSA_H */
