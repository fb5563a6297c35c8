// The digest method record. Records live in static storage and are read-only once filled.
#ifndef OVX_LC_CRYPTO_CORE_DIGEST_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_DIGEST_INTERNAL_H

#include "crypto/internal.h"
#include "ovxlc/digest.h"

OVX_LC_BEGIN_C

struct env_md_st {
  int32_t type;       // NID; 0 for KECCAK-256
  uint32_t md_size;   // 0 for extendable output
  uint32_t flags;     // EVP_MD_FLAG_XOF; KECCAK-256 carries 2
  void (*init)(EVP_MD_CTX *ctx);
  int (*update)(EVP_MD_CTX *ctx, const void *data, size_t len);
  void (*final)(EVP_MD_CTX *ctx, uint8_t *out);  // null for extendable output
  uint32_t block_size;
  uint32_t ctx_size;  // bytes of state a context allocates; never 0
  int (*finalXOF)(EVP_MD_CTX *ctx, uint8_t *out, size_t len);
  int (*squeezeXOF)(EVP_MD_CTX *ctx, uint8_t *out, size_t len);
};

// HMAC-mode initialisation of a digest context serving digest-sign with an HMAC key: keys the HMAC
// context inside the key context's method data. 0 when any of its parts is missing.
int hmac_digest_init_from_pctx(EVP_MD_CTX *ctx, ENGINE *engine) OVX_LC_SYM(hmac_digest_init_from_pctx);

OVX_LC_END_C

#endif
