// Constant-time inversion modulo the P-384 and P-521 primes and group orders by divsteps
// (Bernstein and Yang, the half-delta form): batches of 59 divsteps on the low words of f and g give
// a transition matrix, which is then applied to the full f, g and to the residues u, v with
// f*K = u*a and g*K = v*a (mod p). When the fixed number of batches has run, f = +-1 and u = +-K/a;
// the starting v fixes the final K at 2^768 (P-384 and its order) or 2^1152 (P-521's order), so
// that a Montgomery-form input gives its Montgomery-form inverse, or at 1 (the P-521 prime). Every
// loop runs a fixed count; choices are masks.
#include "crypto/core/ec/nistp_x86_64.h"

namespace OVX_LC_NAMESPACE {
namespace {

using i128 = __int128;
using u128 = unsigned __int128;

struct Matrix {
  int64_t m00, m01, m10, m11;
};

// 59 divsteps on the low words: 2^59 * (f', g') = M * (f, g). Only the low bit of g decides each
// step, and each step loses one bit of the low words, so 64 bits carry 59 steps.
Matrix divsteps59(int64_t *delta2, uint64_t f, uint64_t g) {
  int64_t d = *delta2;
  uint64_t u = 1, v = 0, q = 0, r = 1;
  for (int i = 0; i < 59; i++) {
    const uint64_t odd = value_barrier(0 - (g & 1));
    const uint64_t swap = odd & uint64_t(int64_t(0 - uint64_t(d)) >> 63);  // d > 0 and g odd
    // On a swap: (d, f, g) := (-d, g, -f), and the rows likewise, then the common odd step.
    d = int64_t((uint64_t(d) ^ swap) - swap);
    uint64_t t = (f ^ g) & swap;
    f ^= t;
    g ^= t;
    g = (g ^ swap) - swap;
    t = (u ^ q) & swap;
    u ^= t;
    q ^= t;
    q = (q ^ swap) - swap;
    t = (v ^ r) & swap;
    v ^= t;
    r ^= t;
    r = (r ^ swap) - swap;
    g += f & odd;
    q += u & odd;
    r += v & odd;
    g = uint64_t(int64_t(g) >> 1);
    u <<= 1;
    v <<= 1;
    d += 2;
  }
  *delta2 = d;
  return {int64_t(u), int64_t(v), int64_t(q), int64_t(r)};
}

// out[0..W] = ma * a + mb * b for W-word a and b, signed two's complement when top_signed (else
// unsigned); out has one more word, signed. |ma| + |mb| <= 2^59.
template <size_t W>
void lin_comb(uint64_t *out, const uint64_t *a, int64_t ma, const uint64_t *b, int64_t mb, bool top_signed) {
  i128 acc = 0;
  for (size_t i = 0; i < W; i++) {
    const bool s = top_signed && i == W - 1;
    const i128 wa = s ? i128(int64_t(a[i])) : i128(a[i]);
    const i128 wb = s ? i128(int64_t(b[i])) : i128(b[i]);
    acc += wa * ma + wb * mb;
    out[i] = uint64_t(acc);
    acc >>= 64;
  }
  out[W] = uint64_t(acc);
}

// The (W+1)-word signed value shifted right by 59, exact, into W words.
template <size_t W>
void shift59(uint64_t *out, const uint64_t *in) {
  for (size_t i = 0; i < W; i++) out[i] = (in[i] >> 59) | (in[i + 1] << 5);
}

template <size_t K>
void reduce_once(uint64_t *z, const uint64_t *a, const uint64_t *p) {
  uint64_t d[K], borrow = 0;
  for (size_t i = 0; i < K; i++) {
    u128 t = u128(a[i]) - p[i] - borrow;
    d[i] = uint64_t(t);
    borrow = uint64_t(t >> 64) & 1;
  }
  const uint64_t keep = value_barrier(0 - borrow);
  for (size_t i = 0; i < K; i++) z[i] = (a[i] & keep) | (d[i] & ~keep);
}

constexpr uint64_t kP384[6] = {0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe,
                               0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
constexpr uint64_t kP521[9] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, 0x1ff};

// Residues modulo an odd modulus m of W words, at least 2^(64W - 65) and with m[0] non-zero, with
// -m^-1 = kNInv mod 2^64: y (W + 1 words, signed, |y| < 2^59 * 2^(64W - 62)) + 2^61 m is positive;
// one Montgomery word of it is below 2^(64W - 2) + m, less m once when it reaches 2^(64W). kBatches
// batches scale by 2^-5 each, so the starting v of kStart = 2^(kFinal + 5 kBatches) mod m leaves
// K = 2^kFinal. The P-384 prime (kNInv = 2^32 + 1) and the P-384 and P-521 group orders.
template <size_t W, size_t FW, size_t kBatchCount, const uint64_t *kMod, uint64_t kNInv, const uint64_t *kStart>
struct MontResidues {
  static constexpr size_t kWords = W, kFWords = FW, kBatches = kBatchCount;
  static constexpr const uint64_t *p = kMod;
  static constexpr const uint64_t *kV0 = kStart;
  static void reduce(uint64_t *z, const uint64_t *y) {
    uint64_t t[W + 2];
    u128 acc = 0;
    for (size_t i = 0; i <= W; i++) {  // y + 2^61 m
      const uint64_t pw = (i < W ? p[i] << 61 : 0) | (i > 0 ? p[i - 1] >> 3 : 0);
      acc += u128(y[i]) + pw;
      t[i] = uint64_t(acc);
      acc >>= 64;
    }
    t[W + 1] = 0;
    const uint64_t q = t[0] * kNInv;
    acc = 0;
    for (size_t i = 0; i < W + 2; i++) {
      acc += u128(t[i]) + (i < W ? u128(q) * p[i] : 0);
      t[i] = uint64_t(acc);
      acc >>= 64;
    }
    // t[1..W+1] is the quotient; t[W+1] is 0 or 1.
    uint64_t s[W];
    u128 c = 0;
    const uint64_t mask = value_barrier(0 - t[W + 1]);
    for (size_t i = 0; i < W; i++) {
      c += u128(t[i + 1]) + ((~p[i] + (i == 0)) & mask);  // + (2^(64W) - m) under the mask
      s[i] = uint64_t(c);
      c >>= 64;
    }
    for (size_t i = 0; i < W; i++) z[i] = s[i];
  }
};

// 2^843 mod p and mod n: 15 batches leave 2^768.
constexpr uint64_t kP384V0[6] = {0, 0xfffff00000000800, 0x1000000007ff, 0xfffff00000000000, 0x1000000007ff, 0x800};
using P384 = MontResidues<6, 7, 15, kP384, 0x100000001, kP384V0>;

constexpr uint64_t kN384[6] = {0xecec196accc52973, 0x581a0db248b0a77a, 0xc7634d81f4372ddf,
                               0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
constexpr uint64_t kN384V0[6] = {0x889a9e4f4ad5fe59, 0x7299102a31a1875d, 0x931fa0adfa93e0ec,
                                 0x183036f304fa1e64, 0x6a48ba5558e62df8, 0x82dbd1413344aea0};
using P384Order = MontResidues<6, 7, 15, kN384, 0x6ed46089e88fdc45, kN384V0>;

// The P-521 order: 2^1257 mod n, so that 21 batches leave 2^1152 = R^2 for R = 2^576.
constexpr uint64_t kN521[9] = {0xbb6fb71e91386409, 0x3bb5c9b8899c47ae, 0x7fcc0148f709a5d0,
                               0x51868783bf2f966b, 0xfffffffffffffffa, 0xffffffffffffffff,
                               0xffffffffffffffff, 0xffffffffffffffff, 0x1ff};
constexpr uint64_t kN521V0[9] = {0x77dc69aa0cde4397, 0x76caa855b2001378, 0xd0f819dd635f9ccc,
                                 0x61b882f1d6d56c76, 0x8a0b3700b9869281, 0x938fb9027a01d78a,
                                 0xeadc7dbadc47b05c, 0xcacf799fe7a2856e, 0x151};
using P521Order = MontResidues<9, 9, 21, kN521, 0x1d2f5ccd79a995c7, kN521V0>;

// P-521: y (ten words, signed) less h p with h = floor(y / 2^521), one less for negative y; the
// result lies in [0, 2p).
struct P521 {
  static constexpr size_t kWords = 9, kFWords = 9, kBatches = 21;
  static constexpr const uint64_t *p = kP521;
  // 2^324: 21 batches scale by 2^59 each, and 2^(324 + 1239) = 2^(3 * 521) = 1 mod p.
  static constexpr uint64_t kV0[9] = {0, 0, 0, 0, 0, uint64_t{1} << 4, 0, 0, 0};
  static void reduce(uint64_t *z, const uint64_t *y) {
    const uint64_t neg = 0 - (y[9] >> 63);
    const int64_t h = int64_t((y[8] >> 9) | (y[9] << 55)) + int64_t(neg);
    uint64_t l[9];
    for (size_t i = 0; i < 8; i++) l[i] = y[i];
    l[8] = (y[8] & 0x1ff) | (neg & 0x200);
    // l + h, h signed.
    const uint64_t ext = uint64_t(h >> 63);
    u128 acc = 0;
    for (size_t i = 0; i < 9; i++) {
      acc += u128(l[i]) + (i == 0 ? uint64_t(h) : ext);
      z[i] = uint64_t(acc);
      acc >>= 64;
    }
  }
};

template <class C>
void divstep_inverse(uint64_t *z, const uint64_t *g_reduced) {
  constexpr size_t K = C::kWords, FW = C::kFWords;
  uint64_t f[FW] = {}, g[FW] = {}, u[K] = {}, v[K];
  for (size_t i = 0; i < K; i++) {
    f[i] = C::p[i];
    g[i] = g_reduced[i];
    v[i] = C::kV0[i];
  }
  int64_t d = 1;
  for (size_t count = C::kBatches;; ) {
    const Matrix m = divsteps59(&d, f[0], g[0]);
    if (--count == 0) {
      // The sign of the final f (+-2^59 after the scaling) is that of its low word.
      const uint64_t sign = 0 - ((uint64_t(m.m00) * f[0] + uint64_t(m.m01) * g[0]) >> 63);
      const int64_t m00 = int64_t((uint64_t(m.m00) ^ sign) - sign), m01 = int64_t((uint64_t(m.m01) ^ sign) - sign);
      uint64_t t[K + 1];
      lin_comb<K>(t, u, m00, v, m01, false);
      C::reduce(u, t);
      reduce_once<K>(z, u, C::p);
      return;
    }
    uint64_t tf[FW + 1], tg[FW + 1], tu[K + 1], tv[K + 1];
    lin_comb<FW>(tf, f, m.m00, g, m.m01, true);
    lin_comb<FW>(tg, f, m.m10, g, m.m11, true);
    shift59<FW>(f, tf);
    shift59<FW>(g, tg);
    lin_comb<K>(tu, u, m.m00, v, m.m01, false);
    lin_comb<K>(tv, u, m.m10, v, m.m11, false);
    C::reduce(u, tu);
    C::reduce(v, tv);
  }
}

}  // namespace

void p384_montinv(uint64_t z[6], const uint64_t x[6]) {
  uint64_t g[6];
  reduce_once<6>(g, x, kP384);  // every six-word value is below 2p
  divstep_inverse<P384>(z, g);
}

void p384_order_montinv(uint64_t z[6], const uint64_t x[6]) {
  uint64_t g[6];
  reduce_once<6>(g, x, kN384);  // every six-word value is below 2n
  divstep_inverse<P384Order>(z, g);
}

void p521_order_montinv(uint64_t z[9], const uint64_t x[9]) {
  // Below 2^521 (the case of scalars), so below 2n.
  uint64_t g[9];
  reduce_once<9>(g, x, kN521);
  divstep_inverse<P521Order>(z, g);
}

void p521_inv(uint64_t z[9], const uint64_t x[9]) {
  // x mod 2^521 plus x / 2^521 (2^521 = 1), below 2p.
  uint64_t g[9];
  u128 acc = u128(x[0]) + ((x[8] >> 9));
  for (size_t i = 0; i < 9; i++) {
    if (i > 0) acc += i < 8 ? x[i] : (x[8] & 0x1ff);
    g[i] = uint64_t(acc);
    acc >>= 64;
  }
  reduce_once<9>(g, g, kP521);
  divstep_inverse<P521>(z, g);
}

}  // namespace OVX_LC_NAMESPACE
