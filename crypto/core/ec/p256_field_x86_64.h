// The P-256 field cores the x86-64 point kernels are built from, inlined into each formula so that a
// chain of steps keeps its values in registers. Two families with one interface: Nohw (MUL and ADC,
// what the compiler makes of 128-bit products) and Adx (MULX with the ADCX/ADOX carry chains); a
// function that inlines an Adx core must carry target("bmi2,adx").
//
// Montgomery reduction modulo p = 2^256 - 2^224 + 2^192 + 2^96 - 1 needs no multiplication by
// -p^-1 (it is 1 mod 2^64): adding m·p to the accumulator and dropping its lowest word m comes down to
// adding m·2^32 at the next two words and m·0xffffffff00000001 at the two after, so each step costs a
// single 64×64 product. Every routine here is branch-free; choices are made with masks or CMOV.
#ifndef OVX_LC_CRYPTO_CORE_EC_P256_FIELD_X86_64_H
#define OVX_LC_CRYPTO_CORE_EC_P256_FIELD_X86_64_H

#include "crypto/core/ec/p256_x86_64.h"
#include "crypto/core/ec/mont_field.h"

namespace OVX_LC_NAMESPACE::p256k {

using u64 = uint64_t;
using u128 = unsigned __int128;

inline constexpr u64 kP[4] = {0xffffffffffffffff, 0x00000000ffffffff, 0, 0xffffffff00000001};
inline constexpr u64 kOne[4] = {1, 0xffffffff00000000, 0xffffffffffffffff, 0x00000000fffffffe};  // R mod p
inline constexpr u64 kN[4] = {0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000};
inline constexpr u64 kN0 = 0xccd1c8aaee00bc4f;  // -n^-1 mod 2^64
// Internal linkage, so that the assembler reads it RIP-relative and needs no register for its address
// (the MULX cores take all but three registers, fewer with a frame pointer).
alignas(8) static constexpr u64 kP3 = kP[3];

OVX_EC_INLINE u64 addc(u64 a, u64 b, u64 &carry) {
  u128 s = u128(a) + b + carry;
  carry = u64(s >> 64);
  return u64(s);
}
OVX_EC_INLINE u64 subb(u64 a, u64 b, u64 &borrow) {
  u128 d = u128(a) - b - borrow;
  borrow = u64(d >> 64) & 1;
  return u64(d);
}

// One reduction step on the five-word window t[0..4]: t += t[0]·p, then the cleared t[0] is dropped
// by the caller reading the window one word higher. Returns the carry out of t[4].
OVX_EC_INLINE u64 reduce_step(u64 *t) {
  const u64 m = t[0];
  const u128 mp = u128(m) * kP3;
  u64 c = 0;
  t[1] = addc(t[1], m << 32, c);
  t[2] = addc(t[2], m >> 32, c);
  t[3] = addc(t[3], u64(mp), c);
  t[4] = addc(t[4], u64(mp >> 64), c);
  return c;
}

// One step of the order's reduction: t[0..4] += m·n for m = t[0]·(-n^-1); returns the carry out.
OVX_EC_INLINE u64 ord_reduce_step(u64 *t) {
  const u64 m = t[0] * kN0;
  u64 c = 0;
  OVX_EC_UNROLL for (size_t j = 0; j < 4; j++) {
    u128 x = u128(m) * kN[j] + t[j] + c;
    t[j] = u64(x);
    c = u64(x >> 64);
  }
  u64 carry = 0;
  t[4] = addc(t[4], c, carry);
  return carry;
}

// Word-serial Montgomery product modulo m with the reduction step kStep (reduce_step for p,
// ord_reduce_step for n): t[i..i+4] is the accumulator of pass i, t[i+5] its overflow.
template <u64 (*kStep)(u64 *)>
OVX_EC_INLINE void mont_mul_words(u64 r[4], const u64 a[4], const u64 b[4], const u64 m[4]) {
  u64 t[9] = {};
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) {
    u64 c = 0;
    OVX_EC_UNROLL for (size_t j = 0; j < 4; j++) {
      u128 x = u128(a[j]) * b[i] + t[i + j] + c;
      t[i + j] = u64(x);
      c = u64(x >> 64);
    }
    u64 c2 = 0;
    t[i + 4] = addc(t[i + 4], c, c2);
    t[i + 5] = c2 + kStep(t + i);
  }
  ecfield::reduce_once<4>(r, t + 4, t[8], m);
}

