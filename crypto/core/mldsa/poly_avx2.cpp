// AVX2 kernels of the ML-DSA polynomial arithmetic. They keep the NTT domain in standard order and
// compute exactly what the portable bodies compute, coefficient for coefficient: each Montgomery
// product is the high half of a*b minus the high half of t*q, which is the portable reduction.
#include <immintrin.h>

#include "crypto/core/mldsa/internal.h"

namespace OVX_LC_NAMESPACE {
namespace {

#define OVX_LC_AVX2 __attribute__((target("avx2")))

constexpr uint32_t kQinv = 58728449;

// For the layers with len 4, 2 and 1 a pair of vectors (A, B) is regrouped so that X holds the a[j]
// and Y the a[j + len] of every butterfly; x_offset is the offset of X's lane within the 16
// coefficients of the pair.
constexpr int x_offset(int len, int lane) {
  const int half = lane / 4, in = lane % 4;
  if (len == 4) return half * 8 + in;                           // [A0-3 | B0-3]
  if (len == 2) return (in / 2) * 8 + half * 4 + in % 2;        // [A0 A1 B0 B1 | A4 A5 B4 B5]
  return (in / 2) * 8 + half * 4 + (in % 2) * 2;               // [A0 A2 B0 B2 | A4 A6 B4 B6]
}

struct alignas(32) LayerZetas {
  int32_t z[3][2][16][8];   // [len 4, 2, 1][forward, inverse (negated)][pair][lane]
  int32_t zq[3][2][16][8];  // times q^-1 mod 2^32
};

constexpr LayerZetas make_layer_zetas() {
  LayerZetas t{};
  const int lens[3] = {4, 2, 1};
  for (int l = 0; l < 3; l++) {
    for (int p = 0; p < 16; p++) {
      for (int lane = 0; lane < 8; lane++) {
        const int len = lens[l], block = (16 * p + x_offset(len, lane)) / (2 * len);
        const int32_t fwd = kMldsaZetas[128 / len + block], inv = -kMldsaZetas[256 / len - 1 - block];
        t.z[l][0][p][lane] = fwd;
        t.z[l][1][p][lane] = inv;
        t.zq[l][0][p][lane] = int32_t(uint32_t(fwd) * kQinv);
        t.zq[l][1][p][lane] = int32_t(uint32_t(inv) * kQinv);
      }
    }
  }
  return t;
}
constexpr LayerZetas kLayerZetas = make_layer_zetas();

OVX_LC_AVX2 inline __m256i load(const int32_t *p) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(p)); }
OVX_LC_AVX2 inline void store(int32_t *p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), v); }

// The high 32 bits of each signed 64-bit product a[i] * b[i].
OVX_LC_AVX2 inline __m256i mulhi(__m256i a, __m256i b) {
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(a, b), 32);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(b, 32));
  return _mm256_blend_epi32(even, odd, 0xAA);
}

// Montgomery product with bq = b * q^-1 mod 2^32 given.
OVX_LC_AVX2 inline __m256i mont(__m256i a, __m256i b, __m256i bq) {
  const __m256i t = _mm256_mullo_epi32(a, bq);
  return _mm256_sub_epi32(mulhi(a, b), mulhi(t, _mm256_set1_epi32(kMldsaQ)));
}

OVX_LC_AVX2 inline __m256i mont_const(__m256i a, int32_t b) {
  return mont(a, _mm256_set1_epi32(b), _mm256_set1_epi32(int32_t(uint32_t(b) * kQinv)));
}

OVX_LC_AVX2 inline __m256i mont_vec(__m256i a, __m256i b) {
  return mont(a, b, _mm256_mullo_epi32(b, _mm256_set1_epi32(int32_t(kQinv))));
}

OVX_LC_AVX2 inline void gather(int len, __m256i a, __m256i b, __m256i *x, __m256i *y) {
  if (len == 4) {
    *x = _mm256_permute2x128_si256(a, b, 0x20);
    *y = _mm256_permute2x128_si256(a, b, 0x31);
  } else if (len == 2) {
    *x = _mm256_unpacklo_epi64(a, b);
    *y = _mm256_unpackhi_epi64(a, b);
  } else {
    const __m256i a2 = _mm256_shuffle_epi32(a, 0xD8), b2 = _mm256_shuffle_epi32(b, 0xD8);
    *x = _mm256_unpacklo_epi64(a2, b2);
    *y = _mm256_unpackhi_epi64(a2, b2);
  }
}

