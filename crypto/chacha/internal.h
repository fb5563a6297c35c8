#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ovxlc/base.h"

extern "C" {

// XORs len (> 0) bytes of in with the key stream from the counter block {counter, nonce words};
// the caller keeps the 32-bit counter from wrapping inside one call. in may equal out. The x86-64
// kernels (SSSE3 one and four blocks per pass, AVX2 eight) write the same bytes.
void ChaCha20_ctr32_nohw(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                         const uint32_t counter[4]) OVX_LC_SYM(ChaCha20_ctr32_nohw);
void ChaCha20_ctr32_ssse3(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                          const uint32_t counter[4]) OVX_LC_SYM(ChaCha20_ctr32_ssse3);
void ChaCha20_ctr32_ssse3_4x(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                             const uint32_t counter[4]) OVX_LC_SYM(ChaCha20_ctr32_ssse3_4x);
void ChaCha20_ctr32_avx2(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                         const uint32_t counter[4]) OVX_LC_SYM(ChaCha20_ctr32_avx2);
}

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {
// The ChaCha20 kernels beside the portable one, and the fused SSE4.1 ChaCha20-Poly1305 routines.
inline constinit Kernel kChaChaAvx2{"chacha20_avx2", {0, 0, 1u << 5, 0}, true};
inline constinit Kernel kChaChaSsse3x4{"chacha20_ssse3_4x", {0, 1u << 9, 0, 0}, true};
inline constinit Kernel kChaChaSsse3{"chacha20_ssse3", {0, 1u << 9, 0, 0}, true};
inline constinit Kernel kChaChaPolySse41{"chacha20_poly1305_sse41", {0, 1u << 19, 0, 0}, true};
// Within the fused routines: the eight-block AVX2 path (with BMI2), else the four-block SSE path.
inline constinit Kernel kChaChaPolyAvx2{"chacha20_poly1305_avx2", {0, 0, 0x120, 0}, true};
}  // namespace OVX_LC_NAMESPACE
