// The x86-64 P-256 kernels against GMP: the field and order routines against an exact model of
// their Montgomery reduction (so unreduced inputs are checked word for word too), the inversions,
// the point formulas and the scalar multiplication against the affine model, on each form forced
// through the kernels' switches, and the plain and MULX forms against each other on unreduced input.
#include <gtest/gtest.h>

#include <random>

#include "crypto/core/ec/constants.h"
#include "crypto/core/ec/p256_x86_64.h"
#include "crypto/core/ec/tests/ec_gmp_support.h"
#include "crypto/tests/support/dispatch_paths.h"

namespace ec_test {
namespace {

using W4 = std::array<BN_ULONG, 4>;

Mpz mpz_of(const BN_ULONG *w, size_t n = 4) { return Mpz(w, n); }
W4 words_of(const Mpz &v) {
  W4 out;
  v.to_words(out.data(), 4);
  return out;
}
Mpz p256_pow2(unsigned k) {
  Mpz v;
  mpz_setbit(v.get(), k);
  return v;
}
Mpz p256_mod(const Mpz &a, const Mpz &m) {
  Mpz r;
  mpz_mod(r.get(), a.get(), m.get());
  return r;
}
Mpz p256_mul(const Mpz &a, const Mpz &b) {
  Mpz r;
  mpz_mul(r.get(), a.get(), b.get());
  return r;
}

// The exact words of one Montgomery product with R = 2^256: T = (x + m·mod) / R with m the multiple
// that clears the low 256 bits, less mod once when T >= mod.
Mpz mont_reduce_exact(const Mpz &x, const Mpz &m) {
  Mpz R = p256_pow2(256), minv, q, t;
  mpz_invert(minv.get(), m.get(), R.get());
  mpz_neg(minv.get(), minv.get());
  mpz_mul(q.get(), x.get(), minv.get());
  mpz_mod(q.get(), q.get(), R.get());
  mpz_addmul(t.get(), q.get(), m.get());
  mpz_add(t.get(), t.get(), x.get());
  mpz_tdiv_q_2exp(t.get(), t.get(), 256);
  if (mpz_cmp(t.get(), m.get()) >= 0) mpz_sub(t.get(), t.get(), m.get());
  return t;
}

struct P256 {
  Curve c{EC_group_p256()};
  Mpz R = p256_pow2(256);
  Mpz to_mont(const Mpz &v) const { return p256_mod(p256_mul(v, R), c.p); }
  // A Jacobian record for the affine point with the given Z (plain value), Montgomery form.
  p256_point jacobian(const OptPt &P, const Mpz &z) const {
    p256_point out = {};
    if (!P) return out;
    Mpz z2 = p256_mod(p256_mul(z, z), c.p), z3 = p256_mod(p256_mul(z2, z), c.p);
    W4 X = words_of(to_mont(p256_mod(p256_mul(P->x, z2), c.p))), Y = words_of(to_mont(p256_mod(p256_mul(P->y, z3), c.p))),
       Z = words_of(to_mont(z));
    std::copy(X.begin(), X.end(), out.X);
    std::copy(Y.begin(), Y.end(), out.Y);
    std::copy(Z.begin(), Z.end(), out.Z);
    return out;
  }
  OptPt model(const p256_point &p) const {
    EC_JACOBIAN j = {};
    std::copy(p.X, p.X + 4, j.X.words);
    std::copy(p.Y, p.Y + 4, j.Y.words);
    std::copy(p.Z, p.Z + 4, j.Z.words);
    return c.model(j);
  }
};

// Edge values of the field and order lists, then random words (half of them at or above p).
std::vector<W4> edge_values(const P256 &m, std::mt19937_64 &rng) {
  std::vector<Mpz> v;
  Mpz one, pm1, pp1, nm1;
  mpz_set_ui(one.get(), 1);
  mpz_sub_ui(pm1.get(), m.c.p.get(), 1);
  mpz_add_ui(pp1.get(), m.c.p.get(), 1);
  mpz_sub_ui(nm1.get(), m.c.n.get(), 1);
  v = {Mpz(), one, pm1, m.c.p, pp1, m.c.n, nm1, p256_mod(m.R, m.c.p), p256_mod(p256_mul(m.R, m.R), m.c.p)};
  for (unsigned k : {64u, 128u, 192u, 224u, 255u, 256u}) {
    Mpz t = p256_pow2(k);
    mpz_sub_ui(t.get(), t.get(), 1);
    v.push_back(t);
  }
  std::vector<W4> out;
  for (const Mpz &x : v) out.push_back(words_of(x));
  for (int i = 0; i < 24; i++) {
    W4 w = {rng(), rng(), rng(), rng()};
    if (i % 2) w[3] |= 0xffffffff00000000;  // at or near p and above
    out.push_back(w);
  }
  return out;
}

std::vector<ovx_lc_test::DispatchPath> kernel_forms() {
  auto paths = ovx_lc_test::dispatch_paths({&kP256Adx, &kP256Nohw});
  paths.pop_back();  // the kernels themselves have no portable form
  return paths;
}

class P256Forms : public ovx_lc_test::PathTest {
 protected:
  P256 m;
  std::mt19937_64 rng{2560};
};
INSTANTIATE_TEST_SUITE_P(Forms, P256Forms, testing::ValuesIn(kernel_forms()), ovx_lc_test::path_name);

TEST_P(P256Forms, FieldAndOrderProductsMatchTheExactReduction) {
  const auto values = edge_values(m, rng);
  for (const W4 &a : values) {
    const Mpz A = mpz_of(a.data());
    W4 r;
    ecp_nistz256_sqr_mont(r.data(), a.data());
    ASSERT_TRUE(mpz_of(r.data()) == mont_reduce_exact(p256_mul(A, A), m.c.p)) << A.hex();
    Mpz expect_neg;  // 0 for 0, else p - a modulo 2^256
    if (mpz_sgn(A.get()) != 0) mpz_sub(expect_neg.get(), m.c.p.get(), A.get());
    expect_neg = p256_mod(expect_neg, m.R);
    ecp_nistz256_neg(r.data(), a.data());
    ASSERT_TRUE(mpz_of(r.data()) == expect_neg) << A.hex();
    for (const W4 &b : values) {
      const Mpz B = mpz_of(b.data()), AB = p256_mul(A, B);
      ecp_nistz256_mul_mont(r.data(), a.data(), b.data());
      ASSERT_TRUE(mpz_of(r.data()) == mont_reduce_exact(AB, m.c.p)) << A.hex() << " * " << B.hex();
      ecp_nistz256_ord_mul_mont(r.data(), a.data(), b.data());
      ASSERT_TRUE(mpz_of(r.data()) == mont_reduce_exact(AB, m.c.n)) << A.hex() << " * " << B.hex();
    }
    // In place, and rep squarings modulo n equal as many single ones.
    W4 x = a, y = a;
    ecp_nistz256_mul_mont(x.data(), x.data(), x.data());
    ecp_nistz256_sqr_mont(y.data(), y.data());
    ASSERT_EQ(x, y);
    for (BN_ULONG rep : {1u, 2u, 5u, 64u}) {
      Mpz e = A;
      for (BN_ULONG i = 0; i < rep; i++) e = mont_reduce_exact(p256_mul(e, e), m.c.n);
      ecp_nistz256_ord_sqr_mont(r.data(), a.data(), rep);
      ASSERT_TRUE(mpz_of(r.data()) == e) << A.hex() << " rep " << rep;
    }
  }
  // The Montgomery form of 1 leaves a value unchanged; the plain 1 takes it out of the domain.
  W4 one_mont = words_of(p256_mod(m.R, m.c.p)), one = {1, 0, 0, 0}, v = words_of(m.to_mont(m.c.g.x)), r;
  ecp_nistz256_mul_mont(r.data(), v.data(), one_mont.data());
  EXPECT_EQ(r, v);
  ecp_nistz256_mul_mont(r.data(), v.data(), one.data());
  EXPECT_TRUE(mpz_of(r.data()) == m.c.g.x);
}

TEST_P(P256Forms, PointFormulasAgreeWithTheAffineModel) {
  const Curve &c = m.c;
  auto random_scalar = [&] {
    BN_ULONG w[5] = {rng(), rng(), rng(), rng(), rng()};
    return p256_mod(Mpz(w, 5), c.n);
  };
  auto random_z = [&] {
    BN_ULONG w[4] = {rng(), rng(), rng(), rng()};
    Mpz z = p256_mod(Mpz(w, 4), c.p);
    if (mpz_sgn(z.get()) == 0) mpz_set_ui(z.get(), 1);
    return z;
  };
  Mpz one;
  mpz_set_ui(one.get(), 1);
  const p256_point inf = {};
  for (int iter = 0; iter < 8; iter++) {
    const OptPt P = c.mul(random_scalar(), c.g), Q = c.mul(random_scalar(), c.g);
    const p256_point jp = m.jacobian(P, random_z()), jq = m.jacobian(Q, random_z());
    p256_point r;
    ecp_nistz256_point_double(&r, &jp);
    ASSERT_EQ(m.model(r), c.add(P, P));
    r = jp;
    ecp_nistz256_point_double(&r, &r);  // in place
    ASSERT_EQ(m.model(r), c.add(P, P));
    ecp_nistz256_point_double(&r, &inf);
    ASSERT_FALSE(m.model(r).has_value());

    ecp_nistz256_point_add(&r, &jp, &jq);
    ASSERT_EQ(m.model(r), c.add(P, Q));
    // The same point in another Jacobian form doubles; the opposite point gives 96 zero bytes.
    const p256_point jp2 = m.jacobian(P, random_z());
    ecp_nistz256_point_add(&r, &jp, &jp2);
    ASSERT_EQ(m.model(r), c.add(P, P));
    Pt negP = *P;
    mpz_sub(negP.y.get(), c.p.get(), P->y.get());
    const p256_point jneg = m.jacobian(negP, random_z());
    ecp_nistz256_point_add(&r, &jp, &jneg);
    ASSERT_EQ(std::memcmp(&r, &inf, sizeof(r)), 0);
    // Infinity on either side returns the other input's words.
    ecp_nistz256_point_add(&r, &jp, &inf);
    ASSERT_EQ(std::memcmp(&r, &jp, sizeof(r)), 0);
    ecp_nistz256_point_add(&r, &inf, &jq);
    ASSERT_EQ(std::memcmp(&r, &jq, sizeof(r)), 0);
    r = jq;
    ecp_nistz256_point_add(&r, &jp, &r);  // result in the second input's buffer
    ASSERT_EQ(m.model(r), c.add(P, Q));

    // Mixed addition with the affine record of Q (Z = 1).
    const p256_point q1 = m.jacobian(Q, one);
    p256_point_affine aq, zero_aff = {};
    std::copy(q1.X, q1.X + 4, aq.X);
    std::copy(q1.Y, q1.Y + 4, aq.Y);
    ecp_nistz256_point_add_affine(&r, &jp, &aq);
    ASSERT_EQ(m.model(r), c.add(P, Q));
    ecp_nistz256_point_add_affine(&r, &jp, &zero_aff);
    ASSERT_EQ(std::memcmp(&r, &jp, sizeof(r)), 0);
    ecp_nistz256_point_add_affine(&r, &inf, &aq);
    ASSERT_EQ(std::memcmp(&r, &q1, sizeof(r)), 0);  // (Qx, Qy, R mod p)
    const p256_point n1 = m.jacobian(negP, one);
    p256_point_affine aneg;
    std::copy(n1.X, n1.X + 4, aneg.X);
    std::copy(n1.Y, n1.Y + 4, aneg.Y);
    ecp_nistz256_point_add_affine(&r, &jp, &aneg);
    ASSERT_FALSE(m.model(r).has_value());
  }
}

// ECDH's multiplication on each form, against the model, for the list of scalars that exercise
// the reduction, the sign fold and the recoding.
TEST_P(P256Forms, VariablePointMultiplicationAgreesWithTheModel) {
  const Curve &c = m.c;
  const bool mulx = GetParam().index == 0;
  auto scalarmul = mulx ? p256_montjscalarmul_mulx : p256_montjscalarmul_plain;
  BN_ULONG zw[4] = {0x1234, 5, 6, 7};
  const Mpz z = p256_mod(Mpz(zw, 4), c.p);
  const OptPt P = c.mul(mpz_of(std::array<BN_ULONG, 4>{0xfeedbeef, 1, 2, 3}.data()), c.g);
  const p256_point jp = m.jacobian(P, z);
  std::vector<Mpz> scalars;
  Mpz t;
  for (unsigned v : {0u, 1u, 2u, 5u, 8u, 9u, 16u}) {
    mpz_set_ui(t.get(), v);
    scalars.push_back(t);
  }
  mpz_sub_ui(t.get(), c.n.get(), 1);
  scalars.push_back(t);
  scalars.push_back(c.n);
  mpz_add_ui(t.get(), c.n.get(), 5);
  scalars.push_back(t);
  scalars.push_back(p256_pow2(255));
  mpz_sub_ui(t.get(), p256_pow2(256).get(), 1);
  scalars.push_back(t);
  for (int i = 0; i < 6; i++) scalars.push_back(mpz_of(W4{rng(), rng(), rng(), rng()}.data()));
  const p256_point inf = {};
  for (const Mpz &k : scalars) {
    const W4 kw = words_of(k);
    p256_point r;
    scalarmul(r.X, kw.data(), jp.X);
    ASSERT_EQ(m.model(r), c.mul(p256_mod(k, c.n), P)) << k.hex();
    if (mpz_sgn(p256_mod(k, c.n).get()) == 0) {
      ASSERT_EQ(std::memcmp(&r, &inf, sizeof(r)), 0) << k.hex();
    }
  }
  // k = 1 returns the point word for word, n - 1 its negation (X, p - Y, Z); in place too.
  p256_point r = jp;
  W4 one = {1, 0, 0, 0}, nm1 = words_of([&] { Mpz v; mpz_sub_ui(v.get(), c.n.get(), 1); return v; }());
  scalarmul(r.X, one.data(), r.X);
  EXPECT_EQ(std::memcmp(&r, &jp, sizeof(r)), 0);
  scalarmul(r.X, nm1.data(), jp.X);
  W4 negy = words_of([&] { Mpz v, y = mpz_of(jp.Y); mpz_sub(v.get(), c.p.get(), y.get()); return v; }());
  EXPECT_TRUE(std::equal(r.X, r.X + 4, jp.X) && std::equal(r.Y, r.Y + 4, negy.begin()) &&
              std::equal(r.Z, r.Z + 4, jp.Z));
  // The point at infinity stays there.
  W4 k = {rng(), rng(), rng(), rng()};
  scalarmul(r.X, k.data(), inf.X);
  EXPECT_FALSE(m.model(r).has_value());
}

// On inputs outside the routines' range the two forms must still return the same words.
TEST(P256KernelForms, PlainAndMulxAgreeOnUnreducedInputs) {
  if (!cpu_has(kP256Adx.need)) GTEST_SKIP() << "the CPU has no BMI2 and ADX";
  std::mt19937_64 rng(99);
  for (int iter = 0; iter < 200; iter++) {
    BN_ULONG a[12], b[12], r1[12], r2[12];
    for (auto &w : a) w = iter % 3 ? rng() : ~BN_ULONG(0) - (rng() & 3);
    for (auto &w : b) w = rng();
    if (iter % 4 == 0) std::fill(b + 8, b + 12, 0);  // Z2 = 0 selects the first point
    p256_montjscalarmul_double_plain(r1, a);
    p256_montjscalarmul_double_mulx(r2, a);
    ASSERT_EQ(std::memcmp(r1, r2, sizeof(r1)), 0);
    p256_montjscalarmul_add_plain(r1, a, b);
    p256_montjscalarmul_add_mulx(r2, a, b);
    ASSERT_EQ(std::memcmp(r1, r2, sizeof(r1)), 0);
    p256_montjscalarmul_add_plain(r1, a, a);  // equal inputs give the all-zero point
    ASSERT_TRUE(std::all_of(r1, r1 + 12, [](BN_ULONG w) { return w == 0; })) << iter;
    p256_montjscalarmul_plain(r1, b, a);
    p256_montjscalarmul_mulx(r2, b, a);
    ASSERT_EQ(std::memcmp(r1, r2, sizeof(r1)), 0);
    p256_point pa, pb, q1, q2;
    std::memcpy(&pa, a, sizeof(pa));
    std::memcpy(&pb, b, sizeof(pb));
    ecp_nistz256_point_double_nohw(&q1, &pa);
    ecp_nistz256_point_double_adx(&q2, &pa);
    ASSERT_EQ(std::memcmp(&q1, &q2, sizeof(q1)), 0);
    ecp_nistz256_point_add_nohw(&q1, &pa, &pb);
    ecp_nistz256_point_add_adx(&q2, &pa, &pb);
    ASSERT_EQ(std::memcmp(&q1, &q2, sizeof(q1)), 0);
    p256_point_affine aff;
    std::memcpy(&aff, b, sizeof(aff));
    ecp_nistz256_point_add_affine_nohw(&q1, &pa, &aff);
    ecp_nistz256_point_add_affine_adx(&q2, &pa, &aff);
    ASSERT_EQ(std::memcmp(&q1, &q2, sizeof(q1)), 0);
  }
}

TEST(P256KernelForms, ScalarMultiplicationDoublingAndAdditionEdges) {
  P256 m;
  const Curve &c = m.c;
  Mpz one;
  mpz_set_ui(one.get(), 1);
  BN_ULONG zero[12] = {}, r[12];
  const OptPt P = c.mul(p256_pow2(77), c.g), Q = c.mul(p256_pow2(130), c.g);
  const p256_point jp = m.jacobian(P, one), jq = m.jacobian(Q, p256_pow2(3));
  p256_point out;
  for (bool mulx : {false, true}) {
    if (mulx && !cpu_has(kP256Adx.need)) continue;
    auto dbl = mulx ? p256_montjscalarmul_double_mulx : p256_montjscalarmul_double_plain;
    auto add = mulx ? p256_montjscalarmul_add_mulx : p256_montjscalarmul_add_plain;
    dbl(r, zero);
    EXPECT_TRUE(std::all_of(r, r + 12, [](BN_ULONG w) { return w == 0; }));
    dbl(out.X, jq.X);
    EXPECT_EQ(m.model(out), c.add(Q, Q));
    add(out.X, jp.X, jq.X);
    EXPECT_EQ(m.model(out), c.add(P, Q));
    add(out.X, jp.X, zero);
    EXPECT_EQ(std::memcmp(&out, &jp, sizeof(out)), 0);
    add(out.X, zero, jq.X);
    EXPECT_EQ(std::memcmp(&out, &jq, sizeof(out)), 0);
    add(r, zero, zero);
    EXPECT_TRUE(std::all_of(r, r + 12, [](BN_ULONG w) { return w == 0; }));
    // Z = p is a finite point to the selection: the formula runs (its Z3 is p·H reduced, 0).
    p256_point zp = jp;
    std::copy(kCurve_p256.p, kCurve_p256.p + 4, zp.Z);
    add(out.X, zp.X, jq.X);
    EXPECT_NE(std::memcmp(&out, &jq, sizeof(out)), 0);
    out = jq;
    add(out.X, jp.X, out.X);  // in place
    EXPECT_EQ(m.model(out), c.add(P, Q));
  }
}

TEST(P256KernelInversion, FieldInverseIsTheMontgomeryInverse) {
  P256 m;
  std::mt19937_64 rng(3);
  const Mpz RR = p256_mod(p256_mul(m.R, m.R), m.c.p);
  for (const W4 &x : edge_values(m, rng)) {
    W4 z, zin = x;
    p256_montinv(z.data(), x.data());
    p256_montinv(zin.data(), zin.data());
    ASSERT_EQ(z, zin);
    const Mpz X = p256_mod(mpz_of(x.data()), m.c.p), Z = mpz_of(z.data());
    ASSERT_LT(mpz_cmp(Z.get(), m.c.p.get()), 0);
    if (mpz_sgn(X.get()) == 0) {
      ASSERT_EQ(mpz_sgn(Z.get()), 0) << mpz_of(x.data()).hex();
    } else {
      ASSERT_TRUE(p256_mod(p256_mul(Z, X), m.c.p) == RR) << mpz_of(x.data()).hex();
    }
  }
  W4 one = {1, 0, 0, 0}, z;
  p256_montinv(z.data(), one.data());
  EXPECT_TRUE(mpz_of(z.data()) == RR);
}

TEST(P256KernelInversion, VariableTimeScalarInverse) {
  const BN_ULONG *n = kCurve_p256.n;
  const Mpz N = mpz_of(n);
  W4 out = {7, 7, 7, 7};
  const W4 zero = {}, seven = out;
  EXPECT_EQ(p256_scalar_inverse_vartime(out.data(), zero.data(), n), 0);
  EXPECT_EQ(p256_scalar_inverse_vartime(out.data(), n, n), 0);
  EXPECT_EQ(out, seven);  // untouched on failure
  std::mt19937_64 rng(11);
  std::vector<Mpz> inputs;
  Mpz t;
  mpz_set_ui(t.get(), 1);
  inputs.push_back(t);
  mpz_sub_ui(t.get(), N.get(), 1);
  inputs.push_back(t);
  inputs.push_back(p256_pow2(200));  // 27 zero bits and more at the bottom
  for (int i = 0; i < 20; i++) inputs.push_back(p256_mod(mpz_of(W4{rng(), rng(), rng(), rng()}.data()), N));
  for (const Mpz &a : inputs) {
    const W4 aw = words_of(a);
    ASSERT_EQ(p256_scalar_inverse_vartime(out.data(), aw.data(), n), 1) << a.hex();
    Mpz expect;
    mpz_invert(expect.get(), a.get(), N.get());
    ASSERT_TRUE(mpz_of(out.data()) == expect) << a.hex();
  }
}

TEST(P256KernelSelect, EveryFormPicksTheIndexedEntryOrZeros) {
  alignas(32) p256_point t5[16];
  alignas(32) p256_point_affine t7[64];
  std::mt19937_64 rng(5);
  for (auto &e : t5) for (auto *w : {e.X, e.Y, e.Z}) for (int i = 0; i < 4; i++) w[i] = rng();
  for (auto &e : t7) for (auto *w : {e.X, e.Y}) for (int i = 0; i < 4; i++) w[i] = rng();
  const bool avx2 = cpu_has(kP256SelectAvx2.need);
  for (uint32_t index : {0u, 1u, 2u, 15u, 16u, 17u, 63u, 64u, 65u, 0xffffffffu}) {
    p256_point o5, o5v, z5 = {};
    p256_point_affine o7, o7v, z7 = {};
    ecp_nistz256_select_w5_nohw(&o5, t5, index);
    ecp_nistz256_select_w7_nohw(&o7, t7, index);
    const void *e5 = index >= 1 && index <= 16 ? (const void *)&t5[index - 1] : &z5;
    const void *e7 = index >= 1 && index <= 64 ? (const void *)&t7[index - 1] : &z7;
    EXPECT_EQ(std::memcmp(&o5, e5, sizeof(o5)), 0) << index;
    EXPECT_EQ(std::memcmp(&o7, e7, sizeof(o7)), 0) << index;
    if (!avx2) continue;
    ecp_nistz256_select_w5_avx2(&o5v, t5, index);
    ecp_nistz256_select_w7_avx2(&o7v, t7, index);
    EXPECT_EQ(std::memcmp(&o5v, e5, sizeof(o5)), 0) << index;
    EXPECT_EQ(std::memcmp(&o7v, e7, sizeof(o7)), 0) << index;
  }
}

// The P-256 method on every path (MULX kernels, plain kernels, portable code): k·G, k·P, the public
// two-point multiplication, addition, doubling and affine conversion against the model.
class P256MethodPaths : public ovx_lc_test::PathTest {};
INSTANTIATE_TEST_SUITE_P(Paths, P256MethodPaths,
                         testing::ValuesIn(ovx_lc_test::dispatch_paths({&kP256Adx, &kP256Nohw})),
                         ovx_lc_test::path_name);

TEST_P(P256MethodPaths, MultiplicationsAgreeWithTheModel) {
  const Curve c(EC_group_p256());
  const EC_GROUP *g = c.group;
  std::mt19937_64 rng(17);
  std::vector<Mpz> scalars;
  Mpz t;
  for (unsigned v : {0u, 1u, 2u}) {
    mpz_set_ui(t.get(), v);
    scalars.push_back(t);
  }
  mpz_sub_ui(t.get(), c.n.get(), 1);
  scalars.push_back(t);
  scalars.push_back(c.n);
  for (int i = 0; i < 4; i++) scalars.push_back(p256_mod(mpz_of(W4{rng(), rng(), rng(), rng()}.data()), c.n));
  EC_SCALAR k7 = c.scalar(p256_pow2(100));
  EC_JACOBIAN P;
  ASSERT_TRUE(ec_point_mul_scalar_base(g, &P, &k7));
  const OptPt Pm = c.mul(p256_pow2(100), c.g);
  for (const Mpz &k : scalars) {
    EC_SCALAR s = c.scalar(k);
    EC_JACOBIAN r;
    ASSERT_TRUE(ec_point_mul_scalar_base(g, &r, &s));
    ASSERT_EQ(c.model(r), c.mul(k, c.g)) << k.hex();
    ASSERT_TRUE(ec_point_mul_scalar(g, &r, &P, &s));
    ASSERT_EQ(c.model(r), c.mul(k, Pm)) << k.hex();
    ASSERT_TRUE(ec_point_mul_scalar_public(g, &r, &s, &P, &k7));
    ASSERT_EQ(c.model(r), c.add(c.mul(k, c.g), c.mul(p256_pow2(100), Pm))) << k.hex();
    // Equal halves: g·G + 1·P with P = g·G meets the addition's doubling case.
    EC_SCALAR one = c.scalar(p256_pow2(0));
    EC_JACOBIAN kg;
    ASSERT_TRUE(ec_point_mul_scalar_base(g, &kg, &s));
    ASSERT_TRUE(ec_point_mul_scalar_public(g, &r, &s, &kg, &one));
    ASSERT_EQ(c.model(r), c.add(c.mul(k, c.g), c.mul(k, c.g))) << k.hex();
  }
  EC_JACOBIAN sum, dbl;
  g->meth->add(g, &sum, &P, &P);
  g->meth->dbl(g, &dbl, &P);
  EXPECT_EQ(c.model(sum), c.add(Pm, Pm));
  EXPECT_EQ(c.model(dbl), c.add(Pm, Pm));
  EC_FELEM x, y;
  ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &dbl, &x, &y));
  EXPECT_TRUE(c.from_mont(x) == c.add(Pm, Pm)->x && c.from_mont(y) == c.add(Pm, Pm)->y);
  EC_JACOBIAN inf = {};
  EXPECT_FALSE(g->meth->point_get_affine_coordinates(g, &inf, &x, &y));
  ERR_clear_error();
}

}  // namespace
}  // namespace ec_test