OVX_LC_AVX2 inline void scatter(int len, __m256i x, __m256i y, __m256i *a, __m256i *b) {
  if (len == 4) {
    *a = _mm256_permute2x128_si256(x, y, 0x20);
    *b = _mm256_permute2x128_si256(x, y, 0x31);
  } else if (len == 2) {
    *a = _mm256_unpacklo_epi64(x, y);
    *b = _mm256_unpackhi_epi64(x, y);
  } else {
    *a = _mm256_unpacklo_epi32(x, y);
    *b = _mm256_unpackhi_epi32(x, y);
  }
}

}  // namespace

OVX_LC_AVX2 void mldsa_poly_ntt_avx2(mldsa_poly *p) {
  int32_t *a = p->coeffs;
  for (int len = 128; len >= 8; len >>= 1) {
    for (int s = 0; s < 256; s += 2 * len) {
      const int32_t zeta = kMldsaZetas[128 / len + s / (2 * len)];
      const __m256i z = _mm256_set1_epi32(zeta), zq = _mm256_set1_epi32(int32_t(uint32_t(zeta) * kQinv));
      for (int j = s; j < s + len; j += 8) {
        const __m256i lo = load(a + j), t = mont(load(a + j + len), z, zq);
        store(a + j + len, _mm256_sub_epi32(lo, t));
        store(a + j, _mm256_add_epi32(lo, t));
      }
    }
  }
  for (int l = 0; l < 3; l++) {
    const int len = 4 >> l;
    for (int pair = 0; pair < 16; pair++) {
      __m256i x, y, va, vb;
      gather(len, load(a + 16 * pair), load(a + 16 * pair + 8), &x, &y);
      const __m256i t = mont(y, load(kLayerZetas.z[l][0][pair]), load(kLayerZetas.zq[l][0][pair]));
      scatter(len, _mm256_add_epi32(x, t), _mm256_sub_epi32(x, t), &va, &vb);
      store(a + 16 * pair, va);
      store(a + 16 * pair + 8, vb);
    }
  }
}

OVX_LC_AVX2 void mldsa_poly_invntt_tomont_avx2(mldsa_poly *p) {
  int32_t *a = p->coeffs;
  for (int l = 2; l >= 0; l--) {
    const int len = 4 >> l;
    for (int pair = 0; pair < 16; pair++) {
      __m256i x, y, va, vb;
      gather(len, load(a + 16 * pair), load(a + 16 * pair + 8), &x, &y);
      const __m256i hi = mont(_mm256_sub_epi32(x, y), load(kLayerZetas.z[l][1][pair]), load(kLayerZetas.zq[l][1][pair]));
      scatter(len, _mm256_add_epi32(x, y), hi, &va, &vb);
      store(a + 16 * pair, va);
      store(a + 16 * pair + 8, vb);
    }
  }
  for (int len = 8; len <= 128; len <<= 1) {
    for (int s = 0; s < 256; s += 2 * len) {
      const int32_t zeta = -kMldsaZetas[256 / len - 1 - s / (2 * len)];
      const __m256i z = _mm256_set1_epi32(zeta), zq = _mm256_set1_epi32(int32_t(uint32_t(zeta) * kQinv));
      for (int j = s; j < s + len; j += 8) {
        const __m256i t = load(a + j), hi = load(a + j + len);
        store(a + j, _mm256_add_epi32(t, hi));
        store(a + j + len, mont(_mm256_sub_epi32(t, hi), z, zq));
      }
    }
  }
  for (int i = 0; i < 256; i += 8) store(a + i, mont_const(load(a + i), 41978));
}

OVX_LC_AVX2 void mldsa_poly_pointwise_montgomery_avx2(mldsa_poly *a, const mldsa_poly *b) {
  for (int i = 0; i < 256; i += 8) store(a->coeffs + i, mont_vec(load(a->coeffs + i), load(b->coeffs + i)));
}

