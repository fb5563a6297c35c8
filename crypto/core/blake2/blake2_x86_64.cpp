// The BLAKE2b compression in vector registers: the sixteen working words as four rows of four
// lanes, so one vector G step does the four column (or, after rotating rows 2 to 4, the four
// diagonal) G functions at once.
// - AVX2: the message words of each step are gathered by the round's schedule; rotations by 32, 24
//   and 16 are lane shuffles, by 63 a shift and an addition.
// - AVX-512 (F and VL, on 256-bit rows): the block stays in two 512-bit registers and one
//   two-table permutation picks both message vectors of a step; every rotation is one VPRORQ.
#include <immintrin.h>

#include "crypto/core/blake2/internal.h"

namespace OVX_LC_NAMESPACE {

namespace {

#define OVX_LC_AVX2 __attribute__((target("avx2")))

OVX_LC_AVX2 inline __m256i ror32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
OVX_LC_AVX2 inline __m256i ror24(__m256i x) {
  const __m256i k = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5, 6, 7, 0, 1, 2, 11,
                                     12, 13, 14, 15, 8, 9, 10);
  return _mm256_shuffle_epi8(x, k);
}
OVX_LC_AVX2 inline __m256i ror16(__m256i x) {
  const __m256i k = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4, 5, 6, 7, 0, 1, 10,
                                     11, 12, 13, 14, 15, 8, 9);
  return _mm256_shuffle_epi8(x, k);
}
OVX_LC_AVX2 inline __m256i ror63(__m256i x) { return _mm256_or_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x)); }

// Lanes 0..3 take the message words the schedule names at positions i, i+2, i+4, i+6.
OVX_LC_AVX2 inline __m256i gather(const uint64_t m[16], const uint8_t *s, int i) {
  return _mm256_set_epi64x(int64_t(m[s[i + 6]]), int64_t(m[s[i + 4]]), int64_t(m[s[i + 2]]), int64_t(m[s[i]]));
}
// The same one lane further, for the diagonal step (see round_avx2): lane j takes G (j - 1)'s.
OVX_LC_AVX2 inline __m256i gather_diagonal(const uint64_t m[16], const uint8_t *s, int i) {
  return _mm256_set_epi64x(int64_t(m[s[i + 4]]), int64_t(m[s[i + 2]]), int64_t(m[s[i]]), int64_t(m[s[i + 6]]));
}

// The message word is added to a first: a is ready before b, so only the last addition waits on
// the b of the step before.
OVX_LC_AVX2 inline void g(__m256i &a, __m256i &b, __m256i &c, __m256i &d, __m256i x, __m256i y) {
  a = _mm256_add_epi64(_mm256_add_epi64(a, x), b);
  d = ror32(_mm256_xor_si256(d, a));
  c = _mm256_add_epi64(c, d);
  b = ror24(_mm256_xor_si256(b, c));
  a = _mm256_add_epi64(_mm256_add_epi64(a, y), b);
  d = ror16(_mm256_xor_si256(d, a));
  c = _mm256_add_epi64(c, d);
  b = ror63(_mm256_xor_si256(b, c));
}

// The diagonal step leaves row 2 in place and moves rows 1, 3 and 4 instead (one lane right, one
// left, two): row 2 is the last one a step computes, so the other rows' permutations overlap with
// its computation and none of them waits on the critical path. Lane j then does the diagonal G
// that would have been lane j - 1's, and takes that G's message words.
template <int R>
OVX_LC_AVX2 inline void round_avx2(__m256i &a, __m256i &b, __m256i &c, __m256i &d, const uint64_t m[16]) {
  constexpr const uint8_t *s = kBlake2bSigma[R];
  g(a, b, c, d, gather(m, s, 0), gather(m, s, 1));
  a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(0, 3, 2, 1));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
  g(a, b, c, d, gather_diagonal(m, s, 8), gather_diagonal(m, s, 9));
  a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(2, 1, 0, 3));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
}

#define OVX_LC_AVX512 __attribute__((target("avx512f,avx512vl")))

// g++ 12 warns that the 256-bit halves of a 512-bit register are taken from an uninitialised
// value: its own intrinsics start them from _mm256_undefined, which is meant to be so.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The permutation indices of round R: lanes 0-3 the first message word of each G, lanes 4-7 the
// second; an index of 8 or more names the upper 512-bit half of the block.
template <int R>
OVX_LC_AVX512 inline __m512i column_schedule() {
  constexpr const uint8_t *s = kBlake2bSigma[R];
  return _mm512_setr_epi64(s[0], s[2], s[4], s[6], s[1], s[3], s[5], s[7]);
}
// Lane j of the diagonal step does G (j - 1)'s work (see round_avx2).
template <int R>
OVX_LC_AVX512 inline __m512i diagonal_schedule() {
  constexpr const uint8_t *s = kBlake2bSigma[R];
  return _mm512_setr_epi64(s[14], s[8], s[10], s[12], s[15], s[9], s[11], s[13]);
}

