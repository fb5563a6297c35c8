// Inversion modulo p = 2^255 - 19 by Bernstein-Yang divsteps, in constant time.
//
// (f, g) start as (p, x) with delta = 1/2. Ten batches of 62
// divsteps (620 in all; 590 suffice for 255-bit inputs from this start) each run on the low 64 bits
// of f and g and yield a matrix with entries of at most 2^62 in magnitude, which is then applied to
// the full f and g (divided exactly by 2^62) and to the coefficients d, e (not divided, folded mod p).
// The invariants d x = f K and e x = g K (mod p) hold with K = e0 2^(62 i) after batch i, so starting
// e at 2^-620 makes K = 1 at the end, where f = +-1 and the inverse is +-d. An input of 0 leaves f = p
// and d = 0, so 0 maps to 0. Numbers here are signed, five limbs of 62 bits (the top limb signed).
#include "crypto/core/curve25519/field.h"

namespace OVX_LC_NAMESPACE {
namespace fe25519 {
namespace {

constexpr u64 kM62 = (u64{1} << 62) - 1;
constexpr int kBatches = 10;
constexpr int kStepsPerBatch = 62;
// 2^-620 mod p.
constexpr u64 kInitialE[4] = {0x744c965683e6788a, 0x16b1490aa31a3cfc, 0x05dc1855b1b224e0, 0x19ca54469d9422c9};
constexpr u64 kP[4] = {0xffffffffffffffed, 0xffffffffffffffff, 0xffffffffffffffff, 0x7fffffffffffffff};

struct S62 {
  int64_t v[5];
};

struct Matrix {
  int64_t u, v, q, r;  // after s divsteps: 2^s f' = u f + v g, 2^s g' = q f + r g
};

S62 to_s62(const u64 a[4]) {
  return S62{{(int64_t)(a[0] & kM62), (int64_t)(((a[0] >> 62) | (a[1] << 2)) & kM62),
              (int64_t)(((a[1] >> 60) | (a[2] << 4)) & kM62), (int64_t)(((a[2] >> 58) | (a[3] << 6)) & kM62),
              (int64_t)(a[3] >> 56)}};
}

u64 low64(const S62 &a) { return (u64)a.v[0] | ((u64)a.v[1] << 62); }

// n <= 19 divsteps on the low 19 bits of f (odd) and g, with the matrix carried in the upper bits of
// the same two words: F = f + u 2^20 + v 2^41 and G = g + q 2^20 + r 2^41. The matrix starts as 2^n
// times the identity, so each halving of G stays exact (its coefficients are multiples of 2^(n - i)
// before step i) and ends as the integer matrix with 2^n f' = u f + v g, 2^n g' = q f + r g. The parts
// stay apart: |f|, |g| < 2^19 and |u| + |v|, |q| + |r| <= 2^n. Each step is one conditional
// subtraction or addition and one shift, where separate coefficients take three of each. delta is
// carried as zeta = -(delta + 1/2), so delta > 0 is the sign bit of zeta; returns the new zeta.
constexpr int kPackedSteps = 19;
constexpr int kLowShift = 20, kHighShift = 41;

int64_t divsteps_packed(int64_t zeta, u64 f, u64 g, int n, Matrix &m) {
  constexpr u64 kLow = (u64{1} << kPackedSteps) - 1;
  int64_t pf = (int64_t)(f & kLow) + (int64_t{1} << (n + kLowShift));
  int64_t pg = (int64_t)(g & kLow) + (int64_t{1} << (n + kHighShift));
  for (int i = 0; i < n; i++) {
    int64_t pos = value_barrier(zeta >> 63);  // delta > 0
    int64_t odd = -(pg & 1);
    int64_t swap = pos & odd;
    // g odd: g += f, or g -= f when delta > 0, and then f takes the old g.
    int64_t t = ((pf ^ pos) - pos) & odd;
    pf ^= (pf ^ pg) & swap;
    pg = (pg + t) >> 1;
    zeta = (zeta ^ swap) - 1;
  }
  auto split = [](int64_t w, int64_t &lo, int64_t &hi) {
    hi = (w + (int64_t{1} << (kHighShift - 1))) >> kHighShift;
    lo = (w - (int64_t)((u64)hi << kHighShift) + (int64_t{1} << (kLowShift - 1))) >> kLowShift;
  };
  split(pf, m.u, m.v);
  split(pg, m.q, m.r);
  return zeta;
}

// b a: the matrix of the divsteps of a followed by those of b.
Matrix compose(const Matrix &b, const Matrix &a) {
  return Matrix{b.u * a.u + b.v * a.q, b.u * a.v + b.v * a.r, b.q * a.u + b.r * a.q, b.q * a.v + b.r * a.r};
}

// 62 divsteps on the low 64 bits of f (odd) and g, as 19 + 19 + 19 + 5 packed steps. Between the
// parts the low words are brought forward by the part's matrix (exact in the bits still needed:
// 45, then 26, then 7 for the last 5 steps); the parts' matrices compose to entries of at most 2^62.
int64_t divsteps(int64_t zeta, u64 f, u64 g, Matrix &m) {
  m = Matrix{1, 0, 0, 1};
  for (int n : {kPackedSteps, kPackedSteps, kPackedSteps, kStepsPerBatch - 3 * kPackedSteps}) {
    Matrix part;
    zeta = divsteps_packed(zeta, f, g, n, part);
    const u64 nf = ((u64)part.u * f + (u64)part.v * g) >> n;
    g = ((u64)part.q * f + (u64)part.r * g) >> n;
    f = nf;
    m = compose(part, m);
  }
  return zeta;
}

void update_fg(S62 &f, S62 &g, const Matrix &m) {
  i128 cf = (i128)m.u * f.v[0] + (i128)m.v * g.v[0];
  i128 cg = (i128)m.q * f.v[0] + (i128)m.r * g.v[0];
  cf >>= 62;  // the low 62 bits are zero by construction
  cg >>= 62;
  for (int i = 1; i < 5; i++) {
    cf += (i128)m.u * f.v[i] + (i128)m.v * g.v[i];
    cg += (i128)m.q * f.v[i] + (i128)m.r * g.v[i];
    f.v[i - 1] = (int64_t)((u64)cf & kM62);
    g.v[i - 1] = (int64_t)((u64)cg & kM62);
    cf >>= 62;
    cg >>= 62;
  }
  f.v[4] = (int64_t)cf;
  g.v[4] = (int64_t)cg;
}

// a = (m0 a + m1 b) mod p, kept below about 2^256 in magnitude: bits 255 and up fold back times 19.
S62 combine_mod_p(const S62 &a, const S62 &b, int64_t m0, int64_t m1) {
  S62 out;
  i128 c = 0;
  for (int i = 0; i < 4; i++) {
    c += (i128)m0 * a.v[i] + (i128)m1 * b.v[i];
    out.v[i] = (int64_t)((u64)c & kM62);
    c >>= 62;
  }
  c += (i128)m0 * a.v[4] + (i128)m1 * b.v[4];
  i128 high = c >> 7;  // bits 255 and up
  int64_t top = (int64_t)((u64)c & 127);
  c = (i128)out.v[0] + high * 19;
  out.v[0] = (int64_t)((u64)c & kM62);
  c >>= 62;
  for (int i = 1; i < 4; i++) {
    c += out.v[i];
    out.v[i] = (int64_t)((u64)c & kM62);
    c >>= 62;
  }
  out.v[4] = top + (int64_t)c;
  return out;
}

}  // namespace

void inverse(u64 z[4], const u64 x[4]) {
  u64 xr[4];
  reduce(xr, x);
  S62 f = to_s62(kP), g = to_s62(xr), d{{0, 0, 0, 0, 0}}, e = to_s62(kInitialE);
  int64_t zeta = -1;  // delta = 1/2
  for (int batch = 0; batch < kBatches; batch++) {
    Matrix m;
    zeta = divsteps(zeta, low64(f), low64(g), m);
    update_fg(f, g, m);
    S62 nd = combine_mod_p(d, e, m.u, m.v);
    e = combine_mod_p(d, e, m.q, m.r);
    d = nd;
  }
  // f is +-1 now (p for a zero input): negate d with f, add 4p = 2^257 - 76 to make it positive,
  // normalise, and reduce the result (below 2^259) to the canonical residue.
  int64_t sign = value_barrier(f.v[4] >> 63);
  for (int i = 0; i < 5; i++) d.v[i] = (d.v[i] ^ sign) - sign;
  d.v[0] -= 76;
  d.v[4] += 512;
  int64_t c = 0;
  for (int i = 0; i < 4; i++) {
    c += d.v[i];
    d.v[i] = (int64_t)((u64)c & kM62);
    c >>= 62;
  }
  d.v[4] += c;
  const u64 v0 = (u64)d.v[0], v1 = (u64)d.v[1], v2 = (u64)d.v[2], v3 = (u64)d.v[3], v4 = (u64)d.v[4];
  Wide w{{v0 | (v1 << 62), (v1 >> 2) | (v2 << 60), (v2 >> 4) | (v3 << 58), (v3 >> 6) | (v4 << 56), v4 >> 8}};
  fold_canonical(z, w);
}

}  // namespace fe25519
}  // namespace OVX_LC_NAMESPACE
