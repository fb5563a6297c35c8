// The Montgomery kernels one by one against GMP: every form of the product and the squaring on random
// odd moduli of the sizes each form takes, in place and not, with operands below n and below R; the
// window-5 gathered product and bn_power5 against their definitions; and the constant-time
// exponentiation against mpz_powm_sec on every dispatch path, with operands placed near the end of
// a page (the squaring kernels place their frames by the operand's page offset).
#include <gmp.h>
#include <gtest/gtest.h>

#include <random>

#include "crypto/core/bn/internal.h"
#include "crypto/core/bn/tests/gmp_support.h"
#include "crypto/tests/support/dispatch_paths.h"

namespace {

using namespace bn_test;
using namespace ovx_lc_test;
using namespace OVX_LC_NAMESPACE;
using Words = std::vector<uint64_t>;

struct Rng {
  std::mt19937_64 gen{0x6d6f6e74};
  uint64_t word() { return gen(); }
  Words words(size_t n) {
    Words w(n);
    for (auto &x : w) x = word();
    return w;
  }
};

void to_mpz(mpz_t out, const uint64_t *w, size_t n) { mpz_import(out, n, -1, 8, 0, 0, w); }

Words from_mpz(mpz_srcptr v, size_t n) {
  Words w(n, 0);
  size_t count = 0;
  if (mpz_sgn(v) != 0) mpz_export(w.data(), &count, -1, 8, 0, 0, v);
  return w;
}

Words odd_top_set(Words n) {
  n[0] |= 1;
  n.back() |= uint64_t{1} << 63;
  return n;
}

struct Modulus {
  Words n;
  uint64_t n0;
  Mpz mn, r_inv;  // n and R^-1 mod n
  Modulus(Rng &rng, size_t num) : Modulus(odd_top_set(rng.words(num))) {}
  explicit Modulus(Words words) : n(std::move(words)) {
    const size_t num = n.size();
    n0 = bn_neg_inv_mod_r_u64(n[0]);
    to_mpz(mn.get(), n.data(), num);
    Mpz r;
    mpz_setbit(r.get(), 64 * num);
    mpz_invert(r_inv.get(), r.get(), mn.get());
  }
  // a * b * R^-1 mod n.
  Words mont(const Words &a, const Words &b) const {
    Mpz x, y;
    to_mpz(x.get(), a.data(), a.size());
    to_mpz(y.get(), b.data(), b.size());
    mpz_mul(x.get(), x.get(), y.get());
    mpz_mul(x.get(), x.get(), r_inv.get());
    mpz_mod(x.get(), x.get(), mn.get());
    return from_mpz(x.get(), n.size());
  }
  Words reduce(const Words &a) const {
    Mpz x;
    to_mpz(x.get(), a.data(), a.size());
    mpz_mod(x.get(), x.get(), mn.get());
    return from_mpz(x.get(), n.size());
  }
  Words below_n(Rng &rng) const { return reduce(rng.words(n.size())); }
};

using MulKernel = int (*)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *, const BN_ULONG *,
                          size_t);

struct MulForm {
  const char *name;
  MulKernel fn;
  const Kernel *needs;  // nullptr: runs everywhere
  size_t multiple_of;   // word counts the form takes
};

int sqr_plain(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *, const BN_ULONG *n, const BN_ULONG *n0, size_t num) {
  return bn_sqr8x_mont(r, a, 0, n, n0, num);
}
int sqr_mulx(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *, const BN_ULONG *n, const BN_ULONG *n0, size_t num) {
  return bn_sqr8x_mont(r, a, 1, n, n0, num);
}

const MulForm kForms[] = {
    {"bn_mul_mont_nohw", bn_mul_mont_nohw, nullptr, 1},
    {"bn_mul4x_mont", bn_mul4x_mont, nullptr, 4},
    {"bn_mulx4x_mont", bn_mulx4x_mont, &kBnMulx, 4},
    {"bn_sqr8x_mont", sqr_plain, nullptr, 8},
    {"bn_sqr8x_mont_mulx", sqr_mulx, &kBnMulx, 8},
    {"bn_mul_mont", bn_mul_mont, nullptr, 1},
};

bool cpu_runs(const Kernel *k) { return k == nullptr || cpu_has(k->need); }

