/* HMAC (RFC 2104) over the library's digests.
 *
 * The context keeps three raw hash states inline and no heap memory: it may be copied byte for byte
 * and wiping it releases it. All zero is the empty context. A context belongs to one thread at a
 * time; a keyed context can be copied to compute several tags under one key in parallel. */
#ifndef OVXLC_HMAC_H
#define OVXLC_HMAC_H

#include "ovxlc/digest.h"
#include "ovxlc/md5.h"
#include "ovxlc/sha.h"

OVX_LC_BEGIN_C

/* HMAC errors (library ERR_LIB_HMAC). */
#define HMAC_R_DIGEST_NOT_USABLE 106 /* an extendable-output digest */

typedef union {
  MD5_CTX md5;
  SHA_CTX sha1;
  SHA256_CTX sha256;
  SHA512_CTX sha512;
  KECCAK1600_CTX sha3;
} md_ctx_union;

struct hmac_methods_st;

struct hmac_ctx_st {
  const EVP_MD *md;
  const struct hmac_methods_st *methods;
  md_ctx_union md_ctx; /* inner hash while data is fed, outer hash during the final */
  md_ctx_union i_ctx;  /* after key XOR ipad */
  md_ctx_union o_ctx;  /* after key XOR opad */
  uint8_t state;       /* 0 empty, 1 keyed, 2 data fed, 3 finished */
};

OVX_LC_EXPORT void HMAC_CTX_init(HMAC_CTX *ctx) OVX_LC_SYM(HMAC_CTX_init);
OVX_LC_EXPORT void HMAC_CTX_cleanse(HMAC_CTX *ctx) OVX_LC_SYM(HMAC_CTX_cleanse);
/* Keys ctx. A null md keeps the current digest; a null key with a null or unchanged md keeps the
 * current key (resetting for the next message). impl must be null. */
OVX_LC_EXPORT int HMAC_Init_ex(HMAC_CTX *ctx, const void *key, size_t key_len, const EVP_MD *md, ENGINE *impl)
    OVX_LC_SYM(HMAC_Init_ex);
OVX_LC_EXPORT int HMAC_Update(HMAC_CTX *ctx, const uint8_t *data, size_t len) OVX_LC_SYM(HMAC_Update);
/* Writes EVP_MD_size(md) bytes; HMAC_Init_ex(ctx, NULL, 0, NULL, NULL) readies the next message. */
OVX_LC_EXPORT int HMAC_Final(HMAC_CTX *ctx, uint8_t *out, unsigned *out_len) OVX_LC_SYM(HMAC_Final);
OVX_LC_EXPORT int HMAC_CTX_copy_ex(HMAC_CTX *dst, const HMAC_CTX *src) OVX_LC_SYM(HMAC_CTX_copy_ex);
/* One shot; out or null. On failure the first EVP_MD_size(md) bytes of out are wiped. */
OVX_LC_EXPORT uint8_t *HMAC(const EVP_MD *md, const void *key, size_t key_len, const uint8_t *data, size_t data_len,
                            uint8_t *out, unsigned *out_len) OVX_LC_SYM(HMAC);
OVX_LC_EXPORT size_t HMAC_size(const HMAC_CTX *ctx) OVX_LC_SYM(HMAC_size);

OVX_LC_END_C

#endif
