/* MD4 (RFC 1320). Legacy: reached only through its digest record. */
#ifndef OVXLC_MD4_H
#define OVXLC_MD4_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

#define MD4_DIGEST_LENGTH 16
#define MD4_CBLOCK 64

typedef struct md4_state_st {
  uint32_t h[4];
  uint32_t Nl, Nh;
  /* Input short of a full 64-byte block waits here between updates, since MD4 compresses only
     whole blocks. */
  uint8_t data[MD4_CBLOCK];
  unsigned num;
} MD4_CTX;

OVX_LC_EXPORT int MD4_Init(MD4_CTX *md4) OVX_LC_SYM(MD4_Init);
OVX_LC_EXPORT int MD4_Update(MD4_CTX *md4, const void *data, size_t len) OVX_LC_SYM(MD4_Update);
/* out needs room for 16 bytes; C does not enforce the bound written in the parameter. */
OVX_LC_EXPORT int MD4_Final(uint8_t out[MD4_DIGEST_LENGTH], MD4_CTX *md4) OVX_LC_SYM(MD4_Final);

OVX_LC_END_C

#endif
