// BLAKE2b with any digest length and key (RFC 7693 section 2.5), for the self-test of the RFC's
// appendix E; the public functions fix the digest at 64 bytes and use no key.
#ifndef OVX_LC_CRYPTO_CORE_BLAKE2_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_BLAKE2_INTERNAL_H

#include "crypto/internal.h"
#include "ovxlc/blake2.h"

namespace OVX_LC_NAMESPACE {

// 0 unless 1 <= out_len <= 64 and key_len <= 64.
int blake2b_init_keyed(BLAKE2B_CTX *ctx, size_t out_len, const uint8_t *key, size_t key_len);
// Writes ctx->out_len bytes and wipes the context.
void blake2b_final(uint8_t *out, BLAKE2B_CTX *ctx);

}  // namespace OVX_LC_NAMESPACE

#endif
