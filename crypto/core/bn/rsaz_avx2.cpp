// Constant-time 1024-bit exponentiation on AVX2 for processors without MULX/ADX: numbers in a
// redundant form of 36 digits of 29 bits (one per 64-bit lane, 40 lanes), products formed four at a
// time by the 32 x 32 -> 64-bit vector multiplication, and the Montgomery radix R = 2^1044.
//
// The almost-Montgomery product AMM(a, b) = (a * b + Y * m) / R runs digit by digit of b: the lowest
// column is kept exactly in a general register (where the next digit of Y is made), the others in
// vector lanes that move down one lane per digit. A lane takes two products below 2^59 per digit, so
// every eight digits the lanes pass their excess one lane up to stay far below 2^64.
#include <immintrin.h>

#include "crypto/core/bn/internal.h"

namespace {

#define OVX_AVX2 __attribute__((target("avx2")))

constexpr int kDigits = 36, kWords = 40, kVectors = 10;
constexpr uint64_t kDigitMask = (uint64_t{1} << 29) - 1;

OVX_AVX2 inline __m256i load(const uint64_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// Lanes one place down across the vector array (lane 0 of v[k + 1] becomes lane 3 of v[k]).
OVX_AVX2 inline __m256i down_one(__m256i lo, __m256i hi) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(lo, hi, 0x21), lo, 8);
}
// Lanes one place up (lane 3 of v[k - 1] becomes lane 0 of v[k]).
OVX_AVX2 inline __m256i up_one(__m256i lo, __m256i hi) {
  return _mm256_alignr_epi8(hi, _mm256_permute2x128_si256(lo, hi, 0x21), 8);
}

// Every lane but lane 0 (already taken into the exact column) keeps its low 29 bits and passes the
// rest one lane up; the excess of the top lane is dropped (zero for operands below 2m).
OVX_AVX2 inline void partial_carry(__m256i acc[kVectors]) {
  const __m256i mask = _mm256_set1_epi64x((long long)kDigitMask);
  acc[0] = _mm256_blend_epi32(acc[0], _mm256_setzero_si256(), 0x03);
  __m256i excess[kVectors];
  for (int k = 0; k < kVectors; k++) {
    excess[k] = _mm256_srli_epi64(acc[k], 29);
    acc[k] = _mm256_and_si256(acc[k], mask);
  }
  for (int k = kVectors - 1; k >= 0; k--) {
    acc[k] = _mm256_add_epi64(acc[k], up_one(k > 0 ? excess[k - 1] : _mm256_setzero_si256(), excess[k]));
  }
}

OVX_AVX2 void amm(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m, uint64_t k0) {
  __m256i acc[kVectors], av[kVectors], mv[kVectors];
  for (int k = 0; k < kVectors; k++) {
    acc[k] = _mm256_setzero_si256();
    av[k] = load(a + 4 * k);
    mv[k] = load(m + 4 * k);
  }
  const uint64_t a0 = a[0], m0 = m[0];
  const uint32_t k32 = (uint32_t)k0;
  uint64_t t = 0;
  for (int i = 0; i < kDigits; i++) {
    const uint64_t d = b[i];
    t += a0 * d;
    const uint64_t y = (uint32_t)((uint32_t)t * k32) & kDigitMask;
    t = (t + m0 * y) >> 29;
    const __m256i vd = _mm256_set1_epi64x((long long)d), vy = _mm256_set1_epi64x((long long)y);
    for (int k = 0; k < kVectors; k++) {
      acc[k] = _mm256_add_epi64(acc[k], _mm256_add_epi64(_mm256_mul_epu32(av[k], vd), _mm256_mul_epu32(mv[k], vy)));
    }
    for (int k = 0; k < kVectors - 1; k++) acc[k] = down_one(acc[k], acc[k + 1]);
    acc[kVectors - 1] = down_one(acc[kVectors - 1], _mm256_setzero_si256());
    t += (uint64_t)_mm256_extract_epi64(acc[0], 0);
    if (i % 8 == 7) partial_carry(acc);
  }
  alignas(32) uint64_t lanes[kWords];
  for (int k = 0; k < kVectors; k++) _mm256_store_si256(reinterpret_cast<__m256i *>(lanes + 4 * k), acc[k]);
  lanes[0] = t;
  uint64_t carry = 0;
  for (int j = 0; j < kDigits; j++) {
    const uint64_t v = lanes[j] + carry;
    res[j] = v & kDigitMask;
    carry = v >> 29;
  }
  for (int j = kDigits; j < kWords; j++) res[j] = 0;
  OPENSSL_cleanse(lanes, sizeof(lanes));
}

}  // namespace

