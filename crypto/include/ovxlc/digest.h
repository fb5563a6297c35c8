/* The digest framework: one method record (EVP_MD) per hash algorithm and a caller-owned context.
 *
 * Records are static and never change once filled; a record's address identifies its digest. A
 * context belongs to one thread at a time. Functions return 1 on success and 0 on failure. */
#ifndef OVXLC_DIGEST_H
#define OVXLC_DIGEST_H

#include "ovxlc/base.h"

OVX_LC_BEGIN_C

#define EVP_MAX_MD_SIZE 64
#define EVP_MAX_MD_BLOCK_SIZE 144
#define EVP_MD_FLAG_XOF 4
#define EVP_MD_CTX_FLAG_KEEP_PKEY_CTX 0x400
#define EVP_MD_CTX_FLAG_HMAC 0x800

/* Digest errors (library ERR_LIB_DIGEST). */
#define DIGEST_R_INPUT_NOT_INITIALIZED 100

OVX_LC_EXPORT const EVP_MD *EVP_md4(void) OVX_LC_SYM(EVP_md4);
OVX_LC_EXPORT const EVP_MD *EVP_md5(void) OVX_LC_SYM(EVP_md5);
OVX_LC_EXPORT const EVP_MD *EVP_ripemd160(void) OVX_LC_SYM(EVP_ripemd160);
OVX_LC_EXPORT const EVP_MD *EVP_sha1(void) OVX_LC_SYM(EVP_sha1);
OVX_LC_EXPORT const EVP_MD *EVP_sha224(void) OVX_LC_SYM(EVP_sha224);
OVX_LC_EXPORT const EVP_MD *EVP_sha256(void) OVX_LC_SYM(EVP_sha256);
OVX_LC_EXPORT const EVP_MD *EVP_sha384(void) OVX_LC_SYM(EVP_sha384);
OVX_LC_EXPORT const EVP_MD *EVP_sha512(void) OVX_LC_SYM(EVP_sha512);
OVX_LC_EXPORT const EVP_MD *EVP_sha512_224(void) OVX_LC_SYM(EVP_sha512_224);
OVX_LC_EXPORT const EVP_MD *EVP_sha512_256(void) OVX_LC_SYM(EVP_sha512_256);
OVX_LC_EXPORT const EVP_MD *EVP_sha3_224(void) OVX_LC_SYM(EVP_sha3_224);
OVX_LC_EXPORT const EVP_MD *EVP_sha3_256(void) OVX_LC_SYM(EVP_sha3_256);
OVX_LC_EXPORT const EVP_MD *EVP_sha3_384(void) OVX_LC_SYM(EVP_sha3_384);
OVX_LC_EXPORT const EVP_MD *EVP_sha3_512(void) OVX_LC_SYM(EVP_sha3_512);
OVX_LC_EXPORT const EVP_MD *EVP_blake2b512(void) OVX_LC_SYM(EVP_blake2b512);
OVX_LC_EXPORT const EVP_MD *EVP_shake128(void) OVX_LC_SYM(EVP_shake128);
OVX_LC_EXPORT const EVP_MD *EVP_shake256(void) OVX_LC_SYM(EVP_shake256);
OVX_LC_EXPORT const EVP_MD *EVP_keccak256(void) OVX_LC_SYM(EVP_keccak256);
OVX_LC_EXPORT const EVP_MD *EVP_md5_sha1(void) OVX_LC_SYM(EVP_md5_sha1);

/* Case-sensitive lookup by short or long name ("SHA256", "sha256", "RSA-SHA256"); null if unknown. */
OVX_LC_EXPORT const EVP_MD *EVP_get_digestbyname(const char *name) OVX_LC_SYM(EVP_get_digestbyname);