TEST(MontgomeryKernels, EveryFormAgreesWithGmp) {
  Rng rng;
  for (const MulForm &form : kForms) {
    if (!cpu_runs(form.needs)) {
      std::printf("[ SKIPPED  ] %s: this CPU lacks it\n", form.name);
      continue;
    }
    const bool squaring = form.fn == sqr_plain || form.fn == sqr_mulx;
    for (size_t num : {2, 3, 4, 5, 7, 8, 9, 12, 16, 20, 24, 32, 48, 64, 128}) {
      if (num < 8 && form.multiple_of > 1) continue;
      if (num % form.multiple_of != 0) continue;
      SCOPED_TRACE(std::string(form.name) + " num=" + std::to_string(num));
      const Modulus m(rng, num);
      for (int iter = 0; iter < 4; iter++) {
        const Words a = m.below_n(rng), b = squaring ? a : m.below_n(rng);
        Words r(num);
        ASSERT_EQ(form.fn(r.data(), a.data(), b.data(), m.n.data(), &m.n0, num), 1);
        ASSERT_EQ(r, m.mont(a, b)) << "operands below n";

        // In place, r = a = b.
        Words sq = a;
        form.fn(sq.data(), sq.data(), sq.data(), m.n.data(), &m.n0, num);
        ASSERT_EQ(sq, m.mont(a, a)) << "in place";

        // Operands below R but not below n: a result below R, congruent to the product.
        Words big_a = rng.words(num), big_b = squaring ? big_a : rng.words(num);
        big_a[num - 1] |= uint64_t{1} << 63;
        big_b[num - 1] |= uint64_t{1} << 63;
        form.fn(r.data(), big_a.data(), big_b.data(), m.n.data(), &m.n0, num);
        ASSERT_EQ(m.reduce(r), m.mont(big_a, big_b)) << "operands below R";
      }
      // Words of all ones, where every carry chain runs full: n = R - 1 and the random modulus,
      // each with operands n - 1 and R - 1.
      const Words ones(num, ~uint64_t{0});
      const Modulus all_ones(ones);
      for (const Modulus *edge_ptr : {&all_ones, &m}) {
        const Modulus &edge = *edge_ptr;
        Words below = edge.n;
        below[0]--;
        for (const Words &x : {below, ones}) {
          Words out(num);
          form.fn(out.data(), x.data(), x.data(), edge.n.data(), &edge.n0, num);
          ASSERT_EQ(edge.reduce(out), edge.mont(x, x)) << "all-ones words";
        }
      }
      // a = 0 gives 0.
      const Words zero(num, 0);
      Words r(num, 7);
      form.fn(r.data(), zero.data(), squaring ? zero.data() : m.n.data(), m.n.data(), &m.n0, num);
      ASSERT_EQ(r, zero);
    }
  }
}

// bn_mul_mont on each of its paths, word for word against the word-serial form: the MULX path runs
// the fused rows (products) and the paired rows (the reduction after a squaring). Every multiple of
// four words up to 64 and larger sizes up to the maximum, seeded random operands below n and below
// R, and the edges where every carry chain runs full (n - 1, R - 1, the modulus R - 1).
class MontMulPaths : public PathTest {};

