// BLAKE2b with any digest length and key (RFC 7693 section 2.5), for the self-test of the RFC's
// appendix E; the public functions fix the digest at 64 bytes and use no key.
#ifndef OVX_LC_CRYPTO_CORE_BLAKE2_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_BLAKE2_INTERNAL_H

#include "crypto/internal.h"
#include "ovxlc/blake2.h"

namespace OVX_LC_NAMESPACE {

inline constexpr uint32_t kCapAvx2Word2 = 1u << 5;                       // word 2: AVX2
inline constexpr uint32_t kCapAvx512FVlWord2 = (1u << 16) | (1u << 31);  // word 2: AVX-512 F and VL
// In dispatch order: the four rows of the working state in 256-bit registers, the message
// vectors permuted from the block in two 512-bit registers; then gathered word by word.
inline constinit Kernel kBlake2bAvx512{"blake2b_avx512vl", {0, 0, kCapAvx512FVlWord2, 0}, true};
inline constinit Kernel kBlake2bAvx2{"blake2b_avx2", {0, 0, kCapAvx2Word2, 0}, true};

// One compression of a 128-byte block into `h`, with the byte counter (t_low, t_high) already
// advanced past the block and `last` for the final block. The dispatcher picks the kernel.
void blake2b_compress(uint64_t h[8], const uint8_t *block, uint64_t t_low, uint64_t t_high, bool last);
void blake2b_compress_portable(uint64_t h[8], const uint8_t *block, uint64_t t_low, uint64_t t_high, bool last);
void blake2b_compress_avx2(uint64_t h[8], const uint8_t *block, uint64_t t_low, uint64_t t_high, bool last);
void blake2b_compress_avx512(uint64_t h[8], const uint8_t *block, uint64_t t_low, uint64_t t_high, bool last);

// The initialisation vector and the message schedule of RFC 7693 section 2.6 and 2.7 (rounds 10
// and 11 repeat rows 0 and 1).
inline constexpr uint64_t kBlake2bIv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                           0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                           0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
inline constexpr uint8_t kBlake2bSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

// 0 unless 1 <= out_len <= 64 and key_len <= 64.
int blake2b_init_keyed(BLAKE2B_CTX *ctx, size_t out_len, const uint8_t *key, size_t key_len);
// Writes ctx->out_len bytes and wipes the context.
void blake2b_final(uint8_t *out, BLAKE2B_CTX *ctx);

}  // namespace OVX_LC_NAMESPACE

#endif
