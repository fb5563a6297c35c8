// AVX2 kernels of the ML-KEM polynomial arithmetic. They keep the NTT domain in standard order and
// compute exactly what the portable bodies compute, coefficient for coefficient: the 16-bit
// Montgomery and Barrett steps below are the portable ones done sixteen at a time.
#include <immintrin.h>

#include "crypto/core/mlkem/internal.h"

namespace OVX_LC_NAMESPACE {
namespace {

#define OVX_LC_AVX2 __attribute__((target("avx2,bmi2,popcnt")))

constexpr int16_t kQinv = -3327;

// For the layers with len 8, 4 and 2 a pair of vectors (A, B) is regrouped so that X holds the
// a[j] and Y the a[j + len] of every butterfly. x_offset gives, for each lane of X, the offset of its
// coefficient within the 32 of the pair (Y's is that plus len).
constexpr int x_offset(int len, int lane) {
  const int half = lane / 8, in_half = lane % 8;
  if (len == 8) return half * 16 + in_half;                     // X = [A0-7, B0-7]
  if (len == 4) return (in_half / 4) * 16 + half * 8 + in_half % 4;  // [A0-3 B0-3 | A8-11 B8-11]
  // len 2: [A0 A1 A4 A5 B0 B1 B4 B5 | A8 A9 A12 A13 B8 B9 B12 B13]
  return (in_half / 4) * 16 + half * 8 + ((in_half % 4) / 2) * 4 + in_half % 2;
}

struct alignas(32) LayerZetas {
  int16_t z[3][2][8][16];  // [len 8, 4, 2][forward, inverse][pair][lane]
  int16_t zq[3][2][8][16];  // times q^-1 mod 2^16
};

constexpr LayerZetas make_layer_zetas() {
  LayerZetas t{};
  const int lens[3] = {8, 4, 2};
  for (int l = 0; l < 3; l++) {
    const int len = lens[l];
    for (int p = 0; p < 8; p++) {
      for (int lane = 0; lane < 16; lane++) {
        const int block = (32 * p + x_offset(len, lane)) / (2 * len);
        const int16_t fwd = kMlkemZetas[128 / len + block], inv = kMlkemZetas[256 / len - 1 - block];
        t.z[l][0][p][lane] = fwd;
        t.z[l][1][p][lane] = inv;
        t.zq[l][0][p][lane] = int16_t(uint16_t(fwd * kQinv));
        t.zq[l][1][p][lane] = int16_t(uint16_t(inv * kQinv));
      }
    }
  }
  return t;
}
constexpr LayerZetas kLayerZetas = make_layer_zetas();

// The gamma of each NTT pair c: +zeta[64 + c/2] for even c, -zeta[64 + c/2] for odd c.
struct alignas(32) PairGammas {
  int16_t g[128], gq[128];
};
constexpr PairGammas make_pair_gammas() {
  PairGammas t{};
  for (int c = 0; c < 128; c++) {
    const int16_t g = int16_t(c % 2 ? -kMlkemZetas[64 + c / 2] : kMlkemZetas[64 + c / 2]);
    t.g[c] = g;
    t.gq[c] = int16_t(uint16_t(g * kQinv));
  }
  return t;
}
constexpr PairGammas kPairGammas = make_pair_gammas();

OVX_LC_AVX2 inline __m256i fqmul(__m256i b, __m256i z, __m256i zq) {
  const __m256i q = _mm256_set1_epi16(kMlkemQ);
  const __m256i hi = _mm256_mulhi_epi16(b, z);
  const __m256i t = _mm256_mullo_epi16(b, zq);
  return _mm256_sub_epi16(hi, _mm256_mulhi_epi16(t, q));
}

OVX_LC_AVX2 inline __m256i fqmul_const(__m256i b, int16_t z) {
  return fqmul(b, _mm256_set1_epi16(z), _mm256_set1_epi16(int16_t(uint16_t(z * kQinv))));
}

// (a * 20159 + 2^25) >> 26 taken in two exact steps: the high half, then a rounding shift by 10.
OVX_LC_AVX2 inline __m256i barrett(__m256i a) {
  const __m256i t = _mm256_mulhrs_epi16(_mm256_mulhi_epi16(a, _mm256_set1_epi16(20159)), _mm256_set1_epi16(32));
  return _mm256_sub_epi16(a, _mm256_mullo_epi16(t, _mm256_set1_epi16(kMlkemQ)));
}

OVX_LC_AVX2 inline __m256i load(const int16_t *p) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(p)); }
OVX_LC_AVX2 inline void store(int16_t *p, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), v); }

