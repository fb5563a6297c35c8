// Arithmetic modulo p = 2^255 - 19 on four 64-bit limbs, shared by the curve routines.
//
// Values are weakly reduced (any four-limb value congruent to the element) unless said otherwise;
// reduction uses 2^256 = 38 and 2^255 = 19 (mod p). The products come in two forms with identical
// results: Plain (MUL/ADD/ADC through unsigned __int128) and Mulx (inline assembly with MULX and the
// two carry chains ADCX/ADOX; the compiler never emits ADOX itself), and so does the multiply-add by
// a small constant. Everything after the products (folds, additions, the inversion) is one shared
// code path; its hot parts are short assembly blocks on baseline instructions, because the compiler
// spends about twice the instructions on their carries. All of it is branch-free.
#ifndef OVX_LC_CRYPTO_CORE_CURVE25519_FIELD_H
#define OVX_LC_CRYPTO_CORE_CURVE25519_FIELD_H

#include <cstdint>
#include <cstring>
#include <x86intrin.h>

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {
namespace fe25519 {

using u64 = uint64_t;
using u128 = unsigned __int128;
using i128 = __int128;

#define FE_INLINE inline __attribute__((always_inline))

// A product folded once by 38: five limbs, the fifth at most 38.
struct Wide {
  u64 w[5];
};

FE_INLINE void copy(u64 z[4], const u64 x[4]) { std::memcpy(z, x, 32); }

// Carry-chain helpers: a chain of them compiles to ADD/ADC or SUB/SBB on the flags (carry 0 or 1).
FE_INLINE u64 adc(u64 a, u64 b, u64 &carry) {
  unsigned long long out;
  carry = _addcarry_u64((unsigned char)carry, a, b, &out);
  return out;
}
FE_INLINE u64 sbb(u64 a, u64 b, u64 &borrow) {
  unsigned long long out;
  borrow = _subborrow_u64((unsigned char)borrow, a, b, &out);
  return out;
}

// Four-limb inputs of the assembly below: FE_LIMBS_IN(name, p) declares limbs p[0..3], FE_LIMB(name, i)
// names limb i in the template. Optimised builds pass each limb as a memory operand, so that the
// compiler addresses it from the stack pointer and keeps its registers. Unoptimised ones (frame
// pointer kept, every operand in its own register) have no register to spare for that; they pass the
// pointer and declare a memory clobber instead.
#ifdef __OPTIMIZE__
#define FE_LIMB(name, i) "%[" #name #i "]"
#define FE_LIMBS_IN(name, p) [name##0] "m"((p)[0]), [name##1] "m"((p)[1]), [name##2] "m"((p)[2]), [name##3] "m"((p)[3])
#define FE_ASM_CLOBBERS "cc"
#else
#define FE_LIMB_OFFSET_0 "0"
#define FE_LIMB_OFFSET_1 "8"
#define FE_LIMB_OFFSET_2 "16"
#define FE_LIMB_OFFSET_3 "24"
#define FE_LIMB(name, i) FE_LIMB_OFFSET_##i "(%[" #name "])"
#define FE_LIMBS_IN(name, p) [name] "r"(p)
#define FE_ASM_CLOBBERS "cc", "memory"
#endif

FE_INLINE void store(u64 z[4], u64 t0, u64 t1, u64 t2, u64 t3) {
  z[0] = t0;
  z[1] = t1;
  z[2] = t2;
  z[3] = t3;
}

// Weak addition and subtraction, written out in assembly (the compiler turns the last carry into SETB
// and MOVZX where SBB and AND do): `first` and `rest` are ADD and ADC, or SUB and SBB.
// Addition: a carry out of 2^256 is replaced by 38; in the one case where that carries again the four
// limbs are below 37 and take a further 38 without a carry. Subtraction: a borrow takes a further 38
// off; a second borrow leaves limb 0 at least 2^64 - 37, so the last 38 comes off limb 0 alone.
#define FE_WEAK_ADD_SUB(first, rest)                                                     \
  __asm__(first " " FE_LIMB(y, 0) ", %[t0]\n\t"                                          \
          rest " " FE_LIMB(y, 1) ", %[t1]\n\t"                                           \
          rest " " FE_LIMB(y, 2) ", %[t2]\n\t"                                           \
          rest " " FE_LIMB(y, 3) ", %[t3]\n\t"                                           \
          "sbbq %[k], %[k]\n\t"                                                          \
          "andl $38, %k[k]\n\t"                                                          \
          first " %[k], %[t0]\n\t"                                                       \
          rest " $0, %[t1]\n\t"                                                          \
          rest " $0, %[t2]\n\t"                                                          \
          rest " $0, %[t3]\n\t"                                                          \
          "sbbq %[k], %[k]\n\t"                                                          \
          "andl $38, %k[k]\n\t"                                                          \
          first " %[k], %[t0]\n\t"                                                       \
          : [t0] "+&r"(t0), [t1] "+&r"(t1), [t2] "+&r"(t2), [t3] "+&r"(t3), [k] "=&r"(k) \
          : FE_LIMBS_IN(y, y)                                                            \
          : FE_ASM_CLOBBERS)

// z = x + y.
FE_INLINE void add(u64 z[4], const u64 x[4], const u64 y[4]) {
  u64 t0 = x[0], t1 = x[1], t2 = x[2], t3 = x[3], k;
  FE_WEAK_ADD_SUB("addq", "adcq");
  store(z, t0, t1, t2, t3);
}

// z = x - y.
FE_INLINE void sub(u64 z[4], const u64 x[4], const u64 y[4]) {
  u64 t0 = x[0], t1 = x[1], t2 = x[2], t3 = x[3], k;
  FE_WEAK_ADD_SUB("subq", "sbbq");
  store(z, t0, t1, t2, t3);
}

// Bits 255 and up of a five-limb value, times 19, added back below bit 255: weakly reduced.
FE_INLINE void fold19(u64 z[4], u64 w0, u64 w1, u64 w2, u64 w3, u64 w4) {
  __asm__(
      "shldq $1, %[w3], %[w4]\n\t"
      "btrq $63, %[w3]\n\t"
      "imulq $19, %[w4], %[w4]\n\t"
      "addq %[w4], %[w0]\n\t"
      "adcq $0, %[w1]\n\t"
      "adcq $0, %[w2]\n\t"
      "adcq $0, %[w3]\n\t"
      : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [w3] "+r"(w3), [w4] "+r"(w4)
      :
      : "cc");
  store(z, w0, w1, w2, w3);
}
FE_INLINE void fold19(u64 z[4], const Wide &w) { fold19(z, w.w[0], w.w[1], w.w[2], w.w[3], w.w[4]); }

// The canonical residue of a five-limb value whose bits from 255 up, q, are at most 2^11 (a product
// folded by 38, or less): the low 255 bits plus 19 q are below 2p. Add 19 (q + 1) with bit 255 set; no
// carry out means that sum was below p, and the 19 comes off again.
FE_INLINE void fold_canonical(u64 z[4], const Wide &w) {
  u64 q = ((w.w[4] << 1) | (w.w[3] >> 63)) + 1;
  u64 c = 0;
  u64 t0 = adc(w.w[0], 19 * q, c), t1 = adc(w.w[1], 0, c), t2 = adc(w.w[2], 0, c);
  u64 t3 = adc(w.w[3] | 0x8000000000000000, 0, c);
  u64 k = (c - 1) & 19;  // no carry: take the 19 back
  u64 b = 0;
  t0 = sbb(t0, k, b);
  t1 = sbb(t1, 0, b);
  t2 = sbb(t2, 0, b);
  t3 = sbb(t3, 0, b);
  z[0] = t0;
  z[1] = t1;
  z[2] = t2;
  z[3] = t3 & 0x7fffffffffffffff;
}

// The canonical residue of any 256-bit value.
FE_INLINE void reduce(u64 z[4], const u64 x[4]) {
  Wide w{{x[0], x[1], x[2], x[3] & 0x7fffffffffffffff, 0}};
  // x = x' + t 2^255 = x' + 19 t: fold t into the low limbs first (no carry: x' < 2^255).
  u64 t = x[3] >> 63, c = 0;
  w.w[0] = adc(w.w[0], 19 * t, c);
  w.w[1] = adc(w.w[1], 0, c);
  w.w[2] = adc(w.w[2], 0, c);
  w.w[3] = adc(w.w[3], 0, c);
  fold_canonical(z, w);
}

// a + b or a - b over five limbs (`first` and `rest` are ADD and ADC, or SUB and SBB), then `tail`.
#define FE_WIDE_ADD_SUB(first, rest, tail)                                                           \
  u64 t0 = a.w[0], t1 = a.w[1], t2 = a.w[2], t3 = a.w[3], t4 = a.w[4];                               \
  __asm__(first " %[b0], %[t0]\n\t"                                                                  \
          rest " %[b1], %[t1]\n\t"                                                                   \
          rest " %[b2], %[t2]\n\t"                                                                   \
          rest " %[b3], %[t3]\n\t"                                                                   \
          rest " %[b4], %[t4]\n\t" tail                                                              \
          : [t0] "+r"(t0), [t1] "+r"(t1), [t2] "+r"(t2), [t3] "+r"(t3), [t4] "+r"(t4)                \
          : [b0] "m"(b.w[0]), [b1] "m"(b.w[1]), [b2] "m"(b.w[2]), [b3] "m"(b.w[3]), [b4] "m"(b.w[4]) \
          : "cc");                                                                                   \
  fold19(z, t0, t1, t2, t3, t4)

// Difference of two five-limb values (products folded by 38, or four-limb values) plus 1000 p
// (= 500 2^256 - 19000), folded; and their sum.
FE_INLINE void diff_wide(u64 z[4], const Wide &a, const Wide &b) {
  FE_WIDE_ADD_SUB("subq", "sbbq",
                  "subq $19000, %[t0]\n\t"
                  "sbbq $0, %[t1]\n\t"
                  "sbbq $0, %[t2]\n\t"
                  "sbbq $0, %[t3]\n\t"
                  "sbbq $0, %[t4]\n\t"
                  "addq $500, %[t4]\n\t");
}
FE_INLINE void sum_wide(u64 z[4], const Wide &a, const Wide &b) { FE_WIDE_ADD_SUB("addq", "adcq", ""); }

// z = b + k a for a 64-bit constant k, folded; with MUL (the MULX form is Mulx::cmadd). Both form
// k a in t0..t4 and then add b:
#define FE_CMADD_PLUS_B                     \
  "addq " FE_LIMB(b, 0) ", %[t0]\n\t"      \
  "adcq " FE_LIMB(b, 1) ", %[t1]\n\t"      \
  "adcq " FE_LIMB(b, 2) ", %[t2]\n\t"      \
  "adcq " FE_LIMB(b, 3) ", %[t3]\n\t"      \
  "adcq $0, %[t4]\n\t"

FE_INLINE void cmadd_plain(u64 z[4], const u64 b[4], u64 k, const u64 a[4]) {
  u64 t0, t1, t2, t3, t4, lo, hi;
  __asm__(
      "movq " FE_LIMB(a, 0) ", %%rax\n\t"
      "mulq %[k]\n\t"
      "movq %%rax, %[t0]\n\t"
      "movq %%rdx, %[t1]\n\t"
      "movq " FE_LIMB(a, 1) ", %%rax\n\t"
      "mulq %[k]\n\t"
      "movq %%rdx, %[t2]\n\t"
      "addq %%rax, %[t1]\n\t"
      "adcq $0, %[t2]\n\t"
      "movq " FE_LIMB(a, 2) ", %%rax\n\t"
      "mulq %[k]\n\t"
      "movq %%rdx, %[t3]\n\t"
      "addq %%rax, %[t2]\n\t"
      "adcq $0, %[t3]\n\t"
      "movq " FE_LIMB(a, 3) ", %%rax\n\t"
      "mulq %[k]\n\t"
      "movq %%rdx, %[t4]\n\t"
      "addq %%rax, %[t3]\n\t"
      "adcq $0, %[t4]\n\t"
      FE_CMADD_PLUS_B
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), "=&a"(lo), "=&d"(hi)
      : [k] "r"(k), FE_LIMBS_IN(a, a), FE_LIMBS_IN(b, b)
      : FE_ASM_CLOBBERS);
  fold19(z, t0, t1, t2, t3, t4);
}

// (w ^ m) - (m & 37): 2p - w when m is all ones (w below 2p), w when m is zero.
FE_INLINE void cneg2p(u64 z[4], const u64 w[4], u64 m) {
  u64 b = 0;
  z[0] = sbb(w[0] ^ m, m & 37, b);
  z[1] = sbb(w[1] ^ m, 0, b);
  z[2] = sbb(w[2] ^ m, 0, b);
  z[3] = sbb(w[3] ^ m, 0, b);
}

// z = m ? x : z for a mask m of all ones or zero (two SSE2 lanes of AND/XOR, no branch).
FE_INLINE void cmov(u64 z[4], const u64 x[4], u64 m) {
  const __m128i mm = _mm_set1_epi64x((long long)value_barrier(m));
  __m128i *zp = reinterpret_cast<__m128i *>(z);
  const __m128i *xp = reinterpret_cast<const __m128i *>(x);
  __m128i z0 = _mm_loadu_si128(zp), z1 = _mm_loadu_si128(zp + 1);
  z0 = _mm_xor_si128(z0, _mm_and_si128(mm, _mm_xor_si128(z0, _mm_loadu_si128(xp))));
  z1 = _mm_xor_si128(z1, _mm_and_si128(mm, _mm_xor_si128(z1, _mm_loadu_si128(xp + 1))));
  _mm_storeu_si128(zp, z0);
  _mm_storeu_si128(zp + 1, z1);
}
FE_INLINE void cswap(u64 a[4], u64 b[4], u64 m) {
  m = value_barrier(m);
  for (int i = 0; i < 4; i++) {
    u64 t = m & (a[i] ^ b[i]);
    a[i] ^= t;
    b[i] ^= t;
  }
}

// ---- Products ----

// The eight-limb product, row by row.
FE_INLINE void mul8_plain(u64 t[8], const u64 a[4], const u64 b[4]) {
  u128 p;
  u64 c;
  p = (u128)a[0] * b[0];
  t[0] = (u64)p;
  c = (u64)(p >> 64);
  for (int j = 1; j < 4; j++) {
    p = (u128)a[0] * b[j] + c;
    t[j] = (u64)p;
    c = (u64)(p >> 64);
  }
  t[4] = c;
  for (int i = 1; i < 4; i++) {
    c = 0;
    for (int j = 0; j < 4; j++) {
      p = (u128)a[i] * b[j] + t[i + j] + c;
      t[i + j] = (u64)p;
      c = (u64)(p >> 64);
    }
    t[i + 4] = c;
  }
}

// The square: six cross products once, doubled, plus the four limb squares.
FE_INLINE void sqr8_plain(u64 t[8], const u64 a[4]) {
  u128 p;
  u64 c;
  p = (u128)a[0] * a[1];
  t[1] = (u64)p;
  p = (u128)a[0] * a[2] + (u64)(p >> 64);
  t[2] = (u64)p;
  p = (u128)a[0] * a[3] + (u64)(p >> 64);
  t[3] = (u64)p;
  t[4] = (u64)(p >> 64);
  p = (u128)a[1] * a[2] + t[3];
  t[3] = (u64)p;
  p = (u128)a[1] * a[3] + t[4] + (u64)(p >> 64);
  t[4] = (u64)p;
  t[5] = (u64)(p >> 64);
  p = (u128)a[2] * a[3] + t[5];
  t[5] = (u64)p;
  t[6] = (u64)(p >> 64);
  t[7] = t[6] >> 63;
  t[6] = (t[6] << 1) | (t[5] >> 63);
  t[5] = (t[5] << 1) | (t[4] >> 63);
  t[4] = (t[4] << 1) | (t[3] >> 63);
  t[3] = (t[3] << 1) | (t[2] >> 63);
  t[2] = (t[2] << 1) | (t[1] >> 63);
  t[1] = t[1] << 1;
  p = (u128)a[0] * a[0];
  t[0] = (u64)p;
  c = 0;
  t[1] = adc(t[1], (u64)(p >> 64), c);
  p = (u128)a[1] * a[1];
  t[2] = adc(t[2], (u64)p, c);
  t[3] = adc(t[3], (u64)(p >> 64), c);
  p = (u128)a[2] * a[2];
  t[4] = adc(t[4], (u64)p, c);
  t[5] = adc(t[5], (u64)(p >> 64), c);
  p = (u128)a[3] * a[3];
  t[6] = adc(t[6], (u64)p, c);
  t[7] = adc(t[7], (u64)(p >> 64), c);
}

FE_INLINE void fold38_plain(Wide &w, const u64 t[8]) {
  u128 p = (u128)t[4] * 38 + t[0];
  w.w[0] = (u64)p;
  p = (u128)t[5] * 38 + t[1] + (u64)(p >> 64);
  w.w[1] = (u64)p;
  p = (u128)t[6] * 38 + t[2] + (u64)(p >> 64);
  w.w[2] = (u64)p;
  p = (u128)t[7] * 38 + t[3] + (u64)(p >> 64);
  w.w[3] = (u64)p;
  w.w[4] = (u64)(p >> 64);
}

// MULX/ADCX/ADOX. Rows 1-3 accumulate with the low halves on the CF chain (ADCX) and the high halves
// on the OF chain (ADOX). The product leaves t0..t7 in registers.
// Each row starts with an XOR although the row before leaves CF and OF clear: the XOR cuts the
// dependency on the previous row's last flag write, so that a row can start while the one before is
// still finishing its top limbs (without it the ladder runs measurably slower).
#define FE_MULX_PRODUCT                                                     \
  "movq " FE_Y(0) ", %%rdx\n\t"                                             \
  "mulxq " FE_X(0) ", %[t0], %[t1]\n\t"                                     \
  "mulxq " FE_X(1) ", %[lo], %[t2]\n\t"                                     \
  "addq %[lo], %[t1]\n\t"                                                   \
  "mulxq " FE_X(2) ", %[lo], %[t3]\n\t"                                     \
  "adcq %[lo], %[t2]\n\t"                                                   \
  "mulxq " FE_X(3) ", %[lo], %[t4]\n\t"                                     \
  "adcq %[lo], %[t3]\n\t"                                                   \
  "adcq $0, %[t4]\n\t" FE_MULX_ROW(1, t1, t2, t3, t4, t5)                   \
      FE_MULX_ROW(2, t2, t3, t4, t5, t6) FE_MULX_ROW(3, t3, t4, t5, t6, t7)

#define FE_MULX_ROW(i, a, b, c, d, e)       \
  "movq " FE_Y(i) ", %%rdx\n\t"             \
  "xorl %k[lo], %k[lo]\n\t"                 \
  "mulxq " FE_X(0) ", %[lo], %[hi]\n\t"     \
  "adcxq %[lo], %[" #a "]\n\t"              \
  "adoxq %[hi], %[" #b "]\n\t"              \
  "mulxq " FE_X(1) ", %[lo], %[hi]\n\t"     \
  "adcxq %[lo], %[" #b "]\n\t"              \
  "adoxq %[hi], %[" #c "]\n\t"              \
  "mulxq " FE_X(2) ", %[lo], %[hi]\n\t"     \
  "adcxq %[lo], %[" #c "]\n\t"              \
  "adoxq %[hi], %[" #d "]\n\t"              \
  "mulxq " FE_X(3) ", %[lo], %[" #e "]\n\t" \
  "adcxq %[lo], %[" #d "]\n\t"              \
  "adcxq %[zero], %[" #e "]\n\t"            \
  "adoxq %[zero], %[" #e "]\n\t"

#define FE_MULX_SQUARE                  \
  "movq " FE_X(0) ", %%rdx\n\t"         \
  "mulxq " FE_X(1) ", %[t1], %[t2]\n\t" \
  "mulxq " FE_X(2) ", %[lo], %[t3]\n\t" \
  "addq %[lo], %[t2]\n\t"               \
  "mulxq " FE_X(3) ", %[lo], %[t4]\n\t" \
  "adcq %[lo], %[t3]\n\t"               \
  "adcq $0, %[t4]\n\t"                  \
  "movq " FE_X(1) ", %%rdx\n\t"         \
  "xorl %k[lo], %k[lo]\n\t"             \
  "mulxq " FE_X(2) ", %[lo], %[hi]\n\t" \
  "adcxq %[lo], %[t3]\n\t"              \
  "adoxq %[hi], %[t4]\n\t"              \
  "mulxq " FE_X(3) ", %[lo], %[t5]\n\t" \
  "adcxq %[lo], %[t4]\n\t"              \
  "adcxq %[zero], %[t5]\n\t"            \
  "adoxq %[zero], %[t5]\n\t"            \
  "movq " FE_X(2) ", %%rdx\n\t"         \
  "mulxq " FE_X(3) ", %[lo], %[t6]\n\t" \
  "addq %[lo], %[t5]\n\t"               \
  "adcq $0, %[t6]\n\t"                  \
  "xorl %k[t7], %k[t7]\n\t"             \
  "movq " FE_X(0) ", %%rdx\n\t"         \
  "mulxq %%rdx, %[t0], %[hi]\n\t"       \
  "adcxq %[t1], %[t1]\n\t"              \
  "adoxq %[hi], %[t1]\n\t"              \
  "movq " FE_X(1) ", %%rdx\n\t"         \
  "mulxq %%rdx, %[lo], %[hi]\n\t"       \
  "adcxq %[t2], %[t2]\n\t"              \
  "adoxq %[lo], %[t2]\n\t"              \
  "adcxq %[t3], %[t3]\n\t"              \
  "adoxq %[hi], %[t3]\n\t"              \
  "movq " FE_X(2) ", %%rdx\n\t"         \
  "mulxq %%rdx, %[lo], %[hi]\n\t"       \
  "adcxq %[t4], %[t4]\n\t"              \
  "adoxq %[lo], %[t4]\n\t"              \
  "adcxq %[t5], %[t5]\n\t"              \
  "adoxq %[hi], %[t5]\n\t"              \
  "movq " FE_X(3) ", %%rdx\n\t"         \
  "mulxq %%rdx, %[lo], %[hi]\n\t"       \
  "adcxq %[t6], %[t6]\n\t"              \
  "adoxq %[lo], %[t6]\n\t"              \
  "adcxq %[t7], %[t7]\n\t"              \
  "adoxq %[hi], %[t7]\n\t"

// t0..t3 += 38 t4..t7, leaving the fifth limb in t4: first the four products by 38 summed into one
// five-limb value, then that added to t0..t3, both on ADD/ADC. The fold comes after the product's
// last row, so its carries gain nothing from two chains, and the one-chain form ran faster (Intel's
// cores run ADC, ADCX and ADOX on the same two ports, and this form needs two fewer of them).
#define FE_MULX_FOLD38            \
  "movl $38, %%edx\n\t"           \
  "mulxq %[t4], %[t4], %[lo]\n\t" \
  "mulxq %[t5], %[t5], %[hi]\n\t" \
  "addq %[lo], %[t5]\n\t"         \
  "mulxq %[t6], %[t6], %[lo]\n\t" \
  "adcq %[hi], %[t6]\n\t"         \
  "mulxq %[t7], %[t7], %[hi]\n\t" \
  "adcq %[lo], %[t7]\n\t"         \
  "adcq $0, %[hi]\n\t"            \
  "addq %[t4], %[t0]\n\t"         \
  "adcq %[t5], %[t1]\n\t"         \
  "adcq %[t6], %[t2]\n\t"         \
  "adcq %[t7], %[t3]\n\t"         \
  "adcq $0, %[hi]\n\t"            \
  "movq %[hi], %[t4]\n\t"

#define FE_X(i) FE_LIMB(x, i)
#define FE_Y(i) FE_LIMB(y, i)
#define FE_MULX_INPUTS(a, b) FE_LIMBS_IN(x, a), FE_LIMBS_IN(y, b), [zero] "r"(u64{0})
#define FE_MULX_SQR_INPUTS(a) FE_LIMBS_IN(x, a), [zero] "r"(u64{0})
#define FE_MULX_CLOBBERS "rdx", FE_ASM_CLOBBERS

#define FE_MULX_OUTPUTS                                                                           \
  [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5), \
      [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi)

struct Plain {
  static FE_INLINE void mul8(u64 t[8], const u64 a[4], const u64 b[4]) { mul8_plain(t, a, b); }
  static FE_INLINE void mul_wide(Wide &w, const u64 a[4], const u64 b[4]) {
    u64 t[8];
    mul8_plain(t, a, b);
    fold38_plain(w, t);
  }
  static FE_INLINE void sqr_wide(Wide &w, const u64 a[4]) {
    u64 t[8];
    sqr8_plain(t, a);
    fold38_plain(w, t);
  }
  static FE_INLINE void cmadd(u64 z[4], const u64 b[4], u64 k, const u64 a[4]) { cmadd_plain(z, b, k, a); }
};

struct Mulx {
  static FE_INLINE void mul8(u64 t[8], const u64 a[4], const u64 b[4]) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    __asm__(FE_MULX_PRODUCT
            : FE_MULX_OUTPUTS
            : FE_MULX_INPUTS(a, b)
            : FE_MULX_CLOBBERS);
    store(t, t0, t1, t2, t3);
    store(t + 4, t4, t5, t6, t7);
  }
  static FE_INLINE void mul_wide(Wide &w, const u64 a[4], const u64 b[4]) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    __asm__(FE_MULX_PRODUCT FE_MULX_FOLD38
            : FE_MULX_OUTPUTS
            : FE_MULX_INPUTS(a, b)
            : FE_MULX_CLOBBERS);
    store(w.w, t0, t1, t2, t3);
    w.w[4] = t4;
  }
  static FE_INLINE void sqr_wide(Wide &w, const u64 a[4]) {
    u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    __asm__(FE_MULX_SQUARE FE_MULX_FOLD38
            : FE_MULX_OUTPUTS
            : FE_MULX_SQR_INPUTS(a)
            : FE_MULX_CLOBBERS);
    store(w.w, t0, t1, t2, t3);
    w.w[4] = t4;
  }
  // The same five-limb b + k a as cmadd_plain: k stays in RDX for all four products.
  static FE_INLINE void cmadd(u64 z[4], const u64 b[4], u64 k, const u64 a[4]) {
    u64 t0, t1, t2, t3, t4, lo;
    __asm__(
        "mulxq " FE_LIMB(a, 0) ", %[t0], %[t1]\n\t"
        "mulxq " FE_LIMB(a, 1) ", %[lo], %[t2]\n\t"
        "addq %[lo], %[t1]\n\t"
        "mulxq " FE_LIMB(a, 2) ", %[lo], %[t3]\n\t"
        "adcq %[lo], %[t2]\n\t"
        "mulxq " FE_LIMB(a, 3) ", %[lo], %[t4]\n\t"
        "adcq %[lo], %[t3]\n\t"
        "adcq $0, %[t4]\n\t"
        FE_CMADD_PLUS_B
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [lo] "=&r"(lo)
        : "d"(k), FE_LIMBS_IN(a, a), FE_LIMBS_IN(b, b)
        : FE_ASM_CLOBBERS);
    fold19(z, t0, t1, t2, t3, t4);
  }
};

// Weakly reduced product and square, and the canonical product.
template <class F>
FE_INLINE void mul(u64 z[4], const u64 a[4], const u64 b[4]) {
  Wide w;
  F::mul_wide(w, a, b);
  fold19(z, w);
}
template <class F>
FE_INLINE void sqr(u64 z[4], const u64 a[4]) {
  Wide w;
  F::sqr_wide(w, a);
  fold19(z, w);
}
template <class F>
FE_INLINE void mul_canonical(u64 z[4], const u64 a[4], const u64 b[4]) {
  Wide w;
  F::mul_wide(w, a, b);
  fold_canonical(z, w);
}

// z = x^-1 mod p (0 for 0), canonical, by Bernstein-Yang divsteps; defined in inverse.cpp.
void inverse(u64 z[4], const u64 x[4]);

}  // namespace fe25519
}  // namespace OVX_LC_NAMESPACE

#endif
