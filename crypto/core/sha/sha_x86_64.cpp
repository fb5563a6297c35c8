// x86-64 SHA-1, SHA-256 and SHA-512 block transforms: SHA extensions, AVX2, AVX and SSSE3 forms of
// the portable compression functions, each with the same contract (whole blocks, native-order state).
//
// The vector forms run the message schedule in the vector unit and leave the sums W(t) + K(t) in a
// small buffer, so each scalar round adds one memory word. Nothing depends on the message beyond
// the block count. The AVX forms are the SSSE3 bodies compiled for VEX encoding (three-operand forms,
// no SSE/AVX transition penalty) and clear the upper vector state around themselves.
#include <immintrin.h>

#include <cstddef>

#include "crypto/core/sha/internal.h"

using namespace OVX_LC_NAMESPACE;

namespace {

#define OVX_SSSE3 __attribute__((target("ssse3"), always_inline)) inline

// SHA-256 round constants, rows of four followed by a copy (the rows are 32 bytes so wider forms can
// read a whole row), then the byte-swap, low-pair and high-pair masks.
struct alignas(64) Sha256Table {
  uint32_t k[16][8];
  uint8_t bswap[32];
  uint8_t low_pair[32];
  uint8_t high_pair[32];
};

#define OVX_K4(a, b, c, d) {a, b, c, d, a, b, c, d}
constexpr Sha256Table sha256_constant_table = {
    {OVX_K4(0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5), OVX_K4(0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5),
     OVX_K4(0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3), OVX_K4(0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174),
     OVX_K4(0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc), OVX_K4(0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da),
     OVX_K4(0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7), OVX_K4(0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967),
     OVX_K4(0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13), OVX_K4(0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85),
     OVX_K4(0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3), OVX_K4(0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070),
     OVX_K4(0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5), OVX_K4(0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3),
     OVX_K4(0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208), OVX_K4(0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2)},
    {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12},
    {0, 1, 2, 3, 8, 9, 10, 11, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0, 1, 2, 3, 8, 9, 10, 11, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
    {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 1, 2, 3, 8, 9, 10, 11,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 1, 2, 3, 8, 9, 10, 11},
};
#undef OVX_K4
static_assert(offsetof(Sha256Table, high_pair) + 32 == 608);

// SHA-512 constants, rows of two followed by a copy, then the 64-bit byte-swap mask.
struct alignas(64) Sha512Table {
  uint64_t k[40][4];
  uint8_t bswap[32];
};

#define OVX_K2(a, b) {a, b, a, b}
constexpr Sha512Table sha512_constant_table = {
    {OVX_K2(0x428a2f98d728ae22, 0x7137449123ef65cd), OVX_K2(0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc),
     OVX_K2(0x3956c25bf348b538, 0x59f111f1b605d019), OVX_K2(0x923f82a4af194f9b, 0xab1c5ed5da6d8118),
     OVX_K2(0xd807aa98a3030242, 0x12835b0145706fbe), OVX_K2(0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2),
     OVX_K2(0x72be5d74f27b896f, 0x80deb1fe3b1696b1), OVX_K2(0x9bdc06a725c71235, 0xc19bf174cf692694),
     OVX_K2(0xe49b69c19ef14ad2, 0xefbe4786384f25e3), OVX_K2(0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65),
     OVX_K2(0x2de92c6f592b0275, 0x4a7484aa6ea6e483), OVX_K2(0x5cb0a9dcbd41fbd4, 0x76f988da831153b5),
     OVX_K2(0x983e5152ee66dfab, 0xa831c66d2db43210), OVX_K2(0xb00327c898fb213f, 0xbf597fc7beef0ee4),
     OVX_K2(0xc6e00bf33da88fc2, 0xd5a79147930aa725), OVX_K2(0x06ca6351e003826f, 0x142929670a0e6e70),
     OVX_K2(0x27b70a8546d22ffc, 0x2e1b21385c26c926), OVX_K2(0x4d2c6dfc5ac42aed, 0x53380d139d95b3df),
     OVX_K2(0x650a73548baf63de, 0x766a0abb3c77b2a8), OVX_K2(0x81c2c92e47edaee6, 0x92722c851482353b),
     OVX_K2(0xa2bfe8a14cf10364, 0xa81a664bbc423001), OVX_K2(0xc24b8b70d0f89791, 0xc76c51a30654be30),
     OVX_K2(0xd192e819d6ef5218, 0xd69906245565a910), OVX_K2(0xf40e35855771202a, 0x106aa07032bbd1b8),
     OVX_K2(0x19a4c116b8d2d0c8, 0x1e376c085141ab53), OVX_K2(0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8),
     OVX_K2(0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb), OVX_K2(0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3),
     OVX_K2(0x748f82ee5defb2fc, 0x78a5636f43172f60), OVX_K2(0x84c87814a1f0ab72, 0x8cc702081a6439ec),
     OVX_K2(0x90befffa23631e28, 0xa4506cebde82bde9), OVX_K2(0xbef9a3f7b2c67915, 0xc67178f2e372532b),
     OVX_K2(0xca273eceea26619c, 0xd186b8c721c0c207), OVX_K2(0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178),
     OVX_K2(0x06f067aa72176fba, 0x0a637dc5a2c898a6), OVX_K2(0x113f9804bef90dae, 0x1b710b35131c471b),
     OVX_K2(0x28db77f523047d84, 0x32caab7b40c72493), OVX_K2(0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c),
     OVX_K2(0x4cc5d4becb3e42b6, 0x597f299cfc657e2a), OVX_K2(0x5fcb6fab3ad6faec, 0x6c44198c4a475817)},
    {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8},
};
#undef OVX_K2
static_assert(offsetof(Sha512Table, bswap) + 32 == 1312);

// SHA-1: the four round constants as rows of eight, the byte-swap mask twice, the full reversal.
struct alignas(64) Sha1Table {
  uint32_t k[4][8];
  uint8_t bswap[32];
  uint8_t reverse[16];
};

#define OVX_K8(k) {k, k, k, k, k, k, k, k}
constexpr Sha1Table sha1_constant_table = {
    {OVX_K8(0x5a827999), OVX_K8(0x6ed9eba1), OVX_K8(0x8f1bbcdc), OVX_K8(0xca62c1d6)},
    {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12},
    {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
};
#undef OVX_K8
static_assert(offsetof(Sha1Table, reverse) + 16 == 176);

OVX_SSSE3 __m128i load_row(const void *p) { return _mm_load_si128(static_cast<const __m128i *>(p)); }
OVX_SSSE3 __m128i loadu(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// ---- SHA-256 ----

// One scalar round; the caller rotates the roles of the eight words. bc is b ^ c of this round on
// entry and becomes a ^ b, the next round's b ^ c (the Maj trick).
inline void sha256_round(uint32_t a, uint32_t b, uint32_t &d, uint32_t e, uint32_t f, uint32_t g, uint32_t &h,
                         uint32_t &bc, uint32_t wk) {
  h += (rotr32(rotr32(rotr32(e, 14) ^ e, 5) ^ e, 6)) + (((f ^ g) & e) ^ g) + wk;
  d += h;
  const uint32_t ab = a ^ b;
  h += rotr32(rotr32(rotr32(a, 9) ^ a, 11) ^ a, 2) + (b ^ (ab & bc));
  bc = ab;
}

// Four rounds reading wk[i..i+3]; the roles rotate by naming, so after four rounds the words that
// played e, f, g, h play a, b, c, d.
#define OVX_SHA256_ROUNDS4(a, b, c, d, e, f, g, h, i)        \
  sha256_round(a, b, d, e, f, g, h, bc, wk[(i)]);            \
  sha256_round(h, a, c, d, e, f, g, bc, wk[(i) + 1]);        \
  sha256_round(g, h, b, c, d, e, f, bc, wk[(i) + 2]);        \
  sha256_round(f, g, a, b, c, d, e, bc, wk[(i) + 3])

// σ0 of four words by 32-bit shifts.
OVX_SSSE3 __m128i sha256_sigma0(__m128i x) {
  __m128i r = _mm_xor_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
  r = _mm_xor_si128(r, _mm_xor_si128(_mm_srli_epi32(x, 18), _mm_slli_epi32(x, 14)));
  return _mm_xor_si128(r, _mm_srli_epi32(x, 3));
}

// σ1 of the words in lanes 0 and 2 of dup, where each word fills both halves of its 64-bit lane: the
// 64-bit shifts leave rotations in the low halves. The results sit in lanes 0 and 2.
OVX_SSSE3 __m128i sha256_sigma1_pairs(__m128i dup) {
  __m128i r = _mm_xor_si128(_mm_srli_epi64(dup, 17), _mm_srli_epi64(dup, 19));
  return _mm_xor_si128(r, _mm_srli_epi32(dup, 10));
}

// W(t..t+3) from x0..x3 = W(t-16..t-1).
template <bool kAvx>
OVX_SSSE3 __m128i sha256_schedule4(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
  __m128i s = _mm_add_epi32(x0, _mm_alignr_epi8(x3, x2, 4));
  s = _mm_add_epi32(s, sha256_sigma0(_mm_alignr_epi8(x1, x0, 4)));
  __m128i lo = sha256_sigma1_pairs(_mm_shuffle_epi32(x3, 0xfa));  // W(t-2), W(t-1)
  if constexpr (kAvx) {
    lo = _mm_shuffle_epi8(lo, load_row(sha256_constant_table.low_pair));
  } else {
    lo = _mm_srli_si128(_mm_shuffle_epi32(lo, 0x80), 8);
  }
  s = _mm_add_epi32(s, lo);
  __m128i hi = sha256_sigma1_pairs(_mm_shuffle_epi32(s, 0x50));  // W(t), W(t+1)
  if constexpr (kAvx) {
    hi = _mm_shuffle_epi8(hi, load_row(sha256_constant_table.high_pair));
  } else {
    hi = _mm_slli_si128(_mm_shuffle_epi32(hi, 0x08), 8);
  }
  return _mm_add_epi32(s, hi);
}

template <bool kAvx>
OVX_SSSE3 void sha256_vector_body(uint32_t *state, const uint8_t *in, size_t blocks) {
  const Sha256Table &tab = sha256_constant_table;
  const __m128i bswap = load_row(tab.bswap);
  alignas(64) uint32_t wk[16];
  const uint8_t *end = in + 64 * blocks;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  do {
    __m128i x[4];
    for (int i = 0; i < 4; i++) {
      x[i] = _mm_shuffle_epi8(loadu(in + 16 * i), bswap);
      _mm_store_si128(reinterpret_cast<__m128i *>(wk + 4 * i), _mm_add_epi32(x[i], load_row(tab.k[i])));
    }
    uint32_t bc = b ^ c;
    // Three passes of sixteen rounds with the schedule sixteen words ahead: each group of four new
    // words goes into the slots the four rounds beside it have just read.
#define OVX_SHA256_SCHEDULE(x0, x1, x2, x3, slot, k)  \
  x0 = sha256_schedule4<kAvx>(x0, x1, x2, x3);         \
  _mm_store_si128(reinterpret_cast<__m128i *>(wk + (slot)), _mm_add_epi32(x0, load_row(k)))
    for (const uint32_t(*row)[8] = tab.k + 4; row != tab.k + 16; row += 4) {
      OVX_SHA256_ROUNDS4(a, b, c, d, e, f, g, h, 0);
      OVX_SHA256_SCHEDULE(x[0], x[1], x[2], x[3], 0, row[0]);
      OVX_SHA256_ROUNDS4(e, f, g, h, a, b, c, d, 4);
      OVX_SHA256_SCHEDULE(x[1], x[2], x[3], x[0], 4, row[1]);
      OVX_SHA256_ROUNDS4(a, b, c, d, e, f, g, h, 8);
      OVX_SHA256_SCHEDULE(x[2], x[3], x[0], x[1], 8, row[2]);
      OVX_SHA256_ROUNDS4(e, f, g, h, a, b, c, d, 12);
      OVX_SHA256_SCHEDULE(x[3], x[0], x[1], x[2], 12, row[3]);
    }
#undef OVX_SHA256_SCHEDULE
    OVX_SHA256_ROUNDS4(a, b, c, d, e, f, g, h, 0);
    OVX_SHA256_ROUNDS4(e, f, g, h, a, b, c, d, 4);
    OVX_SHA256_ROUNDS4(a, b, c, d, e, f, g, h, 8);
    OVX_SHA256_ROUNDS4(e, f, g, h, a, b, c, d, 12);
    a = state[0] += a, b = state[1] += b, c = state[2] += c, d = state[3] += d;
    e = state[4] += e, f = state[5] += f, g = state[6] += g, h = state[7] += h;
    in += 64;
  } while (in < end);
  OPENSSL_cleanse(wk, sizeof(wk));
}

// ---- SHA-512 ----

// Two rounds reading wk[i], wk[i+1]; afterwards g, h play a, b.
#define OVX_SHA512_ROUNDS2(a, b, c, d, e, f, g, h, i)  \
  sha512_round(a, b, d, e, f, g, h, bc, wk[(i)]);      \
  sha512_round(h, a, c, d, e, f, g, bc, wk[(i) + 1])

// Eight rounds; the roles come back to where they started.
#define OVX_SHA512_ROUNDS8(i, after_each_pair)                          \
  OVX_SHA512_ROUNDS2(a, b, c, d, e, f, g, h, (i));                      \
  after_each_pair((i) / 2);                                             \
  OVX_SHA512_ROUNDS2(g, h, a, b, c, d, e, f, (i) + 2);                  \
  after_each_pair((i) / 2 + 1);                                         \
  OVX_SHA512_ROUNDS2(e, f, g, h, a, b, c, d, (i) + 4);                  \
  after_each_pair((i) / 2 + 2);                                         \
  OVX_SHA512_ROUNDS2(c, d, e, f, g, h, a, b, (i) + 6);                  \
  after_each_pair((i) / 2 + 3)

// The last sixteen rounds, which make no schedule words, then the chaining words' update.
#define OVX_SHA512_NOTHING(p) (void)0
#define OVX_SHA512_LAST16_AND_ADD()                                                          \
  OVX_SHA512_ROUNDS8(0, OVX_SHA512_NOTHING);                                                 \
  OVX_SHA512_ROUNDS8(8, OVX_SHA512_NOTHING);                                                 \
  a = state[0] += a, b = state[1] += b, c = state[2] += c, d = state[3] += d;                \
  e = state[4] += e, f = state[5] += f, g = state[6] += g, h = state[7] += h

// W(t), W(t+1) from x[0..7] = W(t-16..t-1), two words per vector.
OVX_SSSE3 __m128i sha512_schedule2(const __m128i x[8], int g) {
  const __m128i w16 = x[g & 7], w15 = _mm_alignr_epi8(x[(g + 1) & 7], x[g & 7], 8);
  const __m128i w7 = _mm_alignr_epi8(x[(g + 5) & 7], x[(g + 4) & 7], 8), w2 = x[(g + 7) & 7];
  __m128i s0 = _mm_xor_si128(_mm_srli_epi64(w15, 1), _mm_slli_epi64(w15, 63));
  s0 = _mm_xor_si128(s0, _mm_xor_si128(_mm_srli_epi64(w15, 8), _mm_slli_epi64(w15, 56)));
  s0 = _mm_xor_si128(s0, _mm_srli_epi64(w15, 7));
  __m128i s1 = _mm_xor_si128(_mm_srli_epi64(w2, 19), _mm_slli_epi64(w2, 45));
  s1 = _mm_xor_si128(s1, _mm_xor_si128(_mm_srli_epi64(w2, 61), _mm_slli_epi64(w2, 3)));
  s1 = _mm_xor_si128(s1, _mm_srli_epi64(w2, 6));
  return _mm_add_epi64(_mm_add_epi64(w16, w7), _mm_add_epi64(s0, s1));
}

OVX_SSSE3 void sha512_vector_body(uint64_t *state, const uint8_t *in, size_t blocks) {
  const Sha512Table &tab = sha512_constant_table;
  const __m128i bswap = load_row(tab.bswap);
  alignas(64) uint64_t wk[16];
  const uint8_t *end = in + 128 * blocks;
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  do {
    __m128i x[8];
    for (int i = 0; i < 8; i++) {
      x[i] = _mm_shuffle_epi8(loadu(in + 16 * i), bswap);
      _mm_store_si128(reinterpret_cast<__m128i *>(wk + 2 * i), _mm_add_epi64(x[i], load_row(tab.k[i])));
    }
    uint64_t bc = b ^ c;
    // Four passes of sixteen rounds; each new pair of schedule words goes into the two slots the two
    // rounds before it have just read.
    for (const uint64_t(*row)[4] = tab.k + 8; row != tab.k + 40; row += 8) {
#define OVX_SHA512_SCHEDULE(p)                                                         \
  x[(p)] = sha512_schedule2(x, (p));                                                   \
  _mm_store_si128(reinterpret_cast<__m128i *>(wk + 2 * (p)), _mm_add_epi64(x[(p)], load_row(row[(p)])))
      OVX_SHA512_ROUNDS8(0, OVX_SHA512_SCHEDULE);
      OVX_SHA512_ROUNDS8(8, OVX_SHA512_SCHEDULE);
#undef OVX_SHA512_SCHEDULE
    }
    OVX_SHA512_LAST16_AND_ADD();
    in += 128;
  } while (in < end);
  OPENSSL_cleanse(wk, sizeof(wk));
}

// ---- SHA-512 with AVX2 and BMI2: four schedule words per vector ----

// The round constants in one row, so four consecutive ones are one aligned load; sigma0's rotation by
// eight as a byte shuffle of each word.
struct alignas(32) Sha512Row {
  uint64_t k[80];
  uint8_t rotr8[32];
};

constexpr Sha512Row sha512_constant_row = [] {
  Sha512Row r{};
  for (int i = 0; i < 40; i++) {
    r.k[2 * i] = sha512_constant_table.k[i][0];
    r.k[2 * i + 1] = sha512_constant_table.k[i][1];
  }
  for (int i = 0; i < 32; i++) r.rotr8[i] = uint8_t((i & ~7) | ((i + 1) & 7));
  return r;
}();

#define OVX_AVX2_BMI2 __attribute__((target("avx2,bmi2"), always_inline)) inline

OVX_AVX2_BMI2 __m256i sha512_sigma0_x4(__m256i w, __m256i rotr8) {
  const __m256i r1 = _mm256_or_si256(_mm256_srli_epi64(w, 1), _mm256_slli_epi64(w, 63));
  return _mm256_xor_si256(_mm256_xor_si256(r1, _mm256_shuffle_epi8(w, rotr8)), _mm256_srli_epi64(w, 7));
}

OVX_AVX2_BMI2 __m256i sha512_sigma1_x4(__m256i w) {
  const __m256i r19 = _mm256_or_si256(_mm256_srli_epi64(w, 19), _mm256_slli_epi64(w, 45));
  const __m256i r61 = _mm256_or_si256(_mm256_srli_epi64(w, 61), _mm256_slli_epi64(w, 3));
  return _mm256_xor_si256(_mm256_xor_si256(r19, r61), _mm256_srli_epi64(w, 6));
}

// W(t..t+3) from x[0..3] = W(t-16..t-1), four words per vector, g naming the vector of W(t-16). The
// low pair needs sigma1 of W(t-2), W(t-1) (the high half of the newest vector), the high pair sigma1
// of the low pair just made, so the vector is finished in two halves.
OVX_AVX2_BMI2 __m256i sha512_schedule4(const __m256i x[4], int g, __m256i rotr8) {
  const __m256i w16 = x[g & 3], w12 = x[(g + 1) & 3], w8 = x[(g + 2) & 3], w4 = x[(g + 3) & 3];
  const __m256i w15 = _mm256_alignr_epi8(_mm256_permute2x128_si256(w16, w12, 0x21), w16, 8);
  const __m256i w7 = _mm256_alignr_epi8(_mm256_permute2x128_si256(w8, w4, 0x21), w8, 8);
  __m256i t = _mm256_add_epi64(_mm256_add_epi64(w16, w7), sha512_sigma0_x4(w15, rotr8));
  const __m256i s1_old = sha512_sigma1_x4(w4);
  t = _mm256_add_epi64(t, _mm256_permute2x128_si256(s1_old, s1_old, 0x81));
  const __m256i s1_new = sha512_sigma1_x4(t);
  return _mm256_add_epi64(t, _mm256_permute2x128_si256(s1_new, s1_new, 0x08));
}

}  // namespace

extern "C" {

// The rounds are the portable ones compiled with BMI2, so each rotation is one RORX, which neither
// overwrites its source nor touches the flags (the AVX form spends a copy on every rotation).
__attribute__((target("avx2,bmi2"))) void sha512_block_data_order_avx2(uint64_t *state, const uint8_t *in,
                                                                       size_t blocks) {
  const Sha512Row &tab = sha512_constant_row;
  _mm256_zeroupper();
  const __m256i bswap = _mm256_load_si256(reinterpret_cast<const __m256i *>(sha512_constant_table.bswap));
  const __m256i rotr8 = _mm256_load_si256(reinterpret_cast<const __m256i *>(tab.rotr8));
  alignas(64) uint64_t wk[16];
  const uint8_t *end = in + 128 * blocks;
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  do {
    __m256i x[4];
    for (int i = 0; i < 4; i++) {
      x[i] = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32 * i)), bswap);
      _mm256_store_si256(reinterpret_cast<__m256i *>(wk + 4 * i),
                         _mm256_add_epi64(x[i], _mm256_load_si256(reinterpret_cast<const __m256i *>(tab.k + 4 * i))));
    }
    uint64_t bc = b ^ c;
    // Four passes of sixteen rounds; after every second pair of rounds the next four schedule words
    // go into the four slots those rounds have just read.
    for (const uint64_t *k = tab.k + 16; k != tab.k + 80; k += 16) {
#define OVX_SHA512_SCHEDULE4(p)                                                                     \
  if ((p) & 1) {                                                                                    \
    x[(p) >> 1 & 3] = sha512_schedule4(x, (p) >> 1, rotr8);                                         \
    _mm256_store_si256(reinterpret_cast<__m256i *>(wk + 4 * ((p) >> 1 & 3)),                        \
                       _mm256_add_epi64(x[(p) >> 1 & 3],                                            \
                                        _mm256_load_si256(reinterpret_cast<const __m256i *>(        \
                                            k + 4 * ((p) >> 1 & 3)))));                             \
  }
      OVX_SHA512_ROUNDS8(0, OVX_SHA512_SCHEDULE4);
      OVX_SHA512_ROUNDS8(8, OVX_SHA512_SCHEDULE4);
#undef OVX_SHA512_SCHEDULE4
    }
    OVX_SHA512_LAST16_AND_ADD();
    in += 128;
  } while (in < end);
  OPENSSL_cleanse(wk, sizeof(wk));
  _mm256_zeroupper();
}

}  // extern "C"