extern "C" {

OVX_AVX2 void rsaz_1024_mul_avx2(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m, uint64_t k0) {
  amm(res, a, b, m, k0);
  _mm256_zeroupper();
}

OVX_AVX2 void rsaz_1024_sqr_avx2(uint64_t *res, const uint64_t *a, const uint64_t *m, uint64_t k0, int count) {
  amm(res, a, a, m, k0);
  for (int i = 1; i < count; i++) amm(res, res, res, m, k0);
  _mm256_zeroupper();
}

void rsaz_1024_norm2red_avx2(uint64_t *out, const uint64_t *in) {
  for (int j = 0; j < kDigits; j++) {
    const int bit = 29 * j, limb = bit / 64, shift = bit % 64;
    uint64_t v = in[limb] >> shift;
    if (shift > 64 - 29 && limb + 1 < 16) v |= in[limb + 1] << (64 - shift);
    out[j] = v & kDigitMask;
  }
  for (int j = kDigits; j < kWords; j++) out[j] = 0;
}

void rsaz_1024_red2norm_avx2(uint64_t *out, const uint64_t *in) {
  // Digits may exceed 29 bits slightly, so each is added with its carry rather than ORed.
  uint64_t limbs[17] = {};
  for (int j = 0; j < kDigits; j++) {
    const int bit = 29 * j, limb = bit / 64, shift = bit % 64;
    const unsigned __int128 v = (unsigned __int128)in[j] << shift;
    uint64_t carry;
    limbs[limb] = CRYPTO_addc_u64(limbs[limb], (uint64_t)v, 0, &carry);
    limbs[limb + 1] = CRYPTO_addc_u64(limbs[limb + 1], (uint64_t)(v >> 64), carry, &carry);
    for (int k = limb + 2; k < 17; k++) limbs[k] = CRYPTO_addc_u64(limbs[k], 0, carry, &carry);
  }
  for (int k = 0; k < 16; k++) out[k] = limbs[k];
  OPENSSL_cleanse(limbs, sizeof(limbs));
}

// Row r of the table (512 bytes) holds digits 4r..4r+3 of every entry as 32-bit words, entry k at
// bytes 16k..16k+15, so reading one entry touches every line of the table.
void rsaz_1024_scatter5_avx2(uint64_t *table, const uint64_t *value, int index) {
  uint32_t *t = reinterpret_cast<uint32_t *>(table);
  for (int r = 0; r < 9; r++) {
    for (int i = 0; i < 4; i++) t[128 * r + 4 * index + i] = (uint32_t)value[4 * r + i];
  }
}

OVX_AVX2 void rsaz_1024_gather5_avx2(uint64_t *out, const uint64_t *table, int index) {
  const __m256i want = _mm256_set1_epi32(index);
  __m256i masks[16];
  __m256i entries = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  for (int v = 0; v < 16; v++) {
    masks[v] = _mm256_cmpeq_epi32(entries, want);
    entries = _mm256_add_epi32(entries, _mm256_set1_epi32(2));
  }
  for (int r = 0; r < 9; r++) {
    const __m256i *row = reinterpret_cast<const __m256i *>(table) + 16 * r;
    __m256i acc = _mm256_setzero_si256();
    for (int v = 0; v < 16; v++) acc = _mm256_or_si256(acc, _mm256_and_si256(_mm256_load_si256(row + v), masks[v]));
    const __m128i folded = _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * r), _mm256_cvtepu32_epi64(folded));
  }
  for (int j = kDigits; j < kWords; j++) out[j] = 0;
  _mm256_zeroupper();
}

