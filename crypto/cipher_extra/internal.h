#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/internal.h"
#include "ovxlc/base.h"

namespace OVX_LC_NAMESPACE {
// Poly1305's two-lane vector form (SSE2, word 0 bit 26); switched off, the scalar form runs.
inline constinit Kernel kPoly1305Sse2{"poly1305_sse2", {1u << 26, 0, 0, 0}, true};
}  // namespace OVX_LC_NAMESPACE

OVX_LC_BEGIN_C
// The RFC 8439 AEAD tag over ad and the ciphertext, where the ciphertext is ct followed by extra.
void chacha20_poly1305_calc_tag(uint8_t tag[16], const uint8_t key[32], const uint8_t nonce[12],
                                const uint8_t* ad, size_t ad_len, const uint8_t* ct, size_t ct_len,
                                const uint8_t* extra, size_t extra_len)
    OVX_LC_SYM(chacha20_poly1305_calc_tag);
// One-pass ChaCha20-Poly1305 on x86-64 (SSE4.1 processors; AVX2 with BMI2 takes the eight-block
// path). data: the 32-byte key, the 32-bit block counter (0) and the 12-byte nonce; on return its
// first 16 bytes hold the tag. The seal's data block goes on with a pointer to extra ciphertext and
// its 64-bit length, absorbed after the text's ciphertext; a last text piece of 1-15 bytes is
// completed from it and the two fields are advanced past the bytes used. out may equal in.
void chacha20_poly1305_open_asm(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad, size_t ad_len,
                                uint8_t* data) OVX_LC_SYM(chacha20_poly1305_open_asm);
void chacha20_poly1305_seal_asm(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad, size_t ad_len,
                                uint8_t* data) OVX_LC_SYM(chacha20_poly1305_seal_asm);
OVX_LC_END_C
