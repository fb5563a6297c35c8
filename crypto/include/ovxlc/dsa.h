/* DSA keys and signatures (FIPS 186): the key record and its bounds checks, parameter and key
 * generation, signing and verification of digests, and the DER forms of parameters (Dss-Parms) and
 * signatures (SEQUENCE of r and s).
 *
 * A DSA record is reference counted and may be shared once complete: its only later change is the
 * lazy creation of its Montgomery contexts under its own lock. Every entry first checks the record's
 * bounds (q of 160, 224 or 256 bits, p of at most 10000 bits, g, y and x in range); the full
 * validity of the group (primality, order of g) is not checked. Errors are library ERR_LIB_DSA. */
#ifndef OVXLC_DSA_H
#define OVXLC_DSA_H

#include "ovxlc/base.h"
#include "ovxlc/bn.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/digest.h"

OVX_LC_BEGIN_C

typedef struct dsa_st DSA;
typedef struct DSA_SIG_st DSA_SIG;

struct DSA_SIG_st {
  BIGNUM *r, *s;
};

#define OPENSSL_DSA_MAX_MODULUS_BITS 10000

#ifndef ERR_R_BN_LIB
#define ERR_R_BN_LIB 3
#endif

/* Reasons (library ERR_LIB_DSA). A failed big-number step is ERR_R_BN_LIB (3). */
#define DSA_R_BAD_Q_VALUE 100
#define DSA_R_MISSING_PARAMETERS 101
#define DSA_R_MODULUS_TOO_LARGE 102
#define DSA_R_DECODE_ERROR 105
#define DSA_R_ENCODE_ERROR 106
#define DSA_R_INVALID_PARAMETERS 107
#define DSA_R_TOO_MANY_ITERATIONS 108

OVX_LC_EXPORT DSA *DSA_new(void) OVX_LC_SYM(DSA_new);
/* Drops a reference; the last one frees the numbers (cleansed) and the caches. NULL is accepted. */
OVX_LC_EXPORT void DSA_free(DSA *dsa) OVX_LC_SYM(DSA_free);

OVX_LC_EXPORT DSA_SIG *DSA_SIG_new(void) OVX_LC_SYM(DSA_SIG_new);
OVX_LC_EXPORT void DSA_SIG_free(DSA_SIG *sig) OVX_LC_SYM(DSA_SIG_free);
/* One SEQUENCE { INTEGER r, INTEGER s } from the front of cbs; bytes after it stay in cbs. */
OVX_LC_EXPORT DSA_SIG *DSA_SIG_parse(CBS *cbs) OVX_LC_SYM(DSA_SIG_parse);
OVX_LC_EXPORT int DSA_SIG_marshal(CBB *cbb, const DSA_SIG *sig) OVX_LC_SYM(DSA_SIG_marshal);

/* Dss-Parms SEQUENCE { p, q, g }; the parsed record must pass the bounds checks. */
OVX_LC_EXPORT DSA *DSA_parse_parameters(CBS *cbs) OVX_LC_SYM(DSA_parse_parameters);
OVX_LC_EXPORT int DSA_marshal_parameters(CBB *cbb, const DSA *dsa) OVX_LC_SYM(DSA_marshal_parameters);

/* A fresh private value x uniform in [1, q) and y = g^x mod p. */
OVX_LC_EXPORT int DSA_generate_key(DSA *dsa) OVX_LC_SYM(DSA_generate_key);
/* The digest is truncated to the byte length of q. */
OVX_LC_EXPORT DSA_SIG *DSA_do_sign(const uint8_t *digest, size_t digest_len, const DSA *dsa)
    OVX_LC_SYM(DSA_do_sign);
/* 1 when the check ran, with *out_valid telling whether sig is valid; 0 on error. */
OVX_LC_EXPORT int DSA_do_check_signature(int *out_valid, const uint8_t *digest, size_t digest_len,
                                         const DSA_SIG *sig, const DSA *dsa)
    OVX_LC_SYM(DSA_do_check_signature);
/* 1 valid, 0 invalid, -1 error. */
OVX_LC_EXPORT int DSA_do_verify(const uint8_t *digest, size_t digest_len, const DSA_SIG *sig,
                                const DSA *dsa) OVX_LC_SYM(DSA_do_verify);
/* The largest DER signature in bytes; 0 without q. */
OVX_LC_EXPORT int DSA_size(const DSA *dsa) OVX_LC_SYM(DSA_size);

/* Key-object controls (EVP_PKEY_DSA). */
#define EVP_PKEY_CTRL_DSA_PARAMGEN_BITS 4119
#define EVP_PKEY_CTRL_DSA_PARAMGEN_Q_BITS 4120
#define EVP_PKEY_CTRL_DSA_PARAMGEN_MD 4121
OVX_LC_EXPORT int EVP_PKEY_assign_DSA(EVP_PKEY *pkey, DSA *dsa) OVX_LC_SYM(EVP_PKEY_assign_DSA);
OVX_LC_EXPORT int EVP_PKEY_CTX_set_dsa_paramgen_bits(EVP_PKEY_CTX *ctx, int bits)
    OVX_LC_SYM(EVP_PKEY_CTX_set_dsa_paramgen_bits);
OVX_LC_EXPORT int EVP_PKEY_CTX_set_dsa_paramgen_q_bits(EVP_PKEY_CTX *ctx, int qbits)
    OVX_LC_SYM(EVP_PKEY_CTX_set_dsa_paramgen_q_bits);
OVX_LC_EXPORT int EVP_PKEY_CTX_set_dsa_paramgen_md(EVP_PKEY_CTX *ctx, const EVP_MD *md)
    OVX_LC_SYM(EVP_PKEY_CTX_set_dsa_paramgen_md);

OVX_LC_END_C

#endif