OVX_LC_AVX2 inline void gather(int len, __m256i a, __m256i b, __m256i *x, __m256i *y) {
  if (len == 8) {
    *x = _mm256_permute2x128_si256(a, b, 0x20);
    *y = _mm256_permute2x128_si256(a, b, 0x31);
  } else if (len == 4) {
    *x = _mm256_unpacklo_epi64(a, b);
    *y = _mm256_unpackhi_epi64(a, b);
  } else {
    const __m256i a2 = _mm256_shuffle_epi32(a, 0xD8), b2 = _mm256_shuffle_epi32(b, 0xD8);  // d0 d2 d1 d3
    *x = _mm256_unpacklo_epi64(a2, b2);
    *y = _mm256_unpackhi_epi64(a2, b2);
  }
}

OVX_LC_AVX2 inline void scatter(int len, __m256i x, __m256i y, __m256i *a, __m256i *b) {
  if (len == 8) {
    *a = _mm256_permute2x128_si256(x, y, 0x20);
    *b = _mm256_permute2x128_si256(x, y, 0x31);
  } else if (len == 4) {
    *a = _mm256_unpacklo_epi64(x, y);
    *b = _mm256_unpackhi_epi64(x, y);
  } else {
    *a = _mm256_unpacklo_epi32(x, y);
    *b = _mm256_unpackhi_epi32(x, y);
  }
}

}  // namespace

OVX_LC_AVX2 void mlkem_poly_reduce_avx2(mlkem_poly *p) {
  const __m256i q = _mm256_set1_epi16(kMlkemQ);
  for (int i = 0; i < 256; i += 16) {
    const __m256i t = barrett(load(p->coeffs + i));
    store(p->coeffs + i, _mm256_add_epi16(t, _mm256_and_si256(_mm256_srai_epi16(t, 15), q)));
  }
}

OVX_LC_AVX2 void mlkem_poly_tomont_avx2(mlkem_poly *p) {
  for (int i = 0; i < 256; i += 16) store(p->coeffs + i, fqmul_const(load(p->coeffs + i), 1353));
}

OVX_LC_AVX2 void mlkem_poly_ntt_avx2(mlkem_poly *p) {
  int16_t *a = p->coeffs;
  for (int len = 128; len >= 16; len >>= 1) {
    for (int s = 0; s < 256; s += 2 * len) {
      const int16_t zeta = kMlkemZetas[128 / len + s / (2 * len)];
      const __m256i z = _mm256_set1_epi16(zeta), zq = _mm256_set1_epi16(int16_t(uint16_t(zeta * kQinv)));
      for (int j = s; j < s + len; j += 16) {
        const __m256i lo = load(a + j), t = fqmul(load(a + j + len), z, zq);
        store(a + j + len, _mm256_sub_epi16(lo, t));
        store(a + j, _mm256_add_epi16(lo, t));
      }
    }
  }
  for (int l = 0; l < 3; l++) {
    const int len = 8 >> l;
    for (int pair = 0; pair < 8; pair++) {
      __m256i x, y;
      gather(len, load(a + 32 * pair), load(a + 32 * pair + 16), &x, &y);
      const __m256i t = fqmul(y, load(kLayerZetas.z[l][0][pair]), load(kLayerZetas.zq[l][0][pair]));
      y = _mm256_sub_epi16(x, t);
      x = _mm256_add_epi16(x, t);
      __m256i va, vb;
      scatter(len, x, y, &va, &vb);
      store(a + 32 * pair, va);
      store(a + 32 * pair + 16, vb);
    }
  }
}

OVX_LC_AVX2 void mlkem_poly_invntt_tomont_avx2(mlkem_poly *p) {
  int16_t *a = p->coeffs;
  for (int i = 0; i < 256; i += 16) store(a + i, fqmul_const(load(a + i), 1441));
  for (int l = 2; l >= 0; l--) {
    const int len = 8 >> l;
    for (int pair = 0; pair < 8; pair++) {
      __m256i x, y;
      gather(len, load(a + 32 * pair), load(a + 32 * pair + 16), &x, &y);
      const __m256i t = x;
      x = barrett(_mm256_add_epi16(t, y));
      y = fqmul(_mm256_sub_epi16(y, t), load(kLayerZetas.z[l][1][pair]), load(kLayerZetas.zq[l][1][pair]));
      __m256i va, vb;
      scatter(len, x, y, &va, &vb);
      store(a + 32 * pair, va);
      store(a + 32 * pair + 16, vb);
    }
  }
  for (int len = 16; len <= 128; len <<= 1) {
    for (int s = 0; s < 256; s += 2 * len) {
      const int16_t zeta = kMlkemZetas[256 / len - 1 - s / (2 * len)];
      const __m256i z = _mm256_set1_epi16(zeta), zq = _mm256_set1_epi16(int16_t(uint16_t(zeta * kQinv)));
      for (int j = s; j < s + len; j += 16) {
        const __m256i t = load(a + j), hi = load(a + j + len);
        store(a + j, barrett(_mm256_add_epi16(t, hi)));
        store(a + j + len, fqmul(_mm256_sub_epi16(hi, t), z, zq));
      }
    }
  }
}

