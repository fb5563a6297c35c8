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

// Width-w NAF of a 256-bit public value: out[i] is 0 or odd in (-2^(w-1), 2^(w-1)), k = sum out[i] 2^i,
// and any w consecutive digits hold at most one non-zero one. Verification alone uses it, on public
// data, so its digits may steer branches and table indices.
void wnaf(int8_t out[257], const u64 k[4], int w) {
  u64 t[5] = {k[0], k[1], k[2], k[3], 0};
  const int64_t full = int64_t{1} << w, half = full >> 1;
  for (int i = 0; i < 257; i++) {
    int64_t d = 0;
    if (t[0] & 1) {
      d = (int64_t)(t[0] & (u64)(full - 1));
      if (d >= half) d -= full;
      // t -= d clears the low w bits; a negative d carries upwards.
      u64 c = 0;
      if (d > 0) {
        t[0] = sbb(t[0], (u64)d, c);
        for (int j = 1; j < 5; j++) t[j] = sbb(t[j], 0, c);
      } else {
        t[0] = adc(t[0], (u64)-d, c);
        for (int j = 1; j < 5; j++) t[j] = adc(t[j], 0, c);
      }
    }
    out[i] = (int8_t)d;
    for (int j = 0; j < 4; j++) t[j] = (t[j] >> 1) | (t[j + 1] << 63);
    t[4] >>= 1;
  }
}

// v below 2^256 becomes v - 2p when v + 38 carries: below 2p either way.
FE_INLINE void below_2p(u64 z[4], const u64 v[4]) {
  u64 c = 0, s[4];
  for (int i = 0; i < 4; i++) s[i] = adc(v[i], i == 0 ? 38 : 0, c);
  copy(z, v);
  cmov(z, s, 0 - c);
}

template <class F>
POINT_OP void add_precomputed_outline(ExtendedPoint &acc, const u64 q0[4], const u64 q1[4], const u64 q2[4]) {
  add_precomputed<F>(acc, q0, q1, q2);
}

// acc += d P for an odd digit d, from the table of P, 3P, .., 15P.
template <class F>
void add_digit(ExtendedPoint &acc, const ExtendedPoint table[8], int d) {
  if (d > 0) {
    add_extended<F>(acc, table[d >> 1]);
    return;
  }
  ExtendedPoint q = table[(-d) >> 1];
  const u64 zero[4] = {0, 0, 0, 0};
  sub(q.x, zero, q.x);
  sub(q.t, zero, q.t);
  add_extended<F>(acc, q);
}

// acc += d B for an odd digit d in -7..7, from the entries k B (k = 1..8) of the first base window.
template <class F>
void add_base_digit(ExtendedPoint &acc, int d) {
  const u64 *e = edwards25519_base_windows + ((d > 0 ? d : -d) - 1) * 12;
  if (d > 0) {
    add_precomputed_outline<F>(acc, e, e + 4, e + 8);
    return;
  }
  u64 n[4];
  neg_canonical(n, e + 8);
  add_precomputed_outline<F>(acc, e + 4, e, n);
}

// Both scalars and the point are public (signature verification): a P + b B by interleaved
// width-5 (a) and width-4 (b) NAFs, with a doubling for each digit position from the highest non-zero
// one, and the extended coordinate T computed only where an addition follows.
template <class F>
void scalarmuldouble(u64 res[8], const u64 scalar[4], const u64 point[8], const u64 bscalar[4]) {
  int8_t na[257], nb[257];
  wnaf(na, scalar, 5);
  wnaf(nb, bscalar, 4);

  ExtendedPoint table[8], twice;
  below_2p(table[0].x, point);
  below_2p(table[0].y, point + 4);
  table[0].z[0] = 1;
  table[0].z[1] = table[0].z[2] = table[0].z[3] = 0;
  mul<F>(table[0].t, table[0].x, table[0].y);
  twice = table[0];
  double_point<F, true>(twice);
  for (int k = 1; k < 8; k++) {
    table[k] = table[k - 1];
    add_extended<F>(table[k], twice);
  }

  ExtendedPoint acc{{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}};
  int top = 256;
  while (top >= 0 && na[top] == 0 && nb[top] == 0) top--;
  for (int i = top; i >= 0; i--) {
    const bool adds = na[i] != 0 || nb[i] != 0;
    if (i != top) {
      if (adds) {
        double_point<F, true>(acc);
      } else {
        double_point<F, false>(acc);
      }
    }
    if (na[i] != 0) add_digit<F>(acc, table, na[i]);
    if (nb[i] != 0) add_base_digit<F>(acc, nb[i]);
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
