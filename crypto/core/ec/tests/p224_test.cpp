// P-224's own method against GMP: the canonical form of reduced limbs, the zero test on its three
// representations, the comb tables, and the entries on the edge scalars.
#include <gtest/gtest.h>

#include "crypto/core/ec/constants.h"
#include "crypto/core/ec/internal.h"
#include "crypto/core/ec/tests/ec_gmp_support.h"

namespace ec_test {
namespace {

// Checks P-224 field and point code that holds an element as four limbs of 56 bits, lowest first.
// One helper turns limbs into a GMP integer, which the contraction and comb table tests compare
// with values computed by GMP arithmetic or by the affine curve model. The last test calls the
// group's method table directly, and its expected points come from that model. The tests share
// only this limb mask and the helper.
constexpr uint64_t k56 = (uint64_t(1) << 56) - 1;

// Horner's rule from the top limb down. Limbs are added, not masked, so one wider than 56 bits
// carries into the next position: a top limb of 2^56 alone yields 2^56 * 2^168 = 2^224.
Mpz from_limbs(const uint64_t l[4]) {
  Mpz out, t;
  for (int i = 3; i >= 0; i--) {
    mpz_mul_2exp(out.get(), out.get(), 56);
    mpz_set_ui(t.get(), l[i]);
    mpz_add(out.get(), out.get(), t.get());
  }
  return out;
}

TEST(P224Field, ContractGivesTheCanonicalValue) {
  Curve c(EC_group_p224());
  struct Case {
    const char *name;
    uint64_t limbs[4];
  } cases[] = {
      {"p", {1, k56 - ((uint64_t(1) << 40) - 1), k56, k56}},
      {"p + 1", {2, k56 - ((uint64_t(1) << 40) - 1), k56, k56}},
      {"p - 1", {0, k56 - ((uint64_t(1) << 40) - 1), k56, k56}},
      {"2^224", {0, 0, 0, uint64_t(1) << 56}},
      {"2^224 - 1", {k56, k56, k56, k56}},
      {"2^224 + 2^184 + 5", {5, 0, 0, (uint64_t(1) << 56) + (1 << 16)}},
      {"zero", {0, 0, 0, 0}},
      {"2^96 - 1 (limb edges)", {k56, (uint64_t(1) << 40) - 1, 0, 0}},
  };
  for (const Case &t : cases) {
    EC_FELEM out;
    p224::contract(&out, t.limbs);
    Mpz want = from_limbs(t.limbs);
    // The expected value is fully reduced, so p itself must contract to 0 and 2^224 to 2^96 - 1.
    mpz_mod(want.get(), want.get(), c.p.get());
    EXPECT_TRUE(Mpz(out.words, 4) == want) << t.name << ": got " << Mpz(out.words, 4).hex();
  }
}

TEST(P224Field, IsZeroRecognisesZeroPAndTwoP) {
  const uint64_t p_limbs[4] = {1, k56 - ((uint64_t(1) << 40) - 1), k56, k56};
  struct Case {
    const char *name;
    uint64_t limbs[4];
    bool zero;
  } cases[] = {
      {"0", {0, 0, 0, 0}, true},
      {"p", {p_limbs[0], p_limbs[1], p_limbs[2], p_limbs[3]}, true},
      {"2p", {2, (uint64_t(1) << 56) - (uint64_t(1) << 41), k56, (uint64_t(1) << 57) - 1}, true},
      {"1", {1, 0, 0, 0}, false},
      {"p - 1", {0, p_limbs[1], p_limbs[2], p_limbs[3]}, false},
      {"p + 1", {2, p_limbs[1], p_limbs[2], p_limbs[3]}, false},
  };
  for (const Case &t : cases) EXPECT_EQ(p224::is_zero(t.limbs) != 0, t.zero) << t.name;
}

TEST(P224Tables, EntriesAreTheStatedCombinations) {
  Curve c(EC_group_p224());
  for (int t = 0; t < 2; t++) {
    for (int j = 0; j < 16; j++) {
      OptPt want;
      for (int k = 0; k < 4; k++) {
        if (j >> k & 1) {
          Mpz e;
          // Bit k of j selects 2^(56k + 28t): for t = 1, j = 5 the entry is (2^28 + 2^140)G.
          mpz_setbit(e.get(), 56 * k + 28 * t);
          want = c.add(want, c.mul(e, c.g));
        }
      }
      const uint64_t(*entry)[4] = kP224CombTable[t][j];
      // Index 0 selects nothing, so the sum is infinity and all three coordinates must be zero.
      if (!want) {
        for (int i = 0; i < 3; i++) {
          for (int k = 0; k < 4; k++) EXPECT_EQ(entry[i][k], 0u) << t << "," << j;
        }
        continue;
      }
      EXPECT_TRUE(from_limbs(entry[0]) == want->x && from_limbs(entry[1]) == want->y) << t << "," << j;
      EXPECT_EQ(mpz_cmp_ui(from_limbs(entry[2]).get(), 1), 0);
    }
  }
}

TEST(P224Method, EdgeScalarsOnEveryEntry) {
  Curve c(EC_group_p224());
  const EC_GROUP *g = c.group;
  ASSERT_EQ(g->meth, EC_GFp_nistp224_method());
  Mpz n1;
  mpz_sub_ui(n1.get(), c.n.get(), 1);
  EC_SCALAR zero = {}, one = c.scalar(Mpz()), nm1 = c.scalar(n1);
  one.words[0] = 1;
  EC_JACOBIAN r;

  // Zero gives infinity, which the affine conversion refuses.
  g->meth->mul_base(g, &r, &zero);
  EXPECT_EQ(ec_felem_non_zero_mask(g, &r.Z), 0u);
  EC_FELEM x, y;
  // Emptying the queue first ensures the reason read below comes from this conversion.
  ERR_clear_error();
  EXPECT_FALSE(g->meth->point_get_affine_coordinates(g, &r, &x, &y));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_POINT_AT_INFINITY);
  g->meth->mul(g, &r, &g->generator.raw, &zero);
  EXPECT_EQ(ec_felem_non_zero_mask(g, &r.Z), 0u);
  g->meth->mul_public(g, &r, &zero, &g->generator.raw, &zero);
  EXPECT_EQ(ec_felem_non_zero_mask(g, &r.Z), 0u);

