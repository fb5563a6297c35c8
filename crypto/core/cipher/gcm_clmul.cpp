// GHASH with the carry-less multiply instruction, in SSE encodings (four blocks per reduction) and
// in VEX encodings (eight blocks per reduction, reduced by folding).
//
// Field elements are held reflected: the 16 bytes read as one big-endian 128-bit number, so bit 127
// carries x^0. The table holds "twisted" powers of H (the reflected value shifted left by one and
// reduced), which makes a plain carry-less product followed by a reduction land exactly on the
// reflected GCM product, with no shift after every multiplication. Entry layout (16 bytes each):
//   0 H, 1 H^2, 2 K(H) | K(H^2), 3 H^3, 4 H^4, 5 K(H^3) | K(H^4)                    (both forms)
//   6 H^5, 7 H^6, 8 K(H^5) | K(H^6), 9 H^7, 10 H^8, 11 K(H^8) | K(H^7)              (AVX form only)
// where K(v) = high half XOR low half of v, the middle operand of a Karatsuba product, "a | b"
// meaning a in the low 64 bits. Entry 11 keeps its halves in the other order.
#include <immintrin.h>

#include "crypto/core/cipher/gcm.h"

#define OVX_LC_CLMUL __attribute__((target("pclmul,ssse3")))
#define OVX_LC_CLMUL_AVX __attribute__((target("avx,pclmul,ssse3")))

namespace {

OVX_LC_CLMUL inline __m128i byte_reverse(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

OVX_LC_CLMUL inline __m128i load_reflected(const uint8_t* p) {
  return byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// x^128 = x^127 + x^126 + x^121 + 1 in reflected form: bits 127, 126, 121 and 0.
OVX_LC_CLMUL inline __m128i poly() { return _mm_set_epi64x(int64_t(0xc200000000000000u), 1); }

// The unreduced 256-bit product, with the Karatsuba middle term kept apart until the end.
struct Product {
  __m128i lo, hi, mid;
};

OVX_LC_CLMUL inline __m128i karatsuba_term(__m128i v) {
  return _mm_xor_si128(v, _mm_shuffle_epi32(v, 0x4e));  // low 64 bits: hi ^ lo
}

// Adds x * h, the middle product taken from k's low half (high: false) or high half.
template <bool high>
OVX_LC_CLMUL inline void mul_add(Product& p, __m128i x, __m128i h, __m128i k) {
  p.lo = _mm_xor_si128(p.lo, _mm_clmulepi64_si128(x, h, 0x00));
  p.hi = _mm_xor_si128(p.hi, _mm_clmulepi64_si128(x, h, 0x11));
  p.mid = _mm_xor_si128(p.mid, _mm_clmulepi64_si128(karatsuba_term(x), k, high ? 0x10 : 0x00));
}

OVX_LC_CLMUL inline Product first_product(__m128i x, __m128i h, __m128i k_low) {
  Product p{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  mul_add<false>(p, x, h, k_low);
  return p;
}

OVX_LC_CLMUL inline void combine(Product& p) {
  p.mid = _mm_xor_si128(p.mid, _mm_xor_si128(p.lo, p.hi));
  p.lo = _mm_xor_si128(p.lo, _mm_slli_si128(p.mid, 8));
  p.hi = _mm_xor_si128(p.hi, _mm_srli_si128(p.mid, 8));
}

// Reduction by shifts: the low half's multiples of x^121, x^126 and x^127 (left shifts within each
// 64-bit half, the halves then redistributed), then the right shifts by 1, 2 and 7.
OVX_LC_CLMUL inline __m128i reduce_shift(Product p) {
  combine(p);
  __m128i lo = p.lo;
  __m128i t = _mm_xor_si128(_mm_slli_epi64(lo, 57), _mm_xor_si128(_mm_slli_epi64(lo, 62), _mm_slli_epi64(lo, 63)));
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 8));
  __m128i hi = _mm_xor_si128(p.hi, _mm_srli_si128(t, 8));
  __m128i r = _mm_xor_si128(_mm_srli_epi64(lo, 1), _mm_xor_si128(_mm_srli_epi64(lo, 2), _mm_srli_epi64(lo, 7)));
  return _mm_xor_si128(hi, _mm_xor_si128(lo, r));
}

// Reduction by folding: twice, multiply the low 64 bits by the polynomial's upper half and add the
// product to the value with its halves swapped.
OVX_LC_CLMUL inline __m128i reduce_fold(Product p) {
  combine(p);
  __m128i lo = p.lo;
  for (int i = 0; i < 2; i++) {
    lo = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4e), _mm_clmulepi64_si128(lo, poly(), 0x10));
  }
  return _mm_xor_si128(lo, p.hi);
}