TEST_P(MontMulPaths, ProductsAndSquaresMatchTheWordSerialForm) {
  Rng rng;
  std::vector<size_t> sizes;
  for (size_t num = 8; num <= 64; num += 4) sizes.push_back(num);
  for (size_t num : {100, 128, 252, 256, 512, BN_MONTGOMERY_MAX_WORDS}) sizes.push_back(num);
  for (size_t num : sizes) {
    SCOPED_TRACE("num=" + std::to_string(num));
    const Words ones(num, ~uint64_t{0});
    for (const Words &nw : {odd_top_set(rng.words(num)), ones}) {
      const Words &n = nw;
      const uint64_t n0 = bn_neg_inv_mod_r_u64(n[0]);
      Words n_minus_1 = n, one(num, 0);
      n_minus_1[0]--;
      one[0] = 1;
      Words big = rng.words(num);
      big[num - 1] |= uint64_t{1} << 63;
      const std::pair<Words, Words> cases[] = {
          {rng.words(num - 1), rng.words(num - 1)}, {big, rng.words(num)}, {n_minus_1, n_minus_1},
          {ones, ones}, {n_minus_1, ones}, {one, n_minus_1},
      };
      for (auto [a, b] : cases) {
        a.resize(num);
        b.resize(num);
        Words want(num), got(num);
        bn_mul_mont_nohw(want.data(), a.data(), b.data(), n.data(), &n0, num);
        bn_mul_mont(got.data(), a.data(), b.data(), n.data(), &n0, num);
        ASSERT_EQ(got, want) << "product";
        bn_mul_mont_nohw(want.data(), a.data(), a.data(), n.data(), &n0, num);
        got = a;
        bn_mul_mont(got.data(), got.data(), got.data(), n.data(), &n0, num);
        ASSERT_EQ(got, want) << "square in place";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dispatch, MontMulPaths, testing::ValuesIn(dispatch_paths({&kBnMulx})), path_name);

// Fills a window table the way the exponentiation does (any values will do for the kernels).
Words window_table(Rng &rng, const Modulus &m) {
  const size_t num = m.n.size();
  Words table(32 * num + 8);
  Words entry;
  for (size_t e = 0; e < 32; e++) {
    entry = m.below_n(rng);
    bn_scatter5(entry.data(), num, table.data(), e);
  }
  return table;
}

Words entry_of(const Words &table, size_t num, int p) {
  Words w(num);
  for (size_t i = 0; i < num; i++) w[i] = table[32 * i + size_t(p)];
  return w;
}

class GatherPaths : public PathTest {};

TEST_P(GatherPaths, GatheredProductAndPower5MatchTheirDefinitions) {
  Rng rng;
  for (size_t num : {2, 5, 8, 9, 15, 16, 32, 64}) {
    SCOPED_TRACE(num);
    const Modulus m(rng, num);
    Words stor = window_table(rng, m);
    // 16-byte alignment for the table rows.
    uint64_t *table = reinterpret_cast<uint64_t *>((reinterpret_cast<uintptr_t>(stor.data()) + 63) & ~uintptr_t{63});
    const Words tab(table, table + 32 * num);
    for (int p : {0, 1, 17, 31}) {
      const Words a = m.below_n(rng);
      Words r(num);
      bn_mul_mont_gather5(r.data(), a.data(), table, m.n.data(), &m.n0, int(num), p);
      ASSERT_EQ(m.reduce(r), m.mont(a, entry_of(tab, num, p))) << "p=" << p;
      if (num % 8 == 0) {
        Words x = a;
        for (int i = 0; i < 5; i++) x = m.mont(x, x);
        x = m.mont(x, entry_of(tab, num, p));
        Words y = a;
        bn_power5(y.data(), y.data(), table, m.n.data(), &m.n0, int(num), p);
        ASSERT_EQ(m.reduce(y), x) << "power5 p=" << p;
      }
    }
    // An index outside the table gathers zero: the product is zero.
    const Words a = m.below_n(rng);
    Words r(num, 5);
    bn_mul_mont_gather5(r.data(), a.data(), table, m.n.data(), &m.n0, int(num), 32);
    ASSERT_EQ(r, Words(num, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Dispatch, GatherPaths, testing::ValuesIn(dispatch_paths({&kBnMulxGather})), path_name);

// BN_mod_exp_mont_consttime against mpz_powm_sec, the operands copied to the last bytes of a page-
// aligned block at several offsets.
class ModExpPaths : public PathTest {};

TEST_P(ModExpPaths, ConstTimeExponentiationAgreesWithPowmSec) {
  Rng rng;
  CtxPtr ctx(BN_CTX_new());
  for (int bits : {512, 1024, 1536, 2048, 3072, 4096}) {
    SCOPED_TRACE(bits);
    const size_t num = size_t(bits) / 64;
    const Modulus m(rng, num);
    BnPtr n = bn_from(m.mn.get());
    for (size_t offset : {size_t{0}, size_t{8}, size_t{4096 - 64}}) {
      Mpz base, exp, want;
      const Words bw = m.below_n(rng), ew = rng.words(num);
      to_mpz(base.get(), bw.data(), num);
      to_mpz(exp.get(), ew.data(), num);
      mpz_powm_sec(want.get(), base.get(), exp.get(), m.mn.get());
      // Place the base's limbs at the chosen page offset.
      alignas(4096) static uint64_t page[2 * 4096 / 8 + 1024];
      uint64_t *limbs = page + offset / 8;
      std::memcpy(limbs, bw.data(), num * 8);
      BIGNUM a;
      BN_init(&a);
      bn_set_static_words(&a, limbs, num);
      BnPtr p = bn_from(exp.get()), r = new_bn();
      ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), &a, p.get(), n.get(), ctx.get(), nullptr));
      ASSERT_EQ(hex_of(r.get()), Mpz(bn_from(want.get()).get()).hex()) << "offset " << offset;
    }
  }
}

// BN_mod_exp_mont_consttime of base to the exponent's stored words (all of them used, leading zeros
// too) against mpz_powm_sec.
void expect_ct_power_matches_powm_sec(const Modulus &m, const BIGNUM *n, mpz_srcptr base, const Words &exp_words,
                                      BN_CTX *ctx, const BN_MONT_CTX *mont) {
  Mpz exp, want;
  to_mpz(exp.get(), exp_words.data(), exp_words.size());
  mpz_powm_sec(want.get(), base, exp.get(), m.mn.get());
  Words ecopy = exp_words;
  BIGNUM p;
  BN_init(&p);
  bn_set_static_words(&p, ecopy.data(), ecopy.size());
  BnPtr a = bn_from(base), r = new_bn();
  ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), a.get(), &p, n, ctx, mont));
  ASSERT_EQ(hex_of(r.get()), Mpz(bn_from(want.get()).get()).hex());
}

