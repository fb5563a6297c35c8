// Eight ChaCha20 blocks word-sliced on 256-bit vectors, shared by the AVX2 stream kernel and the
// fused ChaCha20-Poly1305 routines. `between(i, k)` runs three times inside double round i (0-9),
// after its first, second and third pair of quarter rounds (k = 0, 1, 2): the fused routines put one
// Poly1305 step at each, so the scalar multiplier works while the vector units do the rounds, and
// the steps are spread out rather than bunched, which keeps the vector ports fed on cores where the
// two share them. Include only from files built for x86-64.
#pragma once

#include <immintrin.h>

#include <stdint.h>

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {
namespace chacha_avx2 {

#define OVX_CHACHA_AVX2 __attribute__((target("avx2"), always_inline)) inline

alignas(16) inline constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
alignas(16) inline constexpr uint8_t kRot16[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(16) inline constexpr uint8_t kRot8[16] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};

template <int n>
OVX_CHACHA_AVX2 __m256i rotl(__m256i x) {
  if constexpr (n == 16) return _mm256_shuffle_epi8(x, _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(kRot16))));
  if constexpr (n == 8) return _mm256_shuffle_epi8(x, _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(kRot8))));
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

OVX_CHACHA_AVX2 void quarter(__m256i &a, __m256i &b, __m256i &c, __m256i &d) {
  a = _mm256_add_epi32(a, b), d = rotl<16>(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d), b = rotl<12>(_mm256_xor_si256(b, c));
  a = _mm256_add_epi32(a, b), d = rotl<8>(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d), b = rotl<7>(_mm256_xor_si256(b, c));
}

OVX_CHACHA_AVX2 void transpose4(__m256i &a, __m256i &b, __m256i &c, __m256i &d) {
  const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
  const __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
  a = _mm256_unpacklo_epi64(t0, t1), b = _mm256_unpackhi_epi64(t0, t1);
  c = _mm256_unpacklo_epi64(t2, t3), d = _mm256_unpackhi_epi64(t2, t3);
}

// The input state of eight blocks from counter[0]: the low halves carry the even block offsets,
// the high halves the odd ones, so that after the in-half transposes one exchange of halves gives
// blocks in counter order.
OVX_CHACHA_AVX2 void load_state(__m256i in[16], const uint32_t key[8], const uint32_t counter[4]) {
  for (int w = 0; w < 4; w++) in[w] = _mm256_set1_epi32(int(kSigma[w]));
  for (int w = 0; w < 8; w++) in[4 + w] = _mm256_set1_epi32(int(key[w]));
  in[12] = _mm256_add_epi32(_mm256_set1_epi32(int(counter[0])), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
  for (int w = 0; w < 3; w++) in[13 + w] = _mm256_set1_epi32(int(counter[1 + w]));
}

OVX_CHACHA_AVX2 void next_state(__m256i in[16]) { in[12] = _mm256_add_epi32(in[12], _mm256_set1_epi32(8)); }

// 512 bytes of key stream: blocks[i] is bytes 32i to 32i + 31.
template <typename Between>
OVX_CHACHA_AVX2 void keystream(__m256i blocks[16], const __m256i in[16], Between between) {
  __m256i x[16];
  for (int w = 0; w < 16; w++) x[w] = in[w];
  // Unrolled: the sixteen state words stay in vector registers only when the rounds are written
  // out.
#pragma GCC unroll 10
  for (int i = 0; i < 10; i++) {
    quarter(x[0], x[4], x[8], x[12]);
    quarter(x[1], x[5], x[9], x[13]);
    between(i, 0);
    quarter(x[2], x[6], x[10], x[14]);
    quarter(x[3], x[7], x[11], x[15]);
    between(i, 1);
    quarter(x[0], x[5], x[10], x[15]);
    quarter(x[1], x[6], x[11], x[12]);
    between(i, 2);
    quarter(x[2], x[7], x[8], x[13]);
    quarter(x[3], x[4], x[9], x[14]);
  }
  for (int w = 0; w < 16; w++) x[w] = _mm256_add_epi32(x[w], in[w]);
  for (int g = 0; g < 4; g++) transpose4(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
  // Block 2q: low halves of slice q of groups 0-1 and 2-3; block 2q + 1: the high halves.
  for (int q = 0; q < 4; q++) {
    blocks[4 * q] = _mm256_permute2x128_si256(x[q], x[4 + q], 0x20);
    blocks[4 * q + 1] = _mm256_permute2x128_si256(x[8 + q], x[12 + q], 0x20);
    blocks[4 * q + 2] = _mm256_permute2x128_si256(x[q], x[4 + q], 0x31);
    blocks[4 * q + 3] = _mm256_permute2x128_si256(x[8 + q], x[12 + q], 0x31);
  }
}

// out = in XOR the 512 bytes of key stream; each piece of input is read before it is written.
OVX_CHACHA_AVX2 void xor512(uint8_t *out, const uint8_t *in, const __m256i blocks[16]) {
  for (int i = 0; i < 16; i++) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * i));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * i), _mm256_xor_si256(v, blocks[i]));
  }
}

#undef OVX_CHACHA_AVX2

}  // namespace chacha_avx2
}  // namespace OVX_LC_NAMESPACE
