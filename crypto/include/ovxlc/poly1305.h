/* Poly1305 (RFC 8439), the one-time authenticator. A key must never authenticate two messages. */
#ifndef OVXLC_POLY1305_H
#define OVXLC_POLY1305_H

#include "ovxlc/base.h"
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t poly1305_state[512];

OVX_LC_EXPORT void CRYPTO_poly1305_init(poly1305_state* state, const uint8_t key[32]) OVX_LC_SYM(CRYPTO_poly1305_init);
/* Any lengths, in any number of calls. */
OVX_LC_EXPORT void CRYPTO_poly1305_update(poly1305_state* state, const uint8_t* in, size_t in_len) OVX_LC_SYM(CRYPTO_poly1305_update);
OVX_LC_EXPORT void CRYPTO_poly1305_finish(poly1305_state* state, uint8_t mac[16]) OVX_LC_SYM(CRYPTO_poly1305_finish);

#ifdef __cplusplus
}
#endif

#endif
