// P-521 field arithmetic, point doubling and the constant-time scalar multiplication with its own
// point addition, in a MULX/ADX and a plain form, on plain values (no Montgomery factor).
//
// p = 2^521 - 1, so 2^521 = 1 (mod p): every reduction folds the bits above bit 520 onto the low
// bits, and p - x within 521 bits is the complement of x. Elements are nine words with word 8 below
// 2^9; p itself is accepted as a second zero. The two forms differ only in how the 1042-bit products
// are formed; the folds are one code, so their words agree. Nothing branches on or indexes by a value.
// The word loops are unrolled by pragma: at -O2 the compiler kept the nine-word loops rolled, which
// made the folds, additions and subtractions around the products a quarter of the scalar multiplication.
#include "crypto/core/ec/nistp_products.h"
#include "crypto/core/ec/nistp_windows.h"
#include "crypto/core/ec/nistp_x86_64.h"

namespace OVX_LC_NAMESPACE {
namespace {

using nistp_words::adc;
using nistp_words::sbb;
using u128 = unsigned __int128;

constexpr uint64_t kTop = 0x1ff;  // the bits of word 8 that an element uses
// c = 2^521 - n, n the group order (259 bits).
constexpr uint64_t kOrderC[5] = {0x449048e16ec79bf7, 0xc44a36477663b851, 0x8033feb708f65a2f,
                                 0xae79787c40d06994, 0x5};

#define P521_INLINE __attribute__((always_inline)) inline

P521_INLINE uint64_t nonzero_mask(const uint64_t *x) {
  uint64_t acc = 0;
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) acc |= x[i];
  return ~ct_eq_mask_u64(acc, 0);
}
P521_INLINE void select9(uint64_t *z, uint64_t mask, const uint64_t *a, const uint64_t *b) {
  mask = value_barrier(mask);
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) z[i] = (a[i] & mask) | (b[i] & ~mask);
}
// The complement within 521 bits under mask: p - x, or x when mask is zero.
P521_INLINE void complement(uint64_t *z, const uint64_t *x, uint64_t mask) {
  mask = value_barrier(mask);
  #pragma GCC unroll 27
  for (size_t i = 0; i < 8; i++) z[i] = x[i] ^ mask;
  z[8] = x[8] ^ (mask & kTop);
}

// z = L + H, less p when L + H >= p, for L below 2^521 (words l, word 8 below 2^10 allowed as
// l8 + h8 below 2^10) and a nine-word H; the carry of L + H + 1 out of bit 521 decides.
P521_INLINE void fold_sum(uint64_t *z, const uint64_t *l, const uint64_t *h) {
  uint64_t k = 1, w[9];
  #pragma GCC unroll 27
  for (size_t i = 0; i < 8; i++) w[i] = adc(l[i], h[i], k);
  w[8] = l[8] + h[8] + k;
  const uint64_t ge = w[8] >> 9;  // L + H + 1 reached 2^521
  uint64_t b = 1 - ge;
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) w[i] = sbb(w[i], 0, b);
  w[8] &= kTop;
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) z[i] = w[i];
}

// z = P mod p for an 18-word product P of two elements below 2^521: P = H 2^521 + L, H + L.
P521_INLINE void reduce_product(uint64_t *z, const uint64_t *w) {
  uint64_t h[9], l[9];
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) h[i] = (w[8 + i] >> 9) | (w[9 + i] << 55);
  #pragma GCC unroll 27
  for (size_t i = 0; i < 8; i++) l[i] = w[i];
  l[8] = w[8] & kTop;
  fold_sum(z, l, h);
}

struct Plain {
  static void mul(uint64_t *z, const uint64_t *x, const uint64_t *y) {
    uint64_t t[18];
    plain::mul<9>(t, x, y);
    reduce_product(z, t);
  }
  static void sqr(uint64_t *z, const uint64_t *x) {
    uint64_t t[18];
    plain::sqr<9>(t, x);
    reduce_product(z, t);
  }
};

