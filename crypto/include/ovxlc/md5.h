/* MD5 (RFC 1321). Legacy: for TLS 1.0/1.1 and old formats only. */
#ifndef OVXLC_MD5_H
#define OVXLC_MD5_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

#define MD5_DIGEST_LENGTH 16
#define MD5_CBLOCK 64
#define MD5_CHAINING_LENGTH 16

typedef struct md5_state_st {
  uint32_t h[4];
  uint32_t Nl, Nh;
  uint8_t data[MD5_CBLOCK];
  unsigned num;
} MD5_CTX;

OVX_LC_EXPORT int MD5_Init(MD5_CTX *md5) OVX_LC_SYM(MD5_Init);
OVX_LC_EXPORT int MD5_Update(MD5_CTX *md5, const void *data, size_t len) OVX_LC_SYM(MD5_Update);
OVX_LC_EXPORT int MD5_Final(uint8_t out[MD5_DIGEST_LENGTH], MD5_CTX *md5) OVX_LC_SYM(MD5_Final);
OVX_LC_EXPORT uint8_t *MD5(const uint8_t *data, size_t len, uint8_t out[MD5_DIGEST_LENGTH]) OVX_LC_SYM(MD5);
/* Chaining words written big-endian, like the SHA family. 0 unless the count is whole blocks. */
OVX_LC_EXPORT int MD5_export_state(const MD5_CTX *ctx, uint8_t *out, uint64_t *out_bits) OVX_LC_SYM(MD5_export_state);
OVX_LC_EXPORT int MD5_import_state(MD5_CTX *ctx, const uint8_t *in, uint64_t bits) OVX_LC_SYM(MD5_import_state);

OVX_LC_END_C

#endif