void RSAZ_1024_mod_exp_avx2(uint64_t result[16], const uint64_t base_norm[16], const uint64_t exponent[16],
                            const uint64_t m_norm[16], const uint64_t RR[16], uint64_t k0, uint64_t storage[696]) {
  if ((reinterpret_cast<uintptr_t>(storage) & 63) != 0) bn_abort("storage 64-byte aligned");
  // The modulus goes where its 320 bytes stay inside one page.
  uint64_t *m, *result_red, *base_red;
  if ((reinterpret_cast<uintptr_t>(storage) & 4095) < 4096 - 320) {
    m = storage, result_red = storage + 40, base_red = storage + 80;
  } else {
    result_red = storage, base_red = storage + 40, m = storage + 80;
  }
  uint64_t *table = storage + 120, *rr_red = table;  // RR is done with before the table fills

  alignas(32) static constexpr uint64_t kOne[40] = {1};
  alignas(32) static constexpr uint64_t kTwo80[40] = {0, 0, uint64_t{1} << 22};

  rsaz_1024_norm2red_avx2(m, m_norm);
  rsaz_1024_norm2red_avx2(base_red, base_norm);
  rsaz_1024_norm2red_avx2(rr_red, RR);
  // RR for the radix 2^1044: (2^1024)^2 squared down by 2^1044, then times 2^80.
  rsaz_1024_mul_avx2(rr_red, rr_red, rr_red, m, k0);
  rsaz_1024_mul_avx2(rr_red, rr_red, kTwo80, m, k0);

  rsaz_1024_mul_avx2(result_red, kOne, rr_red, m, k0);     // one in Montgomery form
  rsaz_1024_mul_avx2(base_red, base_red, rr_red, m, k0);   // the base in Montgomery form
  rsaz_1024_scatter5_avx2(table, result_red, 0);
  rsaz_1024_scatter5_avx2(table, base_red, 1);
  rsaz_1024_sqr_avx2(result_red, base_red, m, k0, 1);
  rsaz_1024_scatter5_avx2(table, result_red, 2);
  for (int i = 4; i < 32; i *= 2) {
    rsaz_1024_sqr_avx2(result_red, result_red, m, k0, 1);
    rsaz_1024_scatter5_avx2(table, result_red, i);
  }
  for (int i = 3; i < 32; i += 2) {
    rsaz_1024_gather5_avx2(result_red, table, i - 1);
    rsaz_1024_mul_avx2(result_red, result_red, base_red, m, k0);
    rsaz_1024_scatter5_avx2(table, result_red, i);
    for (int j = 2 * i; j < 32; j *= 2) {
      rsaz_1024_sqr_avx2(result_red, result_red, m, k0, 1);
      rsaz_1024_scatter5_avx2(table, result_red, j);
    }
  }

  const uint8_t *p = reinterpret_cast<const uint8_t *>(exponent);
  rsaz_1024_gather5_avx2(result_red, table, p[127] >> 3);
  for (int bit = 1014; bit >= 4; bit -= 5) {
    rsaz_1024_sqr_avx2(result_red, result_red, m, k0, 5);
    uint16_t window;
    lc_memcpy(&window, p + bit / 8, sizeof(window));
    rsaz_1024_gather5_avx2(base_red, table, (window >> (bit % 8)) & 31);
    rsaz_1024_mul_avx2(result_red, result_red, base_red, m, k0);
  }
  rsaz_1024_sqr_avx2(result_red, result_red, m, k0, 4);
  rsaz_1024_gather5_avx2(base_red, table, p[0] & 15);
  rsaz_1024_mul_avx2(result_red, result_red, base_red, m, k0);

  rsaz_1024_mul_avx2(result_red, result_red, kOne, m, k0);  // out of Montgomery form, at most m
  rsaz_1024_red2norm_avx2(result, result_red);
  bn_reduce_once_in_place(result, 0, m_norm, storage, 16);
  OPENSSL_cleanse(storage, 696 * sizeof(uint64_t));
}

}  // extern "C"
