// The curve arithmetic against an affine GMP model: generated constants and tables, every scalar
// multiplication entry, point encodings and the group lookups.
#include <gtest/gtest.h>

#include "crypto/core/ec/constants.h"
#include "crypto/core/ec/internal.h"
#include "crypto/core/ec/tests/ec_gmp_support.h"
#include "ovxlc/nid.h"

namespace ec_test {
namespace {

// Each TEST_P of this fixture runs once for every group that all_groups() returns. The expected
// values come from c, the affine GMP model of that group, and the library computes the values
// compared with them.
class Curves : public ::testing::TestWithParam<const EC_GROUP *> {
 protected:
  Curve c{GetParam()};
  // The seed depends on the curve number alone, so a failing run repeats with the same scalars.
  // Adding or removing a draw shifts all the random values after it.
  std::mt19937_64 rng{GetParam()->curve_name * 7919u};

  Mpz random_below(const Mpz &bound) {
    Mpz v;
    // One word more than the modulus has, so the remainder below is spread almost evenly over [0,
    // bound); with equal widths the small residues could come up noticeably more often.
    std::vector<BN_ULONG> words(c.width + 1);
    for (auto &w : words) w = rng();
    v = Mpz(words.data(), words.size());
    mpz_mod(v.get(), v.get(), bound.get());
    return v;
  }
  // k*G by the library's own base multiplication, with a Z that is in general not 1. The ASSERT
  // macros return void and cannot stand in a function with a result, hence EXPECT_TRUE: after a
  // failure the test goes on.
  EC_JACOBIAN jacobian_of(const Mpz &k) {
    EC_SCALAR s = c.scalar(k);
    EC_JACOBIAN out;
    EXPECT_TRUE(ec_point_mul_scalar_base(c.group, &out, &s));
    return out;
  }
  // The edges of the scalar range followed by four random values. A default Mpz has to be zero for
  // the first entry.
  std::vector<Mpz> interesting_scalars() {
    Mpz n1, two;
    mpz_sub_ui(n1.get(), c.n.get(), 1);
    mpz_set_ui(two.get(), 2);
    Mpz zero, one;
    mpz_set_ui(one.get(), 1);
    // 0 and n both give infinity, 1 and n - 1 give the point and its negative. n is passed on
    // unreduced, so the multiplications must also cope with a scalar equal to the order.
    std::vector<Mpz> out = {zero, one, two, n1, c.n};
    for (int i = 0; i < 4; i++) out.push_back(random_below(c.n));
    return out;
  }
};

TEST_P(Curves, GeneratedConstantsAgreeWithGmp) {
  const EC_GROUP *g = c.group;
  // GMP returns 2 for a number it has proved prime, 1 for a probable prime and 0 for a composite.
  // Moduli of this size end in the probable answer, hence the comparison with 1.
  EXPECT_EQ(mpz_probab_prime_p(c.p.get(), 30), 1);
  EXPECT_EQ(mpz_probab_prime_p(c.n.get(), 30), 1);
  Mpz r, rr;
  // R = 2^(64 * width), for example 2^256 with four words. RR must be R^2 mod p or mod n, the
  // factor with which one Montgomery multiplication turns v into v R.
  mpz_setbit(r.get(), 64 * c.width);
  mpz_mul(rr.get(), r.get(), r.get());
  Mpz rr_p, rr_n;
  mpz_mod(rr_p.get(), rr.get(), c.p.get());
  mpz_mod(rr_n.get(), rr.get(), c.n.get());
  EXPECT_TRUE(Mpz(g->field.RR.d, c.width) == rr_p);
  EXPECT_TRUE(Mpz(g->order.RR.d, c.width) == rr_n);
  EXPECT_EQ(g->field.ninv[0] * g->field.N.d[0], ~BN_ULONG(0));  // -p^-1 * p = -1 mod 2^64
  EXPECT_EQ(g->order.ninv[0] * g->order.N.d[0], ~BN_ULONG(0));
  // The field's one is stored as R mod p, so it has to be taken out of Montgomery form before it
  // compares equal to 1.
  Mpz one = c.from_mont(*ec_felem_one(g));
  EXPECT_EQ(mpz_cmp_ui(one.get(), 1), 0);
  EXPECT_TRUE(c.on_curve(c.g));
  // The model shows infinity as an empty optional. As n is prime and G is a finite point, n*G =
  // infinity makes n the exact order of G.
  EXPECT_FALSE(c.mul(c.n, c.g).has_value());
  Mpz minus3;
  mpz_sub_ui(minus3.get(), c.p.get(), 3);
  // An equality of two truth values, so the flag is checked both ways: set when a = p - 3, and
  // clear on every other curve.
  EXPECT_EQ(g->a_is_minus3 != 0, c.a == minus3);
}

// Entry j of row i must be (j + 1) * 2^(7i) * G in affine Montgomery form; row 1, entry 2 is 3 *
// 128 * G = 384 G. The model walks along a row by adding the row's base.
TEST(P256Table, EveryEntryIsTheStatedMultipleOfG) {
  Curve c(EC_group_p256());
  OptPt base = c.g;
  for (size_t i = 0; i < 37; i++) {
    OptPt entry = base;
    for (size_t j = 0; j < 64; j++) {
      // Zeroed because the copies fill four words, while the type has room for the nine of P-521.
      EC_FELEM x = {}, y = {};
      lc_memcpy(x.words, &kP256BaseTable[i][j][0], 32);
      lc_memcpy(y.words, &kP256BaseTable[i][j][4], 32);
      // Reading entry->x needs a finite point. That holds here: n is a prime far above 64, so it
      // divides neither j + 1 nor a power of two.
      ASSERT_TRUE(c.from_mont(x) == entry->x && c.from_mont(y) == entry->y) << "entry " << i << "," << j;
      entry = c.add(entry, base);
    }
    // Seven doublings turn 2^(7i) G into 2^(7(i+1)) G, the base of the next row; the 37 rows
    // together span 259 bits.
    for (int d = 0; d < 7; d++) base = c.add(base, base);
  }
}

// Entry k of row t must be (2k + 1) * 2^(20t) * G, so row 1, entry 3 is 7 * 2^20 * G. T is deduced
// from the array's type, so a table with more rows is checked in full without a change here.
template <size_t W, size_t T>
void check_odd_multiple_table(const EC_GROUP *group, const BN_ULONG (&table)[T][16][2 * W]) {
  Curve c(group);
  OptPt base = c.g;
  for (size_t t = 0; t < T; t++) {
    // Stepping by twice the row's base from the base itself visits the odd multiples 1, 3, 5 up to
    // 31.
    OptPt two = c.add(base, base), entry = base;
    for (size_t k = 0; k < 16; k++) {
      EC_FELEM x = {}, y = {};
      lc_memcpy(x.words, &table[t][k][0], 8 * W);
      lc_memcpy(y.words, &table[t][k][W], 8 * W);
      ASSERT_TRUE(c.from_mont(x) == entry->x && c.from_mont(y) == entry->y) << "entry " << t << "," << k;
      entry = c.add(entry, two);
    }
    // Twenty doublings reach the next row's base, a distance of four 5-bit windows.
    for (int d = 0; d < 20; d++) base = c.add(base, base);
  }
}

TEST(NistpTables, EntriesAreTheOddMultiplesOfShiftedG) {
  check_odd_multiple_table<6>(EC_group_p384(), kP384BaseTable);
  check_odd_multiple_table<9>(EC_group_p521(), kP521BaseTable);
}

// The recoding must write the scalar, with its lowest bit set, as a sum of digits[k] * 32^k. 77
// digits of five bits span 385 bits, enough for the 384-bit input.
TEST(EcRecoding, SignedWindowsEncodeTheScalarMadeOdd) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20; i++) {
    EC_SCALAR s = {};
    for (size_t w = 0; w < 6; w++) s.words[w] = rng();
    if (i == 0) s.words[0] &= ~BN_ULONG(1);  // an even scalar encodes k + 1
    int16_t digits[77];
    ec_scalar_signed_window_recode(digits, &s, 384);
    Mpz sum, term;
    // Horner's rule from the top digit down: each step multiplies the sum by 32 and adds a digit.
    // Digits 1 and then -3 would give 1 * 32 - 3 = 29.
    for (int k = 76; k >= 0; k--) {
      mpz_mul_2exp(sum.get(), sum.get(), 5);
      // An odd digit is never zero, and with a magnitude below 32 it has 16 possible absolute
      // values, as many as a row of odd multiples has entries.
      ASSERT_TRUE(digits[k] & 1);
      ASSERT_LT(std::abs(digits[k]), 32);
      // GMP's _ui functions take an unsigned operand, so a negative digit is subtracted by its
      // magnitude.
      if (digits[k] >= 0) {
        mpz_add_ui(sum.get(), sum.get(), unsigned(digits[k]));
      } else {
        mpz_sub_ui(sum.get(), sum.get(), unsigned(-digits[k]));
      }
    }
    s.words[0] |= 1;
    EXPECT_TRUE(sum == Mpz(s.words, 6)) << "case " << i;
  }
}