OVX_LC_AVX2 void mlkem_poly_mulcache_compute_avx2(mlkem_poly_mulcache *cache, const mlkem_poly *a) {
  for (int c = 0; c < 128; c += 16) {
    // The second element of pairs c .. c + 15, in order.
    const __m256i lo = _mm256_srai_epi32(load(a->coeffs + 2 * c), 16);
    const __m256i hi = _mm256_srai_epi32(load(a->coeffs + 2 * c + 16), 16);
    const __m256i odd = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
    store(cache->coeffs + c, fqmul(odd, load(kPairGammas.g + c), load(kPairGammas.gq + c)));
  }
}

namespace {

// Montgomery reduction of the 32-bit sums in each lane; the 16-bit result in the low half.
OVX_LC_AVX2 inline __m256i reduce32(__m256i sum) {
  const __m256i t = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_mullo_epi16(sum, _mm256_set1_epi16(kQinv)), 16), 16);
  return _mm256_srai_epi32(_mm256_sub_epi32(sum, _mm256_mullo_epi32(t, _mm256_set1_epi32(kMlkemQ))), 16);
}

}  // namespace

OVX_LC_AVX2 void mlkem_polyvec_basemul_acc_avx2(mlkem_poly *r, const mlkem_poly *a, const mlkem_poly *b,
                                                const mlkem_poly_mulcache *b_cache, int n) {
  for (int i = 0; i < 256; i += 16) {
    __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int j = 0; j < n; j++) {
      const __m256i x = load(a[j].coeffs + i), y = load(b[j].coeffs + i);
      const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i *>(b_cache[j].coeffs + i / 2));
      // (b0, cache) and (b1, b0) beside each pair (a0, a1): one multiply-add each.
      const __m256i b0c = _mm256_blend_epi16(y, _mm256_slli_epi32(_mm256_cvtepu16_epi32(c), 16), 0xAA);
      const __m256i b1b0 = _mm256_or_si256(_mm256_slli_epi32(y, 16), _mm256_srli_epi32(y, 16));
      even = _mm256_add_epi32(even, _mm256_madd_epi16(x, b0c));
      odd = _mm256_add_epi32(odd, _mm256_madd_epi16(x, b1b0));
    }
    store(r->coeffs + i, _mm256_blend_epi16(reduce32(even), _mm256_slli_epi32(reduce32(odd), 16), 0xAA));
  }
}

// Compression and decompression of d-bit fields (d = 4, 5, 10, 11), sixteen coefficients per step.
// The quotients are the portable ones, computed in 32- and 64-bit lanes, so the two paths agree on
// every input; the fields are merged by multiply-add and shifts into 2d bytes per step.
namespace {

// (x * M + 2^32) >> 33 in the 64-bit lanes of x (each below 2^32), M the portable multiplier.
template <uint64_t M>
OVX_LC_AVX2 __m256i quotient64(__m256i x) {
  __m256i prod = _mm256_mul_epu32(x, _mm256_set1_epi64x(int64_t(M & 0xffffffffu)));
  if constexpr (M >> 32 != 0) prod = _mm256_add_epi64(prod, _mm256_slli_epi64(x, 32));  // M = 2^32 + m
  return _mm256_srli_epi64(_mm256_add_epi64(prod, _mm256_set1_epi64x(int64_t(1) << 32)), 33);
}

template <int d>
OVX_LC_AVX2 __m256i compress_dwords(__m256i x) {
  if constexpr (d <= 5) {
    constexpr uint32_t kMul = d == 4 ? 1290160u : 1290176u;
    const __m256i t = _mm256_add_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(int(kMul))),
                                       _mm256_set1_epi32(int(1u << (31 - d))));
    return _mm256_srli_epi32(t, 32 - d);
  } else {
    constexpr uint64_t kMul = d == 10 ? 2642263040u : 5284526080u;
    const __m256i even = quotient64<kMul>(_mm256_and_si256(x, _mm256_set1_epi64x(0xffffffff)));
    const __m256i odd = quotient64<kMul>(_mm256_srli_epi64(x, 32));
    const __m256i both = _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
    return _mm256_and_si256(both, _mm256_set1_epi32((1 << d) - 1));
  }
}

