// x86-64 Montgomery kernels: the products and squarings (plain MUL, and MULX with the ADCX/ADOX
// carry chains), and the window-5 gathered product and five-squarings-and-a-multiplication step of
// the constant-time exponentiation.
//
// The MULX forms keep the running sum in registers, four words at a time, with the carry chains of
// two rows on CF and OF. A product is num fused rows, each adding a * b[i] and n * m to the sum in
// one pass and shifting it down a word. A squaring makes its square from pairs of rows of its
// upper triangle and reduces it by num / 2 paired rows of n against two multipliers that clear the
// two lowest words, each pair one pass over the sum. The plain forms scan
// by columns, with the reduction folded in. Nothing here branches on or indexes by a value: loop
// counts depend on num only, and the final subtraction selects by mask.
#include "crypto/core/bn/internal.h"

typedef unsigned __int128 bn_u128;

namespace {

// The MULX row: one carry chain through CF for the low product halves and one through OF for the
// high halves, so neither chain ever waits for the other or spills its carry. The loop is counted
// with LEA/JRCXZ, which leave both flags alone.
__attribute__((target("bmi2,adx"))) uint64_t row_mulx(uint64_t *t, const uint64_t *x, size_t len, uint64_t w) {
  uint64_t acc, lo, hi = 0, zero = 0;
  size_t groups = len / 4, rest = len % 4;
  __asm__ volatile(
      "xorl %k[acc], %k[acc]\n\t"  // clears CF and OF
      "movq %[groups], %%rcx\n\t"
      "jrcxz 2f\n"
      "1:\n\t"
#define OVX_ROW_WORD(off)                 \
  "movq " off "(%[t]), %[acc]\n\t"        \
  "adoxq %[hi], %[acc]\n\t"               \
  "mulxq " off "(%[x]), %[lo], %[hi]\n\t" \
  "adcxq %[lo], %[acc]\n\t"               \
  "movq %[acc], " off "(%[t])\n\t"
      OVX_ROW_WORD("0") OVX_ROW_WORD("8") OVX_ROW_WORD("16") OVX_ROW_WORD("24")
      "leaq 32(%[t]), %[t]\n\t"
      "leaq 32(%[x]), %[x]\n\t"
      "leaq -1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "movq %[rest], %%rcx\n\t"
      "jrcxz 4f\n"
      "3:\n\t"
      OVX_ROW_WORD("0")
#undef OVX_ROW_WORD
      "leaq 8(%[t]), %[t]\n\t"
      "leaq 8(%[x]), %[x]\n\t"
      "leaq -1(%%rcx), %%rcx\n\t"
      "jrcxz 4f\n\t"
      "jmp 3b\n"
      "4:\n\t"
      // The last high half cannot be all ones, so both pending carries fit.
      "adcxq %[zero], %[hi]\n\t"
      "adoxq %[zero], %[hi]\n\t"
      : [t] "+r"(t), [x] "+r"(x), [acc] "=&r"(acc), [lo] "=&r"(lo), [hi] "+&r"(hi)
      : [groups] "r"(groups), [rest] "r"(rest), [zero] "r"(zero), "d"(w)
      : "rcx", "cc", "memory");
  return hi;
}

// One row of the fused Montgomery product: t = (t + a * bi + n * m) / 2^64 over num words (num a
// multiple of 4), with m = (t[0] + a[0] * bi) * k0 made inside the row, so word 0 vanishes. Each
// group of four words of t is read once and written once: the row a * bi is added to it in four
// registers (CF chain for t, OF chain for the high halves), then n * m on the same four registers
// (CF for the low halves, OF for the high), and the group goes back one word down. Across groups
// each row carries one word, both of its chains closed into it (which always fits: four words plus
// a product of four words by one, plus a word, stay below 2^320), so the flags are clear between
// groups and the loop control may touch them. The carry words out, ca and cn, land at word num - 1 with the old top word t[num].
struct FusedRowOut {
  uint64_t ca, cn;
};

__attribute__((target("bmi2,adx"))) FusedRowOut row_fused(uint64_t *t, const uint64_t *a, const uint64_t *n,
                                                           size_t num, uint64_t bi, uint64_t k0) {
  uint64_t ca, cn, x0, x1, x2, x3, h, m;
  const uint64_t zero = 0;
  size_t groups = num / 4 - 1;
  __asm__ volatile(
#define OVX_FUSED_A_PART                     \
  "movq %[bi], %%rdx\n\t"                    \
  "mulxq 0(%[a]), %[x0], %[h]\n\t"           \
  "adoxq %[ca], %[x0]\n\t"                   \
  "adcxq 0(%[t]), %[x0]\n\t"                 \
  "mulxq 8(%[a]), %[x1], %[ca]\n\t"          \
  "adoxq %[h], %[x1]\n\t"                    \
  "adcxq 8(%[t]), %[x1]\n\t"                 \
  "mulxq 16(%[a]), %[x2], %[h]\n\t"          \
  "adoxq %[ca], %[x2]\n\t"                   \
  "adcxq 16(%[t]), %[x2]\n\t"                \
  "mulxq 24(%[a]), %[x3], %[ca]\n\t"         \
  "adoxq %[h], %[x3]\n\t"                    \
  "adcxq 24(%[t]), %[x3]\n\t"                \
  "adoxq %[zero], %[ca]\n\t"                 \
  "adcxq %[zero], %[ca]\n\t"
#define OVX_FUSED_N_PART                     \
  "adoxq %[cn], %[x0]\n\t"                   \
  "mulxq 0(%[n]), %[h], %[cn]\n\t"           \
  "adcxq %[h], %[x0]\n\t"                    \
  "adoxq %[cn], %[x1]\n\t"                   \
  "mulxq 8(%[n]), %[h], %[cn]\n\t"           \
  "adcxq %[h], %[x1]\n\t"                    \
  "adoxq %[cn], %[x2]\n\t"                   \
  "mulxq 16(%[n]), %[h], %[cn]\n\t"          \
  "adcxq %[h], %[x2]\n\t"                    \
  "adoxq %[cn], %[x3]\n\t"                   \
  "mulxq 24(%[n]), %[h], %[cn]\n\t"          \
  "adcxq %[h], %[x3]\n\t"                    \
  "adoxq %[zero], %[cn]\n\t"                 \
  "adcxq %[zero], %[cn]\n\t"                 \
  "movq %[x1], 0(%[t])\n\t"                  \
  "movq %[x2], 8(%[t])\n\t"                  \
  "movq %[x3], 16(%[t])\n\t"                 \
  "leaq 32(%[t]), %[t]\n\t"                  \
  "leaq 32(%[a]), %[a]\n\t"                  \
  "leaq 32(%[n]), %[n]\n\t"
      "xorl %k[cn], %k[cn]\n\t"
      "xorl %k[ca], %k[ca]\n\t"  // clears CF and OF
      // The first group also makes m from its lowest word; IMUL leaves CF and OF undefined, so
      // they are cleared again. Word 0 of the sum is zero by the choice of m and is not stored.
      OVX_FUSED_A_PART
      "movq %[x0], %%rdx\n\t"
      "imulq %[k0], %%rdx\n\t"
      "movq %%rdx, %[m]\n\t"
      "xorl %k[h], %k[h]\n\t"
      OVX_FUSED_N_PART
      "testq %%rcx, %%rcx\n\t"
      "jz 2f\n"
      "1:\n\t"
      OVX_FUSED_A_PART
      "movq %[m], %%rdx\n\t"
      OVX_FUSED_N_PART
      "movq %[x0], -40(%[t])\n\t"
      "decq %%rcx\n\t"
      "jnz 1b\n"
      "2:\n\t"
#undef OVX_FUSED_A_PART
#undef OVX_FUSED_N_PART
      : [t] "+r"(t), [a] "+r"(a), [n] "+r"(n), [ca] "=&r"(ca), [cn] "=&r"(cn), [x0] "=&r"(x0), [x1] "=&r"(x1),
        [x2] "=&r"(x2), [x3] "=&r"(x3), [h] "=&r"(h), [m] "=m"(m), "+c"(groups)
      : [bi] "m"(bi), [k0] "m"(k0), [zero] "r"(zero)
      : "rdx", "cc", "memory");
  return {ca, cn};
}

// Two rows in one pass: t[0..len] = t[0..len) + x[0..len) * (w0 + w1 * 2^64), the word that lands
// at t[len + 1] returned (len a multiple of 4; t[len] is written, not read). Each group of four
// words of t is read and written once: x * w0 goes in on four registers as in the fused row, then
// x * w1 one word up (x[k - 1] * w1 at word k, so the group reads x again one word back; the first
// group has no x[-1]). Both rows close their chains into one carry word per group.
__attribute__((target("bmi2,adx"))) uint64_t row_pair_fused(uint64_t *t, const uint64_t *x, size_t len,
                                                             uint64_t w0, uint64_t w1) {
  uint64_t ca, cn, y0, y1, y2, y3, h;
  const uint64_t zero = 0;
  size_t groups = len / 4 - 1;
  uint64_t *const t0 = t;
  __asm__ volatile(
#define OVX_PAIR_W0_PART                     \
  "movq %[w0], %%rdx\n\t"                    \
  "mulxq 0(%[x]), %[y0], %[h]\n\t"           \
  "adoxq %[ca], %[y0]\n\t"                   \
  "adcxq 0(%[t]), %[y0]\n\t"                 \
  "mulxq 8(%[x]), %[y1], %[ca]\n\t"          \
  "adoxq %[h], %[y1]\n\t"                    \
  "adcxq 8(%[t]), %[y1]\n\t"                 \
  "mulxq 16(%[x]), %[y2], %[h]\n\t"          \
  "adoxq %[ca], %[y2]\n\t"                   \
  "adcxq 16(%[t]), %[y2]\n\t"                \
  "mulxq 24(%[x]), %[y3], %[ca]\n\t"         \
  "adoxq %[h], %[y3]\n\t"                    \
  "adcxq 24(%[t]), %[y3]\n\t"                \
  "adoxq %[zero], %[ca]\n\t"                 \
  "adcxq %[zero], %[ca]\n\t"                 \
  "movq %[w1], %%rdx\n\t"
#define OVX_PAIR_W1_REST                     \
  "adoxq %[cn], %[y1]\n\t"                   \
  "mulxq 0(%[x]), %[h], %[cn]\n\t"           \
  "adcxq %[h], %[y1]\n\t"                    \
  "adoxq %[cn], %[y2]\n\t"                   \
  "mulxq 8(%[x]), %[h], %[cn]\n\t"           \
  "adcxq %[h], %[y2]\n\t"                    \
  "adoxq %[cn], %[y3]\n\t"                   \
  "mulxq 16(%[x]), %[h], %[cn]\n\t"          \
  "adcxq %[h], %[y3]\n\t"                    \
  "adoxq %[zero], %[cn]\n\t"                 \
  "adcxq %[zero], %[cn]\n\t"                 \
  "movq %[y0], 0(%[t])\n\t"                  \
  "movq %[y1], 8(%[t])\n\t"                  \
  "movq %[y2], 16(%[t])\n\t"                 \
  "movq %[y3], 24(%[t])\n\t"                 \
  "leaq 32(%[t]), %[t]\n\t"                  \
  "leaq 32(%[x]), %[x]\n\t"
      "xorl %k[cn], %k[cn]\n\t"
      "xorl %k[ca], %k[ca]\n\t"  // clears CF and OF
      OVX_PAIR_W0_PART
      OVX_PAIR_W1_REST
      "testq %%rcx, %%rcx\n\t"
      "jz 2f\n"
      "1:\n\t"
      OVX_PAIR_W0_PART
      // Word 0 of the group: the high half carried in and x[-1] * w1.
      "adoxq %[cn], %[y0]\n\t"
      "mulxq -8(%[x]), %[h], %[cn]\n\t"
      "adcxq %[h], %[y0]\n\t"
      OVX_PAIR_W1_REST
      "decq %%rcx\n\t"
      "jnz 1b\n"
      "2:\n\t"
#undef OVX_PAIR_W0_PART
#undef OVX_PAIR_W1_REST
      : [t] "+r"(t), [x] "+r"(x), [ca] "=&r"(ca), [cn] "=&r"(cn), [y0] "=&r"(y0), [y1] "=&r"(y1),
        [y2] "=&r"(y2), [y3] "=&r"(y3), [h] "=&r"(h), "+c"(groups)
      : [w0] "m"(w0), [w1] "m"(w1), [zero] "r"(zero)
      : "rdx", "cc", "memory");
  // Words len and len + 1: the carry words and x[len - 1] * w1.
  const bn_u128 top = (bn_u128)x[-1] * w1;
  const bn_u128 s = (bn_u128)ca + cn + (uint64_t)top;
  t0[len] = (uint64_t)s;
  return (uint64_t)(top >> 64) + (uint64_t)(s >> 64);
}

// r = a * b * R^-1 mod n (num a multiple of 4) by fused rows, the sum in t (num + 1 words).
void mont_mul_fused(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t k0, size_t num,
                    uint64_t *t) {
  lc_memset(t, 0, (num + 1) * sizeof(uint64_t));
  for (size_t i = 0; i < num; i++) {
    const FusedRowOut c = row_fused(t, a, n, num, b[i], k0);
    const bn_u128 s = (bn_u128)t[num] + c.ca + c.cn;
    t[num - 1] = (uint64_t)s;
    t[num] = (uint64_t)(s >> 64);
  }
  bn_reduce_once(r, t, t[num], n, num);
}

// (hi, lo) = x * w + a + b, which always fits. Spelled with explicit carries, which compilers turn
// into one MUL and two ADD/ADC pairs; b is added last because callers pass the carry chain there.
inline uint64_t mul_add(uint64_t *hi, uint64_t x, uint64_t w, uint64_t a, uint64_t b) {
  const bn_u128 p = (bn_u128)x * w;
  uint64_t lo = (uint64_t)p, h = (uint64_t)(p >> 64);
  lo += a;
  h += lo < a;
  lo += b;
  h += lo < b;
  *hi = h;
  return lo;
}

// The MULX forms take their rows in pairs: t[0..len] = t[0..len) + x[0..len) * (w0 + w1 * 2^64),
// the word that lands at t[len + 1] returned (len >= 2; t[len] is written, not read, so the sum
// always fits). With kSkipFirst the product x[0] * w1 is left out (the diagonal term of a
// squaring). Two flag chains carry one row each, so a pair is the row primitive twice, the second
// one word up.
template <bool kSkipFirst>
uint64_t row_pair(uint64_t *t, const uint64_t *x, size_t len, uint64_t w0, uint64_t w1) {
  t[len] = row_mulx(t, x, len, w0);
  const size_t skip = kSkipFirst ? 1 : 0;
  return row_mulx(t + 1 + skip, x + skip, len - skip, w1);
}

// The square of a into T[0..2num) (num even), each cross product once: the rows a[i+1..] * a[i] in
// pairs, doubled by a one-bit shift, plus the squares a[i]^2 on the diagonal.
inline void square(uint64_t *T, const uint64_t *a, size_t num) {
  lc_memset(T, 0, 2 * num * sizeof(uint64_t));
  // Rows i and i + 1 together: a[i+1..] * a[i] from word 2i + 1 and a[i+2..] * a[i+1] from 2i + 3.
  size_t i = 0;
  for (; i + 3 <= num; i += 2) {
    T[i + num + 1] = row_pair<true>(T + 2 * i + 1, a + i + 1, num - i - 1, a[i], a[i + 1]);
  }
  // The last row, one product.
  uint64_t hi;
  T[2 * num - 3] = mul_add(&hi, a[num - 1], a[num - 2], T[2 * num - 3], 0);
  T[2 * num - 2] = hi;
  uint64_t carry = 0, shifted_out = 0;
  for (i = 0; i < num; i++) {
    const uint64_t lo = T[2 * i], hi_word = T[2 * i + 1];
    uint64_t sq_hi;
    const uint64_t sq_lo = mul_add(&sq_hi, a[i], a[i], (lo << 1) | shifted_out, carry);
    shifted_out = hi_word >> 63;
    const uint64_t hi2 = (hi_word << 1) | (lo >> 63);
    T[2 * i] = sq_lo;
    // hi2 + sq_hi + the carry of the low word: at most one carry out, since the whole square fits.
    const uint64_t s = hi2 + sq_hi;
    carry = s < hi2;
    T[2 * i + 1] = s;
  }
}

// Montgomery reduction of the 2 * num words of T into r (num even), two words per pass: m0 clears
// word i, and m1 is chosen for the value word i + 1 will hold once n * m0 is in, so one paired row
// clears both. The pair overwrites word i + num, which is added back with the carry pending there.
inline void mont_reduce(uint64_t *r, uint64_t *T, const uint64_t *n, uint64_t k0, size_t num) {
  uint64_t carry = 0;
  for (size_t i = 0; i < num; i += 2) {
    const uint64_t m0 = T[i] * k0;
    const uint64_t h0 = (uint64_t)(((bn_u128)n[0] * m0 + T[i]) >> 64);
    const uint64_t m1 = (T[i + 1] + n[1] * m0 + h0) * k0;
    const uint64_t old = T[i + num];
    const uint64_t top = row_pair_fused(T + i, n, num, m0, m1);
    const uint64_t v = T[i + num] + old, v2 = v + carry;
    T[i + num] = v2;
    const bn_u128 s = (bn_u128)T[i + num + 1] + top + (v < old) + (v2 < carry);
    T[i + num + 1] = (uint64_t)s;
    carry = (uint64_t)(s >> 64);
  }
  bn_reduce_once(r, T + num, carry, n, num);
}

// Four products per turn of the column loops: rolled, the loop control costs as much as the
// products.
#define OVX_UNROLL4 _Pragma("GCC unroll 4")

// The plain forms scan by columns: word k of the result is the sum of every product whose
// word indices add up to k, accumulated in three words, so each product costs one MUL and one
// ADD/ADC/ADC chain and nothing is stored until its column is complete. The Montgomery multiplier
// of word k is made as soon as column k is (m[k] clears it), and its products with n join the
// later columns beside those of a and b.
struct Column {
  bn_u128 low = 0;    // words 0 and 1
  uint64_t high = 0;  // word 2
  void add(uint64_t x, uint64_t y) { high += __builtin_add_overflow(low, (bn_u128)x * y, &low); }
  void add(const Column &c) { high += c.high + __builtin_add_overflow(low, c.low, &low); }
  // The lowest word out, the others down by one.
  uint64_t shift() {
    const uint64_t w = (uint64_t)low;
    low = (low >> 64) | ((bn_u128)high << 64);
    high = 0;
    return w;
  }
};

// r = a * b * R^-1 mod n (num >= 2) by columns; m and t are num words of scratch each.
void mont_mul_columns(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t k0,
                      size_t num, uint64_t *m, uint64_t *t) {
  Column c;
  for (size_t k = 0; k < num; k++) {
    OVX_UNROLL4
    for (size_t i = 0; i < k; i++) {
      c.add(a[i], b[k - i]);
      c.add(m[i], n[k - i]);
    }
    c.add(a[k], b[0]);
    m[k] = (uint64_t)c.low * k0;
    c.add(m[k], n[0]);
    c.shift();  // zero by the choice of m[k]
  }
  for (size_t k = num; k < 2 * num - 1; k++) {
    OVX_UNROLL4
    for (size_t i = k - num + 1; i < num; i++) {
      c.add(a[i], b[k - i]);
      c.add(m[i], n[k - i]);
    }
    t[k - num] = c.shift();
  }
  t[num - 1] = c.shift();
  bn_reduce_once(r, t, (uint64_t)c.low, n, num);
}

// r = a * a * R^-1 mod n by columns: the cross products of a column once, doubled, plus the
// square on its diagonal.
void mont_sqr_columns(uint64_t *r, const uint64_t *a, const uint64_t *n, uint64_t k0, size_t num, uint64_t *m,
                      uint64_t *t) {
  Column c;
  for (size_t k = 0; k < 2 * num - 1; k++) {
    const size_t lo = k < num ? 0 : k - num + 1, half = (k + 1) / 2;  // the pairs i < k - i
    Column cross;
    OVX_UNROLL4
    for (size_t i = lo; i < half; i++) cross.add(a[i], a[k - i]);
    cross.high = (cross.high << 1) | (uint64_t)(cross.low >> 127);
    cross.low <<= 1;
    if (k % 2 == 0) cross.add(a[k / 2], a[k / 2]);
    c.add(cross);
    if (k < num) {
      OVX_UNROLL4
      for (size_t i = 0; i < k; i++) c.add(m[i], n[k - i]);
      m[k] = (uint64_t)c.low * k0;
      c.add(m[k], n[0]);
      c.shift();
    } else {
      OVX_UNROLL4
      for (size_t i = lo; i < num; i++) c.add(m[i], n[k - i]);
      t[k - num] = c.shift();
    }
  }
  t[num - 1] = c.shift();
  bn_reduce_once(r, t, (uint64_t)c.low, n, num);
}

// The scratch of one kernel call, wiped when the call ends.
struct Scratch {
  uint64_t words[2 * BN_MONTGOMERY_MAX_WORDS + 2];
  size_t used;
  explicit Scratch(size_t num) : used(2 * num + 2) {}
  ~Scratch() { OPENSSL_cleanse(words, used * sizeof(uint64_t)); }
};

// Word i of entry p of the window table, read from the whole row with masks (p outside 0..31
// gives zero). The masks are built once per call.
struct GatherMasks {
  uint64_t m[32];
  explicit GatherMasks(int p) {
    for (uint32_t j = 0; j < 32; j++) m[j] = value_barrier_w(constant_time_eq_w((uint32_t)p, j));
  }
  ~GatherMasks() { OPENSSL_cleanse(m, sizeof(m)); }
};

void gather(uint64_t *out, const uint64_t *table, size_t num, const GatherMasks &masks) {
  for (size_t i = 0; i < num; i++) {
    const uint64_t *row = table + 32 * i;
    uint64_t acc0 = 0, acc1 = 0;
    for (size_t j = 0; j < 32; j += 2) {
      acc0 |= row[j] & masks.m[j];
      acc1 |= row[j + 1] & masks.m[j + 1];
    }
    out[i] = acc0 | acc1;
  }
}

}  // namespace

