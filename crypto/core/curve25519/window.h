// The fixed-base window step shared by the X25519 and Ed25519 base-point multiplications: signed
// 4-bit digits, a masked scan of all eight entries of a window, conditional negation, and the mixed
// addition of a precomputed entry (y - x, y + x, 2d xy) to an extended point (a = -1 formulas of
// Hisil, Wong, Carter and Dawson, 2008; no exceptional cases).
#ifndef OVX_LC_CRYPTO_CORE_CURVE25519_WINDOW_H
#define OVX_LC_CRYPTO_CORE_CURVE25519_WINDOW_H

#include "crypto/core/curve25519/field.h"

namespace OVX_LC_NAMESPACE {
namespace fe25519 {

// x = X/Z, y = Y/Z, xy = T/Z.
struct ExtendedPoint {
  u64 x[4], y[4], z[4], t[4];
};

inline constexpr u64 kP25519[4] = {0xffffffffffffffed, 0xffffffffffffffff, 0xffffffffffffffff,
                                   0x7fffffffffffffff};

// p - t for a canonical t.
FE_INLINE void neg_canonical(u64 z[4], const u64 t[4]) {
  u64 b = 0;
  for (int i = 0; i < 4; i++) z[i] = sbb(kP25519[i], t[i], b);
}

// acc += q for q = (y - x, y + x, 2d xy).
template <class F>
FE_INLINE void add_precomputed(ExtendedPoint &acc, const u64 q0[4], const u64 q1[4], const u64 q2[4]) {
  u64 z[4], u[4], v[4], c[4], a[4], b[4], f[4], g[4], e[4], h[4];
  add(z, acc.z, acc.z);
  sub(u, acc.y, acc.x);
  add(v, acc.y, acc.x);
  mul<F>(c, q2, acc.t);
  mul<F>(a, q0, u);
  mul<F>(b, q1, v);
  sub(f, z, c);
  add(g, z, c);
  sub(e, b, a);
  add(h, b, a);
  mul<F>(acc.z, g, f);
  mul<F>(acc.x, f, e);
  mul<F>(acc.y, h, g);
  mul<F>(acc.t, h, e);
}

// Loads entry `bit` (0 or 1) of the two start entries (x, y, xy), reading both.
template <class F>
FE_INLINE void load_start(ExtendedPoint &acc, const u64 *table, u64 bit) {
  u64 m = 0 - (bit & 1);
  copy(acc.x, table);
  copy(acc.y, table + 4);
  copy(acc.t, table + 8);
  cmov(acc.x, table + 12, m);
  cmov(acc.y, table + 16, m);
  cmov(acc.t, table + 20, m);
  acc.z[0] = 1;
  acc.z[1] = acc.z[2] = acc.z[3] = 0;
}

// Entry m (1..8) of a window of eight precomputed entries, or the neutral (1, 1, 0) for m = 0; every
// entry is read.
FE_INLINE void select_precomputed(u64 q0[4], u64 q1[4], u64 q2[4], const u64 *window, u64 m) {
  for (int i = 0; i < 4; i++) q0[i] = q1[i] = q2[i] = 0;
  q0[0] = q1[0] = 1;
  for (u64 j = 1; j <= 8; j++) {
    u64 hit = ct_eq_mask_u64(m, j);
    const u64 *e = window + (j - 1) * 12;
    cmov(q0, e, hit);
    cmov(q1, e + 4, hit);
    cmov(q2, e + 8, hit);
  }
}

// One window: digit d = (bits i..i+3) + carry in -7..8, as magnitude m and carry (the sign).
template <class F>
FE_INLINE void window_step(ExtendedPoint &acc, const u64 *window, const u64 k[4], int i, u64 &carry) {
  u64 d = ((k[i >> 6] >> (i & 63)) & 15) + carry;
  carry = (d + 7) >> 4;  // d >= 9
  u64 cm = 0 - carry;
  u64 m = d ^ ((d ^ (16 - d)) & cm);
  u64 q0[4], q1[4], q2[4];
  select_precomputed(q0, q1, q2, window, m);
  // Negative digit: swap y - x and y + x, and negate 2d xy unless the entry is the neutral one.
  cswap(q0, q1, cm);
  u64 n[4];
  neg_canonical(n, q2);
  cmov(q2, n, cm & ~ct_eq_mask_u64(m, 0));
  add_precomputed<F>(acc, q0, q1, q2);
}

}  // namespace fe25519
}  // namespace OVX_LC_NAMESPACE

#endif
