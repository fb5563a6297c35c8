// The x86-64 P-384 and P-521 kernels against GMP: every field routine in both forms on random words
// and on the edge values (p, 2^k - 1, R, R^2, in place), the doublings against the exact formulas,
// the scalar multiplications' additions and the scalar multiplications against the affine model, and
// the curve methods on every dispatch path.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/core/ec/internal.h"
#include "crypto/core/ec/nistp_x86_64.h"
#include "crypto/core/ec/tests/ec_gmp_support.h"
#include "crypto/tests/support/dispatch_paths.h"
#include "ovxlc/ec_key.h"
#include "ovxlc/ecdh.h"

namespace ec_test {
namespace {

// Decides whether the mulx forms may be called, for P-521 as well as P-384. On a processor without
// these instructions they would stop the test program with an illegal instruction.
bool has_mulx() { return cpu_has(kP384Mulx.need); }

// Reads n words, least significant first, the order the kernels use.
Mpz words(const uint64_t *w, size_t n) { return Mpz(w, n); }
Mpz pow2(unsigned k) {
  Mpz v;
  mpz_setbit(v.get(), k);
  return v;
}
Mpz ui(unsigned long v) {
  Mpz out;
  mpz_set_ui(out.get(), v);
  return out;
}
// The difference may be negative, since GMP integers are signed. The models rely on this and
// reduce at the end.
Mpz sub(const Mpz &a, const Mpz &b) {
  Mpz out;
  mpz_sub(out.get(), a.get(), b.get());
  return out;
}
// mpz_mod gives a result in [0, m) for a negative a too, so mod(sub(a, b), p) needs no correction.
Mpz mod(const Mpz &a, const Mpz &m) {
  Mpz out;
  mpz_mod(out.get(), a.get(), m.get());
  return out;
}
Mpz mul(const Mpz &a, const Mpz &b) {
  Mpz out;
  mpz_mul(out.get(), a.get(), b.get());
  return out;
}
Mpz add(const Mpz &a, const Mpz &b) {
  Mpz out;
  mpz_add(out.get(), a.get(), b.get());
  return out;
}
bool operator<(const Mpz &a, const Mpz &b) { return mpz_cmp(a.get(), b.get()) < 0; }

// Callers keep v below 2^(64n), so that n words hold it.
std::vector<uint64_t> to_vec(const Mpz &v, size_t n) {
  std::vector<uint64_t> out(n);
  v.to_words(out.data(), n);
  return out;
}

// ---- P-384 --------------------------------------------------------------------------------

struct P384Model {
  // The P-384 kernels work on Montgomery values v R mod p with R = 2^384. This model computes the
  // exact words they must return, including for inputs of p or more.
  Curve c{EC_group_p384()};
  Mpz R = pow2(384);
  Mpz r_inv;
  P384Model() { mpz_invert(r_inv.get(), R.get(), c.p.get()); }

  // REDC(t) = (t + Q p) / R with Q = -t p^-1 mod R.
  Mpz redc(const Mpz &t) const {
    // Adding q p makes the low 384 bits zero, so the shift is an exact division. With R = 8, p = 7
    // and t = 10, q is 2 and (10 + 14) / 8 = 3, which is 10 / 8 mod 7.
    Mpz q, pinv;
    mpz_invert(pinv.get(), c.p.get(), R.get());
    q = mod(mul(t, pinv), R);
    // The second reduction matters when the product was 0: R - 0 = R has to become 0 again.
    q = mod(sub(R, q), R);
    Mpz out;
    mpz_add(out.get(), t.get(), mul(q, c.p).get());
    mpz_fdiv_q_2exp(out.get(), out.get(), 384);
    return out;
  }
  // One conditional subtraction, not a full reduction. For any two 6-word factors REDC stays below
  // R + p, so the result fits six words but may still be p or more. The kernels are held to
  // exactly that value.
  Mpz less_p_once(const Mpz &a) const { return a < c.p ? a : sub(a, c.p); }
  Mpz montmul(const Mpz &x, const Mpz &y) const { return less_p_once(redc(mul(x, y))); }
  Mpz to_mont(const Mpz &v) const { return mod(mul(v, R), c.p); }
  Mpz from_mont(const Mpz &v) const { return mod(mul(v, r_inv), c.p); }

