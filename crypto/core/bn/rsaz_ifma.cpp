// Dual constant-time exponentiation on AVX-512 IFMA: the two halves of an RSA private operation
// (1024-, 1536- or 2048-bit moduli) at once, in 52-bit digits on 256-bit vectors.
//
// The almost-Montgomery product AMM(a, b) = (a * b + Y * m) / R, R = 2^(52 n), keeps the lowest
// column exactly in a general register (where the next digit of Y is made) and every other column
// in a 64-bit vector lane, adding 52-bit product halves with no carry between lanes until the end:
// a lane takes four values below 2^52 per digit, far from 2^64. Operands below 2m give results
// below 2m; the one final subtraction is the caller's.
#include <immintrin.h>

#include <utility>

#include "crypto/core/bn/internal.h"

namespace {

#define OVX_IFMA __attribute__((target("avx512f,avx512vl,avx512ifma,avx512dq,bmi2")))

constexpr uint64_t kDigitMask = (uint64_t{1} << 52) - 1;

// f(0), f(1), ..., f(N - 1) with each index a constant, so that the columns of a product stay in
// registers (a loop over an array of vectors leaves them in memory, stored and reloaded per digit).
template <int N, class F>
inline __attribute__((always_inline)) void unrolled(F &&f) {
  [&]<int... J>(std::integer_sequence<int, J...>) __attribute__((always_inline)) {
    (f(std::integral_constant<int, J>{}), ...);
  }(std::make_integer_sequence<int, N>{});
}

// The state of one product in flight: the vector columns and the exact lowest column.
template <int W>
struct Amm {
  static constexpr int kVectors = W / 4;
  __m256i acc[kVectors];
  uint64_t t;
};

template <int W>
OVX_IFMA inline __attribute__((always_inline)) void amm_start(Amm<W> &s) {
  unrolled<Amm<W>::kVectors>([&](auto j) OVX_IFMA { s.acc[j] = _mm256_setzero_si256(); });
  s.t = 0;
}

// One digit b_i of the multiplier.
template <int W>
OVX_IFMA inline __attribute__((always_inline)) void amm_step(Amm<W> &s, const uint64_t *a, uint64_t bi,
                                                             const uint64_t *m, uint64_t k0) {
  constexpr int V = Amm<W>::kVectors;
  unsigned __int128 col = (unsigned __int128)a[0] * bi + s.t;
  const uint64_t y = ((uint64_t)col * k0) & kDigitMask;
  col += (unsigned __int128)m[0] * y;
  s.t = (uint64_t)(col >> 52);
  const __m256i vb = _mm256_set1_epi64x((long long)bi), vy = _mm256_set1_epi64x((long long)y);
  const auto *av = reinterpret_cast<const __m256i *>(a);
  const auto *mv = reinterpret_cast<const __m256i *>(m);
  unrolled<V>([&](auto j) OVX_IFMA {
    s.acc[j] = _mm256_madd52lo_epu64(s.acc[j], _mm256_loadu_si256(av + j), vb);
    s.acc[j] = _mm256_madd52lo_epu64(s.acc[j], _mm256_loadu_si256(mv + j), vy);
  });
  // Every column moves down by one; the top takes zero.
  unrolled<V>([&](auto j) OVX_IFMA {
    if constexpr (j < V - 1) {
      s.acc[j] = _mm256_alignr_epi64(s.acc[j + 1], s.acc[j], 1);
    } else {
      s.acc[j] = _mm256_alignr_epi64(_mm256_setzero_si256(), s.acc[j], 1);
    }
  });
  s.t += (uint64_t)_mm256_extract_epi64(s.acc[0], 0);
  unrolled<V>([&](auto j) OVX_IFMA {
    s.acc[j] = _mm256_madd52hi_epu64(s.acc[j], _mm256_loadu_si256(av + j), vb);
    s.acc[j] = _mm256_madd52hi_epu64(s.acc[j], _mm256_loadu_si256(mv + j), vy);
  });
}

// Lane 0 becomes the exact lowest column; then the carries move up and every digit is cut to 52
// bits (the carry out of the top is zero for operands below 2m).
template <int W>
OVX_IFMA inline __attribute__((always_inline)) void amm_finish(Amm<W> &s, uint64_t *res) {
  alignas(32) uint64_t lanes[W];
  unrolled<Amm<W>::kVectors>([&](auto j) OVX_IFMA {
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes + 4 * j), s.acc[j]);
  });
  lanes[0] = s.t;
  uint64_t carry = 0;
  for (int j = 0; j < W; j++) {
    const uint64_t v = lanes[j] + carry;
    res[j] = v & kDigitMask;
    carry = v >> 52;
  }
  OPENSSL_cleanse(lanes, sizeof(lanes));
}