OVX_LC_AVX512 inline void g512(__m256i &a, __m256i &b, __m256i &c, __m256i &d, __m512i xy) {
  a = _mm256_add_epi64(_mm256_add_epi64(a, _mm512_castsi512_si256(xy)), b);
  d = _mm256_ror_epi64(_mm256_xor_si256(d, a), 32);
  c = _mm256_add_epi64(c, d);
  b = _mm256_ror_epi64(_mm256_xor_si256(b, c), 24);
  a = _mm256_add_epi64(_mm256_add_epi64(a, _mm512_extracti64x4_epi64(xy, 1)), b);
  d = _mm256_ror_epi64(_mm256_xor_si256(d, a), 16);
  c = _mm256_add_epi64(c, d);
  b = _mm256_ror_epi64(_mm256_xor_si256(b, c), 63);
}

template <int R>
OVX_LC_AVX512 inline void round_avx512(__m256i &a, __m256i &b, __m256i &c, __m256i &d, __m512i lo, __m512i hi) {
  g512(a, b, c, d, _mm512_permutex2var_epi64(lo, column_schedule<R>(), hi));
  a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(2, 1, 0, 3));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(0, 3, 2, 1));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
  g512(a, b, c, d, _mm512_permutex2var_epi64(lo, diagonal_schedule<R>(), hi));
  a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(0, 3, 2, 1));
  c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(2, 1, 0, 3));
  d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
}

}  // namespace

OVX_LC_AVX512 void blake2b_compress_avx512(uint64_t h[8], const uint8_t *block, uint64_t t_low, uint64_t t_high,
                                           bool last) {
  const __m512i lo = _mm512_loadu_si512(block);
  const __m512i hi = _mm512_loadu_si512(block + 64);
  const __m256i h0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h));
  const __m256i h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + 4));
  __m256i a = h0, b = h1;
  __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kBlake2bIv));
  __m256i d = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(kBlake2bIv + 4)),
                               _mm256_set_epi64x(0, last ? -1 : 0, int64_t(t_high), int64_t(t_low)));
  round_avx512<0>(a, b, c, d, lo, hi);
  round_avx512<1>(a, b, c, d, lo, hi);
  round_avx512<2>(a, b, c, d, lo, hi);
  round_avx512<3>(a, b, c, d, lo, hi);
  round_avx512<4>(a, b, c, d, lo, hi);
  round_avx512<5>(a, b, c, d, lo, hi);
  round_avx512<6>(a, b, c, d, lo, hi);
  round_avx512<7>(a, b, c, d, lo, hi);
  round_avx512<8>(a, b, c, d, lo, hi);
  round_avx512<9>(a, b, c, d, lo, hi);
  round_avx512<10>(a, b, c, d, lo, hi);
  round_avx512<11>(a, b, c, d, lo, hi);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(h), _mm256_xor_si256(h0, _mm256_xor_si256(a, c)));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(h + 4), _mm256_xor_si256(h1, _mm256_xor_si256(b, d)));
}

#pragma GCC diagnostic pop

OVX_LC_AVX2 void blake2b_compress_avx2(uint64_t h[8], const uint8_t *block, uint64_t t_low, uint64_t t_high,
                                       bool last) {
  uint64_t m[16];
  __builtin_memcpy(m, block, sizeof m);
  const __m256i h0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h));
  const __m256i h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + 4));
  __m256i a = h0, b = h1;
  __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(kBlake2bIv));
  __m256i d = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(kBlake2bIv + 4)),
                               _mm256_set_epi64x(0, last ? -1 : 0, int64_t(t_high), int64_t(t_low)));
  round_avx2<0>(a, b, c, d, m);
  round_avx2<1>(a, b, c, d, m);
  round_avx2<2>(a, b, c, d, m);
  round_avx2<3>(a, b, c, d, m);
  round_avx2<4>(a, b, c, d, m);
  round_avx2<5>(a, b, c, d, m);
  round_avx2<6>(a, b, c, d, m);
  round_avx2<7>(a, b, c, d, m);
  round_avx2<8>(a, b, c, d, m);
  round_avx2<9>(a, b, c, d, m);
  round_avx2<10>(a, b, c, d, m);
  round_avx2<11>(a, b, c, d, m);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(h), _mm256_xor_si256(h0, _mm256_xor_si256(a, c)));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(h + 4), _mm256_xor_si256(h1, _mm256_xor_si256(b, d)));
}

}  // namespace OVX_LC_NAMESPACE