  // 0, 1, p - 1, p, p + 1, 2^384 - 1, R mod p, R^2 mod p, 2^k - 1 at word edges, random words.
  std::vector<Mpz> edges(std::mt19937_64 &rng) const {
    // Order matters: the in-place checks use e[7] and expect R^2 mod p there. New values belong
    // after it.
    std::vector<Mpz> out = {ui(0), ui(1), sub(c.p, ui(1)), c.p, add(c.p, ui(1)), sub(R, ui(1)),
                            mod(R, c.p), mod(mul(R, R), c.p), sub(pow2(64), ui(1)), sub(pow2(320), ui(1)),
                            pow2(383)};
    for (int i = 0; i < 6; i++) {
      uint64_t w[6];
      for (auto &x : w) x = rng();
      out.push_back(words(w, 6));
    }
    return out;
  }
};

// The routines of one code form, so the same tests run on the mulx and the plain kernels.
struct P384Form {
  const char *name;
  bool mulx;
  void (*mul)(uint64_t *, const uint64_t *, const uint64_t *);
  void (*sqr)(uint64_t *, const uint64_t *);
  void (*to_mont)(uint64_t *, const uint64_t *);
  void (*from_mont)(uint64_t *, const uint64_t *);
  void (*dbl)(uint64_t *, const uint64_t *);
  void (*add)(uint64_t *, const uint64_t *, const uint64_t *);
  void (*scalarmul)(uint64_t *, const uint64_t *, const uint64_t *);
};

// Aggregate initialisation goes by position, so each row must list its routines in the order of
// the members. Several members share a type, and the compiler would not notice two that were
// swapped.
const P384Form kP384Forms[] = {
    {"mulx", true, p384_montmul_mulx, p384_montsqr_mulx, p384_to_montgomery_mulx, p384_from_montgomery_mulx,
     p384_montjdouble_mulx, p384_montjscalarmul_add_mulx, p384_montjscalarmul_mulx},
    {"plain", false, p384_montmul_plain, p384_montsqr_plain, p384_to_montgomery_plain,
     p384_from_montgomery_plain, p384_montjdouble_plain, p384_montjscalarmul_add_plain,
     p384_montjscalarmul_plain},
};

class P384Forms : public ::testing::TestWithParam<P384Form> {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the mulx routines are not
    // reached on a processor without them.
    if (GetParam().mulx && !has_mulx()) GTEST_SKIP() << "no BMI2 and ADX here";
  }
  P384Model m;
  std::mt19937_64 rng{384};
  const P384Form &f = GetParam();
};

// All 17 edge values go in as x and as y, so each form sees 289 products, many with an operand
// that is not reduced.
TEST_P(P384Forms, ProductsAndConversionsMatchRedcOnAnyWords) {
  const auto e = m.edges(rng);
  // Conversion into Montgomery form is a Montgomery product with R^2: x R^2 / R = x R.
  const Mpz rr = mod(mul(m.R, m.R), m.c.p);
  for (const Mpz &x : e) {
    auto xw = to_vec(x, 6);
    uint64_t z[6];
    f.sqr(z, xw.data());
    EXPECT_EQ(words(z, 6), m.montmul(x, x)) << "sqr " << x.hex();
    f.to_mont(z, xw.data());
    EXPECT_EQ(words(z, 6), m.montmul(x, rr)) << "to_mont " << x.hex();
    // Here the result is fully reduced for any x. One factor is below p, so REDC stays below 2p
    // and one subtraction is enough.
    EXPECT_TRUE(words(z, 6) < m.c.p);
    f.from_mont(z, xw.data());
    // REDC of a single 6-word value is at most p, and p itself must come out as 0. For x = p, q is
    // R - 1 and (p + (R - 1) p) / R = p.
    EXPECT_EQ(words(z, 6), mod(m.redc(x), m.c.p)) << "from_mont " << x.hex();
    for (const Mpz &y : e) {
      auto yw = to_vec(y, 6);
      f.mul(z, xw.data(), yw.data());
      EXPECT_EQ(words(z, 6), m.montmul(x, y)) << x.hex() << " * " << y.hex();
    }
  }
  // In place: z = x, z = y and all three one buffer.
  for (const Mpz &x : e) {
    auto a = to_vec(x, 6), b = to_vec(e[7], 6);
    f.mul(a.data(), a.data(), b.data());
    EXPECT_EQ(words(a.data(), 6), m.montmul(x, e[7]));
    // The first product overwrote a, so x is loaded again. The next call writes b alone, which
    // leaves a equal to x for the call with three equal pointers.
    a = to_vec(x, 6);
    f.mul(b.data(), a.data(), b.data());
    EXPECT_EQ(words(b.data(), 6), m.montmul(x, e[7]));
    f.mul(a.data(), a.data(), a.data());
    EXPECT_EQ(words(a.data(), 6), m.montmul(x, x));
    a = to_vec(x, 6);
    f.sqr(a.data(), a.data());
    EXPECT_EQ(words(a.data(), 6), m.montmul(x, x));
  }
  // The edge results the routines promise.
  uint64_t z[6];
  auto one = to_vec(ui(1), 6), rmod = to_vec(mod(m.R, m.c.p), 6), p = to_vec(m.c.p, 6);
  // R^2 * 1 / R = R, the Montgomery form of one. The temporary vector lives until the end of the
  // full expression, so its pointer stays valid during the call.
  f.mul(z, to_vec(rr, 6).data(), one.data());
  EXPECT_EQ(words(z, 6), mod(m.R, m.c.p));
  // p stands for zero, and the product must be the words of 0, not those of p.
  f.mul(z, p.data(), rmod.data());
  EXPECT_EQ(words(z, 6), ui(0));
  f.from_mont(z, rmod.data());
  EXPECT_EQ(words(z, 6), ui(1));
  f.to_mont(z, p.data());
  EXPECT_EQ(words(z, 6), ui(0));
}

// The square has its own carry paths (the cross rows, the doubling, the reduction in shifts):
// words drawn from 0, all ones, p's own words and random ones reach every carry and borrow across
// the limbs, including inputs near p and at 2^384 - 1.
TEST_P(P384Forms, SquareMatchesRedcOnMixedEdgeWords) {
  const uint64_t p_words[6] = {0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe,
                               0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff};
  for (int n = 0; n < 3000; n++) {
    uint64_t x[6], z[6];
    for (size_t i = 0; i < 6; i++) {
      // One draw makes both choices: its remainder modulo 5 picks the kind of word, and its top
      // bit decides in case 3 whether p's word is lowered by one.
      const uint64_t r = rng();
      switch (r % 5) {
        case 0: x[i] = 0; break;
        case 1: x[i] = ~uint64_t{0}; break;
        case 2: x[i] = p_words[i]; break;
        case 3: x[i] = p_words[i] - (r >> 63); break;
        // A second draw, since r is already tied to a remainder of 4 in this branch.
        default: x[i] = rng(); break;
      }
    }
    const Mpz xm = words(x, 6);
    f.sqr(z, x);
    ASSERT_EQ(words(z, 6), m.montmul(xm, xm)) << "sqr " << xm.hex();
  }
}

// These routines exist in one form, so the test needs no parameter. Where a routine accepts a
// limited range, the conditions below pass over the pairs outside it.
TEST(P384Field, SingleFormRoutinesMatchGmp) {
  P384Model m;
  std::mt19937_64 rng(3841);
  const auto e = m.edges(rng);
  const Mpz &p = m.c.p;
  for (const Mpz &x : e) {
    auto xw = to_vec(x, 6);
    uint64_t z[6];
    // Negation is checked for x up to p. Both 0 and p must give 0, since p - 0 = p is reduced once
    // more.
    if (!(p < x)) {
      p384_montneg(z, xw.data());
      EXPECT_EQ(words(z, 6), mod(sub(p, x), p)) << "neg " << x.hex();
    }
    // The check is on the words, not on the residue: p counts as nonzero although it is 0 modulo
    // p.
    EXPECT_EQ(p384_felem_nonzero(xw.data()), mpz_sgn(x.get()) != 0 ? 1u : 0u);
    for (const Mpz &y : e) {
      auto yw = to_vec(y, 6);
      // The sum must stay below R + p, so that one subtraction of p brings it back into six words.
      // The result need not be reduced: p + p gives p.
      if (add(x, y) < add(m.R, p)) {
        p384_montadd(z, xw.data(), yw.data());
        Mpz s = add(x, y);
        EXPECT_EQ(words(z, 6), s < p ? s : sub(s, p)) << x.hex() << " + " << y.hex();
      }
      // When x < y the routine adds p once, so y may exceed x by at most p. 0 - p gives 0, while 0
      // - (p + 1) would still be negative and is left out.
      if (!(x < y) || !(p < sub(y, x))) {
        p384_montsub(z, xw.data(), yw.data());
        EXPECT_EQ(words(z, 6), x < y ? add(sub(x, y), p) : sub(x, y)) << x.hex() << " - " << y.hex();
      }
    }
    // In place.
    auto a = xw;
    if (add(x, x) < add(m.R, p)) {
      p384_montadd(a.data(), a.data(), a.data());
      EXPECT_EQ(words(a.data(), 6), add(x, x) < p ? add(x, x) : sub(add(x, x), p));
    }
    a = xw;
    // x - x never borrows, so this holds for any words, reduced or not.
    p384_montsub(a.data(), a.data(), a.data());
    EXPECT_EQ(words(a.data(), 6), ui(0));
  }
  // A single bit in the highest word, so a check that missed this word would report zero.
  auto top = to_vec(pow2(320), 6);
  EXPECT_EQ(p384_felem_nonzero(top.data()), 1u);
}

// The input is x = a R and the result must be a^-1 R, which equals x^-1 R^2 mod p; hence the
// factor r2.
TEST(P384Field, InversionIsTheMontgomeryInverse) {
  P384Model m;
  std::mt19937_64 rng(3842);
  const Mpz r2 = mod(mul(m.R, m.R), m.c.p);
  for (const Mpz &x : m.edges(rng)) {
    auto xw = to_vec(x, 6);
    uint64_t z[6];
    p384_montinv(z, xw.data());
    Mpz want;
    // 0 and p have no inverse and the routine gives 0 for them. mpz_invert leaves its output
    // undefined in that case, so the expected value is set by hand.
    if (mpz_sgn(mod(x, m.c.p).get()) == 0) {
      want = ui(0);
    } else {
      mpz_invert(want.get(), x.get(), m.c.p.get());
      want = mod(mul(want, r2), m.c.p);
    }
    EXPECT_EQ(words(z, 6), want) << x.hex();
    // The output now replaces the input, which fails if the routine still reads x after its first
    // write.
    p384_montinv(xw.data(), xw.data());
    EXPECT_EQ(words(xw.data(), 6), want) << "in place " << x.hex();
  }
}

// Modulo the group orders, for ECDSA's nonces: the Montgomery inverse (R = 2^(64 words)), 0 for a
// multiple of n, at the order's edges and at random values of the accepted range.
TEST(GroupOrders, InversionIsTheMontgomeryInverse) {
  struct Case {
    const char *name;
    const EC_GROUP *group;
    size_t width;
    void (*inverse)(uint64_t *, const uint64_t *);
    uint64_t top_mask;  // of the random values' top word: P-521's inverse takes values below 2^521
  };
  const Case cases[] = {
      {"P-384", EC_group_p384(), 6, p384_order_montinv, ~uint64_t{0}},
      {"P-521", EC_group_p521(), 9, p521_order_montinv, 0x1ff},
  };
  std::mt19937_64 rng(3843);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Mpz n(c.group->order.N.d, c.width), R = pow2(64 * c.width);
    // R follows the word count, not the bit length of n: for P-521 it is 2^576.
    const Mpz r2 = mod(mul(R, R), n);
    // n and n + 1 are not reduced: n must give 0, and n + 1 must give the same result as 1.
    std::vector<Mpz> values = {ui(0), ui(1), ui(2), sub(n, ui(1)), n, add(n, ui(1))};
    for (int i = 0; i < 24; i++) {
      std::vector<uint64_t> w(c.width);
      for (auto &x : w) x = rng();
      w.back() &= c.top_mask;
      values.push_back(words(w.data(), c.width));
    }
    for (const Mpz &x : values) {
      auto xw = to_vec(x, c.width);
      std::vector<uint64_t> z(c.width);
      c.inverse(z.data(), xw.data());
      Mpz want;
      if (mpz_sgn(mod(x, n).get()) == 0) {
        want = ui(0);
      } else {
        mpz_invert(want.get(), x.get(), n.get());
        want = mod(mul(want, r2), n);
      }
      EXPECT_EQ(words(z.data(), c.width), want) << x.hex();
      c.inverse(xw.data(), xw.data());
      EXPECT_EQ(words(xw.data(), c.width), want) << "in place " << x.hex();
    }
  }
}