OVX_LC_AVX2 void mldsa_polyvec_pointwise_acc_avx2(mldsa_poly *out, const mldsa_poly *a, const mldsa_poly *b, int l) {
  const __m256i q = _mm256_set1_epi32(kMldsaQ), qinv = _mm256_set1_epi32(int32_t(kQinv));
  for (int i = 0; i < 256; i += 8) {
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int j = 0; j < l; j++) {
      const __m256i x = load(a[j].coeffs + i), y = load(b[j].coeffs + i);
      even = _mm256_add_epi64(even, _mm256_mul_epi32(x, y));
      odd = _mm256_add_epi64(odd, _mm256_mul_epi32(_mm256_srli_epi64(x, 32), _mm256_srli_epi64(y, 32)));
    }
    // One reduction of each 64-bit sum: t = low32(sum) * q^-1, result the high half of sum - t*q.
    const __m256i te = _mm256_mul_epi32(_mm256_mul_epu32(even, qinv), q);
    const __m256i to = _mm256_mul_epi32(_mm256_mul_epu32(odd, qinv), q);
    const __m256i re = _mm256_srli_epi64(_mm256_sub_epi64(even, te), 32);
    const __m256i ro = _mm256_sub_epi64(odd, to);
    store(out->coeffs + i, _mm256_blend_epi32(re, ro, 0xAA));
  }
}

OVX_LC_AVX2 void mldsa_poly_reduce32_avx2(mldsa_poly *a) {
  const __m256i q = _mm256_set1_epi32(kMldsaQ), half = _mm256_set1_epi32(1 << 22);
  for (int i = 0; i < 256; i += 8) {
    const __m256i c = load(a->coeffs + i);
    const __m256i t = _mm256_srai_epi32(_mm256_add_epi32(c, half), 23);
    store(a->coeffs + i, _mm256_sub_epi32(c, _mm256_mullo_epi32(t, q)));
  }
}

OVX_LC_AVX2 void mldsa_poly_cond_add_q_avx2(mldsa_poly *a) {
  const __m256i q = _mm256_set1_epi32(kMldsaQ);
  for (int i = 0; i < 256; i += 8) {
    const __m256i c = load(a->coeffs + i);
    store(a->coeffs + i, _mm256_add_epi32(c, _mm256_and_si256(_mm256_srai_epi32(c, 31), q)));
  }
}

OVX_LC_AVX2 int mldsa_poly_norm_exceeds_avx2(const mldsa_poly *a, int32_t bound) {
  const __m256i limit = _mm256_set1_epi32(bound - 1);
  __m256i acc = _mm256_setzero_si256();
  for (int i = 0; i < 256; i += 8) {
    const __m256i abs = _mm256_abs_epi32(load(a->coeffs + i));
    acc = _mm256_or_si256(acc, _mm256_sub_epi32(limit, abs));
  }
  // The sign bit of any lane: its mask, folded without a data-dependent branch.
  return (_mm256_movemask_ps(_mm256_castsi256_ps(acc)) + 0xFF) >> 8;
}

namespace {

// Decompose of every lane: the high part, with the low part left in *a0 (inputs in [0, q)).
template <bool k88>
OVX_LC_AVX2 inline __m256i decompose(__m256i a, __m256i *a0) {
  __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(127)), 7);
  if constexpr (k88) {
    hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(hi, _mm256_set1_epi32(11275)), _mm256_set1_epi32(1 << 23)), 24);
    hi = _mm256_andnot_si256(_mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32(43), hi), 31), hi);
  } else {
    hi = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(hi, _mm256_set1_epi32(1025)), _mm256_set1_epi32(1 << 21)), 22);
    hi = _mm256_and_si256(hi, _mm256_set1_epi32(15));
  }
  __m256i lo = _mm256_sub_epi32(a, _mm256_mullo_epi32(hi, _mm256_set1_epi32(k88 ? 190464 : 523776)));
  const __m256i over = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32(4190208), lo), 31);
  *a0 = _mm256_sub_epi32(lo, _mm256_and_si256(over, _mm256_set1_epi32(kMldsaQ)));
  return hi;
}

template <bool k88>
OVX_LC_AVX2 inline void decompose_poly(mldsa_poly *a1, mldsa_poly *a) {
  for (int i = 0; i < 256; i += 8) {
    __m256i lo;
    store(a1->coeffs + i, decompose<k88>(load(a->coeffs + i), &lo));
    store(a->coeffs + i, lo);
  }
}

// With a hint, the high part moves one step towards the low part's sign, wrapping at 0 and the top.
template <bool k88>
OVX_LC_AVX2 inline void use_hint_poly(mldsa_poly *a, const mldsa_poly *h) {
  const __m256i one = _mm256_set1_epi32(1), zero = _mm256_setzero_si256();
  for (int i = 0; i < 256; i += 8) {
    __m256i lo;
    const __m256i hi = decompose<k88>(load(a->coeffs + i), &lo);
    const __m256i hint = _mm256_cmpgt_epi32(load(h->coeffs + i), zero);
    // +1 for a positive low part, else -1.
    const __m256i step = _mm256_sub_epi32(_mm256_and_si256(_mm256_cmpgt_epi32(lo, zero), _mm256_set1_epi32(2)), one);
    __m256i moved = _mm256_add_epi32(hi, step);
    if constexpr (k88) {
      moved = _mm256_blendv_epi8(moved, _mm256_set1_epi32(43), _mm256_cmpgt_epi32(zero, moved));
      moved = _mm256_blendv_epi8(moved, zero, _mm256_cmpgt_epi32(moved, _mm256_set1_epi32(43)));
    } else {
      moved = _mm256_and_si256(moved, _mm256_set1_epi32(15));
    }
    store(a->coeffs + i, _mm256_blendv_epi8(hi, moved, hint));
  }
}

}  // namespace

