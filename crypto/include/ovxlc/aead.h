/* Authenticated encryption with associated data: one interface for AES-GCM (plain, and the TLS 1.2
 * and TLS 1.3 record variants that refuse nonces out of sequence) and ChaCha20-Poly1305.
 *
 * A context binds a method to a key. Contexts of the plain methods are read-only after
 * initialisation and may seal and open on several threads at once; the TLS variants update their
 * nonce counter on every seal and belong to one thread at a time. Every function returns 1 on
 * success and 0 on failure, with one error queued (library 30). After a failed seal or open the
 * output areas are zero-filled and the length outputs are 0, so unauthenticated plaintext never
 * reaches the caller. Input and output may be the same buffer but must not otherwise overlap. */
#ifndef OVXLC_AEAD_H
#define OVXLC_AEAD_H

#include "ovxlc/base.h"
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct evp_aead_st EVP_AEAD;

#define EVP_AEAD_MAX_STATE_LEN 568
#define EVP_AEAD_DEFAULT_TAG_LENGTH 0

typedef struct evp_aead_ctx_st {
  const EVP_AEAD* aead;
  union {
    uint8_t opaque[EVP_AEAD_MAX_STATE_LEN];
    uint64_t alignment;
  } state;
  uint8_t state_offset;
  uint8_t tag_len; /* fixed at initialisation, 1 to 16 */
} EVP_AEAD_CTX;

enum evp_aead_direction_t { evp_aead_open = 0, evp_aead_seal = 1 };

OVX_LC_EXPORT const EVP_AEAD* EVP_aead_aes_128_gcm(void) OVX_LC_SYM(EVP_aead_aes_128_gcm);
OVX_LC_EXPORT const EVP_AEAD* EVP_aead_aes_256_gcm(void) OVX_LC_SYM(EVP_aead_aes_256_gcm);
OVX_LC_EXPORT const EVP_AEAD* EVP_aead_aes_128_gcm_tls12(void) OVX_LC_SYM(EVP_aead_aes_128_gcm_tls12);
OVX_LC_EXPORT const EVP_AEAD* EVP_aead_aes_256_gcm_tls12(void) OVX_LC_SYM(EVP_aead_aes_256_gcm_tls12);
OVX_LC_EXPORT const EVP_AEAD* EVP_aead_aes_128_gcm_tls13(void) OVX_LC_SYM(EVP_aead_aes_128_gcm_tls13);
OVX_LC_EXPORT const EVP_AEAD* EVP_aead_aes_256_gcm_tls13(void) OVX_LC_SYM(EVP_aead_aes_256_gcm_tls13);
OVX_LC_EXPORT const EVP_AEAD* EVP_aead_chacha20_poly1305(void) OVX_LC_SYM(EVP_aead_chacha20_poly1305);

OVX_LC_EXPORT void EVP_AEAD_CTX_zero(EVP_AEAD_CTX* ctx) OVX_LC_SYM(EVP_AEAD_CTX_zero);
/* tag_len 0 asks for the method's default (16). impl is ignored; pass null. On failure ctx->aead is
 * null. */
OVX_LC_EXPORT int EVP_AEAD_CTX_init(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key, size_t key_len,
                      size_t tag_len, void* impl) OVX_LC_SYM(EVP_AEAD_CTX_init);
OVX_LC_EXPORT int EVP_AEAD_CTX_init_with_direction(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key,
                                     size_t key_len, size_t tag_len,
                                     enum evp_aead_direction_t direction) OVX_LC_SYM(EVP_AEAD_CTX_init_with_direction);
OVX_LC_EXPORT void EVP_AEAD_CTX_cleanup(EVP_AEAD_CTX* ctx) OVX_LC_SYM(EVP_AEAD_CTX_cleanup);
/* Cleans up and releases a context from the library allocator; null is allowed. */
OVX_LC_EXPORT void EVP_AEAD_CTX_free(EVP_AEAD_CTX* ctx) OVX_LC_SYM(EVP_AEAD_CTX_free);

/* Writes the ciphertext followed by the tag to out (capacity max_out_len). */
OVX_LC_EXPORT int EVP_AEAD_CTX_seal(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
                      const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* ad, size_t ad_len) OVX_LC_SYM(EVP_AEAD_CTX_seal);
/* Writes in_len bytes of ciphertext to out, then the encrypted extra_in and the tag to out_tag. */
OVX_LC_EXPORT int EVP_AEAD_CTX_seal_scatter(const EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                              size_t* out_tag_len, size_t max_out_tag_len, const uint8_t* nonce,
                              size_t nonce_len, const uint8_t* in, size_t in_len,
                              const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                              size_t ad_len) OVX_LC_SYM(EVP_AEAD_CTX_seal_scatter);
/* in is the ciphertext followed by the tag. */
OVX_LC_EXPORT int EVP_AEAD_CTX_open(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
                      const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* ad, size_t ad_len) OVX_LC_SYM(EVP_AEAD_CTX_open);
OVX_LC_EXPORT int EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                             size_t nonce_len, const uint8_t* in, size_t in_len,
                             const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                             size_t ad_len) OVX_LC_SYM(EVP_AEAD_CTX_open_gather);

#ifdef __cplusplus
}
#endif

#endif