// The doubling's exact output: the a = -3 formulas on the values, each coordinate reduced.
std::vector<uint64_t> p384_double_model(const P384Model &m, const std::vector<uint64_t> &in) {
  const Mpz &p = m.c.p;
  Mpz x = m.from_mont(words(in.data(), 6)), y = m.from_mont(words(in.data() + 6, 6)),
      z = m.from_mont(words(in.data() + 12, 6));
  // Intermediate values stay unreduced and may be negative; each is exact, so one reduction per
  // coordinate at the end is enough. Nothing here needs the point to be on the curve.
  Mpz z2 = mul(z, z), mm = mul(ui(3), mul(sub(x, z2), add(x, z2))), s = mul(ui(4), mul(x, mul(y, y)));
  Mpz x3 = mod(sub(mul(mm, mm), mul(ui(2), s)), p);
  Mpz y4 = mul(mul(y, y), mul(y, y));
  Mpz y3 = mod(sub(mul(mm, sub(s, x3)), mul(ui(8), y4)), p);
  Mpz z3 = mod(mul(ui(2), mul(y, z)), p);
  std::vector<uint64_t> out(18);
  m.to_mont(x3).to_words(out.data(), 6);
  m.to_mont(y3).to_words(out.data() + 6, 6);
  m.to_mont(z3).to_words(out.data() + 12, 6);
  return out;
}