// One MULX row on a register-held window of eight words: (a[0..7]) += x[0..7] * w, returning the
// word that lands above a[7]. The low halves go on the CF chain, the high halves on the OF chain;
// the last high half takes both pending carries (it cannot be all ones, so they fit). The words of x
// are a memory operand too: without it the compiler may move the caller's stores to x past the row.
__attribute__((target("bmi2,adx"), always_inline)) inline uint64_t row8(uint64_t (&a)[8], const uint64_t *x,
                                                                      uint64_t w) {
  static constexpr uint64_t kZero = 0;
  uint64_t lo, hi;
  __asm__("xorl %k[lo], %k[lo]\n\t"
          OVX_MULX_REG_WORD(0, a0, a1) OVX_MULX_REG_WORD(8, a1, a2) OVX_MULX_REG_WORD(16, a2, a3)
          OVX_MULX_REG_WORD(24, a3, a4) OVX_MULX_REG_WORD(32, a4, a5) OVX_MULX_REG_WORD(40, a5, a6)
          OVX_MULX_REG_WORD(48, a6, a7)
          "mulxq 56(%[x]), %[lo], %[hi]\n\t"
          "adcxq %[lo], %[a7]\n\t"
          "adoxq %[zero], %[hi]\n\t"
          "adcxq %[zero], %[hi]\n\t"
          : [a0] "+&r"(a[0]), [a1] "+&r"(a[1]), [a2] "+&r"(a[2]), [a3] "+&r"(a[3]), [a4] "+&r"(a[4]),
            [a5] "+&r"(a[5]), [a6] "+&r"(a[6]), [a7] "+&r"(a[7]), [lo] "=&r"(lo), [hi] "=&r"(hi)
          : [x] "r"(x), "d"(w), [zero] "m"(kZero), "m"(*(const uint64_t(*)[8])x)
          : "cc");
  return hi;
}

// The 1042-bit product word-serially, the accumulator's eight words in registers: rows y_j * x[0..7]
// (j = 0..7), word j final after row j; then x_8 * y[0..7] and y_8 * x[0..7] at word 8, and
// x_8 * y_8 (below 2^18) into word 16.
__attribute__((target("bmi2,adx"), always_inline)) inline void mul_registers(uint64_t *t, const uint64_t *x,
                                                                           const uint64_t *y) {
  uint64_t a[8] = {};
#pragma GCC unroll 8
  for (size_t j = 0; j < 8; j++) {
    const uint64_t top = row8(a, x, y[j]);
    t[j] = a[0];
#pragma GCC unroll 7
    for (size_t k = 0; k < 7; k++) a[k] = a[k + 1];
    a[7] = top;
  }
  uint64_t w16 = row8(a, y, x[8]);
  w16 += row8(a, x, y[8]);
#pragma GCC unroll 8
  for (size_t k = 0; k < 8; k++) t[8 + k] = a[k];
  t[16] = w16 + x[8] * y[8];
  t[17] = 0;
}

// One MULX row of the square's cross products on the first L words of a register-held window:
// (a[0..L)) += x[0..L) * w, returning the word that lands above a[L - 1]; the carries as in row8.
template <size_t L>
uint64_t cross_row(uint64_t (&a)[8], const uint64_t *x, uint64_t w);

#define P521_CROSS_ROW(L, words, last_off, last_acc)                                                      \
  template <>                                                                                             \
  __attribute__((target("bmi2,adx"), always_inline)) inline uint64_t cross_row<L>(uint64_t(&a)[8],       \
                                                                                  const uint64_t *x,      \
                                                                                  uint64_t w) {           \
    static constexpr uint64_t kZero = 0;                                                                  \
    uint64_t lo, hi;                                                                                      \
    __asm__("xorl %k[lo], %k[lo]\n\t" words "mulxq " #last_off "(%[x]), %[lo], %[hi]\n\t"                 \
            "adcxq %[lo], %[" #last_acc "]\n\t"                                                           \
            "adoxq %[zero], %[hi]\n\t"                                                                    \
            "adcxq %[zero], %[hi]\n\t"                                                                    \
            : [a0] "+&r"(a[0]), [a1] "+&r"(a[1]), [a2] "+&r"(a[2]), [a3] "+&r"(a[3]), [a4] "+&r"(a[4]),    \
              [a5] "+&r"(a[5]), [a6] "+&r"(a[6]), [a7] "+&r"(a[7]), [lo] "=&r"(lo), [hi] "=&r"(hi)          \
            : [x] "r"(x), "d"(w), [zero] "m"(kZero), "m"(*(const uint64_t(*)[L])x)                         \
            : "cc");                                                                                      \
    return hi;                                                                                            \
  }