// The edge bases and exponents at 2048 bits, on the IFMA form and on the paths after it (each a
// 32-word exponent, every stored word used).
TEST_P(ModExpPaths, EdgeBasesAndExponentsAgreeWithPowmSec) {
  Rng rng;
  CtxPtr ctx(BN_CTX_new());
  const size_t num = 32;
  const Modulus m(rng, num);
  BnPtr n = bn_from(m.mn.get());
  Mpz m_minus_1;
  mpz_sub_ui(m_minus_1.get(), m.mn.get(), 1);
  Words ones(num, ~uint64_t{0}), one(num, 0), top(num, 0), rand_e = rng.words(num);
  one[0] = 1;
  top[num - 1] = uint64_t{1} << 63;
  for (const Words *ew : {&one, &ones, &top, &rand_e}) {
    for (int which = 0; which < 4; which++) {
      Mpz base;
      if (which == 1) mpz_set_ui(base.get(), 1);
      if (which == 2) mpz_set(base.get(), m_minus_1.get());
      if (which == 3) {
        const Words bw = m.below_n(rng);
        to_mpz(base.get(), bw.data(), num);
      }
      SCOPED_TRACE(which);
      expect_ct_power_matches_powm_sec(m, n.get(), base.get(), *ew, ctx.get(), nullptr);
    }
  }
}

// Exponents narrower than the modulus (a DSA nonce's four words, one word), which the IFMA form
// takes at 2048, 3072 and 4096 bits: zero, one, all ones and random, every stored word used.
TEST_P(ModExpPaths, NarrowExponentsAgreeWithPowmSec) {
  Rng rng;
  CtxPtr ctx(BN_CTX_new());
  for (int bits : {2048, 3072, 4096}) {
    SCOPED_TRACE(bits);
    const size_t num = size_t(bits) / 64;
    const Modulus m(rng, num);
    BnPtr n = bn_from(m.mn.get());
    MontPtr mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
    for (size_t ewords : {size_t{1}, size_t{4}}) {
      Words zero(ewords, 0), one(ewords, 0), ones(ewords, ~uint64_t{0}), rand_e = rng.words(ewords);
      one[0] = 1;
      for (const Words *ew : {&zero, &one, &ones, &rand_e}) {
        SCOPED_TRACE(ewords);
        Mpz base;
        const Words bw = m.below_n(rng);
        to_mpz(base.get(), bw.data(), num);
        expect_ct_power_matches_powm_sec(m, n.get(), base.get(), *ew, ctx.get(), mont.get());
      }
    }
  }
}

// The AVX2 1024-bit form runs only once the MULX forms are off, so it comes after them; the IFMA
// form (2048, 3072 and 4096 bits) comes before them.
INSTANTIATE_TEST_SUITE_P(Dispatch, ModExpPaths,
                         testing::ValuesIn(dispatch_paths({&kRsazIfma, &kBnMulxGather, &kBnMulx, &kRsaz1024Avx2})),
                         path_name);

// BN_mod_exp_mont with one-word public exponents (the RSA public operation, which the IFMA form
// takes bit by bit at 2048, 3072 and 4096 bits) against mpz_powm: odd and even exponents, 1, the
// top bit alone and with 1, on the bases 0, 1, m - 1 and random.
class PublicExpPaths : public PathTest {};

