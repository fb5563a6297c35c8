// Edwards25519 (-x^2 + y^2 = 1 + d x^2 y^2): the RFC 8032 point encoding and decoding, the fixed-base
// multiplication s B and the double-scalar multiplication a P + b B of signature verification.
#include "crypto/core/curve25519/field.h"
#include "crypto/core/curve25519/internal.h"
#include "crypto/core/curve25519/window.h"

namespace OVX_LC_NAMESPACE {
namespace {

using namespace fe25519;

constexpr u64 kD[4] = {0x75eb4dca135978a3, 0x00700a4d4141d8ab, 0x8cc740797779e898, 0x52036cee2b6ffe73};
constexpr u64 k2D[4] = {0xebd69b9426b2f159, 0x00e0149a8283b156, 0x198e80f2eef3d130, 0x2406d9dc56dffce7};
constexpr u64 kSqrtM1[4] = {0xc4ee1b274a0ea0b0, 0x2f431806ad2fe478, 0x2b4d00993dfbd7a7, 0x2b8324804fc1df0b};
constexpr u64 kN25519[4] = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0, 0x1000000000000000};

// The point operations stay out of line: inlined into the 63-step loop they would make the routine
// larger than the instruction cache.
#define POINT_OP __attribute__((noinline))

// ---- Decoding ----

// z = x^(2^n), canonical; n >= 1. A squaring result is below 2p, so adding 19 and looking at bit 255
// tells whether p comes off.
template <class F>
void sqrn(u64 z[4], u64 n, const u64 x[4]) {
  u64 t[4];
  copy(t, x);
  for (u64 i = 0; i < n; i++) sqr<F>(t, t);
  u64 c = 0, s[4];
  s[0] = adc(t[0], 19, c);
  s[1] = adc(t[1], 0, c);
  s[2] = adc(t[2], 0, c);
  s[3] = adc(t[3], 0, c);
  cmov(t, s, 0 - (s[3] >> 63));
  t[3] &= 0x7fffffffffffffff;
  copy(z, t);
}

template <class F>
u64 decode(u64 res[8], const u64 enc[4]) {
  u64 y[4];
  copy(y, enc);
  u64 s = y[3] >> 63;
  y[3] &= 0x7fffffffffffffff;
  u64 c = 0;
  adc(y[0], 19, c);
  adc(y[1], 0, c);
  adc(y[2], 0, c);
  u64 bad = (adc(y[3], 0, c) >> 63);  // y >= p

  u64 y2[4], u[4], v[4], t[4];
  sqrn<F>(y2, 1, y);
  // u = y^2 - 1 + p: subtract 20 and flip bit 255.
  u64 b = 0;
  u[0] = sbb(y2[0], 20, b);
  u[1] = sbb(y2[1], 0, b);
  u[2] = sbb(y2[2], 0, b);
  u[3] = sbb(y2[3], 0, b) ^ 0x8000000000000000;
  mul_canonical<F>(v, kD, y2);
  c = 0;
  v[0] = adc(v[0], 1, c);
  v[1] = adc(v[1], 0, c);
  v[2] = adc(v[2], 0, c);
  v[3] = adc(v[3], 0, c);
  mul_canonical<F>(t, u, v);

  // a = t^((p - 5) / 8) and w = t^((p - 1) / 4); eK is t^(2^K - 1).
  u64 t2[4], t3[4], t12[4], t15[4], t30[4], e5[4], e10[4], e20[4], e25[4], e50[4], e100[4], e125[4], e250[4];
  u64 a[4], w[4], tmp[4];
  sqrn<F>(t2, 1, t);
  mul_canonical<F>(t3, t2, t);
  sqrn<F>(t12, 2, t3);
  mul_canonical<F>(t15, t12, t3);
  sqrn<F>(t30, 1, t15);
  mul_canonical<F>(e5, t30, t);
  sqrn<F>(tmp, 5, e5);
  mul_canonical<F>(e10, tmp, e5);
  sqrn<F>(tmp, 10, e10);
  mul_canonical<F>(e20, tmp, e10);
  sqrn<F>(tmp, 5, e20);
  mul_canonical<F>(e25, tmp, e5);
  sqrn<F>(tmp, 25, e25);
  mul_canonical<F>(e50, tmp, e25);
  sqrn<F>(tmp, 50, e50);
  mul_canonical<F>(e100, tmp, e50);
  sqrn<F>(tmp, 25, e100);
  mul_canonical<F>(e125, tmp, e25);
  sqrn<F>(tmp, 125, e125);
  mul_canonical<F>(e250, tmp, e125);
  sqrn<F>(tmp, 2, e250);
  mul_canonical<F>(a, tmp, t);
  sqrn<F>(tmp, 1, a);
  mul_canonical<F>(w, tmp, t);

  // x0^2 = (u / v) w with w in {0, 1, -1} for a square (0 when u = 0), +-sqrt(-1) otherwise.
  u64 x[4], x1[4];
  mul_canonical<F>(x, u, a);
  mul_canonical<F>(x1, kSqrtM1, x);
  u64 w01 = ct_eq_mask_u64((w[0] & ~u64{1}) | w[1] | w[2] | w[3], 0);
  u64 wm1 = ct_eq_mask_u64(w[0], 0xffffffffffffffec) & ct_eq_mask_u64(w[1], ~u64{0}) &
            ct_eq_mask_u64(w[2], ~u64{0}) & ct_eq_mask_u64(w[3], 0x7fffffffffffffff);
  cmov(x, x1, ~w01);
  bad |= 1 & ~(w01 | wm1);

  // x = 0 with the sign bit set is refused; otherwise the sign bit picks x or p - x.
  u64 zero = ct_eq_mask_u64(x[0] | x[1] | x[2] | x[3], 0);
  bad |= s & zero & 1;
  u64 nx[4];
  neg_canonical(nx, x);
  cmov(x, nx, ~zero & (0 - ((x[0] & 1) ^ s)));
  copy(res, x);
  copy(res + 4, y);
  return bad;
}

// ---- Fixed-base multiplication ----

template <class F>
POINT_OP void affine(u64 res[8], const u64 x[4], const u64 y[4], const u64 z[4]) {
  u64 zi[4];
  inverse(zi, z);
  mul_canonical<F>(res, x, zi);
  mul_canonical<F>(res + 4, y, zi);
}

// s = s' + q n with q = s >> 252 and |s'| < 2^252; s B = +-|s'| B. Bit 251 of |s'| picks the start
// entry, the 63 windows cover bits 0..251, and the sign negates x at the end.
template <class F>
void scalarmulbase(u64 res[8], const u64 scalar[4]) {
  u64 k[4];
  copy(k, scalar);
  u64 q = k[3] >> 60;
  u128 p0 = (u128)q * kN25519[0];
  u128 p1 = (u128)q * kN25519[1] + (u64)(p0 >> 64);
  u64 b = 0;
  k[0] = sbb(k[0], (u64)p0, b);
  k[1] = sbb(k[1], (u64)p1, b);
  k[2] = sbb(k[2], (u64)(p1 >> 64), b);
  k[3] = sbb(k[3], q << 60, b);
  u64 neg = 0 - b;
  u64 c = neg & 1;
  for (int i = 0; i < 4; i++) k[i] = adc(k[i] ^ neg, 0, c);
  u64 bit251 = (k[3] >> 59) & 1;
  k[3] &= 0x07ffffffffffffff;

  ExtendedPoint acc;
  load_start<F>(acc, edwards25519_scalarmulbase_start, bit251);
  u64 carry = 0;
  const u64 *window = edwards25519_base_windows;
  for (int i = 0; i < 252; i += 4, window += 8 * 12) window_step<F>(acc, window, k, i, carry);
  u64 nx[4];
  cneg2p(nx, acc.x, neg);
  affine<F>(res, nx, acc.y, acc.z);
}

// ---- Double-scalar multiplication ----

// Doubling (T not read); writes T only when `extended`.
template <class F, bool extended>
POINT_OP void double_point(ExtendedPoint &p) {
  u64 s[4], a[4], b[4], c[4], h[4], g[4], f[4], e[4];
  add(s, p.x, p.y);
  sqr<F>(a, p.z);
  sqr<F>(b, p.x);
  sqr<F>(c, p.y);
  add(a, a, a);
  sqr<F>(s, s);
  add(h, b, c);
  sub(g, b, c);
  add(f, a, g);
  sub(e, h, s);
  mul<F>(p.y, h, g);
  mul<F>(p.z, g, f);
  if constexpr (extended) mul<F>(p.t, h, e);
  mul<F>(p.x, f, e);
}

template <class F>
POINT_OP void add_extended(ExtendedPoint &p, const ExtendedPoint &q) {
  u64 c[4], a1[4], a2[4], b1[4], b2[4], z[4], e[4], h[4], f[4], g[4];
  mul<F>(c, p.t, q.t);
  sub(a1, p.y, p.x);
  sub(a2, q.y, q.x);
  add(b1, p.y, p.x);
  add(b2, q.y, q.x);
  add(z, q.z, q.z);
  mul<F>(a1, a1, a2);
  mul<F>(b1, b1, b2);
  mul<F>(c, c, k2D);
  mul<F>(z, z, p.z);
  sub(e, b1, a1);
  add(h, b1, a1);
  sub(f, z, c);
  add(g, z, c);
  mul<F>(p.t, h, e);
  mul<F>(p.x, f, e);
  mul<F>(p.y, h, g);
  mul<F>(p.z, g, f);
}

// Radix-16 digits: the top nibble 0..8, the others -8..7. Adding C1 (every nibble 8 below the top)
// makes each nibble minus 8 a digit; above 2^255 + 2^192 the addend is C1 - 8n instead, which keeps
// the sum in 256 bits and changes the multiple by 8n (a multiple of every point's order).
FE_INLINE void recode(u64 out[4], const u64 s[4]) {
  static constexpr u64 kC1[4] = {0x8888888888888888, 0x8888888888888888, 0x8888888888888888,
                                 0x0888888888888888};
  static constexpr u64 kC1m8n[4] = {0xc7f56fb5a0d9e920, 0xe190b99370cba1d5, 0x8888888888888887,
                                    0x8888888888888888};
  u64 big = 0 - (u64)(s[3] > 0x8000000000000000);
  big = value_barrier(big);
  u64 c = 0;
  for (int i = 0; i < 4; i++) out[i] = adc(s[i], ct_select_u64(big, kC1m8n[i], kC1[i]), c);
}

// Magnitude and sign mask of the digit at nibble `pos` (the top nibble is taken as it is).
FE_INLINE void digit(const u64 k[4], int pos, u64 &mag, u64 &sign) {
  u64 nib = (k[pos >> 4] >> ((pos & 15) * 4)) & 15;
  if (pos == 63) {
    mag = nib;
    sign = 0;
    return;
  }
  u64 v = nib - 8;
  sign = 0 - (v >> 63);
  mag = (v ^ sign) - sign;
}

FE_INLINE void select_base(u64 q0[4], u64 q1[4], u64 q2[4], u64 mag, u64 sign) {
  select_precomputed(q0, q1, q2, edwards25519_base_windows, mag);
  cswap(q0, q1, sign);
  cneg2p(q2, q2, sign);
}

template <class F>
POINT_OP void add_precomputed_outline(ExtendedPoint &acc, const u64 q0[4], const u64 q1[4], const u64 q2[4]) {
  add_precomputed<F>(acc, q0, q1, q2);
}

POINT_OP void select_var(ExtendedPoint &out, const ExtendedPoint table[8], u64 mag, u64 sign) {
  for (int i = 0; i < 4; i++) out.x[i] = out.y[i] = out.z[i] = out.t[i] = 0;
  out.y[0] = out.z[0] = 1;
  for (u64 j = 1; j <= 8; j++) {
    u64 hit = ct_eq_mask_u64(mag, j);
    cmov(out.y, table[j - 1].y, hit);
    cmov(out.z, table[j - 1].z, hit);
  }
  for (u64 j = 1; j <= 8; j++) {
    u64 hit = ct_eq_mask_u64(mag, j);
    cmov(out.x, table[j - 1].x, hit);
    cmov(out.t, table[j - 1].t, hit);
  }
  cneg2p(out.x, out.x, sign);
  cneg2p(out.t, out.t, sign);
}

// v below 2^256 becomes v - 2p when v + 38 carries: below 2p either way.
FE_INLINE void below_2p(u64 z[4], const u64 v[4]) {
  u64 c = 0, s[4];
  for (int i = 0; i < 4; i++) s[i] = adc(v[i], i == 0 ? 38 : 0, c);
  copy(z, v);
  cmov(z, s, 0 - c);
}

template <class F>
void scalarmuldouble(u64 res[8], const u64 scalar[4], const u64 point[8], const u64 bscalar[4]) {
  u64 ka[4], kb[4];
  recode(ka, scalar);
  recode(kb, bscalar);
  ExtendedPoint table[8];
  below_2p(table[0].x, point);
  below_2p(table[0].y, point + 4);
  table[0].z[0] = 1;
  table[0].z[1] = table[0].z[2] = table[0].z[3] = 0;
  mul<F>(table[0].t, table[0].x, table[0].y);
  // k P for k = 1..8: the doubles from k / 2, the odd ones as P + (k - 1) P.
  for (int k = 2; k <= 8; k++) {
    table[k - 1] = (k % 2 == 0) ? table[k / 2 - 1] : table[0];
    if (k % 2 == 0) {
      double_point<F, true>(table[k - 1]);
    } else {
      add_extended<F>(table[k - 1], table[k - 2]);
    }
  }

  u64 mag, sign, q0[4], q1[4], q2[4];
  ExtendedPoint sel, acc;
  digit(kb, 63, mag, sign);
  select_base(q0, q1, q2, mag, sign);
  digit(ka, 63, mag, sign);
  select_var(acc, table, mag, sign);
  add_precomputed_outline<F>(acc, q0, q1, q2);
  for (int pos = 62; pos >= 0; pos--) {
    double_point<F, false>(acc);
    digit(kb, pos, mag, sign);
    select_base(q0, q1, q2, mag, sign);
    digit(ka, pos, mag, sign);
    select_var(sel, table, mag, sign);
    double_point<F, false>(acc);
    add_precomputed_outline<F>(sel, q0, q1, q2);
    double_point<F, false>(acc);
    double_point<F, true>(acc);
    add_extended<F>(acc, sel);
  }
  affine<F>(res, acc.x, acc.y, acc.z);
}

}  // namespace