extern "C" {

int bn_mul4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np, const BN_ULONG *n0,
                  size_t num) {
  Scratch s(num);
  mont_mul_columns(rp, ap, bp, np, n0[0], num, s.words, s.words + num);
  return 1;
}

int bn_mulx4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np, const BN_ULONG *n0,
                   size_t num) {
  Scratch s(num);
  mont_mul_fused(rp, ap, bp, np, n0[0], num, s.words);
  return 1;
}

int bn_sqr8x_mont(BN_ULONG *rp, const BN_ULONG *ap, BN_ULONG mulx, const BN_ULONG *np, const BN_ULONG *n0,
                  size_t num) {
  Scratch s(num);
  if (mulx) {
    square(s.words, ap, num);
    mont_reduce(rp, s.words, np, n0[0], num);
  } else {
    mont_sqr_columns(rp, ap, np, n0[0], num, s.words, s.words + num);
  }
  return 1;
}

void bn_mul_mont_gather5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np,
                         const BN_ULONG *n0, int num, int power) {
  const size_t words = (size_t)(uint32_t)num;
  const GatherMasks masks(power);
  BN_ULONG b[BN_MONTGOMERY_MAX_WORDS];
  gather(b, table, words, masks);
  if (words % 8 != 0) {
    bn_mul_mont_nohw(rp, ap, b, np, n0, words);
  } else if (OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kBnMulxGather)) {
    bn_mulx4x_mont(rp, ap, b, np, n0, words);
  } else {
    bn_mul4x_mont(rp, ap, b, np, n0, words);
  }
  OPENSSL_cleanse(b, words * sizeof(BN_ULONG));
}

void bn_power5(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *table, const BN_ULONG *np, const BN_ULONG *n0,
               int num, int power) {
  const size_t words = (size_t)(uint32_t)num;
  const BN_ULONG mulx = OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kBnMulxGather);
  bn_sqr8x_mont(rp, ap, mulx, np, n0, words);
  for (int i = 0; i < 4; i++) bn_sqr8x_mont(rp, rp, mulx, np, n0, words);
  bn_mul_mont_gather5(rp, rp, table, np, n0, num, power);
}

}  // extern "C"