P521_CROSS_ROW(1, "", 0, a0)
P521_CROSS_ROW(2, OVX_MULX_REG_WORD(0, a0, a1), 8, a1)
P521_CROSS_ROW(3, OVX_MULX_REG_WORD(0, a0, a1) OVX_MULX_REG_WORD(8, a1, a2), 16, a2)
P521_CROSS_ROW(4, OVX_MULX_REG_WORD(0, a0, a1) OVX_MULX_REG_WORD(8, a1, a2) OVX_MULX_REG_WORD(16, a2, a3), 24, a3)
P521_CROSS_ROW(5,
               OVX_MULX_REG_WORD(0, a0, a1) OVX_MULX_REG_WORD(8, a1, a2) OVX_MULX_REG_WORD(16, a2, a3)
                   OVX_MULX_REG_WORD(24, a3, a4),
               32, a4)
P521_CROSS_ROW(6,
               OVX_MULX_REG_WORD(0, a0, a1) OVX_MULX_REG_WORD(8, a1, a2) OVX_MULX_REG_WORD(16, a2, a3)
                   OVX_MULX_REG_WORD(24, a3, a4) OVX_MULX_REG_WORD(32, a4, a5),
               40, a5)
P521_CROSS_ROW(7,
               OVX_MULX_REG_WORD(0, a0, a1) OVX_MULX_REG_WORD(8, a1, a2) OVX_MULX_REG_WORD(16, a2, a3)
                   OVX_MULX_REG_WORD(24, a3, a4) OVX_MULX_REG_WORD(32, a4, a5) OVX_MULX_REG_WORD(40, a5, a6),
               48, a6)
P521_CROSS_ROW(8,
               OVX_MULX_REG_WORD(0, a0, a1) OVX_MULX_REG_WORD(8, a1, a2) OVX_MULX_REG_WORD(16, a2, a3)
                   OVX_MULX_REG_WORD(24, a3, a4) OVX_MULX_REG_WORD(32, a4, a5) OVX_MULX_REG_WORD(40, a5, a6)
                       OVX_MULX_REG_WORD(48, a6, a7),
               56, a7)
#undef P521_CROSS_ROW

// Row I of the cross products, x[I] * x[I+1..8] at word 2I + 1, on the window a = words 2I + 1 ..
// I + 8; its carry is word I + 9, which no earlier row reached. Words 2I + 1 and 2I + 2 are final
// after it (the next row starts at 2I + 3), so they leave the window and the carry joins it.
template <size_t I>
__attribute__((target("bmi2,adx"), always_inline)) inline void cross_rows_registers(uint64_t *t, uint64_t (&a)[8],
                                                                                  const uint64_t *x) {
  constexpr size_t L = 8 - I;
  const uint64_t top = cross_row<L>(a, x + I + 1, x[I]);
  t[2 * I + 1] = a[0];
  if constexpr (L >= 2) {
    t[2 * I + 2] = a[1];
#pragma GCC unroll 8
    for (size_t k = 0; k + 2 < L; k++) a[k] = a[k + 2];
    a[L - 2] = top;
    cross_rows_registers<I + 1>(t, a, x);
  } else {
    t[2 * I + 2] = top;
  }
}

// The 1042-bit square: the 36 cross products once, their sum held in registers with each finished
// word stored once, then doubled with the squares added. The row square from memory loaded, added
// and stored a word of the sum for every cross product, which made it cost more than the product.
__attribute__((target("bmi2,adx"), always_inline)) inline void sqr_registers(uint64_t *t, const uint64_t *x) {
  uint64_t a[8] = {};
  t[0] = 0;
  t[17] = 0;
  cross_rows_registers<0>(t, a, x);
  mulx::double_add_squares<9>(t, x);
}

struct Mulx {
  __attribute__((target("bmi2,adx"))) static void mul(uint64_t *z, const uint64_t *x, const uint64_t *y) {
    uint64_t t[18];
    mul_registers(t, x, y);
    reduce_product(z, t);
  }
  __attribute__((target("bmi2,adx"))) static void sqr(uint64_t *z, const uint64_t *x) {
    uint64_t t[18];
    sqr_registers(t, x);
    reduce_product(z, t);
  }
};

