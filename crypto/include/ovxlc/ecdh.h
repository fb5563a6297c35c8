/* Elliptic-curve Diffie-Hellman (SEC 1 3.3.1): the raw x coordinate of priv * peer. No key
 * derivation is applied. Errors are library ERR_LIB_ECDH unless stated. */
#ifndef OVXLC_ECDH_H
#define OVXLC_ECDH_H

#include "ovxlc/base.h"
#include "ovxlc/ec_key.h"

OVX_LC_BEGIN_C

#define ECDH_R_KDF_FAILED 100
#define ECDH_R_NO_PRIVATE_VALUE 101
#define ECDH_R_POINT_ARITHMETIC_FAILURE 102
#define ECDH_R_UNKNOWN_DIGEST_LENGTH 103

/* Writes exactly the field's byte length (32, 48 or 66) to out, which has *out_len bytes of room,
 * and stores that length. The peer point is validated first. */
OVX_LC_EXPORT int ECDH_compute_key_fips(uint8_t *out, size_t *out_len, const EC_POINT *pub_key,
                                        const EC_KEY *priv_key) OVX_LC_SYM(ECDH_compute_key_fips);

OVX_LC_END_C

#endif