TEST_P(Curves, EveryMultiplicationEntryAgreesWithGmp) {
  const EC_GROUP *g = c.group;
  // A random point Q = q*G and two more for the batch entries.
  Mpz q = random_below(c.n), q2 = random_below(c.n), q3 = random_below(c.n);
  // A point has many Jacobian representations, so the results below go through c.model to affine
  // form before they are compared.
  EC_JACOBIAN Q = jacobian_of(q), Q2 = jacobian_of(q2), Q3 = jacobian_of(q3);
  OptPt Qm = c.mul(q, c.g), Q2m = c.mul(q2, c.g), Q3m = c.mul(q3, c.g);
  // Everything later treats Q and Qm as the same point, so the test stops here if they differ.
  ASSERT_TRUE(c.model(Q) == Qm);
  // P-224's method has no batch, comb or public-batch entries.
  const bool batches = g->meth->mul_batch != nullptr;
  // These tables are built once and serve every scalar of the loop.
  EC_PRECOMP pre_g, pre_q;
  // The short circuit keeps ec_init_precomp from being called on a group without the batch
  // methods.
  ASSERT_TRUE(!batches || ec_init_precomp(g, &pre_g, &g->generator.raw));
  ASSERT_TRUE(!batches || ec_init_precomp(g, &pre_q, &Q));
  for (const Mpz &k : interesting_scalars()) {
    SCOPED_TRACE("k = " + k.hex());
    EC_SCALAR s = c.scalar(k);
    Mpz k2 = random_below(c.n), k3 = random_below(c.n);
    EC_SCALAR s2 = c.scalar(k2), s3 = c.scalar(k3);
    // For k = 0 and k = n both expected points are infinity, so each entry below is also checked
    // on that result.
    OptPt kG = c.mul(k, c.g), kQ = c.mul(k, Qm);
    EC_JACOBIAN r;

    ASSERT_TRUE(ec_point_mul_scalar_base(g, &r, &s));
    EXPECT_EQ(describe(c.model(r)), describe(kG)) << "mul_base";
    ASSERT_TRUE(ec_point_mul_scalar(g, &r, &g->generator.raw, &s));
    EXPECT_EQ(describe(c.model(r)), describe(kG)) << "mul of G";
    ASSERT_TRUE(ec_point_mul_scalar(g, &r, &Q, &s));
    EXPECT_EQ(describe(c.model(r)), describe(kQ)) << "mul";

    // g*G + k2*Q, and each term alone.
    OptPt pub = c.add(kG, c.mul(k2, Qm));
    ASSERT_TRUE(ec_point_mul_scalar_public(g, &r, &s, &Q, &s2));
    EXPECT_EQ(describe(c.model(r)), describe(pub)) << "mul_public";
    EC_SCALAR zero = {};
    ASSERT_TRUE(ec_point_mul_scalar_public(g, &r, &zero, &Q, &s));
    EXPECT_EQ(describe(c.model(r)), describe(kQ)) << "mul_public, g = 0";
    ASSERT_TRUE(ec_point_mul_scalar_public(g, &r, &s, &Q, &zero));
    EXPECT_EQ(describe(c.model(r)), describe(kG)) << "mul_public, p = 0";
    if (!batches) continue;

    OptPt want2 = c.add(kQ, c.mul(k2, Q2m));
    // A null point together with a null scalar stands for an absent third term.
    ASSERT_TRUE(ec_point_mul_scalar_batch(g, &r, &Q, &s, &Q2, &s2, nullptr, nullptr));
    EXPECT_EQ(describe(c.model(r)), describe(want2)) << "mul_batch of two";
    OptPt want3 = c.add(want2, c.mul(k3, Q3m));
    ASSERT_TRUE(ec_point_mul_scalar_batch(g, &r, &Q, &s, &Q2, &s2, &Q3, &s3));
    EXPECT_EQ(describe(c.model(r)), describe(want3)) << "mul_batch of three";

    ASSERT_TRUE(ec_point_mul_scalar_precomp(g, &r, &pre_g, &s, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(describe(c.model(r)), describe(kG)) << "mul_precomp";
    ASSERT_TRUE(ec_point_mul_scalar_precomp(g, &r, &pre_g, &s, &pre_q, &s2, nullptr, nullptr));
    EXPECT_EQ(describe(c.model(r)), describe(c.add(kG, c.mul(k2, Qm)))) << "mul_precomp of two";

    // Four points take the heap path of the batch.
    EC_JACOBIAN pts[4] = {Q, Q2, Q3, g->generator.raw};
    // The fourth scalar repeats s2 and goes with the generator, which is why want4 ends in k2*G.
    EC_SCALAR scs[4] = {s, s2, s3, s2};
    OptPt want4 = c.add(c.add(c.add(kQ, c.mul(k2, Q2m)), c.mul(k3, Q3m)), c.mul(k2, c.g));
    ASSERT_TRUE(ec_point_mul_scalar_public_batch(g, &r, nullptr, pts, scs, 4));
    EXPECT_EQ(describe(c.model(r)), describe(want4)) << "mul_public_batch of four";
    // With a count of 1 just the first point and scalar take part, next to the separate generator
    // scalar: s*G + s*Q.
    ASSERT_TRUE(ec_point_mul_scalar_public_batch(g, &r, &s, pts, scs, 1));
    EXPECT_EQ(describe(c.model(r)), describe(c.add(kG, kQ))) << "mul_public_batch with g";
  }
}

TEST_P(Curves, AdditionHandlesEqualPointsInfinityAndAliasing) {
  const EC_GROUP *g = c.group;
  Mpz q = random_below(c.n);
  // Qcopy has Q's value at another address, so equality has to be found from the coordinates, not
  // the pointers. A zeroed Jacobian point has Z = 0 and is infinity.
  EC_JACOBIAN Q = jacobian_of(q), Qcopy = Q, sum, dbl, inf = {};
  // The chord formula degenerates for equal inputs, as both coordinate differences are zero. The
  // curve method has to notice this and give the doubling.
  g->meth->add(g, &sum, &Q, &Qcopy);
  g->meth->dbl(g, &dbl, &Q);
  EXPECT_TRUE(ec_points_equal(g, &sum, &dbl));
  EXPECT_EQ(describe(c.model(sum)), describe(c.add(c.mul(q, c.g), c.mul(q, c.g))));
  g->meth->add(g, &sum, &Q, &inf);
  EXPECT_TRUE(ec_points_equal(g, &sum, &Q));
  g->meth->add(g, &sum, &inf, &Q);
  EXPECT_TRUE(ec_points_equal(g, &sum, &Q));
  // Negation changes Y alone, so Q and neg share X and Z and their sum is infinity.
  EC_JACOBIAN neg = Q;
  ec_felem_neg(g, &neg.Y, &neg.Y);
  g->meth->add(g, &sum, &Q, &neg);
  // Z = 0 is what marks infinity; X and Y of the sum are not looked at.
  EXPECT_EQ(ec_felem_non_zero_mask(g, &sum.Z), 0u);
  // r aliasing an input.
  EC_JACOBIAN a = Q;
  g->meth->add(g, &a, &a, &dbl);
  EXPECT_EQ(describe(c.model(a)), describe(c.add(c.model(Q), c.model(dbl))));
  EXPECT_TRUE(ec_point_is_on_curve(g, &a));
}

TEST_P(Curves, CmpXCoordinateAcceptsTheAffineXModN) {
  const EC_GROUP *g = c.group;
  Mpz q = random_below(c.n);
  EC_JACOBIAN Q = jacobian_of(q);
  OptPt Qm = c.model(Q);
  Mpz x;
  mpz_mod(x.get(), Qm->x.get(), c.n.get());
  EC_SCALAR r = c.scalar(x), other = r;
  // r moves by one, so neither this value nor this value plus n equals the affine x.
  other.words[0] ^= 1;
  EXPECT_TRUE(ec_cmp_x_coordinate(g, &Q, &r));
  EXPECT_FALSE(ec_cmp_x_coordinate(g, &Q, &other));
  // Infinity has no affine x, so the comparison must fail rather than work with Z = 0.
  EC_JACOBIAN inf = {};
  EXPECT_FALSE(ec_cmp_x_coordinate(g, &inf, &r));
}

// ECDSA's r is x mod n, so a point whose affine x lies in [n, p) matches r = x - n: the comparison
// must try r + n as well. Such points are far too rare to meet at random; this one is made from x.
// Z is not 1, as after a scalar multiplication.
TEST_P(Curves, CmpXCoordinateAcceptsAnXAboveTheOrder) {
  const EC_GROUP *g = c.group;
  if (mpz_fdiv_ui(c.p.get(), 4) != 3 || mpz_cmp(c.p.get(), c.n.get()) <= 0) {
    GTEST_SKIP() << "square roots here need p = 3 mod 4, and x above n needs p > n";
  }
  Mpz x, rhs, y, e, k;
  // The search starts at n + 1, so x - n is a small positive number and r is not zero.
  mpz_set(x.get(), c.n.get());
  for (;;) {
    mpz_add_ui(x.get(), x.get(), 1);
    ASSERT_LT(mpz_cmp(x.get(), c.p.get()), 0);
    // Evaluates (x^2 + a) x + b, which is x^3 + a x + b.
    mpz_mul(rhs.get(), x.get(), x.get());
    mpz_add(rhs.get(), rhs.get(), c.a.get());
    mpz_mul(rhs.get(), rhs.get(), x.get());
    mpz_add(rhs.get(), rhs.get(), c.b.get());
    mpz_mod(rhs.get(), rhs.get(), c.p.get());
    // A symbol of 1 means a nonzero square. About half of all x qualify, so the loop ends after a
    // few steps.
    if (mpz_legendre(rhs.get(), c.p.get()) == 1) break;
  }
  // For p = 3 mod 4 a root is rhs^((p+1)/4). With p = 7 and rhs = 2 the exponent is 2 and y = 4,
  // and 4^2 = 16 = 2 mod 7.
  mpz_add_ui(e.get(), c.p.get(), 1);
  mpz_fdiv_q_2exp(e.get(), e.get(), 2);
  mpz_powm(y.get(), rhs.get(), e.get(), c.p.get());
  // Jacobian (x z^2, y z^3, z) in the field's representation.
  Mpz z;
  mpz_set_ui(z.get(), 12345);
  Mpz X, Y, z2;
  mpz_mul(z2.get(), z.get(), z.get());
  mpz_mul(X.get(), x.get(), z2.get());
  mpz_mul(Y.get(), y.get(), z2.get());
  mpz_mul(Y.get(), Y.get(), z.get());
  mpz_mod(X.get(), X.get(), c.p.get());
  mpz_mod(Y.get(), Y.get(), c.p.get());
  EC_JACOBIAN P = {c.to_felem(X), c.to_felem(Y), c.to_felem(z)};
  // Checks the point built by hand first, so a mistake in the construction is not taken for one in
  // the comparison.
  ASSERT_TRUE(ec_point_is_on_curve(g, &P));
  mpz_sub(k.get(), x.get(), c.n.get());
  EC_SCALAR r = c.scalar(k), other = r;
  other.words[0] ^= 2;
  EXPECT_TRUE(ec_cmp_x_coordinate(g, &P, &r)) << "r = x - n";
  EXPECT_FALSE(ec_cmp_x_coordinate(g, &P, &other));
}

TEST_P(Curves, PointEncodingsRoundTripAndRejectMalformedInput) {
  const EC_GROUP *g = c.group;
  const size_t L = ec_field_bytes(g);
  EC_POINT *pt = EC_POINT_new(g), *back = EC_POINT_new(g);
  ASSERT_NE(pt, nullptr);
  // Several random points make it likely that both parities of Y occur, and so both compressed
  // tags.
  for (int i = 0; i < 8; i++) {
    pt->raw = jacobian_of(random_below(c.n));
    for (point_conversion_form_t form : {POINT_CONVERSION_COMPRESSED, POINT_CONVERSION_UNCOMPRESSED,
                                         POINT_CONVERSION_HYBRID}) {
      uint8_t buf[EC_MAX_UNCOMPRESSED];
      size_t len = EC_POINT_point2oct(g, pt, form, buf, sizeof(buf), nullptr);
      ASSERT_EQ(len, form == POINT_CONVERSION_COMPRESSED ? 1 + L : 1 + 2 * L);
      // Without a buffer the call reports the length it would write.
      ASSERT_EQ(EC_POINT_point2oct(g, pt, form, nullptr, 0, nullptr), len);
      ASSERT_TRUE(EC_POINT_oct2point(g, back, buf, len, nullptr)) << "form " << form;
      EXPECT_EQ(EC_POINT_cmp(g, pt, back, nullptr), 0);
      if (form == POINT_CONVERSION_HYBRID) {
        buf[0] ^= 1;  // parity disagrees with Y
        EXPECT_FALSE(EC_POINT_oct2point(g, back, buf, len, nullptr));
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_INVALID_ENCODING);
      }
      if (form == POINT_CONVERSION_UNCOMPRESSED) {
        // 4 marks an uncompressed point and 5 is not a valid tag, so the input must fail on its
        // first byte although the coordinates are good.
        buf[0] = 5;
        EXPECT_FALSE(EC_POINT_oct2point(g, back, buf, len, nullptr));
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_INVALID_ENCODING);
        // Off the curve: the output is left at the generator.
        buf[0] = 4;
        // Changes y by one. For this x only y and p - y lie on the curve.
        buf[len - 1] ^= 1;
        EXPECT_FALSE(EC_POINT_oct2point(g, back, buf, len, nullptr));
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_POINT_IS_NOT_ON_CURVE);
        // After the round trip back held pt, so equality with the generator shows that a failed
        // decode replaces the earlier point.
        EXPECT_EQ(EC_POINT_cmp(g, back, EC_GROUP_get0_generator(g), nullptr), 0);
      }
    }
  }
  // Infinity.
  lc_memset(&pt->raw, 0, sizeof(pt->raw));
  // Starts as 0xff so that the zero checked below must have been written by the call.
  uint8_t one_byte[1] = {0xff};
  EXPECT_EQ(EC_POINT_point2oct(g, pt, POINT_CONVERSION_UNCOMPRESSED, one_byte, 1, nullptr), 1u);
  EXPECT_EQ(one_byte[0], 0);
  EXPECT_TRUE(EC_POINT_oct2point(g, back, one_byte, 1, nullptr));
  EXPECT_TRUE(EC_POINT_is_at_infinity(g, back));
  // The encoding of infinity is exactly one zero byte; anything after it makes the input
  // malformed.
  const uint8_t zero_then_more[2] = {0, 0};
  EXPECT_FALSE(EC_POINT_oct2point(g, back, zero_then_more, 2, nullptr));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_INVALID_ENCODING);
  // A finite point again, so the next failure comes from the form and not from infinity.
  pt->raw = g->generator.raw;
  EXPECT_EQ(EC_POINT_point2oct(g, pt, point_conversion_form_t(5), nullptr, 0, nullptr), 0u);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_INVALID_FORM);

  // Compressed x = p, and an x with no square root.
  std::vector<uint8_t> comp(1 + L);
  comp[0] = 2;
  // x = p is 0 modulo p but out of range. It must be refused and not reduced, or one point would
  // have two encodings.
  bn_words_to_big_endian(comp.data() + 1, L, g->field.N.d, c.width);
  EXPECT_FALSE(EC_POINT_oct2point(g, back, comp.data(), comp.size(), nullptr));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_INVALID_ENCODING);
  // Finds the smallest x for which x^3 + a x + b is not a square. The value goes into one byte
  // below, which relies on the search ending before 256.
  for (unsigned x = 1;; x++) {
    Mpz t, xx;
    mpz_set_ui(xx.get(), x);
    mpz_powm_ui(t.get(), xx.get(), 3, c.p.get());
    Mpz ax;
    mpz_mul(ax.get(), c.a.get(), xx.get());
    mpz_add(t.get(), t.get(), ax.get());
    mpz_add(t.get(), t.get(), c.b.get());
    mpz_mod(t.get(), t.get(), c.p.get());
    if (mpz_legendre(t.get(), c.p.get()) != -1) continue;
    std::fill(comp.begin() + 1, comp.end(), 0);
    comp[L] = uint8_t(x);
    EXPECT_FALSE(EC_POINT_oct2point(g, back, comp.data(), comp.size(), nullptr));
    // An x in range but without a y has its own reason code, unlike the out-of-range x above.
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_INVALID_COMPRESSED_POINT);
    break;
  }
  EC_POINT_free(pt);
  EC_POINT_free(back);
}