P521_INLINE void add(uint64_t *z, const uint64_t *x, const uint64_t *y) {
  // S = x + y + 1; bit 521 of S says x + y >= p. Then S - 2^521 or S - 1 in one borrow chain.
  uint64_t s[9], k = 1;
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) s[i] = adc(x[i], y[i], k);
  const uint64_t c = (s[8] >> 9) & 1;
  uint64_t b = 0;
  z[0] = sbb(s[0], 1 - c, b);
  #pragma GCC unroll 27
  for (size_t i = 1; i < 8; i++) z[i] = sbb(s[i], 0, b);
  z[8] = sbb(s[8], c << 9, b);
}

P521_INLINE void sub(uint64_t *z, const uint64_t *x, const uint64_t *y) {
  // x - y, and on a borrow one less, masked to 521 bits: x - y + 2^521 - 1.
  uint64_t d[9], b = 0;
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) d[i] = sbb(x[i], y[i], b);
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) d[i] = sbb(d[i], 0, b);
  d[8] &= kTop;
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) z[i] = d[i];
}

// z = (k1 a - k2 b) mod p as k1 a + k2 (p - b), folded at bit 521; b <= p, below p.
P521_INLINE void scaled_sub(uint64_t *z, uint64_t k1, const uint64_t *a, uint64_t k2, const uint64_t *b) {
  uint64_t n[9], s[9];
  complement(n, b, ~uint64_t(0));
  u128 acc = 0;
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) {
    acc += u128(a[i]) * k1 + u128(n[i]) * k2;
    s[i] = uint64_t(acc);
    acc >>= 64;
  }
  // S < 21 * 2^521: H fits one word.
  uint64_t h[9] = {s[8] >> 9}, l[9];
  #pragma GCC unroll 27
  for (size_t i = 0; i < 8; i++) l[i] = s[i];
  l[8] = s[8] & kTop;
  fold_sum(z, l, h);
}

// 2P by the a = -3 formulas (dbl-2001-b) with the slope's factor 3 folded into the constants:
// X3 = 9 m^2 - 8 beta, Y3 = 3 m (12 beta - 9 m^2) - 8 gamma^2, Z3 = (Y + Z)^2 - gamma - delta, where
// delta = Z^2, gamma = Y^2, beta = X gamma and m = (X - delta)(X + delta).
template <class F>
void jdouble(uint64_t *p3, const uint64_t *p1) {
  const uint64_t *x1 = p1, *y1 = p1 + 9, *z1 = p1 + 18;
  uint64_t delta[9], gamma[9], s[9], t[9], m[9], u[9], m2[9], beta[9], w[9], out[27];
  F::sqr(delta, z1);
  F::sqr(gamma, y1);
  add(s, x1, delta);
  sub(t, x1, delta);
  F::mul(m, t, s);
  add(u, y1, z1);
  F::sqr(m2, m);
  F::mul(beta, x1, gamma);
  F::sqr(u, u);
  scaled_sub(w, 12, beta, 9, m2);  // 4 beta - X3
  sub(t, u, delta);
  F::sqr(s, gamma);  // gamma^2
  sub(out + 18, t, gamma);
  F::mul(u, m, w);
  scaled_sub(out, 4, beta, 1, w);
  scaled_sub(out + 9, 3, u, 8, s);
  #pragma GCC unroll 27
  for (size_t i = 0; i < 27; i++) p3[i] = out[i];
}

