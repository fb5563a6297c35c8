// Constant-time exponentiation on AVX-512 IFMA, in 52-bit digits on 256-bit vectors: the two halves
// of an RSA private operation (1024-, 1536- or 2048-bit moduli) at once, or one number alone.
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

// out = entry i of a table of 32 entries of W words, every entry read whatever the index.
template <int W>
OVX_IFMA void gather_x1(uint64_t *out, const uint64_t *table, uint64_t i) {
  constexpr int V = W / 4;
  __m256i acc[V];
  for (int j = 0; j < V; j++) acc[j] = _mm256_setzero_si256();
  const __m256i want = _mm256_set1_epi64x((long long)i), one = _mm256_set1_epi64x(1);
  __m256i k = _mm256_setzero_si256();
  for (int e = 0; e < 32; e++, table += W) {
    const __m256i mask = _mm256_cmpeq_epi64(k, want);
    for (int j = 0; j < V; j++) {
      const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(table + 4 * j));
      acc[j] = _mm256_or_si256(acc[j], _mm256_and_si256(v, mask));
    }
    k = _mm256_add_epi64(k, one);
  }
  for (int j = 0; j < V; j++) _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * j), acc[j]);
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
  }                                                                                                        \
  void rsaz_##bits##_gather_x1_ifma(uint64_t *out, const uint64_t *table, uint64_t i) {                    \
    gather_x1<w>(out, table, i);                                                                           \
  }
OVX_RSAZ_IFMA_SIZE(1024, 20, 20)
OVX_RSAZ_IFMA_SIZE(1536, 30, 32)
OVX_RSAZ_IFMA_SIZE(2048, 40, 40)
#undef OVX_RSAZ_IFMA_SIZE

// Single numbers only: two products of these widths side by side would not fit the vector registers.
#define OVX_RSAZ_IFMA_SIZE_X1(bits, n, w)                                                                    \
  void rsaz_##bits##_amm_x1_ifma(uint64_t *res, const uint64_t *a, const uint64_t *b, const uint64_t *m,   \
                                 uint64_t k0) {                                                           \
    amm_x1<n, w>(res, a, b, m, k0);                                                                        \
  }                                                                                                        \
  void rsaz_##bits##_gather_x1_ifma(uint64_t *out, const uint64_t *table, uint64_t i) {                    \
    gather_x1<w>(out, table, i);                                                                           \
  }
OVX_RSAZ_IFMA_SIZE_X1(3072, 60, 60)
OVX_RSAZ_IFMA_SIZE_X1(4096, 79, 80)
#undef OVX_RSAZ_IFMA_SIZE_X1

}  // extern "C"

namespace {

struct IfmaSize {
  int digits, words;
  void (*amm_x1)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *, uint64_t);
  void (*amm_x2)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *);
  void (*gather_x2)(uint64_t *, const uint64_t *, uint64_t, uint64_t);
  void (*gather_x1)(uint64_t *, const uint64_t *, uint64_t);
};