// The curve number serves as the test name because GoogleTest takes only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(Builtin, Curves, ::testing::ValuesIn(all_groups()),
                         [](const auto &info) { return std::to_string(info.param->curve_name); });

TEST(EcGroups, LookupsAndComparison) {
  // The lookup returns the shared built-in group, so freeing it must leave it usable and a second
  // lookup must give the same pointer.
  EC_GROUP *a = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_GROUP_free(a);
  EXPECT_EQ(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1), a);
  EXPECT_EQ(a, EC_group_p256());
  EXPECT_EQ(EC_GROUP_cmp(a, EC_group_p256(), nullptr), 0);
  EXPECT_EQ(EC_GROUP_cmp(a, EC_group_p384(), nullptr), 1);
  EXPECT_EQ(EC_GROUP_new_by_curve_name(NID_brainpoolP256r1), EC_group_brainpoolP256r1());
  for (int nid : {0, 926, 928}) {  // the twisted brainpool curves are not built in
    // Cleared each time, so the reason read below comes from this lookup and not from an earlier
    // one.
    ERR_clear_error();
    EXPECT_EQ(EC_GROUP_new_by_curve_name(nid), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_UNKNOWN_GROUP);
  }
  EXPECT_EQ(EC_curve_nist2nid("P-256"), NID_X9_62_prime256v1);
  // Names match exactly, case included, and an unknown name gives 0.
  EXPECT_EQ(EC_curve_nist2nid("p-256"), 0);
  EXPECT_EQ(EC_curve_nist2nid("NIST P-256"), 0);
  EXPECT_EQ(EC_GROUP_order_bits(EC_group_p521()), 521);
  EXPECT_EQ(EC_GROUP_get_degree(EC_group_p384()), 384u);
}

