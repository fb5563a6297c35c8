// GHASH for processors with SSSE3 but no usable carry-less multiply: a 4-bit windowed table of
// multiples of H, looked up with byte shuffles inside the registers, so no address depends on the
// data or the key.
//
// The table (gcm_init_ssse3) holds M[m] = H times the 4-bit element m (m's top bit the x^0
// coefficient), each as its reflected 128-bit value, transposed: row r is byte r of M[0] .. M[15].
// A shuffle of row r by the vector of x's low nibbles gives, in byte k, byte r of the multiple that
// x's low nibble k selects; likewise for the high nibbles. In the reflected form multiplying by
// x^j is a right shift by j, so the high nibble of byte k contributes M[hi_k] >> (120 - 8k) and the
// low nibble M[lo_k] >> (124 - 8k). Row r is therefore added unshifted (high nibbles) and shifted by
// four bits (low nibbles), and every later row shifts the 256-bit sum right by a byte; what falls
// below bit 0 of the high half is x^128 and up, folded back with x^128 = x^7 + x^2 + x + 1.
#include <immintrin.h>

#include "crypto/core/aes/aesni_blocks.h"
#include "crypto/core/cipher/gcm.h"

#define OVX_LC_SSSE3 __attribute__((target("ssse3")))
#define OVX_LC_SSSE3_INLINE __attribute__((target("ssse3"), always_inline)) inline

namespace {

OVX_LC_SSSE3_INLINE __m128i byte_reverse(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// low: x^128 and up, in bits that sit in its upper 64 bits only (the fold points are chosen so that
// they do), so the shifts may stay within each 64-bit half.
OVX_LC_SSSE3_INLINE __m128i fold(__m128i high, __m128i low) {
  const __m128i t = _mm_xor_si128(_mm_srli_epi64(low, 1), _mm_xor_si128(_mm_srli_epi64(low, 2), _mm_srli_epi64(low, 7)));
  return _mm_xor_si128(high, _mm_xor_si128(low, t));
}

// x (reflected) times H through the table; every row is read for every call, in a fixed order.
OVX_LC_SSSE3_INLINE __m128i mul(__m128i x, const __m128i* rows) {
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i lo = _mm_and_si128(x, nibble), hi = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  __m128i high = _mm_setzero_si128(), low = _mm_setzero_si128();
  // Unrolled: the nibble table lookups stay in registers only when the sixteen steps are written
  // out.
#pragma GCC unroll 16
  for (int r = 0; r < 16; r++) {
    low = _mm_alignr_epi8(high, low, 1);
    high = _mm_srli_si128(high, 1);
    const __m128i row = _mm_loadu_si128(rows + r);
    const __m128i a = _mm_shuffle_epi8(row, lo), b = _mm_shuffle_epi8(row, hi);
    // a >> 4 across 128 bits; its lowest four bits go to the top of the low half.
    const __m128i a_low_bits = _mm_slli_epi64(a, 60);
    high = _mm_xor_si128(high, _mm_xor_si128(b, _mm_or_si128(_mm_srli_epi64(a, 4), _mm_srli_si128(a_low_bits, 8))));
    low = _mm_xor_si128(low, _mm_slli_si128(a_low_bits, 8));
    // After 5, 10 and 16 rows the low half holds at most 36, 44 and 52 bits, all in its upper 64.
    if (r == 4 || r == 9 || r == 15) {
      high = fold(high, low);
      low = _mm_setzero_si128();
    }
  }
  return high;
}

OVX_LC_SSSE3_INLINE const __m128i* rows_of(const u128 Htable[16]) { return reinterpret_cast<const __m128i*>(Htable); }

}  // namespace

extern "C" {

OVX_LC_SSSE3 void gcm_gmult_ssse3(uint8_t Xi[16], const u128 Htable[16]) {
  __m128i x = byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Xi)));
  x = mul(x, rows_of(Htable));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), byte_reverse(x));
  OVX_LC_NAMESPACE::aesni::clear_xmm();
}

OVX_LC_SSSE3 void gcm_ghash_ssse3(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) {
  __m128i x = byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Xi)));
  for (size_t blocks = len / 16; blocks > 0; blocks--, in += 16) {
    x = mul(_mm_xor_si128(x, byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)))), rows_of(Htable));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), byte_reverse(x));
  OVX_LC_NAMESPACE::aesni::clear_xmm();
}
}
