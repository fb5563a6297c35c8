// Double-width products of the P-521 kernels, t[0..2N) = x * y and x^2.
//
// MULX/ADX (the square; the MULX product keeps its accumulator in registers, p521_x86_64.cpp):
// rows t[0..L) += x[0..L) * w and a pass that doubles the cross products while adding the diagonal
// squares, each running two carry chains at once, CF (ADCX) for the low product halves and OF
// (ADOX) for the high halves, fully unrolled for its length.
// Plain: one-operand MUL, column by column into a three-word accumulator.
// No branch, no data-dependent address, in either.
#ifndef OVX_LC_CRYPTO_CORE_EC_NISTP_PRODUCTS_H
#define OVX_LC_CRYPTO_CORE_EC_NISTP_PRODUCTS_H

#include <cstddef>
#include <cstdint>

#include "crypto/internal.h"

// One word of a MULX row on a register-held accumulator: x[off / 8] * rdx, the low half added to
// register lo_acc on the CF chain, the high half to hi_acc on the OF chain.
#define OVX_MULX_REG_WORD(off, lo_acc, hi_acc) \
  "mulxq " #off "(%[x]), %[lo], %[hi]\n\t"      \
  "adcxq %[lo], %[" #lo_acc "]\n\t"             \
  "adoxq %[hi], %[" #hi_acc "]\n\t"

namespace OVX_LC_NAMESPACE::mulx {

// Adds x * w into t[0..L) and returns the word that carries out of the top.
template <size_t L>
uint64_t row(uint64_t *t, const uint64_t *x, uint64_t w);

#define OVX_MULX_WORD(off)                \
  "movq " #off "(%[t]), %[acc]\n\t"       \
  "adoxq %[hi], %[acc]\n\t"               \
  "mulxq " #off "(%[x]), %[lo], %[hi]\n\t" \
  "adcxq %[lo], %[acc]\n\t"               \
  "movq %[acc], " #off "(%[t])\n\t"

// xor clears CF and OF; the last high half is never all ones, so both pending carries fit in it.
#define OVX_MULX_ROW(L, words)                                                                  \
  template <>                                                                                   \
  __attribute__((target("bmi2,adx"), always_inline)) inline uint64_t row<L>(uint64_t * t,       \
                                                                             const uint64_t *x, \
                                                                             uint64_t w) {      \
    uint64_t acc, lo, hi = 0, zero = 0;                                                         \
    __asm__ volatile("xorl %k[acc], %k[acc]\n\t" words                                          \
                     "adcxq %[zero], %[hi]\n\t"                                                 \
                     "adoxq %[zero], %[hi]\n\t"                                                 \
                     : [acc] "=&r"(acc), [lo] "=&r"(lo), [hi] "+&r"(hi)                         \
                     : [t] "r"(t), [x] "r"(x), [zero] "r"(zero), "d"(w)                         \
                     : "cc", "memory");                                                         \
    return hi;                                                                                  \
  }

OVX_MULX_ROW(1, OVX_MULX_WORD(0))
OVX_MULX_ROW(2, OVX_MULX_WORD(0) OVX_MULX_WORD(8))
OVX_MULX_ROW(3, OVX_MULX_WORD(0) OVX_MULX_WORD(8) OVX_MULX_WORD(16))
OVX_MULX_ROW(4, OVX_MULX_WORD(0) OVX_MULX_WORD(8) OVX_MULX_WORD(16) OVX_MULX_WORD(24))
OVX_MULX_ROW(5, OVX_MULX_WORD(0) OVX_MULX_WORD(8) OVX_MULX_WORD(16) OVX_MULX_WORD(24) OVX_MULX_WORD(32))
OVX_MULX_ROW(6, OVX_MULX_WORD(0) OVX_MULX_WORD(8) OVX_MULX_WORD(16) OVX_MULX_WORD(24) OVX_MULX_WORD(32)
                    OVX_MULX_WORD(40))
OVX_MULX_ROW(7, OVX_MULX_WORD(0) OVX_MULX_WORD(8) OVX_MULX_WORD(16) OVX_MULX_WORD(24) OVX_MULX_WORD(32)
                    OVX_MULX_WORD(40) OVX_MULX_WORD(48))
OVX_MULX_ROW(8, OVX_MULX_WORD(0) OVX_MULX_WORD(8) OVX_MULX_WORD(16) OVX_MULX_WORD(24) OVX_MULX_WORD(32)
                    OVX_MULX_WORD(40) OVX_MULX_WORD(48) OVX_MULX_WORD(56))
OVX_MULX_ROW(9, OVX_MULX_WORD(0) OVX_MULX_WORD(8) OVX_MULX_WORD(16) OVX_MULX_WORD(24) OVX_MULX_WORD(32)
                    OVX_MULX_WORD(40) OVX_MULX_WORD(48) OVX_MULX_WORD(56) OVX_MULX_WORD(64))
#undef OVX_MULX_ROW
#undef OVX_MULX_WORD

// t[0..2N) = 2 * t + the squares x_i^2 at word 2i: doubling on CF, the squares on OF. The caller
// guarantees the sum fits (t holds the cross products of x, so the sum is x^2).
template <size_t N>
void double_add_squares(uint64_t *t, const uint64_t *x);

#define OVX_MULX_DIAG(xo, t0, t1)        \
  "movq " #xo "(%[x]), %%rdx\n\t"        \
  "mulxq %%rdx, %[lo], %[hi]\n\t"        \
  "movq " #t0 "(%[t]), %[acc]\n\t"       \
  "adcxq %[acc], %[acc]\n\t"             \
  "adoxq %[lo], %[acc]\n\t"              \
  "movq %[acc], " #t0 "(%[t])\n\t"       \
  "movq " #t1 "(%[t]), %[acc]\n\t"       \
  "adcxq %[acc], %[acc]\n\t"             \
  "adoxq %[hi], %[acc]\n\t"              \
  "movq %[acc], " #t1 "(%[t])\n\t"

#define OVX_MULX_SQUARES(N, words)                                                            \
  template <>                                                                                 \
  __attribute__((target("bmi2,adx"), always_inline)) inline void double_add_squares<N>(      \
      uint64_t * t, const uint64_t *x) {                                                      \
    uint64_t acc, lo, hi;                                                                     \
    __asm__ volatile("xorl %k[acc], %k[acc]\n\t" words                                        \
                     : [acc] "=&r"(acc), [lo] "=&r"(lo), [hi] "=&r"(hi)                       \
                     : [t] "r"(t), [x] "r"(x)                                                 \
                     : "rdx", "cc", "memory");                                                \
  }

OVX_MULX_SQUARES(6, OVX_MULX_DIAG(0, 0, 8) OVX_MULX_DIAG(8, 16, 24) OVX_MULX_DIAG(16, 32, 40)
                        OVX_MULX_DIAG(24, 48, 56) OVX_MULX_DIAG(32, 64, 72) OVX_MULX_DIAG(40, 80, 88))
OVX_MULX_SQUARES(9, OVX_MULX_DIAG(0, 0, 8) OVX_MULX_DIAG(8, 16, 24) OVX_MULX_DIAG(16, 32, 40)
                        OVX_MULX_DIAG(24, 48, 56) OVX_MULX_DIAG(32, 64, 72) OVX_MULX_DIAG(40, 80, 88)
                            OVX_MULX_DIAG(48, 96, 104) OVX_MULX_DIAG(56, 112, 120)
                                OVX_MULX_DIAG(64, 128, 136))
#undef OVX_MULX_SQUARES
#undef OVX_MULX_DIAG

#define OVX_MULX_FN __attribute__((target("bmi2,adx"), always_inline)) inline

// Row I adds x[I+1..N) * x[I] at word 2I+1; its carry lands on a word no earlier row reached.
template <size_t N, size_t I = 0>
OVX_MULX_FN void cross_rows(uint64_t *t, const uint64_t *x) {
  t[I + N] = row<N - 1 - I>(t + 2 * I + 1, x + I + 1, x[I]);
  if constexpr (I + 2 < N) cross_rows<N, I + 1>(t, x);
}

// t[0..2N) = x^2: each cross product once, then doubled with the squares added.
template <size_t N>
OVX_MULX_FN void sqr(uint64_t *t, const uint64_t *x) {
  for (size_t i = 0; i < 2 * N; i++) t[i] = 0;
  cross_rows<N>(t, x);
  double_add_squares<N>(t, x);
}

#undef OVX_MULX_FN

}  // namespace OVX_LC_NAMESPACE::mulx