bool ifma_size(int bits, IfmaSize *out) {
  switch (bits) {
    case 1024:
      *out = {20, 20, rsaz_1024_amm_x1_ifma, rsaz_1024_amm_x2_ifma, rsaz_1024_gather_x2_ifma, rsaz_1024_gather_x1_ifma};
      return true;
    case 1536:
      *out = {30, 32, rsaz_1536_amm_x1_ifma, rsaz_1536_amm_x2_ifma, rsaz_1536_gather_x2_ifma, rsaz_1536_gather_x1_ifma};
      return true;
    case 2048:
      *out = {40, 40, rsaz_2048_amm_x1_ifma, rsaz_2048_amm_x2_ifma, rsaz_2048_gather_x2_ifma, rsaz_2048_gather_x1_ifma};
      return true;
    case 3072:
      *out = {60, 60, rsaz_3072_amm_x1_ifma, nullptr, nullptr, rsaz_3072_gather_x1_ifma};
      return true;
    case 4096:
      *out = {79, 80, rsaz_4096_amm_x1_ifma, nullptr, nullptr, rsaz_4096_gather_x1_ifma};
      return true;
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

// Window value of the 5 bits starting at bit b of an exponent copy with one zero limb on top.
uint64_t window_at(const uint64_t *e, int b) {
  const int limb = b / 64, shift = b % 64;
  uint64_t v = e[limb] >> shift;
  if (shift > 59) v |= e[limb + 1] << (64 - shift);
  return v & 31;
}

// The window-5 exponentiation of L (1 or 2) numbers at once: base, m and RR are L consecutive w-word
// digit numbers (RR already in the 52-bit radix), exps their exponents of exp_bits bits (a multiple of
// 64, every one of them used); the results, still almost reduced, go to out.
template <int L>
int rsaz_mod_exp_ifma256(const IfmaSize &z, uint64_t *out, const uint64_t *base, const uint64_t *const exps[L],
                         const uint64_t *m, const uint64_t *rr, const uint64_t k0[L], int exp_bits) {
  const size_t w = size_t(z.words), limbs = size_t(exp_bits) / 64;
  AlignedWords area(L * w + L * w + 32 * L * w + L * (limbs + 1));
  if (area.get() == nullptr) return 0;
  uint64_t *y = area.get(), *x = y + L * w, *table = x + L * w, *e = table + 32 * L * w;
  const auto amm = [&](uint64_t *res, const uint64_t *a, const uint64_t *b) {
    if constexpr (L == 2) {
      z.amm_x2(res, a, b, m, k0);
    } else {
      z.amm_x1(res, a, b, m, k0[0]);
    }
  };
  const auto gather = [&](uint64_t *dst, int b) {
    if constexpr (L == 2) {
      z.gather_x2(dst, table, window_at(e, b), window_at(e + limbs + 1, b));
    } else {
      z.gather_x1(dst, table, window_at(e, b));
    }
  };

  for (int l = 0; l < L; l++) x[size_t(l) * w] = 1;  // (1, ..., 1)
  amm(table, x, rr);
  amm(table + L * w, base, rr);
  for (size_t i = 1; i < 16; i++) {
    amm(table + 2 * i * L * w, table + i * L * w, table + i * L * w);
    amm(table + (2 * i + 1) * L * w, table + 2 * i * L * w, table + L * w);
  }
  for (int l = 0; l < L; l++) lc_memcpy(e + size_t(l) * (limbs + 1), exps[l], limbs * 8);

  // The top window holds the exponent's last one to five bits.
  int b = (exp_bits - 1) / 5 * 5;
  gather(y, b);
  for (b -= 5; b >= 0; b -= 5) {
    gather(x, b);
    for (int i = 0; i < 5; i++) amm(y, y, y);
    amm(y, y, x);
  }
  lc_memset(x, 0, L * w * 8);
  for (int l = 0; l < L; l++) x[size_t(l) * w] = 1;
  amm(out, y, x);
  return 1;
}

// Moves R^2 mod m (R = 2^factor_bits, in 52-bit digits) in place to the 52-bit radix's R'^2 mod m,
// R' = 2^(52 n), with c = 2^(4 (52 n - factor_bits)); coeff is a zeroed w-word scratch.
void rr_to_radix52(const IfmaSize &z, uint64_t *rr, const uint64_t *m, uint64_t k0, uint64_t *coeff,
                   int factor_bits) {
  const int e = 4 * (52 * z.digits - factor_bits);
  coeff[e / 52] = uint64_t{1} << (e % 52);
  z.amm_x1(rr, rr, rr, m, k0);
  z.amm_x1(rr, rr, coeff, m, k0);
}

// The moduli, bases and RR of L numbers in 52-bit digits, RR moved to the 52-bit radix; then the
// exponentiation, and the results back in 64-bit words, reduced.
template <int L>
int rsaz_mod_exp_avx512(uint64_t *const res[L], const uint64_t *const bases[L], const uint64_t *const exps[L],
                        const uint64_t *const mods[L], const uint64_t *const rrs[L], const uint64_t k0[L],
                        int factor_bits, int exp_bits) {
  IfmaSize z;
  if (!ifma_size(factor_bits, &z) || (L == 2 && z.amm_x2 == nullptr) || exp_bits <= 0 || exp_bits % 64 != 0) {
    return 0;
  }
  const size_t w = size_t(z.words), limbs = size_t(factor_bits) / 64;
  AlignedWords area(3 * L * w + w);
  if (area.get() == nullptr) return 0;
  uint64_t *base = area.get(), *m = base + L * w, *rr = m + L * w, *coeff = rr + L * w;
  for (int l = 0; l < L; l++) {
    to_words52(base + size_t(l) * w, int(w), bases[l], factor_bits);
    to_words52(m + size_t(l) * w, int(w), mods[l], factor_bits);
    to_words52(rr + size_t(l) * w, int(w), rrs[l], factor_bits);
  }
  for (int l = 0; l < L; l++) {
    rr_to_radix52(z, rr + size_t(l) * w, m + size_t(l) * w, k0[l], coeff, factor_bits);
  }
  if (!rsaz_mod_exp_ifma256<L>(z, rr, base, exps, m, rr, k0, exp_bits)) return 0;
  for (int l = 0; l < L; l++) {
    from_words52(res[l], factor_bits, rr + size_t(l) * w);
    bn_reduce_once_in_place(res[l], 0, mods[l], base, limbs);
  }
  return 1;
}

}  // namespace

extern "C" {

int RSAZ_mod_exp_avx512_x2(uint64_t *res1, const uint64_t *base1, const uint64_t *exp1, const uint64_t *m1,
                           const uint64_t *rr1, uint64_t k0_1, uint64_t *res2, const uint64_t *base2,
                           const uint64_t *exp2, const uint64_t *m2, const uint64_t *rr2, uint64_t k0_2,
                           int factor_bits) {
  uint64_t *const res[2] = {res1, res2};
  const uint64_t *const bases[2] = {base1, base2}, *const exps[2] = {exp1, exp2}, *const mods[2] = {m1, m2},
                        *const rrs[2] = {rr1, rr2};
  const uint64_t k0[2] = {k0_1, k0_2};
  return rsaz_mod_exp_avx512<2>(res, bases, exps, mods, rrs, k0, factor_bits, factor_bits);
}

int RSAZ_mod_exp_avx512_x1(uint64_t *res, const uint64_t *base, const uint64_t *exp, int exp_bits,
                           const uint64_t *m, const uint64_t *rr, uint64_t k0, int factor_bits) {
  uint64_t *const r[1] = {res};
  const uint64_t *const bases[1] = {base}, *const exps[1] = {exp}, *const mods[1] = {m}, *const rrs[1] = {rr};
  const uint64_t k[1] = {k0};
  return rsaz_mod_exp_avx512<1>(r, bases, exps, mods, rrs, k, factor_bits, exp_bits);
}

int RSAZ_mod_exp_avx512_public(uint64_t *res, const uint64_t *base, uint64_t exp, const uint64_t *m,
                               const uint64_t *rr, uint64_t k0, int factor_bits) {
  IfmaSize z;
  if (exp == 0 || !ifma_size(factor_bits, &z)) return 0;
  const size_t w = size_t(z.words), limbs = size_t(factor_bits) / 64;
  AlignedWords area(5 * w);
  if (area.get() == nullptr) return 0;
  uint64_t *b = area.get(), *md = b + w, *x = md + w, *y = x + w, *scratch = y + w;
  to_words52(b, int(w), base, factor_bits);
  to_words52(md, int(w), m, factor_bits);
  to_words52(x, int(w), rr, factor_bits);
  rr_to_radix52(z, x, md, k0, scratch, factor_bits);
  // x = base R' mod m; y runs through the exponent's bits from the top. The last product takes the
  // base itself, which leaves the Montgomery form in the same step; an even exponent ends with a
  // product by 1 instead.
  z.amm_x1(x, b, x, md, k0);
  lc_memcpy(y, x, w * 8);
  const int top = 63 - __builtin_clzll(exp);
  for (int bit = top - 1; bit >= 0; bit--) {
    z.amm_x1(y, y, y, md, k0);
    if (bit > 0 && ((exp >> bit) & 1)) z.amm_x1(y, y, x, md, k0);
  }
  if (top > 0 && (exp & 1) != 0) {
    z.amm_x1(y, y, b, md, k0);
  } else {
    lc_memset(scratch, 0, w * 8);
    scratch[0] = 1;
    z.amm_x1(y, y, scratch, md, k0);
  }
  from_words52(res, factor_bits, y);
  bn_reduce_once_in_place(res, 0, m, x, limbs);
  return 1;
}

}  // extern "C"