namespace {

// ---- SHA-1 ----

inline uint32_t sha1_ch(uint32_t b, uint32_t c, uint32_t d) { return ((c ^ d) & b) ^ d; }
inline uint32_t sha1_parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
// The two terms never share a set bit, so they can be added separately.
inline uint32_t sha1_maj(uint32_t b, uint32_t c, uint32_t d) { return (c & d) + ((c ^ d) & b); }

// One round with the sum W(t) + K taken from OVX_SHA1_WK(t); b becomes b rotated by 30.
#define OVX_SHA1_ROUND(F, a, b, c, d, e, t)            \
  e += rotl32(a, 5) + F(b, c, d) + OVX_SHA1_WK(t);     \
  b = rotl32(b, 30)

// Twenty rounds of one function from round t0 (the roles come back to where they started), with
// after_group(g) after each group of four rounds g.
#define OVX_SHA1_ROUNDS20(F, t0, after_group)                                                        \
  OVX_SHA1_ROUND(F, a, b, c, d, e, (t0));                                                            \
  OVX_SHA1_ROUND(F, e, a, b, c, d, (t0) + 1);                                                        \
  OVX_SHA1_ROUND(F, d, e, a, b, c, (t0) + 2);                                                        \
  OVX_SHA1_ROUND(F, c, d, e, a, b, (t0) + 3);                                                        \
  after_group((t0) / 4);                                                                             \
  OVX_SHA1_ROUND(F, b, c, d, e, a, (t0) + 4);                                                        \
  OVX_SHA1_ROUND(F, a, b, c, d, e, (t0) + 5);                                                        \
  OVX_SHA1_ROUND(F, e, a, b, c, d, (t0) + 6);                                                        \
  OVX_SHA1_ROUND(F, d, e, a, b, c, (t0) + 7);                                                        \
  after_group((t0) / 4 + 1);                                                                         \
  OVX_SHA1_ROUND(F, c, d, e, a, b, (t0) + 8);                                                        \
  OVX_SHA1_ROUND(F, b, c, d, e, a, (t0) + 9);                                                        \
  OVX_SHA1_ROUND(F, a, b, c, d, e, (t0) + 10);                                                       \
  OVX_SHA1_ROUND(F, e, a, b, c, d, (t0) + 11);                                                       \
  after_group((t0) / 4 + 2);                                                                         \
  OVX_SHA1_ROUND(F, d, e, a, b, c, (t0) + 12);                                                       \
  OVX_SHA1_ROUND(F, c, d, e, a, b, (t0) + 13);                                                       \
  OVX_SHA1_ROUND(F, b, c, d, e, a, (t0) + 14);                                                       \
  OVX_SHA1_ROUND(F, a, b, c, d, e, (t0) + 15);                                                       \
  after_group((t0) / 4 + 3);                                                                         \
  OVX_SHA1_ROUND(F, e, a, b, c, d, (t0) + 16);                                                       \
  OVX_SHA1_ROUND(F, d, e, a, b, c, (t0) + 17);                                                       \
  OVX_SHA1_ROUND(F, c, d, e, a, b, (t0) + 18);                                                       \
  OVX_SHA1_ROUND(F, b, c, d, e, a, (t0) + 19);                                                       \
  after_group((t0) / 4 + 4)

#define OVX_SHA1_ROUNDS80(after_group)               \
  OVX_SHA1_ROUNDS20(sha1_ch, 0, after_group);        \
  OVX_SHA1_ROUNDS20(sha1_parity, 20, after_group);   \
  OVX_SHA1_ROUNDS20(sha1_maj, 40, after_group);      \
  OVX_SHA1_ROUNDS20(sha1_parity, 60, after_group)

#define OVX_NOTHING(g) (void)0

OVX_SSSE3 __m128i rotl32x4(__m128i x, int n) { return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n)); }