OVX_LC_CLMUL inline __m128i mul(__m128i a, __m128i b) {
  return reduce_shift(first_product(a, b, karatsuba_term(b)));
}

OVX_LC_CLMUL inline __m128i entry(const u128* table, int i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table) + i);
}

OVX_LC_CLMUL inline void store_entry(u128* table, int i, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(table) + i, v);
}

// Writes one pair of powers, H^(2 pair + 1) and H^(2 pair + 2), followed by their Karatsuba entry.
OVX_LC_CLMUL inline void store_pair(u128* table, int pair, __m128i odd, __m128i even) {
  store_entry(table, 3 * pair, odd);
  store_entry(table, 3 * pair + 1, even);
  __m128i k_odd = karatsuba_term(odd), k_even = karatsuba_term(even);
  // Entry 11 holds the higher power's term first; the bulk loop reads it that way.
  store_entry(table, 3 * pair + 2, pair == 3 ? _mm_unpacklo_epi64(k_even, k_odd) : _mm_unpacklo_epi64(k_odd, k_even));
}

// Writes the powers H^1 .. H^count (count even) as pairs followed by their Karatsuba entry.
OVX_LC_CLMUL inline void init_powers(u128* table, const uint64_t H[2], int count) {
  __m128i h = _mm_set_epi64x(int64_t(H[0]), int64_t(H[1]));
  // Twist: shift left by one across 128 bits, reducing when bit 127 falls out.
  __m128i carry = _mm_srai_epi32(_mm_shuffle_epi32(h, 0xff), 31);
  h = _mm_or_si128(_mm_slli_epi64(h, 1), _mm_srli_epi64(_mm_slli_si128(h, 8), 63));
  h = _mm_xor_si128(h, _mm_and_si128(carry, poly()));
  __m128i power = h;
  for (int pair = 0; pair < count / 2; pair++) {
    __m128i odd = power, even = mul(odd, h);
    power = mul(even, h);
    store_pair(table, pair, odd, even);
  }
}

// Where H^k and K(H^k) sit in the table, for k = 1 to 8.
constexpr int power_entry[9] = {-1, 0, 1, 3, 4, 6, 7, 9, 10};
constexpr int k_entry[9] = {-1, 2, 2, 5, 5, 8, 8, 11, 11};
constexpr bool k_high[9] = {false, false, true, false, true, false, true, true, false};

// Adds x * H^k; k is public (a block position), never data. From the AVX-512 table (kWide: H^k at
// entry 16 - k, no Karatsuba entries) the power's Karatsuba term is computed instead of loaded.
template <bool kWide = false>
OVX_LC_CLMUL inline void mul_add_power(Product& p, __m128i x, const u128* table, int k) {
  if (kWide) {
    const __m128i h = entry(table, 16 - k);
    mul_add<false>(p, x, h, karatsuba_term(h));
    return;
  }
  __m128i h = entry(table, power_entry[k]), kk = entry(table, k_entry[k]);
  if (k_high[k]) {
    mul_add<true>(p, x, h, kk);
  } else {
    mul_add<false>(p, x, h, kk);
  }
}

