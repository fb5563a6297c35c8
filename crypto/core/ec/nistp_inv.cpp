// Constant-time inversion modulo the P-384 and P-521 primes by divsteps (Bernstein and Yang, the
// half-delta form): batches of 59 divsteps on the low words of f and g give a transition matrix,
// which is then applied to the full f, g and to the residues u, v with f*K = u*a and g*K = v*a
// (mod p). When the fixed number of batches has run, f = +-1 and u = +-K/a; the starting v fixes the
// final K at 2^768 (P-384, so that a Montgomery-form input gives its Montgomery-form inverse) or 1.
// Every loop runs a fixed count; choices are masks.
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

// P-384: y (seven words, signed, |y| < 2^444) + 2^61 p is positive; one Montgomery word of it
// (quotient y0 (2^32 + 1)) is below 2^382 + p, less p once when it reaches 2^384.
struct P384 {
  static constexpr size_t kWords = 6, kFWords = 7, kBatches = 15;
  static constexpr const uint64_t *p = kP384;
  // 2^843 mod p: 15 batches scale by 2^-5 each, leaving 2^768.
  static constexpr uint64_t kV0[6] = {0, 0xfffff00000000800, 0x1000000007ff, 0xfffff00000000000, 0x1000000007ff,
                                      0x800};
  static void reduce(uint64_t *z, const uint64_t *y) {
    uint64_t t[8];
    u128 acc = 0;
    for (size_t i = 0; i < 7; i++) {  // y + 2^61 p
      const uint64_t pw = (i < 6 ? p[i] << 61 : 0) | (i > 0 ? p[i - 1] >> 3 : 0);
      acc += u128(y[i]) + pw;
      t[i] = uint64_t(acc);
      acc >>= 64;
    }
    t[7] = 0;
    const uint64_t q = t[0] + (t[0] << 32);
    acc = 0;
    for (size_t i = 0; i < 8; i++) {
      acc += u128(t[i]) + (i < 6 ? u128(q) * p[i] : 0);
      t[i] = uint64_t(acc);
      acc >>= 64;
    }
    // t[1..7] is the quotient; t[7] is 0 or 1.
    uint64_t s[6];
    u128 c = 0;
    const uint64_t mask = value_barrier(0 - t[7]);
    for (size_t i = 0; i < 6; i++) {
      c += u128(t[i + 1]) + ((~p[i] + (i == 0)) & mask);  // + (2^384 - p) under the mask
      s[i] = uint64_t(c);
      c >>= 64;
    }
    for (size_t i = 0; i < 6; i++) z[i] = s[i];
  }
};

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