// The square with each cross product once, then four steps folding the low half (the window's
// value stays below 2^256 + m after each, so it never carries past its fourth word) and the high
// half added.
template <u64 (*kStep)(u64 *)>
OVX_EC_INLINE void mont_sqr_words(u64 r[4], const u64 a[4], const u64 m[4]) {
  u64 t[8] = {};
  OVX_EC_UNROLL for (size_t i = 0; i < 3; i++) {
    u64 c = 0;
    OVX_EC_UNROLL for (size_t j = i + 1; j < 4; j++) {
      u128 x = u128(a[i]) * a[j] + t[i + j] + c;
      t[i + j] = u64(x);
      c = u64(x >> 64);
    }
    t[i + 4] = c;
  }
  t[7] = t[6] >> 63;
  OVX_EC_UNROLL for (size_t k = 6; k > 0; k--) t[k] = (t[k] << 1) | (t[k - 1] >> 63);
  u64 c = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) {
    u128 sq = u128(a[i]) * a[i];
    t[2 * i] = addc(t[2 * i], u64(sq), c);
    t[2 * i + 1] = addc(t[2 * i + 1], u64(sq >> 64), c);
  }
  u64 low[8] = {t[0], t[1], t[2], t[3], 0, 0, 0, 0};
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) kStep(low + i);
  u64 sum[4];
  c = 0;
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) sum[i] = addc(low[4 + i], t[4 + i], c);
  ecfield::reduce_once<4>(r, sum, c, m);
}

struct Nohw {
  static OVX_EC_INLINE void mul(u64 r[4], const u64 a[4], const u64 b[4]) {
    mont_mul_words<reduce_step>(r, a, b, kP);
  }
  static OVX_EC_INLINE void sqr(u64 r[4], const u64 a[4]) { mont_sqr_words<reduce_step>(r, a, kP); }
};

#define OVX_P256_ROW(b_off, A0, A1, A2, A3, A4, A5)                                              \
  "movq " b_off "(%[b]), %%rdx\n\t"                                                               \
  "xorl %%" A5 "d, %%" A5 "d\n\t" /* clears CF and OF */                                          \
  "mulxq 0(%[a]), %%r14, %%r15\n\t"                                                               \
  "adcxq %%r14, %%" A0 "\n\t"                                                                     \
  "adoxq %%r15, %%" A1 "\n\t"                                                                     \
  "mulxq 8(%[a]), %%r14, %%r15\n\t"                                                               \
  "adcxq %%r14, %%" A1 "\n\t"                                                                     \
  "adoxq %%r15, %%" A2 "\n\t"                                                                     \
  "mulxq 16(%[a]), %%r14, %%r15\n\t"                                                              \
  "adcxq %%r14, %%" A2 "\n\t"                                                                     \
  "adoxq %%r15, %%" A3 "\n\t"                                                                     \
  "mulxq 24(%[a]), %%r14, %%r15\n\t"                                                              \
  "adcxq %%r14, %%" A3 "\n\t"                                                                     \
  "adoxq %%r15, %%" A4 "\n\t"                                                                     \
  "adcxq %%" A5 ", %%" A4 "\n\t"                                                                  \
  "adoxq %%" A5 ", %%" A5 "\n\t"                                                                  \
  "adcq $0, %%" A5 "\n\t"

// Adds m·p for m = A0 to the window A0..A4 with the carry into A5 (A0 is left as garbage: the caller
// drops it). Uses rax, rcx, rdx and r14.
#define OVX_P256_RED(A0, A1, A2, A3, A4, A5) \
  "movq %%" A0 ", %%rdx\n\t"                 \
  "mulxq %[p3], %%rax, %%rcx\n\t"            \
  "movq %%rdx, %%r14\n\t"                    \
  "shlq $32, %%r14\n\t"                      \
  "shrq $32, %%rdx\n\t"                      \
  "addq %%r14, %%" A1 "\n\t"                 \
  "adcq %%rdx, %%" A2 "\n\t"                 \
  "adcq %%rax, %%" A3 "\n\t"                 \
  "adcq %%rcx, %%" A4 "\n\t"                 \
  "adcq $0, %%" A5 "\n\t"

