// The inner routines the AES-NI files share: N blocks through the rounds at once, register
// clearing, and the stack scrub after the bulk modes.
#pragma once

#include <immintrin.h>

#include "crypto/core/aes/internal.h"

#define OVX_LC_AESNI __attribute__((target("aes,sse4.1")))
#define OVX_LC_AESNI_INLINE __attribute__((target("aes,sse4.1"), always_inline)) inline

namespace OVX_LC_NAMESPACE {
namespace aesni {

// Vector registers are caller-saved, so after a routine that held key material or data in them the
// compiler may leave copies behind; this clears them, and asm volatile keeps it from being dropped.
inline void clear_xmm() {
  __asm__ volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
      ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
}

// The bulk modes run their work in a separate frame and then call this: its own frame lies where
// that one was, so clearing it removes whatever the compiler spilled there (counter blocks, tweaks,
// round keys). The size covers the largest of those frames with room to spare.
__attribute__((noinline)) inline void scrub_stack() {
  uint8_t area[1024];
  OPENSSL_cleanse(area, sizeof area);
}

OVX_LC_AESNI_INLINE __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
OVX_LC_AESNI_INLINE void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

OVX_LC_AESNI_INLINE __m128i round_key(const AES_KEY* key, unsigned i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(key->rd_key) + i);
}

// Round key 0 and the `rounds` full rounds on N blocks, one key across all blocks at a time so that
// N independent AESENCs (or AESDECs, with a decryption schedule) hide the instruction's latency.
template <bool kEncrypt, int N>
OVX_LC_AESNI_INLINE void full_rounds(__m128i (&b)[N], const AES_KEY* key, unsigned rounds) {
  const __m128i k0 = round_key(key, 0);
  // Unrolled: each block of a group keeps its own register only when the loops over the group are
  // written out; as loops GCC keeps the blocks in memory.
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) b[j] = _mm_xor_si128(b[j], k0);
  for (unsigned r = 1; r <= rounds; r++) {
    const __m128i k = round_key(key, r);
#pragma GCC unroll 8
    for (int j = 0; j < N; j++) b[j] = kEncrypt ? _mm_aesenc_si128(b[j], k) : _mm_aesdec_si128(b[j], k);
  }
}

// The whole cipher on N blocks.
template <bool kEncrypt, int N>
OVX_LC_AESNI_INLINE void crypt(__m128i (&b)[N], const AES_KEY* key, unsigned rounds) {
  full_rounds<kEncrypt>(b, key, rounds);
  const __m128i last = round_key(key, rounds + 1);
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) b[j] = kEncrypt ? _mm_aesenclast_si128(b[j], last) : _mm_aesdeclast_si128(b[j], last);
}

}  // namespace aesni
}  // namespace OVX_LC_NAMESPACE