// Sixteen d-bit fields (16-bit lanes, in order) into 2d bytes at out.
template <int d>
OVX_LC_AVX2 void pack_fields(uint8_t *out, __m256i fields) {
  // Pairs to 2d-bit dwords, pairs of those to 4d-bit qwords, pairs of those to 8d bits per lane.
  __m256i v = _mm256_madd_epi16(fields, _mm256_set1_epi32(int((1 << d) << 16 | 1)));
  v = _mm256_srli_epi64(_mm256_sllv_epi32(v, _mm256_set1_epi64x(32 - 2 * d)), 32 - 2 * d);
  const __m256i low = _mm256_or_si256(_mm256_and_si256(v, _mm256_set_epi64x(0, -1, 0, -1)),
                                      _mm256_slli_epi64(_mm256_srli_si256(v, 8), 4 * d));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi64(v, 64 - 4 * d), _mm256_set_epi64x(-1, 0, -1, 0));
  alignas(32) uint8_t lanes[32];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), _mm256_or_si256(low, high));
  lc_memcpy(out, lanes, d);
  lc_memcpy(out + d, lanes + 16, d);
}

// Byte gather and shift of field j of eight consecutive fields (d bytes), one per dword.
struct alignas(32) FieldGather {
  int8_t bytes[32];
  int32_t shifts[8];
};

constexpr FieldGather make_gather(int d) {
  FieldGather g{};
  for (int j = 0; j < 8; j++) {
    const int first = d * j / 8;
    for (int b = 0; b < 4; b++) {
      const int index = first + b;
      g.bytes[4 * j + b] = int8_t(index < 16 ? index : -1);
    }
    g.shifts[j] = d * j % 8;
  }
  return g;
}
constexpr FieldGather kGather[4] = {make_gather(4), make_gather(5), make_gather(10), make_gather(11)};

template <int d>
constexpr const FieldGather &gather_of() {
  return kGather[d == 4 ? 0 : d == 5 ? 1 : d == 10 ? 2 : 3];
}

// Eight fields from the 16 bytes at window (only the first d are used), decompressed into dwords.
template <int d>
OVX_LC_AVX2 __m256i unpack_and_decompress(const uint8_t *window) {
  const FieldGather &g = gather_of<d>();
  const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(window)));
  __m256i v = _mm256_shuffle_epi8(bytes, _mm256_load_si256(reinterpret_cast<const __m256i *>(g.bytes)));
  v = _mm256_srlv_epi32(v, _mm256_load_si256(reinterpret_cast<const __m256i *>(g.shifts)));
  v = _mm256_and_si256(v, _mm256_set1_epi32((1 << d) - 1));
  v = _mm256_add_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(kMlkemQ)), _mm256_set1_epi32(1 << (d - 1)));
  return _mm256_srli_epi32(v, d);
}

// Two vectors of eight dwords (each below 2^15) to sixteen words in order.
OVX_LC_AVX2 __m256i dwords_to_words(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
}

template <int d>
OVX_LC_AVX2 void compress_avx2(uint8_t *out, const mlkem_poly *p) {
  for (int i = 0; i < 256; i += 16) {
    const __m256i x = load(p->coeffs + i);
    const __m256i lo = compress_dwords<d>(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(x)));
    const __m256i hi = compress_dwords<d>(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(x, 1)));
    pack_fields<d>(out + 2 * d * (i / 16), dwords_to_words(lo, hi));
  }
}

template <int d>
OVX_LC_AVX2 void decompress_avx2(mlkem_poly *p, const uint8_t *in) {
  // A padded copy, so that every 16-byte window stays inside it.
  alignas(32) uint8_t padded[32 * d + 16] = {};
  lc_memcpy(padded, in, 32 * d);
  for (int i = 0; i < 256; i += 16) {
    const uint8_t *group = padded + 2 * d * (i / 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p->coeffs + i),
                        dwords_to_words(unpack_and_decompress<d>(group), unpack_and_decompress<d>(group + d)));
  }
}