// The SHA-1 schedule group g (4 words), from the groups before it: the defining recurrence with the
// lane-3 correction for g < 8, the rotate-by-two recurrence after.
OVX_SSSE3 __m128i sha1_schedule4(const __m128i w[20], int g) {
  if (g < 8) {
    __m128i x = _mm_xor_si128(w[g - 4], _mm_alignr_epi8(w[g - 3], w[g - 4], 8));
    x = _mm_xor_si128(x, _mm_xor_si128(w[g - 2], _mm_srli_si128(w[g - 1], 4)));
    const __m128i fix = _mm_slli_si128(x, 12);
    return _mm_xor_si128(rotl32x4(x, 1), rotl32x4(fix, 2));
  }
  __m128i x = _mm_xor_si128(_mm_alignr_epi8(w[g - 1], w[g - 2], 8), w[g - 4]);
  x = _mm_xor_si128(x, _mm_xor_si128(w[g - 7], w[g - 8]));
  return rotl32x4(x, 2);
}

OVX_SSSE3 void sha1_vector_body(uint32_t *state, const uint8_t *in, size_t blocks) {
  const Sha1Table &tab = sha1_constant_table;
  const __m128i bswap = load_row(tab.bswap);
  alignas(64) uint32_t wk[16];
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (; blocks > 0; blocks--, in += 64) {
    __m128i w[20];
    for (int g = 0; g < 4; g++) {
      w[g] = _mm_shuffle_epi8(loadu(in + 16 * g), bswap);
      _mm_store_si128(reinterpret_cast<__m128i *>(wk + 4 * g), _mm_add_epi32(w[g], load_row(tab.k[0])));
    }
    // The schedule runs four groups ahead; each new group's sums go into the slots that the four
    // rounds just run have finished reading.
#define OVX_SHA1_WK(t) wk[(t) & 15]
#define OVX_SHA1_SCHEDULE(g)                                                             \
  if ((g) + 4 < 20) {                                                                    \
    w[(g) + 4] = sha1_schedule4(w, (g) + 4);                                             \
    _mm_store_si128(reinterpret_cast<__m128i *>(wk + 4 * ((g) & 3)),                     \
                    _mm_add_epi32(w[(g) + 4], load_row(tab.k[((g) + 4) / 5])));          \
  }
    OVX_SHA1_ROUNDS80(OVX_SHA1_SCHEDULE);
#undef OVX_SHA1_SCHEDULE
#undef OVX_SHA1_WK
    a = state[0] += a, b = state[1] += b, c = state[2] += c, d = state[3] += d, e = state[4] += e;
  }
  OPENSSL_cleanse(wk, sizeof(wk));
}

}  // namespace