TEST_P(PublicExpPaths, OneWordExponentsAgreeWithPowm) {
  Rng rng;
  CtxPtr ctx(BN_CTX_new());
  for (int bits : {1024, 2048, 3072, 4096}) {
    SCOPED_TRACE(bits);
    const size_t num = size_t(bits) / 64;
    const Modulus m(rng, num);
    BnPtr n = bn_from(m.mn.get());
    MontPtr mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
    Mpz m_minus_1;
    mpz_sub_ui(m_minus_1.get(), m.mn.get(), 1);
    for (uint64_t e : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{65537}, uint64_t{65536},
                       uint64_t{1} << 63, (uint64_t{1} << 63) + 1, rng.word() | 1}) {
      for (int which = 0; which < 4; which++) {
        Mpz base, want;
        if (which == 1) mpz_set_ui(base.get(), 1);
        if (which == 2) mpz_set(base.get(), m_minus_1.get());
        if (which == 3) {
          const Words bw = m.below_n(rng);
          to_mpz(base.get(), bw.data(), num);
        }
        Mpz exp;
        mpz_set_ui(exp.get(), 0);
        mpz_add_ui(exp.get(), exp.get(), (unsigned long)e);
        mpz_powm(want.get(), base.get(), exp.get(), m.mn.get());
        BnPtr a = bn_from(base.get()), p = bn_from(exp.get()), r = new_bn();
        ASSERT_TRUE(BN_mod_exp_mont(r.get(), a.get(), p.get(), n.get(), ctx.get(), mont.get()));
        ASSERT_EQ(hex_of(r.get()), Mpz(bn_from(want.get()).get()).hex()) << "e " << e << " base " << which;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dispatch, PublicExpPaths, testing::ValuesIn(dispatch_paths({&kRsazIfma, &kBnMulx})),
                         path_name);

}  // namespace

namespace {

// 52-bit digit numbers for the IFMA kernels.
void digits_to_mpz(mpz_t out, const uint64_t *d, size_t n) {
  mpz_set_ui(out, 0);
  for (size_t j = n; j-- > 0;) {
    mpz_mul_2exp(out, out, 52);
    mpz_add_ui(out, out, d[j]);
  }
}

Words mpz_to_digits(mpz_srcptr v, size_t w) {
  Words limbs = from_mpz(v, (w * 52 + 63) / 64 + 1);
  Words d(w);
  to_words52(d.data(), int(w), limbs.data(), int(52 * w));
  return d;
}

struct IfmaCase {
  int bits, digits, words;
  void (*x1)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *, uint64_t);
  void (*x2)(uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *, const uint64_t *);
  void (*gather)(uint64_t *, const uint64_t *, uint64_t, uint64_t);
  void (*gather_x1)(uint64_t *, const uint64_t *, uint64_t);
};

const IfmaCase kIfma[] = {
    {1024, 20, 20, rsaz_1024_amm_x1_ifma, rsaz_1024_amm_x2_ifma, rsaz_1024_gather_x2_ifma, rsaz_1024_gather_x1_ifma},
    {1536, 30, 32, rsaz_1536_amm_x1_ifma, rsaz_1536_amm_x2_ifma, rsaz_1536_gather_x2_ifma, rsaz_1536_gather_x1_ifma},
    {2048, 40, 40, rsaz_2048_amm_x1_ifma, rsaz_2048_amm_x2_ifma, rsaz_2048_gather_x2_ifma, rsaz_2048_gather_x1_ifma},
    {3072, 60, 60, rsaz_3072_amm_x1_ifma, nullptr, nullptr, rsaz_3072_gather_x1_ifma},
    {4096, 79, 80, rsaz_4096_amm_x1_ifma, nullptr, nullptr, rsaz_4096_gather_x1_ifma},
};

TEST(IfmaKernels, AlmostMontgomeryProductsAndGatherAgreeWithGmp) {
  if (!cpu_has(kRsazIfma.need)) GTEST_SKIP() << "this CPU lacks AVX-512 IFMA";
  Rng rng;
  for (const IfmaCase &c : kIfma) {
    SCOPED_TRACE(c.bits);
    const size_t limbs = size_t(c.bits) / 64, w = size_t(c.words);
    Mpz r_inv, R, two_m;
    mpz_setbit(R.get(), 52 * c.digits);
    for (int iter = 0; iter < 6; iter++) {
      const Modulus m(rng, limbs);
      mpz_invert(r_inv.get(), R.get(), m.mn.get());
      mpz_mul_2exp(two_m.get(), m.mn.get(), 1);
      const Words md = mpz_to_digits(m.mn.get(), w);
      // Operands below m, and just below 2m (the bound the exponentiation keeps).
      Mpz a, b, want, got;
      const Words aw = m.below_n(rng), bw = m.below_n(rng);
      to_mpz(a.get(), aw.data(), limbs);
      to_mpz(b.get(), bw.data(), limbs);
      if (iter == 1) mpz_sub_ui(a.get(), two_m.get(), 1);
      if (iter == 2) mpz_sub_ui(b.get(), two_m.get(), 1), mpz_set(a.get(), b.get());
      if (iter == 3) mpz_set_ui(a.get(), 0);
      Words ad = mpz_to_digits(a.get(), w), bd = mpz_to_digits(b.get(), w), res(w, 99);
      c.x1(res.data(), ad.data(), bd.data(), md.data(), m.n0);
      digits_to_mpz(got.get(), res.data(), w);
      mpz_mul(want.get(), a.get(), b.get());
      mpz_mul(want.get(), want.get(), r_inv.get());
      mpz_mod(want.get(), want.get(), m.mn.get());
      ASSERT_LT(mpz_cmp(got.get(), two_m.get()), 0);
      for (uint64_t digit : res) ASSERT_LT(digit, uint64_t{1} << 52);
      mpz_mod(got.get(), got.get(), m.mn.get());
      ASSERT_EQ(mpz_cmp(got.get(), want.get()), 0) << "iter " << iter;

      // In place, and the two-wide form with a different second modulus.
      Words sq = ad;
      c.x1(sq.data(), sq.data(), sq.data(), md.data(), m.n0);
      Words sq_sep(w);
      c.x1(sq_sep.data(), ad.data(), ad.data(), md.data(), m.n0);
      ASSERT_EQ(sq, sq_sep);
      if (c.x2 == nullptr) continue;
      const Modulus m2(rng, limbs);
      const Words m2d = mpz_to_digits(m2.mn.get(), w);
      const Words a2 = mpz_to_digits(Mpz().get(), w);
      Words pa(2 * w), pb(2 * w), pm(2 * w), pr(2 * w);
      std::copy(ad.begin(), ad.end(), pa.begin());
      std::copy(bd.begin(), bd.end(), pb.begin());
      std::copy(md.begin(), md.end(), pm.begin());
      Words a2w = m2.below_n(rng), b2w = m2.below_n(rng);
      Mpz a2m, b2m;
      to_mpz(a2m.get(), a2w.data(), limbs);
      to_mpz(b2m.get(), b2w.data(), limbs);
      const Words a2d = mpz_to_digits(a2m.get(), w), b2d = mpz_to_digits(b2m.get(), w);
      std::copy(a2d.begin(), a2d.end(), pa.begin() + long(w));
      std::copy(b2d.begin(), b2d.end(), pb.begin() + long(w));
      std::copy(m2d.begin(), m2d.end(), pm.begin() + long(w));
      const uint64_t k0[2] = {m.n0, m2.n0};
      c.x2(pr.data(), pa.data(), pb.data(), pm.data(), k0);
      Words second(w);
      c.x1(second.data(), a2d.data(), b2d.data(), m2d.data(), m2.n0);
      ASSERT_EQ(Words(pr.begin(), pr.begin() + long(w)), res);
      ASSERT_EQ(Words(pr.begin() + long(w), pr.end()), second);
    }
    // The gather: entries 0 and 31, equal and different indices.
    std::vector<uint64_t, std::allocator<uint64_t>> store(64 * w + 8);
    uint64_t *table = reinterpret_cast<uint64_t *>((reinterpret_cast<uintptr_t>(store.data()) + 63) & ~uintptr_t{63});
    for (size_t k = 0; k < 64 * w; k++) table[k] = rng.word() & ((uint64_t{1} << 52) - 1);
    for (auto [i0, i1] : {std::pair{0, 31}, std::pair{31, 0}, std::pair{17, 17}, std::pair{5, 30}}) {
      if (c.gather == nullptr) break;
      Words out(2 * w);
      c.gather(out.data(), table, uint64_t(i0), uint64_t(i1));
      ASSERT_EQ(Words(out.begin(), out.begin() + long(w)), Words(table + 2 * w * size_t(i0), table + 2 * w * size_t(i0) + w));
      ASSERT_EQ(Words(out.begin() + long(w), out.end()),
                Words(table + 2 * w * size_t(i1) + w, table + 2 * w * size_t(i1) + 2 * w));
    }
    // The single gather over entries of w words: the first, the last and one between.
    for (size_t i : {size_t{0}, size_t{31}, size_t{13}}) {
      Words out(w);
      c.gather_x1(out.data(), table, uint64_t(i));
      ASSERT_EQ(out, Words(table + w * i, table + w * i + w)) << "entry " << i;
    }
  }
}

class DualExpPaths : public PathTest {};

// BN_mod_exp_mont_consttime_x2 (the RSA private-key path) against two mpz_powm_sec.
TEST_P(DualExpPaths, BothHalvesAgreeWithPowmSec) {
  Rng rng;
  CtxPtr ctx(BN_CTX_new());
  for (int bits : {1024, 1536, 2048, 3072}) {
    SCOPED_TRACE(bits);
    const size_t num = size_t(bits) / 64;
    const Modulus m1(rng, num), m2(rng, num);
    BnPtr n1 = bn_from(m1.mn.get()), n2 = bn_from(m2.mn.get());
    MontPtr mont1(BN_MONT_CTX_new_for_modulus(n1.get(), ctx.get())), mont2(BN_MONT_CTX_new_for_modulus(n2.get(), ctx.get()));
    for (int iter = 0; iter < 2; iter++) {
      Words b1 = m1.below_n(rng), b2 = m2.below_n(rng), e1 = rng.words(num), e2 = rng.words(num);
      b1[num - 1] |= 1, b2[num - 1] |= 1, e1[num - 1] |= 1, e2[num - 1] |= 1;  // full width
      b1[num - 1] &= m1.n[num - 1] >> 1, b2[num - 1] &= m2.n[num - 1] >> 1;
      Mpz mb1, mb2, me1, me2, w1, w2;
      to_mpz(mb1.get(), b1.data(), num), to_mpz(mb2.get(), b2.data(), num);
      to_mpz(me1.get(), e1.data(), num), to_mpz(me2.get(), e2.data(), num);
      mpz_powm_sec(w1.get(), mb1.get(), me1.get(), m1.mn.get());
      mpz_powm_sec(w2.get(), mb2.get(), me2.get(), m2.mn.get());
      BnPtr a1 = bn_from(mb1.get()), a2 = bn_from(mb2.get()), p1 = bn_from(me1.get()), p2 = bn_from(me2.get());
      BnPtr r1 = new_bn(), r2 = new_bn();
      ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(r1.get(), a1.get(), p1.get(), n1.get(), mont1.get(), r2.get(),
                                               a2.get(), p2.get(), n2.get(), mont2.get(), ctx.get()));
      ASSERT_EQ(Mpz(r1.get()).hex(), Mpz(bn_from(w1.get()).get()).hex());
      ASSERT_EQ(Mpz(r2.get()).hex(), Mpz(bn_from(w2.get()).get()).hex());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dispatch, DualExpPaths, testing::ValuesIn(dispatch_paths({&kRsazIfma})), path_name);

TEST(IfmaKernels, OtherSizesAreRefused) {
  uint64_t buf[64] = {1};
  EXPECT_EQ(RSAZ_mod_exp_avx512_x2(buf, buf, buf, buf, buf, 1, buf, buf, buf, buf, buf, 1, 3072), 0);
  EXPECT_EQ(buf[0], 1u);
}

}  // namespace

namespace {

// 29-bit redundant digits of the AVX2 1024-bit kernels.
Words to_red(const Words &limbs16) {
  Words r(40);
  rsaz_1024_norm2red_avx2(r.data(), limbs16.data());
  return r;
}

void red_to_mpz(mpz_t out, const Words &d) {
  mpz_set_ui(out, 0);
  for (size_t j = 36; j-- > 0;) {
    mpz_mul_2exp(out, out, 29);
    mpz_add_ui(out, out, d[j]);
  }
}

TEST(Avx2Kernels, Rsaz1024AgreesWithGmp) {
  if (!cpu_has(kRsaz1024Avx2.need)) GTEST_SKIP() << "this CPU lacks AVX2";
  Rng rng;
  Mpz R, r_inv, two_m, got, want, x, y;
  mpz_setbit(R.get(), 1044);
  for (int iter = 0; iter < 8; iter++) {
    const Modulus m(rng, 16);
    mpz_invert(r_inv.get(), R.get(), m.mn.get());
    mpz_mul_2exp(two_m.get(), m.mn.get(), 1);
    const Words mr = to_red(m.n), ar = to_red(m.below_n(rng)), br = to_red(m.below_n(rng));
    Words res(40, 5);
    rsaz_1024_mul_avx2(res.data(), ar.data(), br.data(), mr.data(), m.n0);
    red_to_mpz(got.get(), res);
    red_to_mpz(x.get(), ar);
    red_to_mpz(y.get(), br);
    mpz_mul(want.get(), x.get(), y.get());
    mpz_mul(want.get(), want.get(), r_inv.get());
    mpz_mod(want.get(), want.get(), m.mn.get());
    ASSERT_LT(mpz_cmp(got.get(), two_m.get()), 0);
    for (size_t j = 36; j < 40; j++) ASSERT_EQ(res[j], 0u);
    mpz_mod(got.get(), got.get(), m.mn.get());
    ASSERT_EQ(mpz_cmp(got.get(), want.get()), 0);

    // Five squarings in one call equal five calls; in place equals separate buffers.
    Words five(40), one_at_a_time = ar;
    rsaz_1024_sqr_avx2(five.data(), ar.data(), mr.data(), m.n0, 5);
    for (int i = 0; i < 5; i++) rsaz_1024_sqr_avx2(one_at_a_time.data(), one_at_a_time.data(), mr.data(), m.n0, 1);
    ASSERT_EQ(five, one_at_a_time);
    Words prod = ar;
    rsaz_1024_mul_avx2(prod.data(), prod.data(), br.data(), mr.data(), m.n0);
    rsaz_1024_mul_avx2(res.data(), ar.data(), br.data(), mr.data(), m.n0);
    ASSERT_EQ(prod, res);

    // Conversions: round trip, and digits at the top of their bound in every position.
    Words back(16);
    rsaz_1024_red2norm_avx2(back.data(), mr.data());
    ASSERT_EQ(back, m.n);
    ASSERT_LT(mr[35], uint64_t{1} << 9);
    Words big(40, (uint64_t{1} << 29) + 63);
    for (size_t j = 36; j < 40; j++) big[j] = 0;
    rsaz_1024_red2norm_avx2(back.data(), big.data());
    red_to_mpz(x.get(), big);
    mpz_tdiv_r_2exp(x.get(), x.get(), 1024);
    to_mpz(y.get(), back.data(), 16);
    ASSERT_EQ(mpz_cmp(x.get(), y.get()), 0);
  }
  // Scatter and gather: every index, and an index past the table.
  alignas(64) static uint64_t table[576];
  std::vector<Words> entries;
  for (int k = 0; k < 32; k++) {
    Words e = rng.words(40);
    for (size_t j = 36; j < 40; j++) e[j] = 0;
    rsaz_1024_scatter5_avx2(table, e.data(), k);
    for (auto &d : e) d &= 0xffffffff;
    entries.push_back(e);
  }
  for (int k : {0, 1, 17, 31}) {
    Words out(40, 9);
    rsaz_1024_gather5_avx2(out.data(), table, k);
    ASSERT_EQ(out, entries[size_t(k)]) << k;
  }
  Words out(40, 9);
  rsaz_1024_gather5_avx2(out.data(), table, 32);
  ASSERT_EQ(out, Words(40, 0));
}

TEST(Avx2Kernels, Rsaz1024ModExpAgreesWithPowmSec) {
  if (!cpu_has(kRsaz1024Avx2.need)) GTEST_SKIP() << "this CPU lacks AVX2";
  Rng rng;
  CtxPtr ctx(BN_CTX_new());
  alignas(4096) static uint64_t area[4096 / 8 + 696];
  for (int iter = 0; iter < 6; iter++) {
    const Modulus m(rng, 16);
    BnPtr n = bn_from(m.mn.get());
    MontPtr mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
    Words base = m.below_n(rng), exp = rng.words(16);
    if (iter == 1) base.assign(16, 0);
    if (iter == 2) base.assign(16, 0), base[0] = 1;
    if (iter == 3) exp[15] = 0, exp[14] &= 0xffff;  // leading zero bytes
    Mpz b, e, want;
    to_mpz(b.get(), base.data(), 16);
    to_mpz(e.get(), exp.data(), 16);
    mpz_powm_sec(want.get(), b.get(), e.get(), m.mn.get());
    // Work areas at the start of a page and 3776 bytes in, where the modulus block would cross it.
    uint64_t *storage = area + (iter % 2 == 0 ? 0 : 3776 / 8);
    Words result(16);
    RSAZ_1024_mod_exp_avx2(result.data(), base.data(), exp.data(), m.n.data(), mont->RR.d, m.n0, storage);
    ASSERT_EQ(result, from_mpz(want.get(), 16)) << "iter " << iter;
  }
}

}  // namespace