// Spreads a flat X, Y, Z array of w words each over the library's struct. Words above w stay zero,
// because the struct is sized for the widest curve.
EC_JACOBIAN scatter(const std::vector<uint64_t> &v, size_t w) {
  EC_JACOBIAN j = {};
  for (size_t i = 0; i < w; i++) {
    j.X.words[i] = v[i];
    j.Y.words[i] = v[w + i];
    j.Z.words[i] = v[2 * w + i];
  }
  return j;
}

// k*G in Jacobian form with a random Z (X = x Z^2, Y = y Z^3), Montgomery words for P-384.
std::vector<uint64_t> p384_point(const P384Model &m, std::mt19937_64 &rng, const Mpz &k) {
  OptPt P = m.c.mul(k, m.c.g);
  uint64_t zw[6];
  for (auto &w : zw) w = rng();
  Mpz z = mod(words(zw, 6), m.c.p), z2 = mul(z, z);
  std::vector<uint64_t> out(18);
  m.to_mont(mod(mul(P->x, z2), m.c.p)).to_words(out.data(), 6);
  m.to_mont(mod(mul(P->y, mul(z2, z)), m.c.p)).to_words(out.data() + 6, 6);
  m.to_mont(z).to_words(out.data() + 12, 6);
  return out;
}

// The outputs are compared word for word, so a correct point with another Z or an unreduced
// coordinate would fail.
TEST_P(P384Forms, DoublingGivesTheFormulaWordsAndKeepsInfinity) {
  std::vector<std::vector<uint64_t>> inputs;
  for (unsigned k : {1u, 2u, 4u, 12345u}) inputs.push_back(p384_point(m, rng, ui(k)));
  auto pm1 = to_vec(sub(m.c.p, ui(1)), 6);
  std::vector<uint64_t> edge(18, 0);
  inputs.push_back(edge);                                          // all zero
  for (size_t i = 0; i < 6; i++) edge[i] = edge[6 + i] = pm1[i];  // Z = 0, X = Y = p - 1
  inputs.push_back(edge);
  auto y0 = inputs[0];
  for (size_t i = 6; i < 12; i++) y0[i] = 0;  // Y = 0
  inputs.push_back(y0);
  // All three coordinates are p - 1. This is not a curve point, but the formulas are defined for
  // it and it pushes the subtractions to their limits.
  for (size_t i = 0; i < 18; i++) edge[i] = pm1[i % 6];
  inputs.push_back(edge);
  for (const auto &in : inputs) {
    std::vector<uint64_t> out(18), want = p384_double_model(m, in);
    f.dbl(out.data(), in.data());
    EXPECT_EQ(out, want);
    // The output lies over the input, so a coordinate written before its last use would change the
    // result.
    auto inplace = in;
    f.dbl(inplace.data(), inplace.data());
    EXPECT_EQ(inplace, want);
  }
  // 2G, 4G, 8G through the affine model.
  auto pt = inputs[0];
  // pt starts as G and is doubled once per pass, as k is, so the two stay in step: 2G, 4G, 8G.
  for (unsigned k = 2; k <= 8; k *= 2) {
    f.dbl(pt.data(), pt.data());
    EXPECT_EQ(m.c.model(scatter(pt, 6)), m.c.mul(ui(k), m.c.g)) << k;
  }
}

TEST_P(P384Forms, LocalAdditionCoversInfinityEqualAndOppositeInputs) {
  // P and P2 are both 7G with different Z, so their words differ and equality shows only once the
  // coordinates are brought to a common scale.
  auto P = p384_point(m, rng, ui(7)), Q = p384_point(m, rng, ui(11)), P2 = p384_point(m, rng, ui(7));
  std::vector<uint64_t> out(18), zero(18, 0);
  f.add(out.data(), P.data(), Q.data());
  EXPECT_EQ(m.c.model(scatter(out, 6)), m.c.mul(ui(18), m.c.g));
  auto inf = Q;
  for (size_t i = 12; i < 18; i++) inf[i] = 0;  // Z = 0 with X, Y left as they are
  f.add(out.data(), inf.data(), P.data());
  // With one input at infinity the other comes back word for word, whatever is left in X and Y: Z
  // alone decides.
  EXPECT_EQ(out, P);
  f.add(out.data(), P.data(), inf.data());
  EXPECT_EQ(out, P);
  f.add(out.data(), zero.data(), zero.data());
  EXPECT_EQ(out, zero);
  f.add(out.data(), P.data(), P2.data());  // equal points in two representations
  // This addition does not double. For equal points it returns all zeros and not 14G, so a caller
  // has to deal with that case itself, unlike with the group's add method.
  EXPECT_EQ(out, zero);
  auto negP = P2;
  p384_montneg(negP.data() + 6, negP.data() + 6);
  f.add(out.data(), P.data(), negP.data());
  // Opposite points also end with Z = 0, but X is not zero. That is how the result differs from
  // the all-zero one for equal points.
  EXPECT_EQ(std::vector<uint64_t>(out.begin() + 12, out.end()), std::vector<uint64_t>(6, 0));
  EXPECT_NE(words(out.data(), 6), ui(0));
  // In place, the result over the first operand.
  auto acc = P;
  f.add(acc.data(), acc.data(), Q.data());
  f.add(out.data(), P.data(), Q.data());
  EXPECT_EQ(acc, out);
}