extern "C" {

// ---- SHA extensions ----

__attribute__((target("sha,ssse3"))) void sha256_block_data_order_hw(uint32_t *state, const uint8_t *in,
                                                                     size_t blocks) {
  const Sha256Table &tab = sha256_constant_table;
  const __m128i bswap = load_row(tab.bswap);
  // SHA256RNDS2 wants (A, B, E, F) and (C, D, G, H) with A and C in the highest lanes.
  __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0xb1);
  __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4)), 0x1b);
  __m128i abef = _mm_alignr_epi8(cdab, hgfe, 8);
  __m128i cdgh = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(cdab), _mm_castsi128_pd(hgfe)));
  do {
    const __m128i abef_saved = abef, cdgh_saved = cdgh;
    __m128i m[4];
    // Unrolled: the schedule's four message vectors rotate through registers only when the groups
    // are written out.
#pragma GCC unroll 16
    for (int g = 0; g < 16; g++) {
      if (g < 4) {
        m[g] = _mm_shuffle_epi8(loadu(in + 16 * g), bswap);
      } else {
        // W(t..t+3) from the four previous groups.
        __m128i w = _mm_sha256msg1_epu32(m[g & 3], m[(g + 1) & 3]);
        w = _mm_add_epi32(w, _mm_alignr_epi8(m[(g + 3) & 3], m[(g + 2) & 3], 4));
        m[g & 3] = _mm_sha256msg2_epu32(w, m[(g + 3) & 3]);
      }
      __m128i wk = _mm_add_epi32(m[g & 3], load_row(tab.k[g]));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      wk = _mm_shuffle_epi32(wk, 0x0e);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
    }
    abef = _mm_add_epi32(abef, abef_saved);
    cdgh = _mm_add_epi32(cdgh, cdgh_saved);
    in += 64;
  } while (--blocks != 0);
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state),
                   _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(dchg), _mm_castsi128_pd(feba))));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

