#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ovxlc/base.h"

extern "C" {

// XORs len (> 0) bytes of in with the key stream from the counter block {counter, nonce words};
// the caller keeps the 32-bit counter from wrapping inside one call. in may equal out.
void ChaCha20_ctr32_nohw(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                         const uint32_t counter[4]) OVX_LC_SYM(ChaCha20_ctr32_nohw);
}

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {
// The ChaCha20 kernels beside the portable one, and the fused SSE4.1 ChaCha20-Poly1305 routines;
// none is built yet, so every length runs the portable kernel.
inline constinit Kernel kChaChaAvx2{"chacha20_avx2", {0, 0, 1u << 5, 0}, false};
inline constinit Kernel kChaChaSsse3x4{"chacha20_ssse3_4x", {0, 1u << 9, 0, 0}, false};
inline constinit Kernel kChaChaSsse3{"chacha20_ssse3", {0, 1u << 9, 0, 0}, false};
inline constinit Kernel kChaChaPolySse41{"chacha20_poly1305_sse41", {0, 1u << 19, 0, 0}, false};
}  // namespace OVX_LC_NAMESPACE
