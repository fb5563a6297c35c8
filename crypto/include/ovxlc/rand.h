/* Random bytes: the only source of randomness of the library.
 *
 * Each thread draws from its own CTR_DRBG (SP 800-90A, AES-256, no derivation function), reseeded
 * after 4096 requests and at once after a fork or a virtual-machine snapshot restore. Any failure of
 * the generator or its entropy sources stops the process, so these functions always return 1. */
#ifndef OVXLC_RAND_H
#define OVXLC_RAND_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

/* Fills len bytes; len 0 does nothing. */
OVX_LC_EXPORT int RAND_bytes(uint8_t* out, size_t len) OVX_LC_SYM(RAND_bytes);

/* The same, mixing the caller's 32 bytes (which must not be null) into the prediction-resistance
 * input of the first request. */
OVX_LC_EXPORT int RAND_bytes_with_user_input(uint8_t* out, size_t len, const uint8_t user_pr[32])
    OVX_LC_SYM(RAND_bytes_with_user_input);

OVX_LC_END_C

#endif