// P1 + P2 for canonical inputs; equal finite points give the all-zero point (never passed).
template <class F>
void jadd(uint64_t *res, const uint64_t *p1, const uint64_t *p2) {
  const uint64_t *x1 = p1, *y1 = p1 + 9, *z1 = p1 + 18, *x2 = p2, *y2 = p2 + 9, *z2 = p2 + 18;
  uint64_t z1z1[9], z2z2[9], s1[9], s2[9], u1[9], u2[9], h[9], r[9], hh[9], rr[9], v1[9], v2[9], w[9];
  uint64_t out[27];
  F::sqr(z1z1, z1);
  F::sqr(z2z2, z2);
  F::mul(s1, z2, y1);
  F::mul(s2, z1, y2);
  F::mul(u2, z1z1, x2);
  F::mul(u1, z2z2, x1);
  F::mul(s2, z1z1, s2);
  F::mul(s1, z2z2, s1);
  sub(h, u2, u1);
  sub(r, s2, s1);
  F::sqr(hh, h);
  F::sqr(rr, r);
  F::mul(v1, hh, u1);
  F::mul(v2, hh, u2);
  sub(out, rr, v1);        // X3, first part
  sub(w, v2, v1);
  F::mul(h, h, z1);
  sub(out, out, v2);       // X3
  sub(v1, v1, out);        // V
  F::mul(w, w, s1);
  F::mul(out + 18, h, z2); // Z3
  F::mul(v1, r, v1);
  sub(out + 9, v1, w);     // Y3
  nistp::infinity_cases<27>(out, p1, p2, nonzero_mask(z1), nonzero_mask(z2));
  #pragma GCC unroll 27
  for (size_t i = 0; i < 27; i++) res[i] = out[i];
}

// ---- Scalar multiplication ---------------------------------------------------------------

constexpr uint64_t order_word(size_t i) {  // n = 2^521 - c
  uint64_t carry = 1, w = 0;
  for (size_t j = 0; j <= i; j++) {
    const uint64_t nc = ~(j < 5 ? kOrderC[j] : 0);
    w = nc + carry;
    carry = w < nc;
  }
  return i == 8 ? w & kTop : w;
}
constexpr uint64_t kN[9] = {order_word(0), order_word(1), order_word(2), order_word(3), order_word(4),
                            order_word(5), order_word(6), order_word(7), order_word(8)};

// 16 in every 5-bit window of bits 0..519.
constexpr uint64_t recode_word(size_t w) {
  uint64_t v = 0;
  for (size_t i = 0; i < 104; i++) {
    const size_t bit = 5 * i + 4;
    if (bit / 64 == w) v |= uint64_t{1} << (bit % 64);
  }
  return v;
}
constexpr uint64_t kRecode[9] = {recode_word(0), recode_word(1), recode_word(2), recode_word(3), recode_word(4),
                                 recode_word(5), recode_word(6), recode_word(7), recode_word(8)};

// x mod p for any 576-bit x: (x mod 2^521) + (x >> 521), less p once when that reaches p.
P521_INLINE void mod_p(uint64_t *z, const uint64_t *x) {
  uint64_t l[9], h[9] = {x[8] >> 9};
  #pragma GCC unroll 27
  for (size_t i = 0; i < 8; i++) l[i] = x[i];
  l[8] = x[8] & kTop;
  fold_sum(z, l, h);
}

// x mod n for any 576-bit x: with q = (x >> 521) + 1, r = x - q n = (x mod 2^521) - 2^521 + q c lies
// in [-n, n); n is added back when r is negative.
P521_INLINE void mod_n(uint64_t *z, const uint64_t *x) {
  const uint64_t q = (x[8] >> 9) + 1;
  uint64_t r[9];
  u128 acc = 0;
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) {
    uint64_t w = i < 8 ? x[i] : (x[8] & kTop) - (kTop + 1);
    acc += u128(w) + (i < 5 ? u128(q) * kOrderC[i] : 0);
    r[i] = uint64_t(acc);
    acc >>= 64;
  }
  // r + n = r - c + 2^521 under the sign, keeping 521 bits.
  const uint64_t neg = value_barrier(0 - (r[8] >> 63));
  uint64_t b = 0;
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) z[i] = sbb(r[i], i < 5 ? kOrderC[i] & neg : 0, b);
  z[8] &= kTop;
}

namespace p521 {
// Y := p - Y under mask, except that Y = 0 stays 0.
P521_INLINE void negate_y(uint64_t *point, uint64_t mask) {
  uint64_t *y = point + 9;
  complement(y, y, mask & nonzero_mask(y));
}
}  // namespace p521

template <class F>
struct Points {
  static void dbl(uint64_t *r, const uint64_t *a) { jdouble<F>(r, a); }
  static void add(uint64_t *r, const uint64_t *a, const uint64_t *b) { jadd<F>(r, a, b); }
  static void negate_y(uint64_t *point, uint64_t mask) { p521::negate_y(point, mask); }
};