/* Record accessors; the record must not be null. */
OVX_LC_EXPORT int EVP_MD_type(const EVP_MD *md) OVX_LC_SYM(EVP_MD_type);
OVX_LC_EXPORT size_t EVP_MD_size(const EVP_MD *md) OVX_LC_SYM(EVP_MD_size);
OVX_LC_EXPORT uint32_t EVP_MD_flags(const EVP_MD *md) OVX_LC_SYM(EVP_MD_flags);
OVX_LC_EXPORT size_t EVP_MD_block_size(const EVP_MD *md) OVX_LC_SYM(EVP_MD_block_size);

typedef struct evp_md_pctx_ops {
  void (*free)(EVP_PKEY_CTX *pctx);
  EVP_PKEY_CTX *(*dup)(EVP_PKEY_CTX *pctx);
} evp_md_pctx_ops;

/* All zero is the empty context. */
struct env_md_ctx_st {
  const EVP_MD *digest;
  void *md_data; /* digest->ctx_size bytes, owned */
  int (*update)(EVP_MD_CTX *ctx, const void *data, size_t len);
  EVP_PKEY_CTX *pctx;
  const evp_md_pctx_ops *pctx_ops;
  uint64_t flags;
};

OVX_LC_EXPORT void EVP_MD_CTX_init(EVP_MD_CTX *ctx) OVX_LC_SYM(EVP_MD_CTX_init);
OVX_LC_EXPORT const EVP_MD *EVP_MD_CTX_md(const EVP_MD_CTX *ctx) OVX_LC_SYM(EVP_MD_CTX_md);
OVX_LC_EXPORT size_t EVP_MD_CTX_size(const EVP_MD_CTX *ctx) OVX_LC_SYM(EVP_MD_CTX_size);
/* Frees the state (wiped) and any owned key context; the context is empty afterwards. Always 1. */
OVX_LC_EXPORT int EVP_MD_CTX_cleanup(EVP_MD_CTX *ctx) OVX_LC_SYM(EVP_MD_CTX_cleanup);
OVX_LC_EXPORT void EVP_MD_CTX_cleanse(EVP_MD_CTX *ctx) OVX_LC_SYM(EVP_MD_CTX_cleanse);
OVX_LC_EXPORT int EVP_MD_CTX_copy_ex(EVP_MD_CTX *out, const EVP_MD_CTX *in) OVX_LC_SYM(EVP_MD_CTX_copy_ex);
OVX_LC_EXPORT int EVP_MD_CTX_copy(EVP_MD_CTX *out, const EVP_MD_CTX *in) OVX_LC_SYM(EVP_MD_CTX_copy);

/* Binds type and starts a hash; re-initialising with the bound digest reuses the state block. The
 * engine is ignored. */
OVX_LC_EXPORT int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *engine)
    OVX_LC_SYM(EVP_DigestInit_ex);
OVX_LC_EXPORT int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *data, size_t len) OVX_LC_SYM(EVP_DigestUpdate);
/* Writes EVP_MD_size bytes; the context stays bound with a wiped state. */
OVX_LC_EXPORT int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, uint8_t *out, unsigned *out_size)
    OVX_LC_SYM(EVP_DigestFinal_ex);
/* EVP_DigestFinal_ex, then cleanup. */
OVX_LC_EXPORT int EVP_DigestFinal(EVP_MD_CTX *ctx, uint8_t *out, unsigned *out_size) OVX_LC_SYM(EVP_DigestFinal);
/* Extendable output only: len bytes; the context is left empty. */
OVX_LC_EXPORT int EVP_DigestFinalXOF(EVP_MD_CTX *ctx, uint8_t *out, size_t len) OVX_LC_SYM(EVP_DigestFinalXOF);
/* One shot. For an extendable-output digest *out_size is the requested length (required). */
OVX_LC_EXPORT int EVP_Digest(const void *data, size_t len, uint8_t *out, unsigned *out_size, const EVP_MD *type,
                             ENGINE *engine) OVX_LC_SYM(EVP_Digest);

OVX_LC_END_C

#endif
