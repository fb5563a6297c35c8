/* RIPEMD-160. Legacy: reached only through its digest record. */
#ifndef OVXLC_RIPEMD_H
#define OVXLC_RIPEMD_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

#define RIPEMD160_DIGEST_LENGTH 20
#define RIPEMD160_CBLOCK 64

typedef struct RIPEMD160state_st {
  uint32_t h[5];
  uint32_t Nl, Nh;
  /* Carries the bytes left over after whole 64-byte blocks: a first update of 100 bytes leaves 36
     for the next call. */
  uint8_t data[RIPEMD160_CBLOCK];
  unsigned num;
} RIPEMD160_CTX;

OVX_LC_EXPORT int RIPEMD160_Init(RIPEMD160_CTX *ctx) OVX_LC_SYM(RIPEMD160_Init);
OVX_LC_EXPORT int RIPEMD160_Update(RIPEMD160_CTX *ctx, const void *data, size_t len) OVX_LC_SYM(RIPEMD160_Update);
/* out receives 20 bytes, 4 more than an MD4 or MD5 digest, so a buffer sized for those is too
   small. */
OVX_LC_EXPORT int RIPEMD160_Final(uint8_t out[RIPEMD160_DIGEST_LENGTH], RIPEMD160_CTX *ctx)
    OVX_LC_SYM(RIPEMD160_Final);

OVX_LC_END_C

#endif