// Stores A0..A3 (A4 the word above) less p when that does not borrow, else as they are; T0..T3 and
// rdx are scratch.
#define OVX_P256_FINAL(A0, A1, A2, A3, A4, T0, T1, T2, T3) \
  "movq %%" A0 ", %%" T0 "\n\t"                            \
  "movq %%" A1 ", %%" T1 "\n\t"                            \
  "movq %%" A2 ", %%" T2 "\n\t"                            \
  "movq %%" A3 ", %%" T3 "\n\t"                            \
  "movl $0xffffffff, %%edx\n\t"                            \
  "subq $-1, %%" A0 "\n\t"                                 \
  "sbbq %%rdx, %%" A1 "\n\t"                               \
  "sbbq $0, %%" A2 "\n\t"                                  \
  "sbbq %[p3], %%" A3 "\n\t"                               \
  "sbbq $0, %%" A4 "\n\t"                                  \
  "cmovcq %%" T0 ", %%" A0 "\n\t"                          \
  "cmovcq %%" T1 ", %%" A1 "\n\t"                          \
  "cmovcq %%" T2 ", %%" A2 "\n\t"                          \
  "cmovcq %%" T3 ", %%" A3 "\n\t"                          \
  "movq %%" A0 ", 0(%[r])\n\t"                             \
  "movq %%" A1 ", 8(%[r])\n\t"                             \
  "movq %%" A2 ", 16(%[r])\n\t"                            \
  "movq %%" A3 ", 24(%[r])\n\t"

#define OVX_P256_CLOBBERS \
  "rax", "rcx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory"

struct Adx {
  static OVX_EC_INLINE void mul(u64 r[4], const u64 a[4], const u64 b[4]) {
    __asm__ volatile(
        // Pass 0 starts the accumulator r8..r12 with a·b0; r13 takes the carry of the reduction.
        "movq 0(%[b]), %%rdx\n\t"
        "mulxq 0(%[a]), %%r8, %%r9\n\t"
        "mulxq 8(%[a]), %%r14, %%r10\n\t"
        "mulxq 16(%[a]), %%r15, %%r11\n\t"
        "mulxq 24(%[a]), %%rax, %%r12\n\t"
        "addq %%r14, %%r9\n\t"
        "adcq %%r15, %%r10\n\t"
        "adcq %%rax, %%r11\n\t"
        "adcq $0, %%r12\n\t"
        "xorl %%r13d, %%r13d\n\t"
        OVX_P256_RED("r8", "r9", "r10", "r11", "r12", "r13")
        OVX_P256_ROW("8", "r9", "r10", "r11", "r12", "r13", "r8")
        OVX_P256_RED("r9", "r10", "r11", "r12", "r13", "r8")
        OVX_P256_ROW("16", "r10", "r11", "r12", "r13", "r8", "r9")
        OVX_P256_RED("r10", "r11", "r12", "r13", "r8", "r9")
        OVX_P256_ROW("24", "r11", "r12", "r13", "r8", "r9", "r10")
        OVX_P256_RED("r11", "r12", "r13", "r8", "r9", "r10")
        OVX_P256_FINAL("r12", "r13", "r8", "r9", "r10", "r14", "r15", "rax", "rcx")
        :
        : [r] "r"(r), [a] "r"(a), [b] "r"(b), [p3] "m"(kP3)
        : OVX_P256_CLOBBERS);
  }