template <int N, int W>
OVX_IFMA void amm_x1(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m, uint64_t k0) {
  Amm<W> s;
  amm_start(s);
  for (int i = 0; i < N; i++) amm_step(s, a, b[i], m, k0);
  amm_finish(s, res);
  _mm256_zeroupper();
}

// Two independent products in one loop, one digit of each per turn.
template <int N, int W>
OVX_IFMA void amm_x2(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m, const uint64_t k0[2]) {
  Amm<W> s0, s1;
  amm_start(s0);
  amm_start(s1);
  for (int i = 0; i < N; i++) {
    amm_step(s0, a, b[i], m, k0[0]);
    amm_step(s1, a + W, b[W + i], m + W, k0[1]);
  }
  amm_finish(s0, res);
  amm_finish(s1, res + W);
  _mm256_zeroupper();
}

// out = (first half of entry i0, second half of entry i1), every entry read whatever the indices.
template <int W>
OVX_IFMA void gather_x2(uint64_t *out, const uint64_t *table, uint64_t i0, uint64_t i1) {
  constexpr int V = W / 4;
  __m256i acc0[V], acc1[V];
  for (int j = 0; j < V; j++) acc0[j] = acc1[j] = _mm256_setzero_si256();
  const __m256i want0 = _mm256_set1_epi64x((long long)i0), want1 = _mm256_set1_epi64x((long long)i1);
  __m256i k = _mm256_setzero_si256();
  const __m256i one = _mm256_set1_epi64x(1);
  for (int e = 0; e < 32; e++, table += 2 * W) {
    const __m256i mask0 = _mm256_cmpeq_epi64(k, want0), mask1 = _mm256_cmpeq_epi64(k, want1);
    for (int j = 0; j < V; j++) {
      const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i *>(table + 4 * j));
      const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i *>(table + W + 4 * j));
      acc0[j] = _mm256_or_si256(acc0[j], _mm256_and_si256(lo, mask0));
      acc1[j] = _mm256_or_si256(acc1[j], _mm256_and_si256(hi, mask1));
    }
    k = _mm256_add_epi64(k, one);
  }
  for (int j = 0; j < V; j++) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * j), acc0[j]);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + W + 4 * j), acc1[j]);
  }
}

}  // namespace

extern "C" {

#define OVX_RSAZ_IFMA_SIZE(bits, n, w)                                                                       \
  void rsaz_##bits##_amm_x1_ifma(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,   \
                                 uint64_t k0) {                                                           \
    amm_x1<n, w>(res, a, b, m, k0);                                                                        \
  }                                                                                                        \
  void rsaz_##bits##_amm_x2_ifma(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,   \
                                 const uint64_t k0[2]) {                                                  \
    amm_x2<n, w>(res, a, b, m, k0);                                                                        \
  }                                                                                                        \
  void rsaz_##bits##_gather_x2_ifma(uint64_t *out, const uint64_t *table, uint64_t i0, uint64_t i1) {      \
    gather_x2<w>(out, table, i0, i1);                                                                      \
  }
OVX_RSAZ_IFMA_SIZE(1024, 20, 20)
OVX_RSAZ_IFMA_SIZE(1536, 30, 32)
OVX_RSAZ_IFMA_SIZE(2048, 40, 40)
#undef OVX_RSAZ_IFMA_SIZE

}  // extern "C"

namespace {

struct IfmaSize {
  int digits, words;
  void (*amm_x1)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *, uint64_t);
  void (*amm_x2)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *);
  void (*gather_x2)(uint64_t *, const uint64_t *, uint64_t, uint64_t);
};

bool ifma_size(int bits, IfmaSize *out) {
  switch (bits) {
    case 1024: *out = {20, 20, rsaz_1024_amm_x1_ifma, rsaz_1024_amm_x2_ifma, rsaz_1024_gather_x2_ifma}; return true;
    case 1536: *out = {30, 32, rsaz_1536_amm_x1_ifma, rsaz_1536_amm_x2_ifma, rsaz_1536_gather_x2_ifma}; return true;
    case 2048: *out = {40, 40, rsaz_2048_amm_x1_ifma, rsaz_2048_amm_x2_ifma, rsaz_2048_gather_x2_ifma}; return true;
    default: return false;
  }
}

// 64-byte aligned, zeroed heap block, wiped and released with the object.
class AlignedWords {
 public:
  explicit AlignedWords(size_t words) : m_bytes(words * 8 + 64) {
    m_raw = static_cast<uint8_t *>(OPENSSL_zalloc(m_bytes));
    if (m_raw != nullptr) {
      m_words = reinterpret_cast<uint64_t *>((reinterpret_cast<uintptr_t>(m_raw) + 63) & ~uintptr_t{63});
    }
  }
  ~AlignedWords() { OPENSSL_free(m_raw); }  // the library's free wipes the block
  AlignedWords(const AlignedWords &) = delete;
  AlignedWords &operator=(const AlignedWords &) = delete;
  uint64_t *get() const { return m_words; }