OVX_LC_AVX2 void mldsa_poly_decompose_88_avx2(mldsa_poly *a1, mldsa_poly *a) { decompose_poly<true>(a1, a); }
OVX_LC_AVX2 void mldsa_poly_decompose_32_avx2(mldsa_poly *a1, mldsa_poly *a) { decompose_poly<false>(a1, a); }
OVX_LC_AVX2 void mldsa_poly_use_hint_88_avx2(mldsa_poly *a, const mldsa_poly *h) { use_hint_poly<true>(a, h); }
OVX_LC_AVX2 void mldsa_poly_use_hint_32_avx2(mldsa_poly *a, const mldsa_poly *h) { use_hint_poly<false>(a, h); }


namespace {

// Entry m lists the positions of the set bits of m in ascending order, then zeros: it moves the
// accepted candidates of an 8-candidate group to the front of a vector.
constexpr std::array<std::array<uint8_t, 8>, 256> make_rej_index_table() {
  std::array<std::array<uint8_t, 8>, 256> t{};
  for (int m = 0; m < 256; m++) {
    int n = 0;
    for (int bit = 0; bit < 8; bit++) {
      if (m >> bit & 1) t[m][n++] = uint8_t(bit);
    }
  }
  return t;
}
alignas(64) constexpr std::array<std::array<uint8_t, 8>, 256> mldsa_rej_index_table = make_rej_index_table();
static_assert(mldsa_rej_index_table[5][0] == 0 && mldsa_rej_index_table[5][1] == 2 && mldsa_rej_index_table[5][2] == 0);

OVX_LC_AVX2 inline __m256i compaction(unsigned mask) {
  __m128i idx = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(mldsa_rej_index_table[mask].data()));
  return _mm256_cvtepu8_epi32(idx);
}

// 16 bytes at `lo` into the low half, 16 bytes at `hi` into the high half.
OVX_LC_AVX2 inline __m256i load_halves(const uint8_t *lo, const uint8_t *hi) {
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lo));
  const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(l), h, 1);
}

// The packed values gamma1 - z, eight 18- or 20-bit fields per step: a byte shuffle puts the three
// bytes holding each field into one 32-bit lane, a per-lane shift aligns it.
template <int kBits>
OVX_LC_AVX2 inline void polyz_unpack(mldsa_poly *out, const uint8_t *in) {
  constexpr int kStep = kBits == 18 ? 18 : 20;    // bytes per eight fields
  constexpr int kHigh = kBits == 18 ? 2 : 4;      // where the high half's load starts
  const __m256i shuffle = kBits == 18
      ? _mm256_setr_epi8(0, 1, 2, -1, 2, 3, 4, -1, 4, 5, 6, -1, 6, 7, 8, -1,
                         7, 8, 9, -1, 9, 10, 11, -1, 11, 12, 13, -1, 13, 14, 15, -1)
      : _mm256_setr_epi8(0, 1, 2, -1, 2, 3, 4, -1, 5, 6, 7, -1, 7, 8, 9, -1,
                         6, 7, 8, -1, 8, 9, 10, -1, 11, 12, 13, -1, 13, 14, 15, -1);
  const __m256i shifts = kBits == 18 ? _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6) : _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4);
  const __m256i mask = _mm256_set1_epi32((1 << kBits) - 1);
  const __m256i gamma1 = _mm256_set1_epi32(1 << (kBits - 1));
  for (int v = 0; v < 32; v++) {
    __m256i f = _mm256_shuffle_epi8(load_halves(in + kStep * v, in + kStep * v + kHigh), shuffle);
    f = _mm256_and_si256(_mm256_srlv_epi32(f, shifts), mask);
    store(out->coeffs + 8 * v, _mm256_sub_epi32(gamma1, f));
  }
}