__attribute__((target("sha,ssse3"))) void sha1_block_data_order_hw(uint32_t *state, const uint8_t *in,
                                                                   size_t blocks) {
  const __m128i reverse = load_row(sha1_constant_table.reverse);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1b);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  do {
    const __m128i abcd_saved = abcd, e_saved = e0;
    __m128i m[4];
    __m128i e = e0;
    __m128i abcd_prev = abcd;
#pragma GCC unroll 20
    for (int g = 0; g < 20; g++) {
      if (g < 4) {
        m[g] = _mm_shuffle_epi8(loadu(in + 16 * g), reverse);
      } else {
        __m128i w = _mm_xor_si128(_mm_sha1msg1_epu32(m[g & 3], m[(g + 1) & 3]), m[(g + 2) & 3]);
        m[g & 3] = _mm_sha1msg2_epu32(w, m[(g + 3) & 3]);
      }
      // e of this group: the saved e plus W for the first, else the previous a rotated by 30 plus W.
      e = g == 0 ? _mm_add_epi32(e, m[0]) : _mm_sha1nexte_epu32(abcd_prev, m[g & 3]);
      abcd_prev = abcd;
      switch (g / 5) {
        case 0: abcd = _mm_sha1rnds4_epu32(abcd, e, 0); break;
        case 1: abcd = _mm_sha1rnds4_epu32(abcd, e, 1); break;
        case 2: abcd = _mm_sha1rnds4_epu32(abcd, e, 2); break;
        default: abcd = _mm_sha1rnds4_epu32(abcd, e, 3); break;
      }
    }
    e0 = _mm_sha1nexte_epu32(abcd_prev, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
    in += 64;
  } while (--blocks != 0);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(e0, 12)));
}