// Entry m moves the 16-bit lanes whose bit is set in m to the front, in order; the rest become 0.
struct alignas(16) RejTable {
  uint8_t entries[256][16];
};

constexpr RejTable make_rej_table() {
  RejTable t{};
  for (int m = 0; m < 256; m++) {
    int k = 0;
    for (int i = 0; i < 8; i++) {
      if (m >> i & 1) {
        t.entries[m][k++] = uint8_t(2 * i);
        t.entries[m][k++] = uint8_t(2 * i + 1);
      }
    }
    while (k < 16) t.entries[m][k++] = 0xff;
  }
  return t;
}
constexpr RejTable kRejTable = make_rej_table();

}  // namespace

void mlkem_poly_compress_avx2(uint8_t *out, const mlkem_poly *p, int d) {
  switch (d) {
    case 4: return compress_avx2<4>(out, p);
    case 5: return compress_avx2<5>(out, p);
    case 10: return compress_avx2<10>(out, p);
    default: return compress_avx2<11>(out, p);
  }
}

void mlkem_poly_decompress_avx2(mlkem_poly *p, const uint8_t *in, int d) {
  switch (d) {
    case 4: return decompress_avx2<4>(p, in);
    case 5: return decompress_avx2<5>(p, in);
    case 10: return decompress_avx2<10>(p, in);
    default: return decompress_avx2<11>(p, in);
  }
}

OVX_LC_AVX2 unsigned mlkem_rej_uniform_avx2(int16_t *coeffs, const uint8_t *buf, size_t buflen) {
  // Eight candidates per 12 bytes; accepted ones are moved to the front by one table shuffle and
  // stored whole, so the workspace has room for a last store that starts at 255.
  alignas(16) int16_t work[264];
  const __m128i spread = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
  const __m128i bound = _mm_set1_epi16(kMlkemQ);
  unsigned count = 0;
  for (size_t pos = 0; pos + 12 <= buflen && count < 256; pos += 12) {
    uint64_t first;
    uint32_t second;
    lc_memcpy(&first, buf + pos, 8);
    lc_memcpy(&second, buf + pos + 8, 4);
    __m128i v = _mm_shuffle_epi8(_mm_insert_epi32(_mm_cvtsi64_si128(int64_t(first)), int(second), 2), spread);
    // Even words keep their low 12 bits; odd words drop their low 4.
    v = _mm_blend_epi16(v, _mm_srli_epi16(v, 4), 0xAA);
    v = _mm_and_si128(v, _mm_set1_epi16(0x0FFF));
    const unsigned mask = unsigned(_pext_u32(unsigned(_mm_movemask_epi8(_mm_cmpgt_epi16(bound, v))), 0x5555));
    v = _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i *>(kRejTable.entries[mask])));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(work + count), v);
    count += unsigned(_mm_popcnt_u32(mask));
  }
  if (count > 256) count = 256;
  lc_memcpy(coeffs, work, count * sizeof(int16_t));
  return count;
}

// ByteEncode_12 / ByteDecode_12: sixteen coefficients to 24 bytes per step, each half of a vector
// carrying eight coefficients as four 3-byte pairs. The loads and stores stay inside the 384 bytes.
OVX_LC_AVX2 void mlkem_poly_tobytes_avx2(uint8_t out[384], const mlkem_poly *p) {
  const __m256i pair = _mm256_set1_epi32(1 | (4096 << 16));  // t0 + t1 * 2^12 per dword
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  for (int s = 0; s < 16; s++) {
    __m256i v = _mm256_madd_epi16(load(p->coeffs + 16 * s), pair);
    v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), join);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 24 * s), _mm256_castsi256_si128(v));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 24 * s + 16), _mm256_extracti128_si256(v, 1));
  }
}

OVX_LC_AVX2 void mlkem_poly_frombytes_avx2(mlkem_poly *p, const uint8_t in[384]) {
  // The high half loads from byte 8 of the group, so its pairs start at byte 4 of that load.
  const __m256i spread = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11,
                                          4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15);
  for (int s = 0; s < 16; s++) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 24 * s));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 24 * s + 8));
    __m256i v = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
    // Even words keep their low 12 bits; odd words drop their low 4.
    v = _mm256_and_si256(_mm256_blend_epi16(v, _mm256_srli_epi16(v, 4), 0xAA), _mm256_set1_epi16(0x0FFF));
    store(p->coeffs + 16 * s, v);
  }
}

}  // namespace OVX_LC_NAMESPACE