// Bounded rejection on the nibbles of `in`: eta - n for eta 4 (n < 9), 2 - (n mod 5) for eta 2
// (n < 15), the value looked up per nibble with one byte shuffle.
template <int kEta>
OVX_LC_AVX2 inline unsigned rej_eta(int32_t *out, const uint8_t *in) {
  constexpr unsigned kLen = kEta == 2 ? 136 : 272;
  const __m256i values = kEta == 2
      ? _mm256_setr_epi8(2, 1, 0, -1, -2, 2, 1, 0, -1, -2, 2, 1, 0, -1, -2, 0,
                         2, 1, 0, -1, -2, 2, 1, 0, -1, -2, 2, 1, 0, -1, -2, 0)
      : _mm256_setr_epi8(4, 3, 2, 1, 0, -1, -2, -3, -4, 0, 0, 0, 0, 0, 0, 0,
                         4, 3, 2, 1, 0, -1, -2, -3, -4, 0, 0, 0, 0, 0, 0, 0);
  const __m256i limit = _mm256_set1_epi8(kEta == 2 ? 15 : 9);
  const __m256i low = _mm256_set1_epi16(0x0F0F);
  unsigned c = 0, p = 0;
  while (c <= 248 && p <= kLen - 16) {
    __m256i w = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + p)));
    const __m256i n = _mm256_and_si256(_mm256_or_si256(w, _mm256_slli_epi16(w, 4)), low);  // nibbles in order
    const uint32_t accepted = uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(limit, n)));
    const __m256i candidates = _mm256_shuffle_epi8(values, n);
    alignas(32) uint8_t bytes[32];
    _mm256_store_si256(reinterpret_cast<__m256i *>(bytes), candidates);
    for (int s = 0; s < 4 && c <= 248; s++) {
      const unsigned m = (accepted >> (8 * s)) & 0xFF;
      __m128i group = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(bytes + 8 * s));
      group = _mm_shuffle_epi8(group, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(mldsa_rej_index_table[m].data())));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c), _mm256_cvtepi8_epi32(group));
      c += unsigned(__builtin_popcount(m));
      p += 4;
    }
  }
  while (c < 256 && p < kLen) {
    const uint32_t nibbles[2] = {uint32_t(in[p] & 15), uint32_t(in[p] >> 4)};
    p++;
    for (uint32_t t : nibbles) {
      if (c == 256) break;
      if (kEta == 2 && t < 15) out[c++] = 2 - int32_t(t % 5);
      if (kEta == 4 && t < 9) out[c++] = 4 - int32_t(t);
    }
  }
  return c;
}

}  // namespace

OVX_LC_AVX2 void mldsa_polyz_unpack_17_avx2(mldsa_poly *out, const uint8_t in[576]) { polyz_unpack<18>(out, in); }
OVX_LC_AVX2 void mldsa_polyz_unpack_19_avx2(mldsa_poly *out, const uint8_t in[640]) { polyz_unpack<20>(out, in); }
OVX_LC_AVX2 unsigned mldsa_rej_eta2_avx2(int32_t *out, const uint8_t in[136]) { return rej_eta<2>(out, in); }
OVX_LC_AVX2 unsigned mldsa_rej_eta4_avx2(int32_t *out, const uint8_t in[272]) { return rej_eta<4>(out, in); }

// Matrix entries: eight 23-bit candidates per step from 24 bytes, accepted below q.
OVX_LC_AVX2 unsigned mldsa_rej_uniform_avx2(int32_t *out, const uint8_t in[840]) {
  const __m256i shuffle = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                           4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const __m256i mask = _mm256_set1_epi32(0x7FFFFF), q = _mm256_set1_epi32(kMldsaQ);
  unsigned c = 0, p = 0;
  while (c <= 248 && p <= 808) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + p));
    v = _mm256_permute4x64_epi64(v, 0x94);  // quadwords 0, 1, 1, 2
    v = _mm256_and_si256(_mm256_shuffle_epi8(v, shuffle), mask);
    const unsigned m = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(q, v))));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + c), _mm256_permutevar8x32_epi32(v, compaction(m)));
    c += unsigned(__builtin_popcount(m));
    p += 24;
  }
  while (c < 256 && p <= 837) {
    const uint32_t t = (uint32_t(in[p]) | (uint32_t(in[p + 1]) << 8) | (uint32_t(in[p + 2]) << 16)) & 0x7FFFFF;
    p += 3;
    if (t < uint32_t(kMldsaQ)) out[c++] = int32_t(t);
  }
  return c;
}

}  // namespace OVX_LC_NAMESPACE