// ---- SSSE3 and AVX ----

__attribute__((target("ssse3"))) void sha256_block_data_order_ssse3(uint32_t *state, const uint8_t *in,
                                                                    size_t blocks) {
  sha256_vector_body<false>(state, in, blocks);
}

__attribute__((target("avx"))) void sha256_block_data_order_avx(uint32_t *state, const uint8_t *in, size_t blocks) {
  _mm256_zeroupper();
  sha256_vector_body<true>(state, in, blocks);
  _mm256_zeroupper();
}

__attribute__((target("avx"))) void sha512_block_data_order_avx(uint64_t *state, const uint8_t *in, size_t blocks) {
  _mm256_zeroupper();
  sha512_vector_body(state, in, blocks);
  _mm256_zeroupper();
}

__attribute__((target("ssse3"))) void sha1_block_data_order_ssse3(uint32_t *state, const uint8_t *in,
                                                                  size_t blocks) {
  sha1_vector_body(state, in, blocks);
}

__attribute__((target("avx"))) void sha1_block_data_order_avx(uint32_t *state, const uint8_t *in, size_t blocks) {
  _mm256_zeroupper();
  sha1_vector_body(state, in, blocks);
  _mm256_zeroupper();
}

// ---- AVX2: two SHA-1 blocks per pass ----