// Xi = ((Xi ^ C0) * H^n ^ C1 * H^(n-1) ^ ... ^ C(n-1) * H), unreduced.
template <bool kWide = false>
OVX_LC_CLMUL inline Product aggregate(__m128i x, const u128* table, const uint8_t* in, int n) {
  Product p{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
  // Unrolled: the aggregated products keep their registers only when the loop over the blocks is
  // written out.
#pragma GCC unroll 8
  for (int j = 0; j < n; j++) {
    __m128i c = load_reflected(in + 16 * j);
    mul_add_power<kWide>(p, j == 0 ? _mm_xor_si128(x, c) : c, table, n - j);
  }
  return p;
}

// The AVX form's blocks: eight per reduction, then the rest in one. Always inlined into each
// entry: out of line, the call and its spills cost the AES-NI path 4-8% at 256 bytes on Zen 3.
template <bool kWide>
__attribute__((always_inline)) OVX_LC_CLMUL_AVX inline void ghash_avx_blocks(uint8_t Xi[16], const u128* table, const uint8_t* in, size_t len) {
  __m128i x = load_reflected(Xi);
  size_t blocks = len / 16;
  for (; blocks >= 8; blocks -= 8, in += 128) x = reduce_fold(aggregate<kWide>(x, table, in, 8));
  switch (blocks) {
    case 7: x = reduce_fold(aggregate<kWide>(x, table, in, 7)); break;
    case 6: x = reduce_fold(aggregate<kWide>(x, table, in, 6)); break;
    case 5: x = reduce_fold(aggregate<kWide>(x, table, in, 5)); break;
    case 4: x = reduce_fold(aggregate<kWide>(x, table, in, 4)); break;
    case 3: x = reduce_fold(aggregate<kWide>(x, table, in, 3)); break;
    case 2: x = reduce_fold(aggregate<kWide>(x, table, in, 2)); break;
    case 1: x = reduce_fold(aggregate<kWide>(x, table, in, 1)); break;
    default: break;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), byte_reverse(x));
}

OVX_LC_CLMUL inline void gmult(uint8_t Xi[16], const u128* table) {
  __m128i x = load_reflected(Xi);
  x = reduce_shift(first_product(x, entry(table, 0), entry(table, 2)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), byte_reverse(x));
}

}  // namespace

extern "C" {

OVX_LC_CLMUL void gcm_init_clmul(u128 Htable[16], const uint64_t H[2]) { init_powers(Htable, H, 4); }

OVX_LC_CLMUL void gcm_gmult_clmul(uint8_t Xi[16], const u128 Htable[16]) { gmult(Xi, Htable); }

OVX_LC_CLMUL void gcm_ghash_clmul(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) {
  __m128i x = load_reflected(Xi);
  size_t blocks = len / 16;
  for (; blocks >= 4; blocks -= 4, in += 64) x = reduce_shift(aggregate(x, Htable, in, 4));
  if (blocks >= 2) {
    x = reduce_shift(aggregate(x, Htable, in, 2));
    blocks -= 2, in += 32;
  }
  if (blocks == 1) x = reduce_shift(aggregate(x, Htable, in, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Xi), byte_reverse(x));
}

OVX_LC_CLMUL_AVX void gcm_init_avx(u128 Htable[16], const uint64_t H[2]) {
  _mm256_zeroupper();
  init_powers(Htable, H, 8);
  _mm256_zeroupper();
}

// The AVX-512 table holds the same twisted powers (H^k at entry 16 - k), so the AVX one is its
// last eight entries regrouped in pairs with their Karatsuba terms: no product needed.
OVX_LC_CLMUL_AVX void gcm_init_avx_from_avx512(u128 Htable[16], const u128 wide[16]) {
#pragma GCC unroll 4
  for (int pair = 0; pair < 4; pair++) store_pair(Htable, pair, entry(wide, 15 - 2 * pair), entry(wide, 14 - 2 * pair));
}

OVX_LC_CLMUL_AVX void gcm_gmult_avx(uint8_t Xi[16], const u128 Htable[16]) { gmult(Xi, Htable); }

OVX_LC_CLMUL_AVX void gcm_ghash_avx(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) {
  _mm256_zeroupper();
  ghash_avx_blocks<false>(Xi, Htable, in, len);
  _mm256_zeroupper();
}

OVX_LC_CLMUL_AVX void gcm_ghash_avx_wide_table(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) {
  _mm256_zeroupper();
  ghash_avx_blocks<true>(Xi, Htable, in, len);
  _mm256_zeroupper();
}
}