TEST_P(P384Forms, ScalarMultiplicationMatchesTheModel) {
  const Mpz &n = m.c.n;
  // The small values lie around 16 and 32, the large ones around n and at the top of the 384-bit
  // range. Several exceed n, as the routine takes any six words.
  std::vector<Mpz> scalars = {ui(0), ui(1), ui(2), ui(15), ui(16), ui(17), ui(31), ui(32), ui(33),
                              sub(n, ui(1)), n, add(n, ui(1)), sub(m.R, ui(1)), pow2(380), pow2(383)};
  for (int i = 0; i < 3; i++) {
    uint64_t w[6];
    for (auto &x : w) x = rng();
    scalars.push_back(words(w, 6));
  }
  const Mpz base = ui(0x1234567);
  auto P = p384_point(m, rng, base);
  const OptPt model_p = m.c.mul(base, m.c.g);
  for (const Mpz &k : scalars) {
    auto kw = to_vec(k, 6);
    std::vector<uint64_t> out(18);
    f.scalarmul(out.data(), kw.data(), P.data());
    // The scalar counts modulo n, so n + 1 must act as 1 and 2^384 - 1 as its remainder.
    EXPECT_EQ(m.c.model(scatter(out, 6)), m.c.mul(mod(k, n), model_p)) << k.hex();
    if (mpz_sgn(mod(k, n).get()) == 0) {
      // Infinity is returned as zeros in all three coordinates, not just in Z.
      EXPECT_EQ(out, std::vector<uint64_t>(18, 0));
    }
    if (mpz_cmp_ui(mod(k, n).get(), 1) == 0) {
      // A scalar of 1 or n + 1 returns the input words themselves, with Z unchanged.
      EXPECT_EQ(out, P);
    }
    auto inplace = P;
    // Input and output point share one buffer here.
    f.scalarmul(inplace.data(), kw.data(), inplace.data());
    EXPECT_EQ(inplace, out);
    if (has_mulx()) {  // the two forms agree word for word
      std::vector<uint64_t> other(18);
      (f.mulx ? p384_montjscalarmul_plain : p384_montjscalarmul_mulx)(other.data(), kw.data(), P.data());
      EXPECT_EQ(other, out);
    }
  }
  auto inf = P;
  // An input at infinity whose X and Y still hold values must give the all-zero result.
  for (size_t i = 12; i < 18; i++) inf[i] = 0;
  std::vector<uint64_t> out(18);
  auto kw = to_vec(ui(12345), 6);
  f.scalarmul(out.data(), kw.data(), inf.data());
  EXPECT_EQ(out, std::vector<uint64_t>(18, 0));
}