  static OVX_EC_INLINE void sqr(u64 r[4], const u64 a[4]) {
    __asm__ volatile(
        // Cross products a_i·a_j (i < j) into words 1..7 = r9..r15.
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq 8(%[a]), %%r9, %%r10\n\t"
        "mulxq 16(%[a]), %%rcx, %%r11\n\t"
        "mulxq 24(%[a]), %%rax, %%r12\n\t"
        "addq %%rcx, %%r10\n\t"
        "adcq %%rax, %%r11\n\t"
        "adcq $0, %%r12\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "xorl %%r15d, %%r15d\n\t"
        "mulxq 16(%[a]), %%rcx, %%rax\n\t"
        "adcxq %%rcx, %%r11\n\t"
        "adoxq %%rax, %%r12\n\t"
        "mulxq 24(%[a]), %%rcx, %%r13\n\t"
        "adcxq %%rcx, %%r12\n\t"
        "adoxq %%r15, %%r13\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %%rcx, %%r14\n\t"
        "adcxq %%rcx, %%r13\n\t"
        "adoxq %%r15, %%r14\n\t"
        "adcxq %%r15, %%r14\n\t"
        "adoxq %%r15, %%r15\n\t"
        "adcq $0, %%r15\n\t"
        // Doubled on the CF chain, the squares added on the OF chain; word 0 in r8.
        "xorl %%r8d, %%r8d\n\t"
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %%r8, %%rcx\n\t"
        "adcxq %%r9, %%r9\n\t"
        "adoxq %%rcx, %%r9\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %%rax, %%rcx\n\t"
        "adcxq %%r10, %%r10\n\t"
        "adoxq %%rax, %%r10\n\t"
        "adcxq %%r11, %%r11\n\t"
        "adoxq %%rcx, %%r11\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %%rax, %%rcx\n\t"
        "adcxq %%r12, %%r12\n\t"
        "adoxq %%rax, %%r12\n\t"
        "adcxq %%r13, %%r13\n\t"
        "adoxq %%rcx, %%r13\n\t"
        "movq 24(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %%rax, %%rcx\n\t"
        "adcxq %%r14, %%r14\n\t"
        "adoxq %%rax, %%r14\n\t"
        "adcxq %%r15, %%r15\n\t"
        "adoxq %%rcx, %%r15\n\t"
        // a is read in full, so r holds the top two words while four reduction steps fold the low
        // half r8..r11; each step's window gains a zeroed word on top and never carries out of it.
        "movq %%r14, 0(%[r])\n\t"
        "movq %%r15, 8(%[r])\n\t"
        "xorl %%r15d, %%r15d\n\t"
        OVX_P256_RED("r8", "r9", "r10", "r11", "r15", "rcx")
        "xorl %%r8d, %%r8d\n\t"
        OVX_P256_RED("r9", "r10", "r11", "r15", "r8", "rcx")
        "xorl %%r9d, %%r9d\n\t"
        OVX_P256_RED("r10", "r11", "r15", "r8", "r9", "rcx")
        "xorl %%r10d, %%r10d\n\t"
        OVX_P256_RED("r11", "r15", "r8", "r9", "r10", "rcx")
        // Reduced low half r15, r8, r9, r10 plus the high half r12, r13 and the two saved words.
        "xorl %%r11d, %%r11d\n\t"
        "addq %%r12, %%r15\n\t"
        "adcq %%r13, %%r8\n\t"
        "adcq 0(%[r]), %%r9\n\t"
        "adcq 8(%[r]), %%r10\n\t"
        "adcq $0, %%r11\n\t"
        OVX_P256_FINAL("r15", "r8", "r9", "r10", "r11", "r14", "r12", "r13", "rax")
        :
        : [r] "r"(r), [a] "r"(a), [p3] "m"(kP3)
        : OVX_P256_CLOBBERS);
  }
};

// Modular helpers shared by both families; inputs below p give results below p.
OVX_EC_INLINE void add_mod(u64 r[4], const u64 a[4], const u64 b[4]) { ecfield::mod_add<4>(r, a, b, kP); }
OVX_EC_INLINE void sub_mod(u64 r[4], const u64 a[4], const u64 b[4]) { ecfield::mod_sub<4>(r, a, b, kP); }
OVX_EC_INLINE void mul2_mod(u64 r[4], const u64 a[4]) { ecfield::mod_add<4>(r, a, a, kP); }

OVX_EC_INLINE u64 is_zero_mask(const u64 a[4]) {
  return constant_time_is_zero_w(a[0] | a[1] | a[2] | a[3]);
}
OVX_EC_INLINE void select4(u64 r[4], u64 mask, const u64 a[4], const u64 b[4]) {
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) r[i] = (a[i] & mask) | (b[i] & ~mask);
}
OVX_EC_INLINE void copy4(u64 r[4], const u64 a[4]) {
  OVX_EC_UNROLL for (size_t i = 0; i < 4; i++) r[i] = a[i];
}

}  // namespace OVX_LC_NAMESPACE::p256k

#endif
