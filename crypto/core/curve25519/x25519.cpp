// X25519: the Montgomery ladder on a peer's u-coordinate, and the fixed-base multiplication that
// makes public values on the Edwards form from the precomputed table.
#include "crypto/core/curve25519/field.h"
#include "crypto/core/curve25519/internal.h"
#include "crypto/core/curve25519/window.h"

namespace OVX_LC_NAMESPACE {
namespace {

using namespace fe25519;

// (x : z) becomes 2 (x : z); 121666 = (A + 2) / 4, so z' = e (bb + 121666 e) = e (aa + 121665 e).
template <class F>
__attribute__((noinline)) void ladder_double(u64 x[4], u64 z[4]) {
  u64 d[4], s[4], e[4], f[4];
  sub(d, x, z);
  add(s, x, z);
  sqr<F>(d, d);
  sqr<F>(s, s);
  sub(e, s, d);
  F::cmadd(f, d, 121666, e);
  mul<F>(x, s, d);
  mul<F>(z, f, e);
}

// (d, s) = sel ? (dm, sm) : (dn, sn) for a mask sel of all ones or zero: one test and eight conditional
// moves, without a round trip of the values through vector registers.
FE_INLINE void select_pair(u64 d[4], u64 s[4], const u64 dn[4], const u64 sn[4], const u64 dm[4], const u64 sm[4],
                           u64 sel) {
  u64 d0 = dn[0], d1 = dn[1], d2 = dn[2], d3 = dn[3], s0 = sn[0], s1 = sn[1], s2 = sn[2], s3 = sn[3];
  __asm__(
      "testq %[sel], %[sel]\n\t"
      "cmovnzq " FE_LIMB(dm, 0) ", %[d0]\n\t"
      "cmovnzq " FE_LIMB(dm, 1) ", %[d1]\n\t"
      "cmovnzq " FE_LIMB(dm, 2) ", %[d2]\n\t"
      "cmovnzq " FE_LIMB(dm, 3) ", %[d3]\n\t"
      "cmovnzq " FE_LIMB(sm, 0) ", %[s0]\n\t"
      "cmovnzq " FE_LIMB(sm, 1) ", %[s1]\n\t"
      "cmovnzq " FE_LIMB(sm, 2) ", %[s2]\n\t"
      "cmovnzq " FE_LIMB(sm, 3) ", %[s3]\n\t"
      : [d0] "+r"(d0), [d1] "+r"(d1), [d2] "+r"(d2), [d3] "+r"(d3), [s0] "+r"(s0), [s1] "+r"(s1), [s2] "+r"(s2),
        [s3] "+r"(s3)
      : [sel] "r"(sel), FE_LIMBS_IN(dm, dm), FE_LIMBS_IN(sm, sm)
      : FE_ASM_CLOBBERS);
  store(d, d0, d1, d2, d3);
  store(s, s0, s1, s2, s3);
}

// N and M hold R0 and R1 = R0 + P in the order given by the last scalar bit: prev = 1 means N = R0.
// Doubling M when the new bit equals prev (N otherwise) always doubles the right one, and the
// differential sum always lands in N, so the state is never swapped. The four coordinates stay as
// five-limb products folded once: their sums and differences fold them on the way, which saves the
// separate fold and weak addition of each.
template <class F>
void x25519_ladder(u64 res[4], const u64 scalar[4], const u64 point[4]) {
  u64 k[4], x1[4];
  copy(k, scalar);
  copy(x1, point);
  x1[3] &= 0x7fffffffffffffff;

  u64 m0[4], m1[4] = {1, 0, 0, 0};
  copy(m0, x1);
  ladder_double<F>(m0, m1);
  Wide xn{{x1[0], x1[1], x1[2], x1[3], 0}}, zn{{1, 0, 0, 0, 0}};
  Wide xm{{m0[0], m0[1], m0[2], m0[3], 0}}, zm{{m1[0], m1[1], m1[2], m1[3], 0}};
  u64 prev = 1;
  for (int i = 253; i >= 3; i--) {
    u64 dn[4], sn[4], dm[4], sm[4], d[4], s[4];
    diff_wide(dn, xn, zn);
    sum_wide(sm, xm, zm);
    diff_wide(dm, xm, zm);
    sum_wide(sn, xn, zn);
    u64 b = (k[i >> 6] >> (i & 63)) & 1;
    u64 same = 0 - (1 & ~(b ^ prev));
    prev = b;
    select_pair(d, s, dn, sn, dm, sm, same);
    // The order of the operations is measured, not derived: the processor overlaps neighbouring
    // ones, and other orders of the same work ran up to a tenth slower.
    Wide dmsn, dnsm;
    u64 dif[4], sum[4], e[4], f[4];
    F::mul_wide(dmsn, dm, sn);
    F::mul_wide(dnsm, dn, sm);
    diff_wide(dif, dnsm, dmsn);
    sqr<F>(d, d);
    sum_wide(sum, dnsm, dmsn);
    sqr<F>(s, s);
    sub(e, s, d);
    sqr<F>(dif, dif);
    F::sqr_wide(xn, sum);
    F::cmadd(f, d, 121666, e);
    F::mul_wide(zn, x1, dif);
    F::mul_wide(xm, s, d);
    F::mul_wide(zm, f, e);
  }
  // R0 is N when the last bit was 1, else M; the three zero low bits are three doublings.
  u64 last = 0 - prev, x[4], z[4], xr[4], zr[4];
  fold19(x, xm);
  fold19(z, zm);
  fold19(xr, xn);
  fold19(zr, zn);
  cmov(x, xr, last);
  cmov(z, zr, last);
  for (int i = 0; i < 3; i++) ladder_double<F>(x, z);
  u64 zi[4];
  inverse(zi, z);
  mul_canonical<F>(res, x, zi);
}

// Bits 254 and 255 cleared, bit 3 picks 2^254 B or (2^254 + 8) B to start, then the 63 windows of
// bits 4..255; the sum maps to u = (1 + y) / (1 - y) = (X + T) / (X - T).
template <class F>
void x25519_base(u64 res[4], const u64 scalar[4]) {
  u64 k[4];
  copy(k, scalar);
  k[3] &= 0x3fffffffffffffff;
  ExtendedPoint acc;
  load_start<F>(acc, curve25519_x25519base_start, (k[0] >> 3) & 1);
  u64 carry = 0;
  const u64 *window = edwards25519_base_windows + 8 * 12;
  for (int i = 4; i < 256; i += 4, window += 8 * 12) window_step<F>(acc, window, k, i, carry);
  u64 a[4], b[4], bi[4];
  add(a, acc.x, acc.t);
  sub(b, acc.x, acc.t);
  inverse(bi, b);
  mul_canonical<F>(res, a, bi);
}

}  // namespace

__attribute__((target("bmi2,adx"))) void curve25519_x25519_mulx(uint64_t res[4], const uint64_t scalar[4],
                                                                const uint64_t point[4]) {
  x25519_ladder<Mulx>(res, scalar, point);
}
void curve25519_x25519_plain(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]) {
  x25519_ladder<Plain>(res, scalar, point);
}
__attribute__((target("bmi2,adx"))) void curve25519_x25519base_mulx(uint64_t res[4], const uint64_t scalar[4]) {
  x25519_base<Mulx>(res, scalar);
}
void curve25519_x25519base_plain(uint64_t res[4], const uint64_t scalar[4]) { x25519_base<Plain>(res, scalar); }

}  // namespace OVX_LC_NAMESPACE
