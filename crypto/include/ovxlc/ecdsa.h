/* ECDSA over the built-in curves (FIPS 186-4, SEC 1 4.1) with DER signatures (ECDSA-Sig-Value of
 * RFC 3279), and deterministic nonces (RFC 6979) for the signers that need them.
 *
 * Errors are library ERR_LIB_ECDSA unless stated. Verification of a well-formed but wrong
 * signature pushes only ECDSA_R_MISMATCHED_SIGNATURE. */
#ifndef OVXLC_ECDSA_H
#define OVXLC_ECDSA_H

#include "ovxlc/base.h"
#include "ovxlc/bn.h"
#include "ovxlc/ec_key.h"

OVX_LC_BEGIN_C

#define ECDSA_R_BAD_SIGNATURE 100
#define ECDSA_R_MISSING_PARAMETERS 101
#define ECDSA_R_NEED_NEW_SETUP_VALUES 102
#define ECDSA_R_NOT_IMPLEMENTED 103
#define ECDSA_R_RANDOM_NUMBER_GENERATION_FAILED 104
#define ECDSA_R_ENCODE_ERROR 105
#define ECDSA_R_TOO_MANY_ITERATIONS 106
#define ECDSA_R_INVALID_NONCE 107
#define ECDSA_R_INVALID_GROUP_ORDER 112
#define ECDSA_R_MISMATCHED_SIGNATURE 205

struct ecdsa_sig_st {
  BIGNUM *r;
  BIGNUM *s;
};

OVX_LC_EXPORT ECDSA_SIG *ECDSA_SIG_new(void) OVX_LC_SYM(ECDSA_SIG_new);
OVX_LC_EXPORT void ECDSA_SIG_free(ECDSA_SIG *sig) OVX_LC_SYM(ECDSA_SIG_free);
OVX_LC_EXPORT const BIGNUM *ECDSA_SIG_get0_r(const ECDSA_SIG *sig) OVX_LC_SYM(ECDSA_SIG_get0_r);
OVX_LC_EXPORT const BIGNUM *ECDSA_SIG_get0_s(const ECDSA_SIG *sig) OVX_LC_SYM(ECDSA_SIG_get0_s);
/* Takes ownership of r and s; either NULL gives 0 and changes nothing. */
OVX_LC_EXPORT int ECDSA_SIG_set0(ECDSA_SIG *sig, BIGNUM *r, BIGNUM *s) OVX_LC_SYM(ECDSA_SIG_set0);
/* Strict DER: one SEQUENCE of two minimal non-negative INTEGERs. */
OVX_LC_EXPORT ECDSA_SIG *ECDSA_SIG_parse(CBS *cbs) OVX_LC_SYM(ECDSA_SIG_parse);
OVX_LC_EXPORT ECDSA_SIG *ECDSA_SIG_from_bytes(const uint8_t *in, size_t len) OVX_LC_SYM(ECDSA_SIG_from_bytes);
OVX_LC_EXPORT int ECDSA_SIG_marshal(CBB *cbb, const ECDSA_SIG *sig) OVX_LC_SYM(ECDSA_SIG_marshal);
/* *out_bytes is freed with OPENSSL_free. */
OVX_LC_EXPORT int ECDSA_SIG_to_bytes(uint8_t **out_bytes, size_t *out_len, const ECDSA_SIG *sig)
    OVX_LC_SYM(ECDSA_SIG_to_bytes);
/* The largest DER signature for an order of order_len bytes (72 for P-256); 0 on overflow. */
OVX_LC_EXPORT size_t ECDSA_SIG_max_len(size_t order_len) OVX_LC_SYM(ECDSA_SIG_max_len);
OVX_LC_EXPORT size_t ECDSA_size(const EC_KEY *key) OVX_LC_SYM(ECDSA_size);

/* type is ignored. sig must have room for ECDSA_size(key) bytes. */
OVX_LC_EXPORT int ECDSA_sign(int type, const uint8_t *digest, size_t digest_len, uint8_t *sig, unsigned *sig_len,
                             const EC_KEY *key) OVX_LC_SYM(ECDSA_sign);
OVX_LC_EXPORT ECDSA_SIG *ECDSA_do_sign(const uint8_t *digest, size_t digest_len, const EC_KEY *key)
    OVX_LC_SYM(ECDSA_do_sign);
/* 1 when valid. Rejects every non-canonical DER encoding. */
OVX_LC_EXPORT int ECDSA_verify(int type, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                               size_t sig_len, const EC_KEY *key) OVX_LC_SYM(ECDSA_verify);
OVX_LC_EXPORT int ECDSA_do_verify(const uint8_t *digest, size_t digest_len, const ECDSA_SIG *sig, const EC_KEY *key)
    OVX_LC_SYM(ECDSA_do_verify);

/* Signs with the nonce of RFC 6979 over HMAC with md (which should be the digest that made
 * `digest`), from the private key and the digest. extra (at most 64 bytes; 32 random bytes for a
 * DPoP proof) is the additional data k' of RFC 6979 section 3.6, which makes the nonce differ per
 * call while keeping the construction's protection against a weak random source; with no extra
 * data the signature is deterministic. */
OVX_LC_EXPORT ECDSA_SIG *ECDSA_sign_rfc6979(const uint8_t *digest, size_t digest_len, const EVP_MD *md,
                                           const uint8_t *extra, size_t extra_len, const EC_KEY *key)
    OVX_LC_SYM(ECDSA_sign_rfc6979);

OVX_LC_END_C

#endif