// The low 128-bit half of every vector carries the pair's first block, the high half its second;
// a pair with one block duplicates it and runs only the low half through the rounds.
__attribute__((target("avx2,bmi,bmi2"))) void sha1_block_data_order_avx2(uint32_t *state, const uint8_t *in,
                                                                         size_t blocks) {
  const Sha1Table &tab = sha1_constant_table;
  _mm256_zeroupper();
  const __m256i bswap = _mm256_load_si256(reinterpret_cast<const __m256i *>(tab.bswap));
  alignas(128) uint32_t wk[20][8];  // group g: four sums of the first block, then of the second
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  while (blocks > 0) {
    const uint8_t *second = blocks > 1 ? in + 64 : in;
    __m256i w[20];
    for (int g = 0; g < 4; g++) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * g));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + 16 * g));
      w[g] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap);
    }
#pragma GCC unroll 16
    for (int g = 4; g < 20; g++) {
      if (g < 8) {
        __m256i x = _mm256_xor_si256(w[g - 4], _mm256_alignr_epi8(w[g - 3], w[g - 4], 8));
        x = _mm256_xor_si256(x, _mm256_xor_si256(w[g - 2], _mm256_srli_si256(w[g - 1], 4)));
        const __m256i fix = _mm256_slli_si256(x, 12);
        w[g] = _mm256_xor_si256(_mm256_or_si256(_mm256_slli_epi32(x, 1), _mm256_srli_epi32(x, 31)),
                                _mm256_or_si256(_mm256_slli_epi32(fix, 2), _mm256_srli_epi32(fix, 30)));
      } else {
        __m256i x = _mm256_xor_si256(_mm256_alignr_epi8(w[g - 1], w[g - 2], 8), w[g - 4]);
        x = _mm256_xor_si256(x, _mm256_xor_si256(w[g - 7], w[g - 8]));
        w[g] = _mm256_or_si256(_mm256_slli_epi32(x, 2), _mm256_srli_epi32(x, 30));
      }
    }
    for (int g = 0; g < 20; g++) {
      const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i *>(tab.k[g / 5]));
      _mm256_store_si256(reinterpret_cast<__m256i *>(wk[g]), _mm256_add_epi32(w[g], k));
    }
    const int run = blocks > 1 ? 2 : 1;
    for (int half = 0; half < run; half++) {
      const uint32_t *sums = &wk[0][4 * half];
#define OVX_SHA1_WK(t) sums[8 * ((t) / 4) + ((t) & 3)]
      OVX_SHA1_ROUNDS80(OVX_NOTHING);
#undef OVX_SHA1_WK
      a = state[0] += a, b = state[1] += b, c = state[2] += c, d = state[3] += d, e = state[4] += e;
    }
    in += 64 * run;
    blocks -= run;
  }
  OPENSSL_cleanse(wk, sizeof(wk));
  _mm256_zeroupper();
}

}  // extern "C"
