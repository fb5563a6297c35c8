// P-384 field arithmetic, point doubling, the scalar multiplication's point addition and the
// constant-time scalar multiplication, in a MULX/ADX and a plain form.
//
// p = 2^384 - c with c = 2^128 + 2^96 - 2^32 + 1, so p is subtracted by adding c and dropping bit
// 384, and -p^-1 mod 2^64 = 2^32 + 1 turns each Montgomery quotient into a shift and an add. A
// reduction step then costs two 64x64 products (q times c's two low words) instead of six, and in
// the MULX forms none: q c is spelled in shifts there. Nothing branches on or indexes by a value.
#include "crypto/core/ec/mont_field.h"
#include "crypto/core/ec/nistp_products.h"
#include "crypto/core/ec/nistp_windows.h"
#include "crypto/core/ec/nistp_x86_64.h"

namespace OVX_LC_NAMESPACE {
namespace {

using u128 = unsigned __int128;

constexpr uint64_t kP[6] = {0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe,
                            0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
constexpr uint64_t kN0 = 0x100000001;  // -p^-1 mod 2^64
constexpr uint64_t kC0 = 0xffffffff00000001, kC1 = 0x00000000ffffffff;  // c's word 2 is 1
constexpr uint64_t kRR[6] = {0xfffffffe00000001, 0x0000000200000000, 0xfffffffe00000000,
                             0x0000000200000000, 0x0000000000000001, 0};
// The group order n.
constexpr uint64_t kN[6] = {0xecec196accc52973, 0x581a0db248b0a77a, 0xc7634d81f4372ddf,
                            0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};

#define P384_INLINE __attribute__((always_inline)) inline

using nistp_words::adc;
using nistp_words::sbb;
P384_INLINE uint64_t nonzero_mask(const uint64_t *x) {
  uint64_t acc = x[0] | x[1] | x[2] | x[3] | x[4] | x[5];
  return ~ct_eq_mask_u64(acc, 0);
}
P384_INLINE void select6(uint64_t *z, uint64_t mask, const uint64_t *a, const uint64_t *b) {
  mask = value_barrier(mask);
  for (size_t i = 0; i < 6; i++) z[i] = (a[i] & mask) | (b[i] & ~mask);
}

// z = a - (c AND mask) mod 2^384: with mask all ones, a + p modulo 2^384.
P384_INLINE void sub_c_masked(uint64_t *z, const uint64_t *a, uint64_t mask) {
  mask = value_barrier(mask);
  uint64_t b = 0;
  z[0] = sbb(a[0], kC0 & mask, b);
  z[1] = sbb(a[1], kC1 & mask, b);
  z[2] = sbb(a[2], 1 & mask, b);
  z[3] = sbb(a[3], 0, b);
  z[4] = sbb(a[4], 0, b);
  z[5] = sbb(a[5], 0, b);
}

// t = a + c over six words; returns the carry out of bit 384.
P384_INLINE uint64_t add_c(uint64_t *t, const uint64_t *a) {
  uint64_t k = 0;
  t[0] = adc(a[0], kC0, k);
  t[1] = adc(a[1], kC1, k);
  t[2] = adc(a[2], 1, k);
  t[3] = adc(a[3], 0, k);
  t[4] = adc(a[4], 0, k);
  t[5] = adc(a[5], 0, k);
  return k;
}

// One Montgomery step on six words: a = (a + q*p) / 2^64 with q = a[0] * (2^32 + 1). Adding q*p
// clears a[0] exactly; what remains is a[1..5] + q*2^320 minus T = floor(q*c / 2^64), three words.
P384_INLINE void redc_step(uint64_t *a) {
  const uint64_t w = a[0], q = w + (w << 32);
  const u128 p1 = u128(q) * kC0, p2 = u128(q) * kC1;
  uint64_t k = 0;
  const uint64_t t0 = adc(uint64_t(p1 >> 64), uint64_t(p2), k);
  const uint64_t t1 = adc(uint64_t(p2 >> 64), q, k);
  const uint64_t t2 = k;
  uint64_t b = 0;
  a[0] = sbb(a[1], t0, b);
  a[1] = sbb(a[2], t1, b);
  a[2] = sbb(a[3], t2, b);
  a[3] = sbb(a[4], 0, b);
  a[4] = sbb(a[5], 0, b);
  a[5] = q - b;
}

// One Montgomery step on the register window w, a1..a5 without a multiplication: q = w (2^32 + 1),
// and floor(q c / 2^64) = (d1, d2 + q) with d = q (2^96 - 2^32 + 1) = q 2^96 + q - q 2^32 spelled
// in shifts: d0 = q - (q << 32) (= w, borrow b0), d1 = (q << 32) - (q >> 32) - b0 (borrow b1),
// d2 = (q >> 32) - b1. The window becomes a1..a5 less that, and q - borrow on top, in w's register.
// From w to the next step's w it is six single-cycle instructions.
#define OVX_P384_REDC_SHIFT(w, a1, a2, a3, a4, a5) \
  "movq %[" #w "], %[q]\n\t"                      \
  "shlq $32, %[q]\n\t"                            \
  "addq %[" #w "], %[q]\n\t"                      \
  "movq %[q], %[l]\n\t"                           \
  "shlq $32, %[l]\n\t"                            \
  "movq %[q], %[h]\n\t"                           \
  "shrq $32, %[h]\n\t"                            \
  "cmpq %[l], %[q]\n\t"                           \
  "sbbq %[h], %[l]\n\t"                           \
  "movq %[h], %[t]\n\t"                           \
  "sbbq $0, %[t]\n\t"                             \
  "movl $0, %k[" #w "]\n\t"                       \
  "addq %[q], %[t]\n\t"                           \
  "adcq $0, %[" #w "]\n\t"                        \
  "subq %[l], %[" #a1 "]\n\t"                     \
  "sbbq %[t], %[" #a2 "]\n\t"                     \
  "sbbq %[" #w "], %[" #a3 "]\n\t"                \
  "sbbq $0, %[" #a4 "]\n\t"                       \
  "sbbq $0, %[" #a5 "]\n\t"                       \
  "movq %[q], %[" #w "]\n\t"                      \
  "sbbq $0, %[" #w "]\n\t"

// z = REDC(s) less p once when that is not negative, for the twelve words s of a product:
// (L + Q p) / 2^384 (at most p) for the low half L, by six steps of OVX_P384_REDC_SHIFT, plus the
// high half.
__attribute__((always_inline)) inline void redc_wide(uint64_t *z, const uint64_t *s) {
  uint64_t a0 = s[0], a1 = s[1], a2 = s[2], a3 = s[3], a4 = s[4], a5 = s[5], q, l, h, t, k;
  // Volatile: the result is what it stores in z.
  __asm__ volatile(
      // Six steps on the low half, the window rotating by one register a step (back in place after
      // six), then the high half added; k is the carry out of bit 384.
      OVX_P384_REDC_SHIFT(a0, a1, a2, a3, a4, a5) OVX_P384_REDC_SHIFT(a1, a2, a3, a4, a5, a0)
      OVX_P384_REDC_SHIFT(a2, a3, a4, a5, a0, a1) OVX_P384_REDC_SHIFT(a3, a4, a5, a0, a1, a2)
      OVX_P384_REDC_SHIFT(a4, a5, a0, a1, a2, a3) OVX_P384_REDC_SHIFT(a5, a0, a1, a2, a3, a4)
      "addq 48(%[s]), %[a0]\n\t"
      "adcq 56(%[s]), %[a1]\n\t"
      "adcq 64(%[s]), %[a2]\n\t"
      "adcq 72(%[s]), %[a3]\n\t"
      "adcq 80(%[s]), %[a4]\n\t"
      "adcq 88(%[s]), %[a5]\n\t"
      "movl $0, %k[k]\n\t"
      "adcq $0, %[k]\n\t"
      // Less p (plus c modulo 2^384) when bit 384 is set or adding c carries: the sum goes to z,
      // then CMOVZ (which always loads) takes it back in place of the difference when neither.
      "movq %[a0], 0(%[z])\n\t"
      "movq %[a1], 8(%[z])\n\t"
      "movq %[a2], 16(%[z])\n\t"
      "movq %[a3], 24(%[z])\n\t"
      "movq %[a4], 32(%[z])\n\t"
      "movq %[a5], 40(%[z])\n\t"
      "movabsq $0xffffffff00000001, %[q]\n\t"
      "movl $0xffffffff, %k[l]\n\t"
      "addq %[q], %[a0]\n\t"
      "adcq %[l], %[a1]\n\t"
      "adcq $1, %[a2]\n\t"
      "adcq $0, %[a3]\n\t"
      "adcq $0, %[a4]\n\t"
      "adcq $0, %[a5]\n\t"
      "adcq $0, %[k]\n\t"
      "testq %[k], %[k]\n\t"
      "cmovzq 0(%[z]), %[a0]\n\t"
      "cmovzq 8(%[z]), %[a1]\n\t"
      "cmovzq 16(%[z]), %[a2]\n\t"
      "cmovzq 24(%[z]), %[a3]\n\t"
      "cmovzq 32(%[z]), %[a4]\n\t"
      "cmovzq 40(%[z]), %[a5]\n\t"
      "movq %[a0], 0(%[z])\n\t"
      "movq %[a1], 8(%[z])\n\t"
      "movq %[a2], 16(%[z])\n\t"
      "movq %[a3], 24(%[z])\n\t"
      "movq %[a4], 32(%[z])\n\t"
      "movq %[a5], 40(%[z])\n\t"
      : [a0] "+&r"(a0), [a1] "+&r"(a1), [a2] "+&r"(a2), [a3] "+&r"(a3), [a4] "+&r"(a4), [a5] "+&r"(a5),
        [q] "=&r"(q), [l] "=&r"(l), [h] "=&r"(h), [t] "=&r"(t), [k] "=&r"(k)
      : [s] "r"(s), [z] "r"(z)
      : "cc", "memory");
}
#undef OVX_P384_REDC_SHIFT

// z = x y 2^-384 mod p with MULX/ADX, product first: the 36 products row by row on a window of
// seven registers (word j in register j mod 7, each stored once final), the two carry chains of a
// row flushed into its new top word, then redc_wide. Unlike a reduction step per row, no row waits
// for a reduction: the reduction's chain of six steps starts once the product's low half is there.
#define OVX_P384_ROW(yoff, soff, r0, r1, r2, r3, r4, r5, r6)                                       \
  "movq " #yoff "(%[y]), %%rdx\n\t" OVX_MULX_REG_WORD(0, r0, r1) OVX_MULX_REG_WORD(8, r1, r2)       \
      OVX_MULX_REG_WORD(16, r2, r3) OVX_MULX_REG_WORD(24, r3, r4) OVX_MULX_REG_WORD(32, r4, r5)      \
  "mulxq 40(%[x]), %[lo], %[" #r6 "]\n\t"                                                         \
  "adcxq %[lo], %[" #r5 "]\n\t"                                                                   \
  "movl $0, %k[lo]\n\t"                                                                           \
  "adcxq %[lo], %[" #r6 "]\n\t"                                                                   \
  "adoxq %[lo], %[" #r6 "]\n\t"                                                                   \
  "movq %[" #r0 "], " #soff "(%[s])\n\t"
__attribute__((target("bmi2,adx"), always_inline)) inline void montmul_wide_mulx(uint64_t *z, const uint64_t *x,
                                                                               const uint64_t *y) {
  uint64_t s[12];
  {
    uint64_t r0, r1, r2, r3, r4, r5, r6, lo, hi;
    __asm__ volatile(
        "xorl %k[lo], %k[lo]\n\t"
        // Row 0 sets words 0..6 on the CF chain alone.
        "movq 0(%[y]), %%rdx\n\t"
        "mulxq 0(%[x]), %[r0], %[r1]\n\t"
        "mulxq 8(%[x]), %[lo], %[r2]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        "mulxq 16(%[x]), %[lo], %[r3]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        "mulxq 24(%[x]), %[lo], %[r4]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "mulxq 32(%[x]), %[lo], %[r5]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "mulxq 40(%[x]), %[lo], %[r6]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r6]\n\t"
        "movq %[r0], 0(%[s])\n\t"
        OVX_P384_ROW(8, 8, r1, r2, r3, r4, r5, r6, r0)
        OVX_P384_ROW(16, 16, r2, r3, r4, r5, r6, r0, r1)
        OVX_P384_ROW(24, 24, r3, r4, r5, r6, r0, r1, r2)
        OVX_P384_ROW(32, 32, r4, r5, r6, r0, r1, r2, r3)
        OVX_P384_ROW(40, 40, r5, r6, r0, r1, r2, r3, r4)
        // Words 6..11 are in r6, r0..r4.
        "movq %[r6], 48(%[s])\n\t"
        "movq %[r0], 56(%[s])\n\t"
        "movq %[r1], 64(%[s])\n\t"
        "movq %[r2], 72(%[s])\n\t"
        "movq %[r3], 80(%[s])\n\t"
        "movq %[r4], 88(%[s])\n\t"
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
          [r6] "=&r"(r6), [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [x] "r"(x), [y] "r"(y), [s] "r"(s)
        : "rdx", "cc", "memory");
  }
  redc_wide(z, s);
}
#undef OVX_P384_ROW

// z = x^2 2^-384 mod p with MULX/ADX, the dedicated square: the 15 cross products once, in
// registers (a window of six words, each word stored once it is final), doubled with the six
// squares added in one pass, then the low half reduced by six Montgomery steps and the high half
// added. 21 products and a reduction in shifts and adds, where the product of x with itself takes 48.
// REDC(x^2) = (L + Q p) / 2^384 + H for the halves L, H of x^2; the first term is at most p.
__attribute__((target("bmi2,adx"), always_inline)) inline void montsqr_mulx(uint64_t *z, const uint64_t *x) {
  uint64_t s[12];
  s[0] = 0;
  s[11] = 0;
  {
    uint64_t r0, r1, r2, r3, r4, r5, lo, hi;
    // Row i adds x[i+1..6) * x[i] from word 2i + 1; the window registers hold words
    // r0..r5 = 1..6, then words 7..10 reuse the registers of words 1..4 once those are stored.
    // Volatile: its results are the words it stores, not its register outputs.
    __asm__ volatile(
        "xorl %k[lo], %k[lo]\n\t"
        // Row 0: x[1..6) * x[0] into words 1..6, CF chain only.
        "movq 0(%[x]), %%rdx\n\t"
        "mulxq 8(%[x]), %[r0], %[r1]\n\t"
        "mulxq 16(%[x]), %[lo], %[r2]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        "mulxq 24(%[x]), %[lo], %[r3]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        "mulxq 32(%[x]), %[lo], %[r4]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "mulxq 40(%[x]), %[lo], %[r5]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "movq %[r0], 8(%[s])\n\t"
        "movq %[r1], 16(%[s])\n\t"
        // Row 1: x[2..6) * x[1] into words 3..7 (word 7 in r0).
        "movq 8(%[x]), %%rdx\n\t"
        "mulxq 16(%[x]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        "adoxq %[hi], %[r3]\n\t"
        "mulxq 24(%[x]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "adoxq %[hi], %[r4]\n\t"
        "mulxq 32(%[x]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "adoxq %[hi], %[r5]\n\t"
        "mulxq 40(%[x]), %[lo], %[r0]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        "adoxq %[lo], %[r0]\n\t"
        "movq %[r2], 24(%[s])\n\t"
        "movq %[r3], 32(%[s])\n\t"
        // Row 2: x[3..6) * x[2] into words 5..8 (word 8 in r1).
        "movq 16(%[x]), %%rdx\n\t"
        "mulxq 24(%[x]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r4]\n\t"
        "adoxq %[hi], %[r5]\n\t"
        "mulxq 32(%[x]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r5]\n\t"
        "adoxq %[hi], %[r0]\n\t"
        "mulxq 40(%[x]), %[lo], %[r1]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        "adoxq %[lo], %[r1]\n\t"
        "movq %[r4], 40(%[s])\n\t"
        "movq %[r5], 48(%[s])\n\t"
        // Row 3: x[4..6) * x[3] into words 7..9 (word 9 in r2).
        "movq 24(%[x]), %%rdx\n\t"
        "mulxq 32(%[x]), %[lo], %[hi]\n\t"
        "adcxq %[lo], %[r0]\n\t"
        "adoxq %[hi], %[r1]\n\t"
        "mulxq 40(%[x]), %[lo], %[r2]\n\t"
        "adcxq %[lo], %[r1]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        "adoxq %[lo], %[r2]\n\t"
        // Row 4: x[5] * x[4] into words 9..10 (word 10 in r3).
        "movq 32(%[x]), %%rdx\n\t"
        "mulxq 40(%[x]), %[lo], %[r3]\n\t"
        "adcxq %[lo], %[r2]\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[r3]\n\t"
        "movq %[r0], 56(%[s])\n\t"
        "movq %[r1], 64(%[s])\n\t"
        "movq %[r2], 72(%[s])\n\t"
        "movq %[r3], 80(%[s])\n\t"
        : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
          [lo] "=&r"(lo), [hi] "=&r"(hi)
        : [x] "r"(x), [s] "r"(s)
        : "rdx", "cc", "memory");
  }
  mulx::double_add_squares<6>(s, x);
  redc_wide(z, s);
}

// The two forms of the products. Both are fully reduced, so their words agree for every input: the
// MULX form is the product-first multiplication and the dedicated square above; the plain form is
// the word-serial product and the 21-product square (15 cross products doubled, 6 squares, reduced
// once at the end) on the constant p, as the compiler schedules them.
// sqr_almost may stop short of the last subtraction of p, for squares that only feed products whose
// other operand is below p; both forms give the fully reduced square, which it allows.
struct Plain {
  static void mul(uint64_t *z, const uint64_t *x, const uint64_t *y) { ecfield::mont_mul<6>(z, x, y, kP, kN0); }
  static void sqr(uint64_t *z, const uint64_t *x) { ecfield::mont_sqr<6>(z, x, kP, kN0); }
  static void sqr_almost(uint64_t *z, const uint64_t *x) { sqr(z, x); }
};

struct Mulx {
  __attribute__((target("bmi2,adx"))) static void mul(uint64_t *z, const uint64_t *x, const uint64_t *y) {
    montmul_wide_mulx(z, x, y);
  }
  __attribute__((target("bmi2,adx"))) static void sqr(uint64_t *z, const uint64_t *x) { montsqr_mulx(z, x); }
  __attribute__((target("bmi2,adx"))) static void sqr_almost(uint64_t *z, const uint64_t *x) {
    montsqr_mulx(z, x);
  }
};

// ---- Point doubling ------------------------------------------------------------------------

// V (seven words) folded once to V - 2^384 modulo p, below p: W = low six words + V[6] * c; with a
// carry out of bit 384 W less 2^384, else W less c. The callers' V lie in [2^384, 22 * 2^384).
P384_INLINE void fold(uint64_t *z, const uint64_t *v) {
  const uint64_t h = v[6];
  const u128 p1 = u128(h) * kC0, p2 = u128(h) * kC1;
  uint64_t k = 0, w[6];
  w[0] = adc(v[0], uint64_t(p1), k);
  w[1] = adc(v[1], uint64_t(p1 >> 64), k);
  w[2] = adc(v[2], h, k);
  w[3] = adc(v[3], 0, k);
  w[4] = adc(v[4], 0, k);
  w[5] = adc(v[5], 0, k);
  uint64_t k2 = 0;
  w[1] = adc(w[1], uint64_t(p2), k2);
  w[2] = adc(w[2], uint64_t(p2 >> 64), k2);
  w[3] = adc(w[3], 0, k2);
  w[4] = adc(w[4], 0, k2);
  w[5] = adc(w[5], 0, k2);
  sub_c_masked(z, w, ~(0 - (k | k2)));
}

// r (seven words) = a * m for a small m.
P384_INLINE void mul_small(uint64_t *r, const uint64_t *a, uint64_t m) {
  uint64_t carry = 0;
  for (size_t i = 0; i < 6; i++) {
    u128 x = u128(a[i]) * m + carry;
    r[i] = uint64_t(x);
    carry = uint64_t(x >> 64);
  }
  r[6] = carry;
}
// r = p - a without borrow handling (a <= p).
P384_INLINE void p_minus(uint64_t *r, const uint64_t *a) {
  uint64_t b = 0;
  for (size_t i = 0; i < 6; i++) r[i] = sbb(kP[i], a[i], b);
}
P384_INLINE void add7(uint64_t *r, const uint64_t *a, const uint64_t *b) {
  uint64_t k = 0;
  for (size_t i = 0; i < 7; i++) r[i] = adc(a[i], b[i], k);
}

// ka * a - kb * b + 2^384 as ka * a + kb * (p - b) + 2^384, folded; b <= p.
P384_INLINE void combine(uint64_t *z, const uint64_t *a, uint64_t ka, const uint64_t *b, uint64_t kb) {
  uint64_t n[6], x[7], y[7], v[7];
  p_minus(n, b);
  mul_small(x, n, kb);
  mul_small(y, a, ka);
  add7(v, x, y);
  v[6] += 1;
  fold(z, v);
}
// 4 * xy2 - d + 2^384, folded.
P384_INLINE void four_minus(uint64_t *z, const uint64_t *xy2, const uint64_t *d) {
  uint64_t v[7], bw = 0;
  mul_small(v, xy2, 4);
  v[6] += 1;
  for (size_t i = 0; i < 6; i++) v[i] = sbb(v[i], d[i], bw);
  v[6] -= bw;
  fold(z, v);
}

void montadd(uint64_t *z, const uint64_t *x, const uint64_t *y);
void montsub(uint64_t *z, const uint64_t *x, const uint64_t *y);

// 2P with M = 3(X - Z^2)(X + Z^2) and S = 4XY^2, scaled so that each linear combination is one fold.
template <class F>
void jdouble(uint64_t *p3, const uint64_t *p1) {
  const uint64_t *x = p1, *y = p1 + 6, *zc = p1 + 12;
  uint64_t z2[6], y2[6], t1[6], t2[6], x2p[6], x4p[6], xy2[6];
  F::sqr(z2, zc);
  F::sqr(y2, y);
  {  // X + Z^2 less p on a carry: congruent, below 2^384, and multiplied by a value below p.
    uint64_t s[6], k = 0, w[6];
    for (size_t i = 0; i < 6; i++) s[i] = adc(x[i], z2[i], k);
    add_c(w, s);
    select6(t1, 0 - k, w, s);
  }
  montsub(t2, x, z2);
  F::mul(x2p, t1, t2);
  montadd(t1, y, zc);  // t3
  F::sqr(x4p, x2p);
  F::mul(xy2, x, y2);
  F::sqr(t2, t1);  // t4 = (Y + Z)^2
  combine(x4p, xy2, 12, x4p, 9);  // d = 12 xy2 - 9 x4p
  montsub(t1, t2, z2);          // t5
  F::sqr(t2, y2);               // y4
  uint64_t out[18];
  montsub(out + 12, t1, y2);  // Z3 = 2YZ
  F::mul(t1, x4p, x2p);       // dx2
  four_minus(out, xy2, x4p);  // X3
  combine(out + 6, t1, 3, t2, 8);  // 3 dx2 - 8 y4
  for (size_t i = 0; i < 18; i++) p3[i] = out[i];
}

// ---- The scalar multiplication's addition ------------------------------------------------

// P1 + P2, with P1 = P2 finite giving the all-zero point (never passed by the scalar multiplication).
template <class F>
void jadd(uint64_t *res, const uint64_t *p1, const uint64_t *p2) {
  const uint64_t *x1 = p1, *y1 = p1 + 6, *z1 = p1 + 12, *x2 = p2, *y2 = p2 + 6, *z2 = p2 + 12;
  uint64_t z1s[6], z2s[6], y1z2[6], y2z1[6], u1[6], u2[6], s1[6], s2[6], h[6], r[6], hh[6], rr[6];
  uint64_t u1hh[6], u2hh[6], t[6], out[18];
  F::sqr_almost(z1s, z1);
  F::sqr_almost(z2s, z2);
  F::mul(y1z2, y1, z2);
  F::mul(y2z1, z1, y2);
  F::mul(u2, x2, z1s);
  F::mul(u1, x1, z2s);
  F::mul(s2, z1s, y2z1);
  F::mul(s1, z2s, y1z2);
  montsub(h, u2, u1);
  montsub(r, s2, s1);
  F::sqr_almost(hh, h);
  F::sqr(rr, r);
  F::mul(u1hh, u1, hh);
  F::mul(u2hh, hh, u2);
  montsub(t, rr, u1hh);       // x
  montsub(u2, u2hh, u1hh);    // h3
  F::mul(hh, h, z1);          // hz1
  montsub(out, t, u2hh);      // X3
  montsub(t, u1hh, out);      // t
  F::mul(u2, u2, s1);         // s1h3
  F::mul(out + 12, z2, hh);   // Z3
  F::mul(t, r, t);            // rt
  montsub(out + 6, t, u2);    // Y3
  nistp::infinity_cases<18>(out, p1, p2, nonzero_mask(z1), nonzero_mask(z2));
  for (size_t i = 0; i < 18; i++) res[i] = out[i];
}

// ---- Scalar multiplication ---------------------------------------------------------------

// 16 in every 5-bit window of bits 0..379.
constexpr uint64_t recode_word(size_t w) {
  uint64_t v = 0;
  for (size_t i = 0; i < 76; i++) {
    const size_t bit = 5 * i + 4;
    if (bit / 64 == w) v |= uint64_t{1} << (bit % 64);
  }
  return v;
}
constexpr uint64_t kRecode[6] = {recode_word(0), recode_word(1), recode_word(2),
                                 recode_word(3), recode_word(4), recode_word(5)};

namespace p384 {
// Y := p - Y under mask, except that Y = 0 stays 0.
P384_INLINE void negate_y(uint64_t *point, uint64_t mask) {
  uint64_t *y = point + 6, n[6];
  p_minus(n, y);
  select6(y, mask & nonzero_mask(y), n, y);
}
}  // namespace p384

template <class F>
struct Points {
  static void dbl(uint64_t *r, const uint64_t *a) { jdouble<F>(r, a); }
  static void add(uint64_t *r, const uint64_t *a, const uint64_t *b) { jadd<F>(r, a, b); }
  static void negate_y(uint64_t *point, uint64_t mask) { p384::negate_y(point, mask); }
};

// Signed 5-bit windows over a table of 1P..16P: 388 doublings and 83 additions for every scalar.
template <class F>
void jscalarmul(uint64_t *res, const uint64_t *scalar, const uint64_t *point) {
  uint64_t s[6], table[16][18], acc[18];
  {  // s mod n: one conditional subtraction, as every 384-bit value is below 2n.
    uint64_t d[6], b = 0;
    for (size_t i = 0; i < 6; i++) d[i] = sbb(scalar[i], kN[i], b);
    select6(s, 0 - b, scalar, d);
  }
  for (size_t i = 0; i < 18; i++) table[0][i] = point[i];
  nistp::build_table<18, Points<F>>(table);
  // s + C: the top digit from bits 380..384, the rest left-aligned so each window is the top 5 bits.
  uint64_t k = 0;
  for (size_t i = 0; i < 6; i++) s[i] = adc(s[i], kRecode[i], k);
  const uint64_t top = (s[5] >> 60) | (k << 4);
  for (size_t i = 5; i > 0; i--) s[i] = (s[i] << 4) | (s[i - 1] >> 60);
  s[0] <<= 4;
  nistp::select_entry<18>(acc, table, top);
  nistp::windows<18, 6, Points<F>>(acc, s, table, 76);
  for (size_t i = 0; i < 18; i++) res[i] = acc[i];
}

// The additions in plain x86-64 (both forms use them), as the compiler spelled the 128-bit carry
// chains a word at a time through the stack: c & m is subtracted for the correction, no branch.
// The six words of x into w0..w5, and w0..w5 out to z.
#define OVX_P384_LOAD_X                                                                   \
  "movq 0(%[x]), %[w0]\n\t movq 8(%[x]), %[w1]\n\t movq 16(%[x]), %[w2]\n\t"          \
  "movq 24(%[x]), %[w3]\n\t movq 32(%[x]), %[w4]\n\t movq 40(%[x]), %[w5]\n\t"
#define OVX_P384_STORE_Z                                                                  \
  "movq %[w0], 0(%[z])\n\t movq %[w1], 8(%[z])\n\t movq %[w2], 16(%[z])\n\t"          \
  "movq %[w3], 24(%[z])\n\t movq %[w4], 32(%[z])\n\t movq %[w5], 40(%[z])\n\t"
// w -= c & m, with c's two low words already in c0 and c1 (its word 2 is 1).
#define OVX_P384_SUB_C_MASKED                                                             \
  "andq %[m], %[c0]\n\t andq %[m], %[c1]\n\t andl $1, %k[m]\n\t"                      \
  "subq %[c0], %[w0]\n\t sbbq %[c1], %[w1]\n\t sbbq %[m], %[w2]\n\t"                  \
  "sbbq $0, %[w3]\n\t sbbq $0, %[w4]\n\t sbbq $0, %[w5]\n\t"
#define OVX_P384_C_WORDS "movabsq $0xffffffff00000001, %[c0]\n\t movl $0xffffffff, %k[c1]\n\t"
#define OVX_P384_ADD_OPERANDS                                                                       \
  : [w0] "=&r"(w0), [w1] "=&r"(w1), [w2] "=&r"(w2), [w3] "=&r"(w3), [w4] "=&r"(w4), [w5] "=&r"(w5), \
    [m] "=&r"(m), [c0] "=&r"(c0), [c1] "=&r"(c1)                                                   \
  : [x] "r"(x), [y] "r"(y), [z] "r"(z)                                                             \
  : "cc", "memory"

void montadd(uint64_t *z, const uint64_t *x, const uint64_t *y) {
  uint64_t w0, w1, w2, w3, w4, w5, m, c0, c1;
  __asm__ volatile(OVX_P384_LOAD_X
                   "addq 0(%[y]), %[w0]\n\t adcq 8(%[y]), %[w1]\n\t adcq 16(%[y]), %[w2]\n\t"
                   "adcq 24(%[y]), %[w3]\n\t adcq 32(%[y]), %[w4]\n\t adcq 40(%[y]), %[w5]\n\t"
                   "movl $0, %k[m]\n\t adcq $0, %[m]\n\t"
                   // w + c; the carry of x + y plus this one, less 1, is 0 exactly when x + y >= p,
                   // else all ones, and then w + c - c = x + y.
                   OVX_P384_C_WORDS
                   "addq %[c0], %[w0]\n\t adcq %[c1], %[w1]\n\t adcq $1, %[w2]\n\t"
                   "adcq $0, %[w3]\n\t adcq $0, %[w4]\n\t adcq $0, %[w5]\n\t adcq $-1, %[m]\n\t"
                   OVX_P384_SUB_C_MASKED OVX_P384_STORE_Z OVX_P384_ADD_OPERANDS);
}

void montsub(uint64_t *z, const uint64_t *x, const uint64_t *y) {
  uint64_t w0, w1, w2, w3, w4, w5, m, c0, c1;
  __asm__ volatile(OVX_P384_LOAD_X
                   "subq 0(%[y]), %[w0]\n\t sbbq 8(%[y]), %[w1]\n\t sbbq 16(%[y]), %[w2]\n\t"
                   "sbbq 24(%[y]), %[w3]\n\t sbbq 32(%[y]), %[w4]\n\t sbbq 40(%[y]), %[w5]\n\t"
                   // m = all ones on a borrow: then less c modulo 2^384, which adds p.
                   "sbbq %[m], %[m]\n\t" OVX_P384_C_WORDS OVX_P384_SUB_C_MASKED OVX_P384_STORE_Z
                       OVX_P384_ADD_OPERANDS);
}
#undef OVX_P384_LOAD_X
#undef OVX_P384_STORE_Z
#undef OVX_P384_SUB_C_MASKED
#undef OVX_P384_C_WORDS
#undef OVX_P384_ADD_OPERANDS

// REDC(x) <= p, and p itself becomes 0.
P384_INLINE void from_montgomery(uint64_t *z, const uint64_t *x) {
  uint64_t l[6] = {x[0], x[1], x[2], x[3], x[4], x[5]}, t[6];
  for (int i = 0; i < 6; i++) redc_step(l);
  select6(z, 0 - add_c(t, l), t, l);
}

}  // namespace

void p384_montadd(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) { montadd(z, x, y); }
void p384_montsub(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) { montsub(z, x, y); }

void p384_montneg(uint64_t z[6], const uint64_t x[6]) {
  const uint64_t m = value_barrier(nonzero_mask(x));
  uint64_t b = 0, out[6];
  for (size_t i = 0; i < 6; i++) out[i] = sbb(kP[i] & m, x[i], b);
  for (size_t i = 0; i < 6; i++) z[i] = out[i];
}

uint64_t p384_felem_nonzero(const uint64_t x[6]) { return nonzero_mask(x) & 1; }

void p384_felem_copy(uint64_t z[6], const uint64_t x[6]) {
  for (size_t i = 0; i < 6; i++) z[i] = x[i];
}

void p384_montmul_plain(uint64_t z[6], const uint64_t x[6], const uint64_t y[6]) { Plain::mul(z, x, y); }
void p384_montsqr_plain(uint64_t z[6], const uint64_t x[6]) { Plain::sqr(z, x); }
void p384_to_montgomery_plain(uint64_t z[6], const uint64_t x[6]) { Plain::mul(z, x, kRR); }
void p384_from_montgomery_plain(uint64_t z[6], const uint64_t x[6]) { from_montgomery(z, x); }
void p384_montjdouble_plain(uint64_t p3[18], const uint64_t p1[18]) { jdouble<Plain>(p3, p1); }
void p384_montjscalarmul_add_plain(uint64_t res[18], const uint64_t p1[18], const uint64_t p2[18]) {
  jadd<Plain>(res, p1, p2);
}
void p384_montjscalarmul_plain(uint64_t res[18], const uint64_t scalar[6], const uint64_t point[18]) {
  jscalarmul<Plain>(res, scalar, point);
}

__attribute__((target("bmi2,adx"))) void p384_montmul_mulx(uint64_t z[6], const uint64_t x[6],
                                                           const uint64_t y[6]) {
  Mulx::mul(z, x, y);
}
__attribute__((target("bmi2,adx"))) void p384_montsqr_mulx(uint64_t z[6], const uint64_t x[6]) {
  Mulx::sqr(z, x);
}
__attribute__((target("bmi2,adx"))) void p384_to_montgomery_mulx(uint64_t z[6], const uint64_t x[6]) {
  Mulx::mul(z, x, kRR);
}
__attribute__((target("bmi2,adx"))) void p384_from_montgomery_mulx(uint64_t z[6], const uint64_t x[6]) {
  from_montgomery(z, x);
}
__attribute__((target("bmi2,adx"))) void p384_montjdouble_mulx(uint64_t p3[18], const uint64_t p1[18]) {
  jdouble<Mulx>(p3, p1);
}
__attribute__((target("bmi2,adx"))) void p384_montjscalarmul_add_mulx(uint64_t res[18], const uint64_t p1[18],
                                                                      const uint64_t p2[18]) {
  jadd<Mulx>(res, p1, p2);
}
__attribute__((target("bmi2,adx"))) void p384_montjscalarmul_mulx(uint64_t res[18], const uint64_t scalar[6],
                                                                  const uint64_t point[18]) {
  jscalarmul<Mulx>(res, scalar, point);
}

}  // namespace OVX_LC_NAMESPACE
