// x86-64 Montgomery kernels: the four-way word-serial product (plain MUL and MULX with the ADCX/ADOX
// carry chains), the squaring with separate reduction, and the window-5 gathered product and
// five-squarings-and-a-multiplication step of the constant-time exponentiation.
//
// Every form is built from one primitive, a row update t[0..len) += x[0..len) * w returning the word
// that carries out of the top. The Montgomery product runs, for each word b[i], the row a * b[i] and
// the row n * m (m chosen to clear the lowest word) on a window of the accumulator that moves up one
// word per pass, so no shift is ever copied. Nothing here branches on or indexes by a value: loop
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

// The same row with MUL, four words per step.
uint64_t row_mul(uint64_t *t, const uint64_t *x, size_t len, uint64_t w) {
  return bn_mul_add_words(t, x, len, w);
}

using Row = uint64_t (*)(uint64_t *, const uint64_t *, size_t, uint64_t);

// Adds a carry word at t[0] with its carry into t[1].
inline void add_carry_word(uint64_t *t, uint64_t c) {
  uint64_t carry;
  t[0] = CRYPTO_addc_u64(t[0], c, 0, &carry);
  t[1] += carry;
}

// r = a * b * R^-1 mod n for a, b below R, the result below R (below n when a and b are). T holds
// 2 * num + 2 words of scratch.
template <Row kRow>
inline void mont_mul(uint64_t *r, const uint64_t *a, const uint64_t *b, const uint64_t *n, uint64_t k0,
                     size_t num, uint64_t *T) {
  lc_memset(T, 0, (2 * num + 2) * sizeof(uint64_t));
  for (size_t i = 0; i < num; i++) {
    uint64_t *t = T + i;  // t[0..num] is the accumulator of this pass, t[num + 1] its overflow
    add_carry_word(t + num, kRow(t, a, num, b[i]));
    const uint64_t m = t[0] * k0;
    add_carry_word(t + num, kRow(t, n, num, m));
  }
  bn_reduce_once(r, T + num, T[2 * num], n, num);
}

// The square of a into T[0..2num), each cross product once: the rows a[i+1..] * a[i], doubled by a
// one-bit shift, plus the squares a[i]^2 on the diagonal.
template <Row kRow>
inline void square(uint64_t *T, const uint64_t *a, size_t num) {
  lc_memset(T, 0, 2 * num * sizeof(uint64_t));
  for (size_t i = 0; i + 1 < num; i++) {
    T[i + num] = kRow(T + 2 * i + 1, a + i + 1, num - 1 - i, a[i]);
  }
  uint64_t carry = 0, shifted_out = 0;
  for (size_t i = 0; i < num; i++) {
    const bn_u128 sq = (bn_u128)a[i] * a[i];
    const uint64_t lo = T[2 * i], hi = T[2 * i + 1];
    const uint64_t lo2 = (lo << 1) | shifted_out, hi2 = (hi << 1) | (lo >> 63);
    shifted_out = hi >> 63;
    T[2 * i] = CRYPTO_addc_u64(lo2, (uint64_t)sq, carry, &carry);
    T[2 * i + 1] = CRYPTO_addc_u64(hi2, (uint64_t)(sq >> 64), carry, &carry);
  }
}

// Montgomery reduction of the 2 * num words of T into r: each step adds the multiple of n that
// clears the lowest remaining word; the carries out of the top are kept in one running word.
template <Row kRow>
inline void mont_reduce(uint64_t *r, uint64_t *T, const uint64_t *n, uint64_t k0, size_t num) {
  uint64_t carry = 0;
  for (size_t i = 0; i < num; i++) {
    const uint64_t c = kRow(T + i, n, num, T[i] * k0);
    uint64_t c1, c2;
    uint64_t v = CRYPTO_addc_u64(T[i + num], c, 0, &c1);
    T[i + num] = CRYPTO_addc_u64(v, carry, 0, &c2);
    carry = c1 | c2;
  }
  bn_reduce_once(r, T + num, carry, n, num);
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
  mont_mul<row_mul>(rp, ap, bp, np, n0[0], num, s.words);
  return 1;
}

int bn_mulx4x_mont(BN_ULONG *rp, const BN_ULONG *ap, const BN_ULONG *bp, const BN_ULONG *np, const BN_ULONG *n0,
                   size_t num) {
  Scratch s(num);
  mont_mul<row_mulx>(rp, ap, bp, np, n0[0], num, s.words);
  return 1;
}

int bn_sqr8x_mont(BN_ULONG *rp, const BN_ULONG *ap, BN_ULONG mulx, const BN_ULONG *np, const BN_ULONG *n0,
                  size_t num) {
  Scratch s(num);
  if (mulx) {
    square<row_mulx>(s.words, ap, num);
    mont_reduce<row_mulx>(rp, s.words, np, n0[0], num);
  } else {
    square<row_mul>(s.words, ap, num);
    mont_reduce<row_mul>(rp, s.words, np, n0[0], num);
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