namespace OVX_LC_NAMESPACE::plain {

// Adds the 128-bit m into the accumulator (c0, c1, c2).
__attribute__((always_inline)) inline void accumulate(uint64_t &c0, uint64_t &c1, uint64_t &c2,
                                                      unsigned __int128 m) {
  const unsigned __int128 lo = (unsigned __int128)c0 + uint64_t(m);
  c0 = uint64_t(lo);
  const unsigned __int128 hi = (unsigned __int128)c1 + uint64_t(m >> 64) + uint64_t(lo >> 64);
  c1 = uint64_t(hi);
  c2 += uint64_t(hi >> 64);
}

// t[0..2N) = x * y: column k sums x_i * y_j over i + j = k.
template <size_t N>
__attribute__((always_inline)) inline void mul(uint64_t *t, const uint64_t *x, const uint64_t *y) {
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  for (size_t k = 0; k < 2 * N - 1; k++) {
    for (size_t i = (k < N ? 0 : k - N + 1); i <= (k < N ? k : N - 1); i++) {
      accumulate(c0, c1, c2, (unsigned __int128)x[i] * y[k - i]);
    }
    t[k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  t[2 * N - 1] = c0;
}

// t[0..2N) = x^2: column k sums its cross products, doubles them and adds x_(k/2)^2 for even k.
template <size_t N>
__attribute__((always_inline)) inline void sqr(uint64_t *t, const uint64_t *x) {
  uint64_t c0 = 0, c1 = 0, c2 = 0;
  for (size_t k = 0; k < 2 * N - 1; k++) {
    uint64_t d0 = 0, d1 = 0, d2 = 0;  // the column's cross products
    for (size_t i = (k < N ? 0 : k - N + 1); 2 * i < k; i++) {
      accumulate(d0, d1, d2, (unsigned __int128)x[i] * x[k - i]);
    }
    // Doubled into the running accumulator.
    d2 = (d2 << 1) | (d1 >> 63);
    d1 = (d1 << 1) | (d0 >> 63);
    d0 <<= 1;
    accumulate(c0, c1, c2, ((unsigned __int128)d1 << 64) | d0);
    c2 += d2;
    if (k % 2 == 0) accumulate(c0, c1, c2, (unsigned __int128)x[k / 2] * x[k / 2]);
    t[k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  t[2 * N - 1] = c0;
}

}  // namespace OVX_LC_NAMESPACE::plain

#endif
