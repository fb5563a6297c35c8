/* BLAKE2b (RFC 7693) with a 64-byte digest and no key, as minisign's prehashed signatures use it.
 *
 * The context is a caller-owned plain record; it holds no heap memory. All functions return 1 on
 * success and 0 on failure; no error is queued. */
#ifndef OVXLC_BLAKE2_H
#define OVXLC_BLAKE2_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

#define BLAKE2B512_DIGEST_LENGTH 64
#define BLAKE2B_CBLOCK 128

typedef struct blake2b_state_st {
  uint64_t h[8];
  uint64_t t_low, t_high; /* bytes compressed so far, 128 bits */
  uint8_t block[BLAKE2B_CBLOCK];
  size_t block_used;
  size_t out_len;
} BLAKE2B_CTX;

OVX_LC_EXPORT int BLAKE2B512_Init(BLAKE2B_CTX *b2b) OVX_LC_SYM(BLAKE2B512_Init);
/* 0 for null data with a non-zero length. */
OVX_LC_EXPORT int BLAKE2B512_Update(BLAKE2B_CTX *b2b, const void *data, size_t len) OVX_LC_SYM(BLAKE2B512_Update);
/* Writes the digest and wipes the context. */
OVX_LC_EXPORT int BLAKE2B512_Final(uint8_t out[BLAKE2B512_DIGEST_LENGTH], BLAKE2B_CTX *b2b)
    OVX_LC_SYM(BLAKE2B512_Final);
OVX_LC_EXPORT uint8_t *BLAKE2B512(const uint8_t *data, size_t len, uint8_t out[BLAKE2B512_DIGEST_LENGTH])
    OVX_LC_SYM(BLAKE2B512);

OVX_LC_END_C

#endif