 private:
  size_t m_bytes;
  uint8_t *m_raw;
  uint64_t *m_words = nullptr;
};

// Window value of the 5 bits starting at bit b of the (s + 1)-limb exponent copy.
uint64_t window_at(const uint64_t *e, int b) {
  const int limb = b / 64, shift = b % 64;
  uint64_t v = e[limb] >> shift;
  if (shift > 59) v |= e[limb + 1] << (64 - shift);
  return v & 31;
}

// The window-5 exponentiation of both halves: base, m and RR are pairs of w-word digit numbers
// (RR already in the 52-bit radix); the results, still almost reduced, go to the RR pair.
int rsaz_mod_exp_x2_ifma256(const IfmaSize &z, uint64_t *out, const uint64_t *base, const uint64_t *exp1,
                            const uint64_t *exp2, const uint64_t *m, const uint64_t *rr, const uint64_t k0[2],
                            int bits) {
  const size_t w = size_t(z.words), limbs = size_t(bits) / 64;
  AlignedWords area(2 * w + 2 * w + 64 * w + 2 * (limbs + 1));
  if (area.get() == nullptr) return 0;
  uint64_t *y = area.get(), *x = y + 2 * w, *table = x + 2 * w, *e1 = table + 64 * w, *e2 = e1 + limbs + 1;

  x[0] = 1, x[w] = 1;  // the pair (1, 1)
  z.amm_x2(table, x, rr, m, k0);
  z.amm_x2(table + 2 * w, base, rr, m, k0);
  for (size_t i = 1; i < 16; i++) {
    z.amm_x2(table + 4 * i * w, table + 2 * i * w, table + 2 * i * w, m, k0);
    z.amm_x2(table + (4 * i + 2) * w, table + 4 * i * w, table + 2 * w, m, k0);
  }
  lc_memcpy(e1, exp1, limbs * 8);
  lc_memcpy(e2, exp2, limbs * 8);

  const int rem = bits % 5;
  if (!(rem == 4 || rem == 1 || rem == 3)) bn_abort("rem == 4 || rem == 1 || rem == 3");
  int b = bits - rem;
  z.gather_x2(y, table, window_at(e1, b), window_at(e2, b));
  for (b -= 5; b >= 0; b -= 5) {
    z.gather_x2(x, table, window_at(e1, b), window_at(e2, b));
    for (int i = 0; i < 5; i++) z.amm_x2(y, y, y, m, k0);
    z.amm_x2(y, y, x, m, k0);
  }
  lc_memset(x, 0, 2 * w * 8);
  x[0] = 1, x[w] = 1;
  z.amm_x2(out, y, x, m, k0);
  return 1;
}

}  // namespace

extern "C" {

int RSAZ_mod_exp_avx512_x2(uint64_t *res1, const uint64_t *base1, const uint64_t *exp1, const uint64_t *m1,
                           const uint64_t *rr1, uint64_t k0_1, uint64_t *res2, const uint64_t *base2,
                           const uint64_t *exp2, const uint64_t *m2, const uint64_t *rr2, uint64_t k0_2,
                           int factor_bits) {
  IfmaSize z;
  if (!ifma_size(factor_bits, &z)) return 0;
  const size_t w = size_t(z.words), limbs = size_t(factor_bits) / 64;
  AlignedWords area(7 * w);
  if (area.get() == nullptr) return 0;
  uint64_t *base = area.get(), *m = base + 2 * w, *rr = m + 2 * w, *coeff = rr + 2 * w;
  to_words52(base, int(w), base1, factor_bits);
  to_words52(base + w, int(w), base2, factor_bits);
  to_words52(m, int(w), m1, factor_bits);
  to_words52(m + w, int(w), m2, factor_bits);
  to_words52(rr, int(w), rr1, factor_bits);
  to_words52(rr + w, int(w), rr2, factor_bits);
  // c = 2^(4 (52 n - bits)) moves RR from the 64-bit radix to the 52-bit one.
  const int e = 4 * (52 * z.digits - factor_bits);
  coeff[e / 52] = uint64_t{1} << (e % 52);
  const uint64_t k0[2] = {k0_1, k0_2};
  for (int half = 0; half < 2; half++) {
    uint64_t *r = rr + half * w;
    z.amm_x1(r, r, r, m + half * w, k0[half]);
    z.amm_x1(r, r, coeff, m + half * w, k0[half]);
  }
  if (!rsaz_mod_exp_x2_ifma256(z, rr, base, exp1, exp2, m, rr, k0, factor_bits)) return 0;
  from_words52(res1, factor_bits, rr);
  from_words52(res2, factor_bits, rr + w);
  bn_reduce_once_in_place(res1, 0, m1, base, limbs);
  bn_reduce_once_in_place(res2, 0, m2, base, limbs);
  return 1;
}

}  // extern "C"