  // 1 and n - 1 give G and -G on both constant-time entries.
  OptPt minus_g = Pt{c.g.x, Mpz()};
  mpz_sub(minus_g->y.get(), c.p.get(), c.g.y.get());
  for (auto [s, want] : {std::pair{&one, OptPt(c.g)}, std::pair{&nm1, minus_g}}) {
    g->meth->mul_base(g, &r, s);
    EXPECT_EQ(describe(c.model(r)), describe(want)) << "mul_base";
    g->meth->mul(g, &r, &g->generator.raw, s);
    EXPECT_EQ(describe(c.model(r)), describe(want)) << "mul";
  }

  // k*G + k*G through the public entry equals (2k mod n)*G.
  std::mt19937_64 rng(224);
  for (int i = 0; i < 8; i++) {
    // Masking the top word to 32 bits leaves 3 * 64 + 32 = 224 bits, which can still reach n,
    // hence the reduction.
    BN_ULONG w[4] = {rng(), rng(), rng(), rng() & 0xffffffff};
    Mpz k(w, 4), k2;
    mpz_mod(k.get(), k.get(), c.n.get());
    mpz_mul_ui(k2.get(), k.get(), 2);
    mpz_mod(k2.get(), k2.get(), c.n.get());
    EC_SCALAR s = c.scalar(k), s2 = c.scalar(k2);
    EC_JACOBIAN twice;
    g->meth->mul_public(g, &r, &s, &g->generator.raw, &s);
    g->meth->mul_base(g, &twice, &s2);
    EXPECT_TRUE(ec_points_equal(g, &r, &twice)) << k.hex();
    // The model check catches an error that both entries share, which comparing them with each
    // other would miss.
    EXPECT_EQ(describe(c.model(r)), describe(c.mul(k2, c.g)));
  }
}

}  // namespace
}  // namespace ec_test