void edwards25519_encode(uint64_t res[4], const uint64_t point[8]) {
  u64 y3 = (point[7] & 0x7fffffffffffffff) | (point[0] << 63);
  u64 y0 = point[4], y1 = point[5], y2 = point[6];
  res[0] = y0;
  res[1] = y1;
  res[2] = y2;
  res[3] = y3;
}

__attribute__((target("bmi2,adx"))) uint64_t edwards25519_decode_mulx(uint64_t res[8], const uint64_t enc[4]) {
  return decode<Mulx>(res, enc);
}
uint64_t edwards25519_decode_plain(uint64_t res[8], const uint64_t enc[4]) { return decode<Plain>(res, enc); }

__attribute__((target("bmi2,adx"))) void edwards25519_scalarmulbase_mulx(uint64_t res[8], const uint64_t scalar[4]) {
  scalarmulbase<Mulx>(res, scalar);
}
void edwards25519_scalarmulbase_plain(uint64_t res[8], const uint64_t scalar[4]) {
  scalarmulbase<Plain>(res, scalar);
}

__attribute__((target("bmi2,adx"))) void edwards25519_scalarmuldouble_mulx(uint64_t res[8], const uint64_t scalar[4],
                                                                          const uint64_t point[8],
                                                                          const uint64_t bscalar[4]) {
  scalarmuldouble<Mulx>(res, scalar, point, bscalar);
}
void edwards25519_scalarmuldouble_plain(uint64_t res[8], const uint64_t scalar[4], const uint64_t point[8],
                                        const uint64_t bscalar[4]) {
  scalarmuldouble<Plain>(res, scalar, point, bscalar);
}

}  // namespace OVX_LC_NAMESPACE