// Signed 5-bit windows over 1P'..16P' after folding the scalar below 2^520: 528 doublings and 111
// additions for every scalar and point.
template <class F>
void jscalarmul(uint64_t *res, const uint64_t *scalar, const uint64_t *point) {
  uint64_t s[9], table[16][27], acc[27];
  mod_n(s, scalar);
  #pragma GCC unroll 27
  for (size_t c = 0; c < 27; c += 9) mod_p(table[0] + c, point + c);
  {  // s >= 2^520: use n - s and -P'.
    const uint64_t neg = 0 - ((s[8] >> 8) & 1);
    uint64_t d[9], b = 0;
    #pragma GCC unroll 27
    for (size_t i = 0; i < 9; i++) d[i] = sbb(kN[i], s[i], b);
    select9(s, neg, d, s);
    p521::negate_y(table[0], neg);
  }
  nistp::build_table<27, Points<F>>(table);
  // s + C < 2^521: bit 520 is the top digit, the 104 windows below it are read from the top of the
  // copy shifted left by 56.
  uint64_t k = 0;
  #pragma GCC unroll 27
  for (size_t i = 0; i < 9; i++) s[i] = adc(s[i], kRecode[i], k);
  const uint64_t top = (s[8] >> 8) & 1;
  #pragma GCC unroll 27
  for (size_t i = 8; i > 0; i--) s[i] = (s[i] << 56) | (s[i - 1] >> 8);
  s[0] <<= 56;
  #pragma GCC unroll 27
  for (size_t i = 0; i < 27; i++) acc[i] = table[0][i] & (0 - top);
  nistp::windows<27, 9, Points<F>>(acc, s, table, 104);
  #pragma GCC unroll 27
  for (size_t i = 0; i < 27; i++) res[i] = acc[i];
}

}  // namespace

void p521_add(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) { add(z, x, y); }
void p521_sub(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) { sub(z, x, y); }
void p521_neg(uint64_t z[9], const uint64_t x[9]) { complement(z, x, nonzero_mask(x)); }

void p521_from_le_bytes(uint64_t z[9], const uint8_t s[66]) {
  #pragma GCC unroll 27
  for (size_t i = 0; i < 8; i++) z[i] = load_le64(s + 8 * i);
  z[8] = uint64_t{s[64]} | (uint64_t{s[65]} << 8);
}

void p521_to_le_bytes(uint8_t s[66], const uint64_t x[9]) {
  #pragma GCC unroll 27
  for (size_t i = 0; i < 8; i++) store_le64(s + 8 * i, x[i]);
  s[64] = uint8_t(x[8]);
  s[65] = uint8_t(x[8] >> 8);
}

void p521_mul_plain(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) { Plain::mul(z, x, y); }
void p521_sqr_plain(uint64_t z[9], const uint64_t x[9]) { Plain::sqr(z, x); }
void p521_jdouble_plain(uint64_t p3[27], const uint64_t p1[27]) { jdouble<Plain>(p3, p1); }
void p521_jscalarmul_add_plain(uint64_t res[27], const uint64_t p1[27], const uint64_t p2[27]) {
  jadd<Plain>(res, p1, p2);
}
void p521_jscalarmul_plain(uint64_t res[27], const uint64_t scalar[9], const uint64_t point[27]) {
  jscalarmul<Plain>(res, scalar, point);
}

__attribute__((target("bmi2,adx"))) void p521_mul_mulx(uint64_t z[9], const uint64_t x[9], const uint64_t y[9]) {
  Mulx::mul(z, x, y);
}
__attribute__((target("bmi2,adx"))) void p521_sqr_mulx(uint64_t z[9], const uint64_t x[9]) { Mulx::sqr(z, x); }
__attribute__((target("bmi2,adx"))) void p521_jdouble_mulx(uint64_t p3[27], const uint64_t p1[27]) {
  jdouble<Mulx>(p3, p1);
}
__attribute__((target("bmi2,adx"))) void p521_jscalarmul_add_mulx(uint64_t res[27], const uint64_t p1[27],
                                                                  const uint64_t p2[27]) {
  jadd<Mulx>(res, p1, p2);
}
__attribute__((target("bmi2,adx"))) void p521_jscalarmul_mulx(uint64_t res[27], const uint64_t scalar[9],
                                                              const uint64_t point[27]) {
  jscalarmul<Mulx>(res, scalar, point);
}

}  // namespace OVX_LC_NAMESPACE
