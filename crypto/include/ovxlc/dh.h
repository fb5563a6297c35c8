/* Finite-field Diffie-Hellman (PKCS #3, with the optional subgroup order q): the key record, the
 * fast parameter check that guards every entry, public-value validation, key generation, the shared
 * secret with its result checks, the PKCS #3 DHParameter DER and safe-prime parameter generation.
 *
 * A DH record is reference counted and may be shared once complete: its only later change is the
 * lazy creation of its Montgomery context under its own lock. There are no built-in parameter
 * sets. Errors are library ERR_LIB_DH. */
#ifndef OVXLC_DH_H
#define OVXLC_DH_H

#include "ovxlc/base.h"
#include "ovxlc/bn.h"
#include "ovxlc/bytestring.h"

OVX_LC_BEGIN_C

typedef struct dh_st DH;

#define OPENSSL_DH_MAX_MODULUS_BITS 10000

/* DH_check_pub_key flags. */
#define DH_CHECK_PUBKEY_TOO_SMALL 1
#define DH_CHECK_PUBKEY_TOO_LARGE 2
#define DH_CHECK_PUBKEY_INVALID 4

/* Reasons (library ERR_LIB_DH). A failed big-number step is ERR_R_BN_LIB (3). */
#ifndef ERR_R_BN_LIB
#define ERR_R_BN_LIB 3
#endif
#define DH_R_BAD_GENERATOR 100
#define DH_R_INVALID_PUBKEY 101
#define DH_R_MODULUS_TOO_LARGE 102
#define DH_R_NO_PRIVATE_VALUE 103
#define DH_R_DECODE_ERROR 104
#define DH_R_ENCODE_ERROR 105
#define DH_R_INVALID_PARAMETERS 107

OVX_LC_EXPORT DH *DH_new(void) OVX_LC_SYM(DH_new);
/* Drops a reference; the last one frees the numbers (cleansed) and the cache. NULL is accepted. */
OVX_LC_EXPORT void DH_free(DH *dh) OVX_LC_SYM(DH_free);

OVX_LC_EXPORT const BIGNUM *DH_get0_p(const DH *dh) OVX_LC_SYM(DH_get0_p);
OVX_LC_EXPORT const BIGNUM *DH_get0_q(const DH *dh) OVX_LC_SYM(DH_get0_q);
OVX_LC_EXPORT const BIGNUM *DH_get0_g(const DH *dh) OVX_LC_SYM(DH_get0_g);
OVX_LC_EXPORT const BIGNUM *DH_get0_pub_key(const DH *dh) OVX_LC_SYM(DH_get0_pub_key);
/* Bit and byte length of p. */
OVX_LC_EXPORT unsigned DH_bits(const DH *dh) OVX_LC_SYM(DH_bits);
OVX_LC_EXPORT int DH_size(const DH *dh) OVX_LC_SYM(DH_size);
/* Takes ownership of each non-null argument; p and g may be null only when dh already has them. */
OVX_LC_EXPORT int DH_set0_pqg(DH *dh, BIGNUM *p, BIGNUM *q, BIGNUM *g) OVX_LC_SYM(DH_set0_pqg);

/* The bounds of p (odd, at most 10000 bits), q (not above p) and g (0 < g < p); no primality test. */
OVX_LC_EXPORT int DH_check(const DH *dh) OVX_LC_SYM(DH_check);
/* 1 when the checks ran, *out_flags then holding DH_CHECK_PUBKEY_* bits; 0 on error. */
OVX_LC_EXPORT int DH_check_pub_key(const DH *dh, const BIGNUM *pub, int *out_flags)
    OVX_LC_SYM(DH_check_pub_key);

/* A private value (kept when already present) and y = g^x mod p. */
OVX_LC_EXPORT int DH_generate_key(DH *dh) OVX_LC_SYM(DH_generate_key);
/* The shared value as minimal big-endian bytes (at most DH_size); the count, or -1. */
OVX_LC_EXPORT int DH_compute_key(uint8_t *out, const BIGNUM *peer_pub, DH *dh) OVX_LC_SYM(DH_compute_key);
/* The shared value left-padded to exactly DH_size bytes; DH_size, or -1. */
OVX_LC_EXPORT int DH_compute_key_padded(uint8_t *out, const BIGNUM *peer_pub, DH *dh)
    OVX_LC_SYM(DH_compute_key_padded);

/* DHParameter SEQUENCE { p, g [, privateValueLength] }; bytes after it stay in cbs. */
OVX_LC_EXPORT DH *DH_parse_parameters(CBS *cbs) OVX_LC_SYM(DH_parse_parameters);
OVX_LC_EXPORT int DH_marshal_parameters(CBB *cbb, const DH *dh) OVX_LC_SYM(DH_marshal_parameters);

/* A safe prime p of prime_bits bits with g = generator (q is left unset). */
OVX_LC_EXPORT int DH_generate_parameters_ex(DH *dh, int prime_bits, int generator, BN_GENCB *cb)
    OVX_LC_SYM(DH_generate_parameters_ex);

/* Key-object controls (EVP_PKEY_DH). */
#define EVP_PKEY_CTRL_DH_PAD 4115
#define EVP_PKEY_CTRL_DH_PARAMGEN_PRIME_LEN 4116
#define EVP_PKEY_CTRL_DH_PARAMGEN_GENERATOR 4117
OVX_LC_EXPORT int EVP_PKEY_assign_DH(EVP_PKEY *pkey, DH *dh) OVX_LC_SYM(EVP_PKEY_assign_DH);
/* Derivation writes exactly DH_size bytes when pad is not 0. */
OVX_LC_EXPORT int EVP_PKEY_CTX_set_dh_pad(EVP_PKEY_CTX *ctx, int pad) OVX_LC_SYM(EVP_PKEY_CTX_set_dh_pad);
OVX_LC_EXPORT int EVP_PKEY_CTX_set_dh_paramgen_prime_len(EVP_PKEY_CTX *ctx, int bits)
    OVX_LC_SYM(EVP_PKEY_CTX_set_dh_paramgen_prime_len);
OVX_LC_EXPORT int EVP_PKEY_CTX_set_dh_paramgen_generator(EVP_PKEY_CTX *ctx, int generator)
    OVX_LC_SYM(EVP_PKEY_CTX_set_dh_paramgen_generator);

OVX_LC_END_C

#endif