INSTANTIATE_TEST_SUITE_P(Forms, P384Forms, ::testing::ValuesIn(kP384Forms),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- P-521 --------------------------------------------------------------------------------

struct P521Model {
  // P-521 values are plain residues modulo 2^521 - 1 without a Montgomery factor, so words are
  // compared with ordinary products reduced by p.
  Curve c{EC_group_p521()};
  Mpz p = sub(pow2(521), ui(1));
  Mpz mod_p(const Mpz &v) const { return mod(v, p); }
  // Elements below 2^521: 0, 1, p - 1, p, 2^520, 2^261, 2^64 - 1, random ones.
  std::vector<Mpz> edges(std::mt19937_64 &rng) const {
    // p is among the values: it fits in 521 bits and is a second way to write zero.
    std::vector<Mpz> out = {ui(0), ui(1), ui(2), sub(p, ui(1)), p, pow2(520), pow2(261), sub(pow2(64), ui(1)),
                            sub(pow2(512), ui(1))};
    for (int i = 0; i < 6; i++) {
      uint64_t w[9];
      for (auto &x : w) x = rng();
      // Keeps 9 bits of the top word: 8 * 64 + 9 = 521.
      w[8] &= 0x1ff;
      out.push_back(words(w, 9));
    }
    return out;
  }
  // Plain Jacobian words to the affine model.
  OptPt model(const std::vector<uint64_t> &j) const {
    // The coordinates are reduced first, so Z = p counts as zero and the point as infinity.
    Mpz X = mod_p(words(j.data(), 9)), Y = mod_p(words(j.data() + 9, 9)), Z = mod_p(words(j.data() + 18, 9));
    if (mpz_sgn(Z.get()) == 0) return std::nullopt;
    Mpz zi;
    mpz_invert(zi.get(), Z.get(), p.get());
    // Affine x = X / Z^2 and y = Y / Z^3.
    return Pt{mod_p(mul(X, mul(zi, zi))), mod_p(mul(Y, mul(zi, mul(zi, zi))))};
  }
  // k*G scaled by a random Z, fully reduced. As with P-384, k must not be a multiple of n.
  std::vector<uint64_t> point(std::mt19937_64 &rng, const Mpz &k) const {
    OptPt P = c.mul(k, c.g);
    uint64_t zw[9];
    for (auto &w : zw) w = rng();
    Mpz z = mod_p(words(zw, 9)), z2 = mul(z, z);
    std::vector<uint64_t> out(27);
    mod_p(mul(P->x, z2)).to_words(out.data(), 9);
    mod_p(mul(P->y, mul(z2, z))).to_words(out.data() + 9, 9);
    z.to_words(out.data() + 18, 9);
    return out;
  }
  // The doubling's exact words: each formula reduced below p.
  std::vector<uint64_t> dbl(const std::vector<uint64_t> &in) const {
    Mpz x = words(in.data(), 9), y = words(in.data() + 9, 9), z = words(in.data() + 18, 9);
    // With a = -3 the slope term is alpha = 3 (X - Z^2)(X + Z^2); m leaves out the factor 3, which
    // comes back as 9 m^2 and 3 m below.
    Mpz delta = mul(z, z), gamma = mul(y, y), beta = mul(x, gamma), m = mul(sub(x, delta), add(x, delta));
    Mpz m2 = mul(m, m);
    std::vector<uint64_t> out(27);
    mod_p(sub(mul(ui(9), m2), mul(ui(8), beta))).to_words(out.data(), 9);
    // From Y' = alpha (4 beta - X') - 8 gamma^2 with X' = 9 m^2 - 8 beta put in: 4 beta - X' = 12
    // beta - 9 m^2.
    mod_p(sub(mul(mul(ui(3), m), sub(mul(ui(12), beta), mul(ui(9), m2))), mul(ui(8), mul(gamma, gamma))))
        .to_words(out.data() + 9, 9);
    mod_p(mul(ui(2), mul(y, z))).to_words(out.data() + 18, 9);
    return out;
  }
};

struct P521Form {
  const char *name;
  bool mulx;
  void (*mul)(uint64_t *, const uint64_t *, const uint64_t *);
  void (*sqr)(uint64_t *, const uint64_t *);
  void (*dbl)(uint64_t *, const uint64_t *);
  void (*add)(uint64_t *, const uint64_t *, const uint64_t *);
  void (*scalarmul)(uint64_t *, const uint64_t *, const uint64_t *);
};

// The rows go by position here too. There are no conversion routines, because this field has no
// Montgomery form.
const P521Form kP521Forms[] = {
    {"mulx", true, p521_mul_mulx, p521_sqr_mulx, p521_jdouble_mulx, p521_jscalarmul_add_mulx, p521_jscalarmul_mulx},
    {"plain", false, p521_mul_plain, p521_sqr_plain, p521_jdouble_plain, p521_jscalarmul_add_plain,
     p521_jscalarmul_plain},
};

class P521Forms : public ::testing::TestWithParam<P521Form> {
 protected:
  void SetUp() override {
    if (GetParam().mulx && !has_mulx()) GTEST_SKIP() << "no BMI2 and ADX here";
  }
  P521Model m;
  std::mt19937_64 rng{521};
  const P521Form &f = GetParam();
};

// The results must lie below p even when an input equals p: p * p has to give 0, not p.
TEST_P(P521Forms, ProductsAreReducedBelowPInPlaceToo) {
  const auto e = m.edges(rng);
  for (const Mpz &x : e) {
    auto xw = to_vec(x, 9);
    uint64_t z[9];
    f.sqr(z, xw.data());
    EXPECT_EQ(words(z, 9), m.mod_p(mul(x, x))) << "sqr " << x.hex();
    for (const Mpz &y : e) {
      auto yw = to_vec(y, 9);
      f.mul(z, xw.data(), yw.data());
      EXPECT_EQ(words(z, 9), m.mod_p(mul(x, y))) << x.hex() << " * " << y.hex();
    }
    auto a = xw, b = to_vec(e.back(), 9);
    f.mul(a.data(), a.data(), b.data());
    EXPECT_EQ(words(a.data(), 9), m.mod_p(mul(x, e.back())));
    // The first product changed a. After this reload the call that writes b leaves a equal to x
    // for the one with three equal pointers.
    a = xw;
    f.mul(b.data(), a.data(), b.data());
    EXPECT_EQ(words(b.data(), 9), m.mod_p(mul(x, e.back())));
    f.mul(a.data(), a.data(), a.data());
    EXPECT_EQ(words(a.data(), 9), m.mod_p(mul(x, x)));
    a = xw;
    f.sqr(a.data(), a.data());
    EXPECT_EQ(words(a.data(), 9), m.mod_p(mul(x, x)));
  }
}

TEST(P521Field, AdditionSubtractionNegationAndBytes) {
  P521Model m;
  std::mt19937_64 rng(5211);
  const auto e = m.edges(rng);
  const Mpz &p = m.p;
  for (const Mpz &x : e) {
    auto xw = to_vec(x, 9);
    uint64_t z[9];
    p521_neg(z, xw.data());
    // Both 0 and p must negate to 0, so the routine may not return p for an input of 0.
    EXPECT_EQ(words(z, 9), m.mod_p(sub(p, x))) << "neg " << x.hex();
    for (const Mpz &y : e) {
      auto yw = to_vec(y, 9);
      p521_add(z, xw.data(), yw.data());
      Mpz s = add(x, y);
      EXPECT_EQ(words(z, 9), s < p ? s : sub(s, p)) << x.hex() << " + " << y.hex();  // (p, p) gives p
      p521_sub(z, xw.data(), yw.data());
      // All inputs are at most p, so adding p once makes any negative difference non-negative; 0 -
      // p gives 0.
      EXPECT_EQ(words(z, 9), x < y ? add(sub(x, y), p) : sub(x, y)) << x.hex() << " - " << y.hex();
    }
    auto a = xw;
    p521_sub(a.data(), a.data(), a.data());
    EXPECT_EQ(words(a.data(), 9), ui(0));
    a = xw;
    p521_add(a.data(), a.data(), a.data());
    EXPECT_EQ(words(a.data(), 9), add(x, x) < p ? add(x, x) : sub(add(x, x), p));
  }
  // 66 bytes each way, unreduced: all-ones bytes give word 8 = 0xffff; the record's tail is untouched.
  uint8_t ff[66];
  memset(ff, 0xff, sizeof(ff));
  uint64_t w[9];
  // Eight words take 64 bytes and the last two bytes go to word 8. They are not cut to 9 bits, so
  // a loaded value may exceed p.
  p521_from_le_bytes(w, ff);
  EXPECT_EQ(w[8], 0xffffu);
  EXPECT_EQ(w[0], ~uint64_t{0});
  uint8_t record[72];
  memset(record, 0xaa, sizeof(record));
  auto pw = to_vec(p, 9);
  p521_to_le_bytes(record, pw.data());
  // p is 521 one bits: 65 full bytes hold 520 of them and byte 65 holds the last as 0x01.
  for (size_t i = 0; i < 65; i++) EXPECT_EQ(record[i], 0xff) << i;
  EXPECT_EQ(record[65], 0x01);
  // The writer stops after 66 bytes, so the six filler bytes behind them must survive.
  for (size_t i = 66; i < 72; i++) EXPECT_EQ(record[i], 0xaa);
}

TEST(P521Field, InversionOfAnyNineWords) {
  P521Model m;
  std::mt19937_64 rng(5212);
  auto cases = m.edges(rng);
  // Values beyond 521 bits: 2p and 3p must give 0 like p, 2^521 is 1 modulo p and its own inverse,
  // and 2^576 - 1 is the largest nine-word input.
  for (const Mpz &v : {mul(ui(2), m.p), mul(ui(3), m.p), pow2(521), sub(pow2(576), ui(1))}) cases.push_back(v);
  for (const Mpz &x : cases) {
    auto xw = to_vec(x, 9);
    uint64_t z[9];
    p521_inv(z, xw.data());
    Mpz want, r = m.mod_p(x);
    // A zero residue has no inverse and the routine returns 0; mpz_invert cannot supply that
    // value.
    if (mpz_sgn(r.get()) == 0) {
      want = ui(0);
    } else {
      mpz_invert(want.get(), r.get(), m.p.get());
    }
    EXPECT_EQ(words(z, 9), want) << x.hex();
    p521_inv(xw.data(), xw.data());
    EXPECT_EQ(words(xw.data(), 9), want) << "in place " << x.hex();
  }
}

TEST_P(P521Forms, DoublingGivesTheFormulaWords) {
  const Mpz &p = m.p;
  std::vector<std::vector<uint64_t>> inputs;
  for (unsigned k : {1u, 3u, 99991u}) inputs.push_back(m.point(rng, ui(k)));
  auto ones = std::vector<uint64_t>(27, 0);
  ones[0] = ones[9] = ones[18] = 1;
  inputs.push_back(ones);  // (1, 1, 1) doubles to (p - 8, p - 8, 2)
  auto z0 = std::vector<uint64_t>(27, 0);
  z0[0] = 5;
  z0[9] = 7;
  inputs.push_back(z0);  // (5, 7, 0) doubles to (3665, p - 220583, 0)
  inputs.push_back(std::vector<uint64_t>(27, 0));
  // Every coordinate is p, a zero in disguise. The result must be zero words, so each output has
  // to be fully reduced.
  std::vector<uint64_t> all_p(27);
  for (size_t c = 0; c < 27; c += 9) p.to_words(all_p.data() + c, 9);
  inputs.push_back(all_p);
  auto y0 = inputs[0];
  for (size_t i = 9; i < 18; i++) y0[i] = 0;
  inputs.push_back(y0);
  for (const auto &in : inputs) {
    std::vector<uint64_t> out(27), want = m.dbl(in);
    f.dbl(out.data(), in.data());
    EXPECT_EQ(out, want);
    auto inplace = in;
    f.dbl(inplace.data(), inplace.data());
    EXPECT_EQ(inplace, want);
  }
  std::vector<uint64_t> out(27);
  // From here the expected numbers are literals, so they also catch a mistake that the formula
  // model and the kernel might share.
  f.dbl(out.data(), ones.data());
  EXPECT_EQ(words(out.data(), 9), sub(p, ui(8)));
  EXPECT_EQ(words(out.data() + 18, 9), ui(2));
  f.dbl(out.data(), z0.data());
  // For (5, 7, 0): gamma = 49, beta = 245, m = 25 and m^2 = 625. X' = 5625 - 1960 = 3665, and Y' =
  // 75 * (2940 - 5625) - 8 * 2401 = -220583.
  EXPECT_EQ(words(out.data(), 9), ui(3665));
  EXPECT_EQ(words(out.data() + 9, 9), sub(p, ui(220583)));
  f.dbl(out.data(), all_p.data());
  EXPECT_EQ(out, std::vector<uint64_t>(27, 0));
  auto pt = inputs[0];
  // The pass that ends with k = 2 has doubled G once, so pt is k*G at each comparison.
  for (unsigned k = 2; k <= 8; k *= 2) {
    f.dbl(pt.data(), pt.data());
    EXPECT_EQ(m.model(pt), m.c.mul(ui(k), m.c.g)) << k;
  }
}

TEST_P(P521Forms, LocalAdditionCoversInfinityEqualAndOppositeInputs) {
  // P and P2 are 7G under different Z values, for the case of equal points in different words.
  auto P = m.point(rng, ui(7)), Q = m.point(rng, ui(11)), P2 = m.point(rng, ui(7));
  std::vector<uint64_t> out(27), zero(27, 0);
  f.add(out.data(), P.data(), Q.data());
  EXPECT_EQ(m.model(out), m.c.mul(ui(18), m.c.g));
  auto inf = Q;
  for (size_t i = 18; i < 27; i++) inf[i] = 0;
  f.add(out.data(), inf.data(), P.data());
  EXPECT_EQ(out, P);
  f.add(out.data(), P.data(), inf.data());
  EXPECT_EQ(out, P);
  f.add(out.data(), zero.data(), zero.data());
  EXPECT_EQ(out, zero);
  f.add(out.data(), P.data(), P2.data());
  // As with P-384, equal inputs give all zeros and not their double.
  EXPECT_EQ(out, zero);
  auto negP = P2;
  p521_neg(negP.data() + 9, negP.data() + 9);
  f.add(out.data(), P.data(), negP.data());
  // For opposite points the promise is Z = 0; X and Y may be anything.
  EXPECT_EQ(std::vector<uint64_t>(out.begin() + 18, out.end()), std::vector<uint64_t>(9, 0));
  auto acc = P;
  f.add(acc.data(), acc.data(), Q.data());
  f.add(out.data(), P.data(), Q.data());
  EXPECT_EQ(acc, out);
}

TEST_P(P521Forms, ScalarMultiplicationMatchesTheModel) {
  const Mpz &n = m.c.n, &p = m.p;
  const Mpz all = sub(pow2(576), ui(1));
  // 0, n and 2n must give infinity. Others exceed n or fill all 576 bits, so the routine has to
  // reduce the scalar itself.
  std::vector<Mpz> scalars = {ui(0), n, mul(ui(2), n), ui(1), ui(2), ui(15), ui(16), ui(17), ui(33),
                              sub(n, ui(1)), add(n, ui(5)), all, pow2(520), add(pow2(520), n), pow2(519)};
  for (int i = 0; i < 3; i++) {
    uint64_t w[9];
    for (auto &x : w) x = rng();
    scalars.push_back(words(w, 9));
  }
  const Mpz base = ui(0x7654321);
  auto P = m.point(rng, base);
  const OptPt model_p = m.c.mul(base, m.c.g);
  // The same point with unreduced coordinates: X + p, Y + 7p, Z + p.
  auto loose = P;
  // The largest sum, Y + 7p, stays below 8p < 2^524 and so fits in nine words.
  add(words(P.data(), 9), p).to_words(loose.data(), 9);
  add(words(P.data() + 9, 9), mul(ui(7), p)).to_words(loose.data() + 9, 9);
  add(words(P.data() + 18, 9), p).to_words(loose.data() + 18, 9);
  for (const Mpz &k : scalars) {
    auto kw = to_vec(k, 9);
    std::vector<uint64_t> out(27), other(27);
    f.scalarmul(out.data(), kw.data(), P.data());
    EXPECT_EQ(m.model(out), m.c.mul(mod(k, n), model_p)) << k.hex();
    // Each coordinate must be below p, not just congruent to the right value.
    for (size_t c = 0; c < 27; c += 9) EXPECT_TRUE(words(out.data() + c, 9) < p);
    const Mpz r = mod(k, n);
    if (mpz_sgn(r.get()) == 0) {
      EXPECT_EQ(out, std::vector<uint64_t>(27, 0));
    }
    if (mpz_cmp_ui(r.get(), 1) == 0) {
      EXPECT_EQ(out, P);
    }
    f.scalarmul(other.data(), kw.data(), loose.data());
    // Loose coordinates must lead to the same words as the reduced ones, so the routine has to
    // normalise its input point.
    EXPECT_EQ(other, out) << "unreduced coordinates";
    auto inplace = P;
    f.scalarmul(inplace.data(), kw.data(), inplace.data());
    EXPECT_EQ(inplace, out);
    // One of the two forms compared is the mulx one whichever f is, so this check needs the
    // processor features even in the plain run.
    if (has_mulx()) {
      (f.mulx ? p521_jscalarmul_plain : p521_jscalarmul_mulx)(other.data(), kw.data(), P.data());
      EXPECT_EQ(other, out);
    }
  }
  // n - 1 gives (X, p - Y, Z).
  auto kw = to_vec(sub(n, ui(1)), 9);
  std::vector<uint64_t> out(27);
  f.scalarmul(out.data(), kw.data(), P.data());
  auto neg = P;
  p521_neg(neg.data() + 9, neg.data() + 9);
  // n - 1 acts as -1. The result keeps P's own Z, so it can be compared word for word with P after
  // Y is negated.
  EXPECT_EQ(out, neg);
  auto inf = P;
  for (size_t i = 18; i < 27; i++) inf[i] = 0;
  kw = to_vec(ui(12345), 9);
  f.scalarmul(out.data(), kw.data(), inf.data());
  EXPECT_EQ(out, std::vector<uint64_t>(27, 0));
}

INSTANTIATE_TEST_SUITE_P(Forms, P521Forms, ::testing::ValuesIn(kP521Forms),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The curve methods on every dispatch path ----------------------------------------------

void check_method(const EC_GROUP *group) {
  Curve c(group);
  std::mt19937_64 rng(group->curve_name);
  for (int i = 0; i < 3; i++) {
    std::vector<BN_ULONG> w(c.width + 1);
    for (auto &x : w) x = rng();
    // k2 = k^2 mod n, so multiplying kG by k once more must give k2*G.
    Mpz k = mod(Mpz(w.data(), w.size()), c.n), k2 = mod(mul(k, k), c.n);
    EC_SCALAR s = c.scalar(k), s2 = c.scalar(k2), zero = {};
    EC_JACOBIAN kg, kp, pub, dbl, sum;
    ASSERT_TRUE(ec_point_mul_scalar_base(group, &kg, &s));
    EXPECT_EQ(c.model(kg), c.mul(k, c.g));
    ASSERT_TRUE(ec_point_mul_scalar(group, &kp, &kg, &s));  // k * (kG)
    EXPECT_EQ(c.model(kp), c.mul(k2, c.g));
    // A zero second scalar leaves just the generator term, s2*G.
    ASSERT_TRUE(ec_point_mul_scalar_public(group, &pub, &s2, &kg, &zero));
    EXPECT_EQ(c.model(pub), c.mul(k2, c.g));
    group->meth->dbl(group, &dbl, &kg);
    // Both inputs are the same point, which the group's add method must double, although the
    // kernels' own addition returns zeros for it.
    group->meth->add(group, &sum, &kg, &kg);
    EXPECT_TRUE(ec_points_equal(group, &dbl, &sum));
    EXPECT_EQ(c.model(dbl), c.mul(mul(ui(2), k), c.g));
    // Zeroed: the conversions write the curve's limbs only, and the bytes compared below cover
    // the widest curve's.
    EC_AFFINE aff = {};
    ASSERT_TRUE(ec_jacobian_to_affine(group, &aff, &kp));
    uint8_t buf[EC_MAX_UNCOMPRESSED];
    size_t len;
    ASSERT_TRUE(ec_point_to_bytes(group, &aff, POINT_CONVERSION_UNCOMPRESSED, buf, sizeof(buf), &len));
    // Zeroed like aff, because the memcmp below also covers the words that a narrower curve does
    // not write.
    EC_AFFINE back = {};
    ASSERT_TRUE(ec_point_from_uncompressed(group, &back, buf, len));
    EXPECT_EQ(0, memcmp(&back, &aff, sizeof(aff)));
  }
}

// One class per curve, so that each can be given its own list of dispatch paths below.
class P384MethodPaths : public ovx_lc_test::PathTest {};
class P521MethodPaths : public ovx_lc_test::PathTest {};
TEST_P(P384MethodPaths, MultiplicationsAndConversionsAgreeWithTheModel) { check_method(EC_group_p384()); }
TEST_P(P521MethodPaths, MultiplicationsAndConversionsAgreeWithTheModel) { check_method(EC_group_p521()); }
// Repeats the P-384 test on the paths built from its two kernel forms, mulx and plain.
INSTANTIATE_TEST_SUITE_P(P384, P384MethodPaths,
                         ::testing::ValuesIn(ovx_lc_test::dispatch_paths({&kP384Mulx, &kP384Plain})),
                         ovx_lc_test::path_name);
INSTANTIATE_TEST_SUITE_P(P521, P521MethodPaths,
                         ::testing::ValuesIn(ovx_lc_test::dispatch_paths({&kP521Mulx, &kP521Plain})),
                         ovx_lc_test::path_name);

}  // namespace
}  // namespace ec_test
