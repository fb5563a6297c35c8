// One Poly1305 step on three 64-bit limbs for the one-pass ChaCha20-Poly1305 routines, in C++ and
// with MULX; both give the same words. Include only from files built for x86-64.
#pragma once

#include <immintrin.h>

#include <stdint.h>

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {
namespace poly1305_step {

typedef unsigned __int128 u128;

// h = (h + m + 2^128) * r, partially reduced. Free-standing on locals: the message bytes may alias
// anything, so a member version would reload h after every load. The products are kept apart from
// the carries (64-bit adds with carry), which keeps the 128-bit temporaries in registers.
inline void poly_block(uint64_t &h0, uint64_t &h1, uint64_t &h2, uint64_t r0, uint64_t r1, uint64_t m0,
                       uint64_t m1) {
  unsigned long long lo, hi;
  unsigned char c = _addcarry_u64(0, h0, m0, &lo);
  h0 = lo;
  c = _addcarry_u64(c, h1, m1, &lo);
  h1 = lo;
  h2 += uint64_t(c) + 1;
  // r1 is a multiple of 4, so h1 * r1 * 2^128 = h1 * (r1 / 4) * 2^130 = h1 * (5 r1 / 4) mod p, and
  // the same for h2 * r1 * 2^192. h2 < 8 and r0, r1 < 2^60 keep every sum below 2^64 per word.
  const uint64_t s1 = r1 + (r1 >> 2);
  const u128 a = (u128)h0 * r0, b = (u128)h1 * s1, d = (u128)h0 * r1, e = (u128)h1 * r0;
  uint64_t d0, d0h, d1, d1h;
  c = _addcarry_u64(0, uint64_t(a), uint64_t(b), &lo);
  d0 = lo;
  _addcarry_u64(c, uint64_t(a >> 64), uint64_t(b >> 64), &hi);
  d0h = hi;
  c = _addcarry_u64(0, uint64_t(d), uint64_t(e), &lo);
  _addcarry_u64(c, uint64_t(d >> 64), uint64_t(e >> 64), &hi);
  c = _addcarry_u64(0, lo, h2 * s1, &lo);
  hi += c;
  c = _addcarry_u64(0, lo, d0h, &lo);
  d1 = lo;
  d1h = hi + c;
  const uint64_t d2 = h2 * r0 + d1h;
  // Everything from 2^130 up, times 5: (d2 & ~3) + (d2 >> 2).
  const uint64_t top = (d2 & ~uint64_t{3}) + (d2 >> 2);
  c = _addcarry_u64(0, d0, top, &lo);
  h0 = lo;
  c = _addcarry_u64(c, d1, 0, &lo);
  h1 = lo;
  h2 = (d2 & 3) + c;
}

// The same step with MULX, for the AVX2 main loops. Written out because there the vector rounds
// hold every vector register and the compiler, short of general registers as well, spills the
// 128-bit temporaries of the C++ form to the stack; here they stay in six named registers and the
// carries in the flags. s1 = r1 + (r1 >> 2) is the caller's, computed once. Only for code that runs
// after the BMI2 check.
__attribute__((always_inline)) inline void poly_block_mulx(uint64_t &h0, uint64_t &h1, uint64_t &h2, uint64_t r0,
                                                           uint64_t r1, uint64_t s1, const uint8_t *m) {
  typedef uint64_t __attribute__((may_alias)) word;
  const word *w = reinterpret_cast<const word *>(m);
  uint64_t t0, t1, t2, t3, d;
  __asm__(
      "addq %[m0], %[h0]\n\t"
      "adcq %[m1], %[h1]\n\t"
      "adcq $1, %[h2]\n\t"
      // d0 = h0 r0 + h1 s1 in h1:h0, d1 = h0 r1 + h1 r0 in t1:t0 (h2 s1 and h2 r0 follow)
      "movq %[h1], %%rdx\n\t"
      "mulxq %[s1], %[t0], %[t1]\n\t"
      "mulxq %[r0], %[t2], %[t3]\n\t"
      "movq %[h0], %%rdx\n\t"
      "mulxq %[r0], %[h0], %[h1]\n\t"
      "addq %[t0], %[h0]\n\t"
      "adcq %[t1], %[h1]\n\t"
      "mulxq %[r1], %[t0], %[t1]\n\t"
      "addq %[t2], %[t0]\n\t"
      "adcq %[t3], %[t1]\n\t"
      "movq %[s1], %[t2]\n\t"
      "imulq %[h2], %[t2]\n\t"
      "imulq %[r0], %[h2]\n\t"
      "addq %[t2], %[t0]\n\t"
      "adcq $0, %[t1]\n\t"
      "addq %[h1], %[t0]\n\t"
      "adcq %[t1], %[h2]\n\t"
      // h2 is now d2: everything from 2^130 up, times 5, is (d2 & ~3) + (d2 >> 2).
      "movq %[h2], %[t2]\n\t"
      "andq $-4, %[t2]\n\t"
      "movq %[h2], %[t3]\n\t"
      "shrq $2, %[t3]\n\t"
      "addq %[t3], %[t2]\n\t"
      "andq $3, %[h2]\n\t"
      "addq %[t2], %[h0]\n\t"
      "adcq $0, %[t0]\n\t"
      "adcq $0, %[h2]\n\t"
      "movq %[t0], %[h1]\n\t"
      : [h0] "+&r"(h0), [h1] "+&r"(h1), [h2] "+&r"(h2), [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2),
        [t3] "=&r"(t3), "=&d"(d)
      : [r0] "r"(r0), [r1] "r"(r1), [s1] "r"(s1), [m0] "m"(w[0]), [m1] "m"(w[1])
      : "cc");
}

}  // namespace poly1305_step
}  // namespace OVX_LC_NAMESPACE