TEST(EcRecoding, WnafOfOneAndModifiedTopDigit) {
  const EC_GROUP *g = EC_group_p256();
  EC_SCALAR s = {};
  s.words[0] = 1;
  // One digit more than the scalar has bits, because the recoding can carry out of the top: 2^256
  // - 1 may be written as 2^256 with a digit of -1 at the bottom.
  int8_t naf[257];
  ec_compute_wNAF(g, naf, &s, 256, 4);
  EXPECT_EQ(naf[0], 1);
  for (int i = 1; i < 257; i++) ASSERT_EQ(naf[i], 0);
  for (auto &w : s.words) w = 0;
  for (int i = 0; i < 4; i++) s.words[i] = ~BN_ULONG(0);  // 2^256 - 1
  ec_compute_wNAF(g, naf, &s, 256, 4);
  int top = 256;
  while (naf[top] == 0) top--;
  // The digits below cannot outweigh the leading one, so a positive scalar needs a positive
  // leading digit.
  EXPECT_GT(naf[top], 0);
  // The digits sum back to the scalar: check the low word.
  __int128 low = 0;
  // Digits from 64 upwards add multiples of 2^64, so the first 64 settle the low word. With -1 at
  // the bottom and zeros above it the sum is -1, whose low 16 bits are 0xffff.
  for (int i = 63; i >= 0; i--) low = 2 * low + naf[i];
  EXPECT_EQ(uint64_t(low) & 0xffff, 0xffffu) << "low digits";
}

}  // namespace
}  // namespace ec_test
