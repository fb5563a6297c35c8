/* ChaCha20 (RFC 8439) with a 32-bit block counter and a 96-bit nonce. No state; thread-safe. */
#ifndef OVXLC_CHACHA_H
#define OVXLC_CHACHA_H

#include "ovxlc/base.h"
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* XORs in_len bytes of in with the key stream that starts at block `counter` and writes them to out.
 * out and in must be the same buffer or must not overlap at all (a partial overlap stops the
 * process). After block 0xffffffff the counter continues at 0 with the same nonce. */
OVX_LC_EXPORT void CRYPTO_chacha_20(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t key[32],
                      const uint8_t nonce[12], uint32_t counter) OVX_LC_SYM(CRYPTO_chacha_20);

#ifdef __cplusplus
}
#endif

#endif
