// Behaviour of the big-number code at its edges: widths, signs, errors, the temporary pool, the
// window-5 table, primality verdicts on adversarial composites, and prime generation.
#include <gmp.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "crypto/core/bn/internal.h"
#include "crypto/core/bn/tests/gmp_support.h"
#include "ovxlc/bytestring.h"

namespace bn_test {
namespace {

// BN_dec2bn allocates the number itself because bn starts out null, and the BnPtr takes ownership
// of it. The return value counts the characters consumed, so a literal with no digits gives 0 and
// aborts here instead of passing a bad operand on to a test.
BnPtr from_dec(const char *text) {
  BIGNUM *bn = nullptr;
  OVX_LC_ASSERT(BN_dec2bn(&bn, text) > 0);
  return BnPtr(bn);
}

// Works like from_dec, with hex digits. Sixteen digits fill a 64-bit limb, so 10000000000000000,
// with seventeen digits, is 2^64 and takes two limbs.
BnPtr from_hex(const char *text) {
  BIGNUM *bn = nullptr;
  OVX_LC_ASSERT(BN_hex2bn(&bn, text) > 0);
  return BnPtr(bn);
}

// The text comes from GMP, not from the library's own printing, so a BN conversion error cannot
// cancel itself out in a comparison. Mpz imports all width limbs, so leading zero limbs do not
// change the result.
std::string dec(const BIGNUM *bn) {
  Mpz m(bn);
  char *s = mpz_get_str(nullptr, 10, m.get());
  std::string r(s);
  free(s);
  return r;
}

// Line `line` (from 1) of a source file given from the repository root; empty past the end.
std::string source_line(const std::string &file, int line) {
  // try_emplace reads a file on its first request and leaves later requests to the cached lines. A
  // file that cannot be opened stays cached as an empty vector, so asking for any of its lines
  // gives an empty string.
  static std::map<std::string, std::vector<std::string>> cache;
  auto [it, added] = cache.try_emplace(file);
  if (added) {
    std::ifstream in(std::string(OVX_SOURCE_DIR) + "/" + file);
    for (std::string text; std::getline(in, text);) it->second.push_back(text);
  }
  return line >= 1 && (size_t)line <= it->second.size() ? it->second[(size_t)line - 1] : "";
}

// The reason of the last queued error, and the queue cleared. The entry must name the file and
// line of our source that pushed it.
int last_reason() {
  // The file and line have to be read before ERR_clear_error empties the queue. Clearing also
  // means that the next call sees just the errors raised after this one.
  const char *file = nullptr;
  int line = 0;
  const uint32_t e = ERR_peek_last_error_line_data(&file, &line, nullptr);
  ERR_clear_error();
  if (e != 0 && ERR_GET_LIB(e) == ERR_LIB_BN) {
    EXPECT_NE(source_line(file, line).find("OPENSSL_PUT_ERROR(BN, "), std::string::npos)
        << "the error names " << file << ":" << line;
  }
  // An empty queue gives 0. An error from another library gives -1, because reason numbers can
  // coincide between libraries and a bare number would then match by accident.
  return ERR_GET_LIB(e) == ERR_LIB_BN || ERR_GET_LIB(e) == 0 ? ERR_GET_REASON(e) : -1;
}

// The error queue outlives a single test, so SetUp empties it; last_reason and the direct peeks at
// the queue would otherwise see leftovers from an earlier test. gtest builds a new fixture, and
// with it a new ctx, for each test.
class BnTest : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_error(); }
  CtxPtr ctx{BN_CTX_new()};
};

TEST_F(BnTest, SignsOfZeroAndSmallValues) {
  BnPtr a = new_bn();
  BN_set_negative(a.get(), 1);
  EXPECT_FALSE(BN_is_negative(a.get()));  // zero is never negative

  struct Case {
    const char *name;
    long start;
    int op;  // 0 sub_word, 1 add_word
    BN_ULONG w;
    const char *want;
  };
  // Each row meets or passes zero, or grows a negative magnitude. 5-7 has to swap the operands to
  // get magnitude 2 and then set the sign; -3+3 has to drop the sign; -3-4 adds the magnitudes,
  // 3+4.
  const Case cases[] = {{"5-7", 5, 0, 7, "-2"},
                        {"0-3", 0, 0, 3, "-3"},
                        {"-3+3", -3, 1, 3, "0"},
                        {"-3-4", -3, 0, 4, "-7"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // BN_set_word takes an unsigned magnitude, so the sign is applied in a separate step. With
    // start 0 the sign argument is false.
    ASSERT_TRUE(BN_set_word(a.get(), (BN_ULONG)(c.start < 0 ? -c.start : c.start)));
    BN_set_negative(a.get(), c.start < 0);
    ASSERT_TRUE(c.op == 0 ? BN_sub_word(a.get(), c.w) : BN_add_word(a.get(), c.w));
    EXPECT_EQ(dec(a.get()), c.want);
    if (BN_is_zero(a.get())) {
      EXPECT_FALSE(BN_is_negative(a.get()));
    }
  }

  BnPtr minus_one = from_dec("-1");
  // The shift works on the magnitude: 1 >> 1 is 0, and the sign must go with it. A flooring shift
  // would give -1 instead.
  ASSERT_TRUE(BN_rshift(a.get(), minus_one.get(), 1));
  EXPECT_TRUE(BN_is_zero(a.get()));
  EXPECT_FALSE(BN_is_negative(a.get()));
}

TEST_F(BnTest, ComparisonsWithNullAndSigns) {
  BnPtr x = from_dec("5"), y = from_dec("-5");
  // A null pointer sorts after every number, and two nulls compare equal. BN_cmp looks at the
  // sign, while BN_ucmp below compares magnitudes, so -5 and 5 are equal to it.
  EXPECT_EQ(BN_cmp(nullptr, x.get()), 1);
  EXPECT_EQ(BN_cmp(x.get(), nullptr), -1);
  EXPECT_EQ(BN_cmp(nullptr, nullptr), 0);
  EXPECT_EQ(BN_cmp(y.get(), x.get()), -1);
  EXPECT_EQ(BN_ucmp(y.get(), x.get()), 0);
  EXPECT_FALSE(BN_equal_consttime(x.get(), y.get()));
  ASSERT_TRUE(bn_resize_words(x.get(), 4));  // leading zero limbs do not change the value
  BnPtr five = from_dec("5");
  EXPECT_TRUE(BN_equal_consttime(x.get(), five.get()));
  EXPECT_EQ(BN_cmp_word(x.get(), 5), 0);
  EXPECT_EQ(BN_cmp_word(x.get(), 6), -1);
}

TEST_F(BnTest, BytesKeepTheirWidth) {
  const uint8_t nine[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  BnPtr a(BN_bin2bn(nine, sizeof(nine), nullptr));
  ASSERT_TRUE(a);
  // The width follows the nine input bytes, which need two 64-bit limbs, and not the value, which
  // is 1. BN_num_bits measures the value and so reports 1.
  EXPECT_EQ(a->width, 2);
  EXPECT_EQ(BN_num_bits(a.get()), 1u);
  uint8_t out[4];
  BnPtr big = from_hex("123456789");
  // 0x123456789 needs five bytes, so four are too few. The caller learns this from the return
  // value alone, since the queue must stay empty.
  EXPECT_FALSE(BN_bn2bin_padded(out, 4, big.get()));
  EXPECT_EQ(ERR_peek_last_error(), 0u);  // no error pushed
  uint8_t wide[8];
  // Output is big-endian and aligned to the right: eight bytes hold the five significant ones
  // after three zero bytes.
  ASSERT_TRUE(BN_bn2bin_padded(wide, 8, big.get()));
  const uint8_t want[8] = {0, 0, 0, 1, 0x23, 0x45, 0x67, 0x89};
  EXPECT_EQ(0, memcmp(wide, want, 8));
}

TEST_F(BnTest, StorageErrors) {
  BnPtr a = from_hex("10000000000000000");  // two limbs, the top one 1
  // Cutting to one limb would lose the top limb, which is 1, so the call must fail instead of
  // truncating. Growing to three limbs adds a zero limb, and that one may be dropped again.
  EXPECT_FALSE(bn_resize_words(a.get(), 1));
  EXPECT_EQ(last_reason(), BN_R_BIGNUM_TOO_LONG);
  ASSERT_TRUE(bn_resize_words(a.get(), 3));
  EXPECT_TRUE(bn_resize_words(a.get(), 2));  // dropping a zero limb is fine

  static const BN_ULONG kWords[2] = {1, 2};
  BIGNUM s;
  BN_init(&s);
  // s now points at the constant array, with room for exactly two limbs. Asking for two needs no
  // new storage and succeeds; asking for three would mean reallocating memory that s does not own.
  bn_set_static_words(&s, kWords, 2);
  EXPECT_TRUE(bn_wexpand(&s, 2));
  EXPECT_FALSE(bn_wexpand(&s, 3));
  EXPECT_EQ(last_reason(), BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);
  BN_free(&s);

  EXPECT_FALSE(BN_lshift(a.get(), a.get(), -1));
  EXPECT_EQ(last_reason(), BN_R_NEGATIVE_NUMBER);
  EXPECT_FALSE(BN_rshift(a.get(), a.get(), -1));
  EXPECT_EQ(last_reason(), BN_R_NEGATIVE_NUMBER);
  BnPtr b = from_dec("12345");
  // 12345 has 14 bits, so a mask of 200 bits reaches past its storage and must leave the value as
  // it is.
  EXPECT_TRUE(BN_mask_bits(b.get(), 200));
  EXPECT_EQ(dec(b.get()), "12345");
  BnPtr small = from_dec("3"), large = from_dec("4");
  // 3 - 4 has no unsigned result, so BN_usub reports an error instead of wrapping or returning -1.
  EXPECT_FALSE(BN_usub(b.get(), small.get(), large.get()));
  EXPECT_EQ(last_reason(), BN_R_ARG2_LT_ARG3);
}

// An assertion prints the condition and the file and line of the check itself.
TEST(BnDeathTest, AssertionsNameTheirConditionAndLocation) {
  const std::string file = "crypto/core/bn/div.cpp";
  int line = 1;
  // The line number is looked up in the source at run time, so edits to div.cpp that move the
  // assertion do not break the test.
  while (source_line(file, line).find("bn_abort(\"bn fits in width\")") == std::string::npos) {
    // source_line returns an empty string past the end of the file and for a file it cannot open,
    // so without this bound the search would never stop. The increment sits inside the check and
    // runs once per pass.
    ASSERT_LT(line++, 10000) << "the assertion is gone from " << file;
  }
  BnPtr two_limbs = from_hex("10000000000000000");
  CtxPtr ctx(BN_CTX_new());
  // EXPECT_DEATH runs the call in a child process and matches its stderr against a regular
  // expression, which is why the parentheses are escaped. The value 2^64 does not fit in one limb,
  // and that trips the assertion.
  EXPECT_DEATH(bn_resized_from_ctx(two_limbs.get(), 1, ctx.get()),
               "assertion failed: bn fits in width \\(" + file + ":" + std::to_string(line) + "\\)");
}

TEST_F(BnTest, ContextFramesHandOutAndReclaim) {
  BN_CTX_start(ctx.get());
  std::vector<BIGNUM *> got;
  // Many requests in one frame make the pool grow repeatedly, and each must still return a usable
  // record.
  for (int i = 0; i < 1000; i++) got.push_back(BN_CTX_get(ctx.get()));
  for (BIGNUM *bn : got) ASSERT_NE(bn, nullptr);
  BN_CTX_end(ctx.get());
  // The same records come back in a new frame, zeroed.
  BN_CTX_start(ctx.get());
  BIGNUM *again = BN_CTX_get(ctx.get());
  // got[0] belongs to a frame that has ended, so it is compared as an address and not read through
  // the old pointer.
  EXPECT_EQ(again, got[0]);
  EXPECT_TRUE(BN_is_zero(again));
  BN_CTX_end(ctx.get());
}

TEST_F(BnTest, DivisionSignsAndNormalisationBoundaries) {
  struct Case {
    const char *name, *num, *div, *quot, *rem, *nnmod;
  };
  // Quotients round towards zero and the remainder takes the sign of the numerator: -7 = 2 * -3 -
  // 1 and -7 = -2 * 3 - 1. BN_nnmod then lifts -1 by |2| to 1. The large rows use 2^128-1 =
  // (2^64-1)(2^64+1) and 2^256-1 = (2^128-1)(2^128+1), whose divisors already have their top bit
  // set and divide exactly.
  const Case cases[] = {
      {"-7/2", "-7", "2", "-3", "-1", "1"},
      {"-7/-2", "-7", "-2", "3", "-1", "1"},
      {"64-bit divisor", "340282366920938463463374607431768211455", "18446744073709551615",
       "18446744073709551617", "0", "0"},
      {"128-bit divisor",
       "115792089237316195423570985008687907853269984665640564039457584007913129639935",
       "340282366920938463463374607431768211455", "340282366920938463463374607431768211457", "0",
       "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BnPtr n = from_dec(c.num), d = from_dec(c.div), q = new_bn(), r = new_bn();
    ASSERT_TRUE(BN_div(q.get(), r.get(), n.get(), d.get(), ctx.get()));
    EXPECT_EQ(dec(q.get()), c.quot);
    EXPECT_EQ(dec(r.get()), c.rem);
    // r is reused as the output, so the remainder from BN_div has to be checked before this call
    // overwrites it.
    ASSERT_TRUE(BN_nnmod(r.get(), n.get(), d.get(), ctx.get()));
    EXPECT_EQ(dec(r.get()), c.nnmod);
  }
  BnPtr n = from_dec("5"), zero = new_bn(), q = new_bn();
  EXPECT_FALSE(BN_div(q.get(), nullptr, n.get(), zero.get(), ctx.get()));
  EXPECT_EQ(last_reason(), BN_R_DIV_BY_ZERO);
  EXPECT_FALSE(bn_div_consttime(q.get(), nullptr, n.get(), zero.get(), 0, ctx.get()));
  EXPECT_EQ(last_reason(), BN_R_DIV_BY_ZERO);
}

TEST_F(BnTest, ConstantTimeWidthsAreFixedByTheOperands) {
  BnPtr a = from_dec("3"), b = from_dec("5"), r = new_bn();
  ASSERT_TRUE(bn_resize_words(a.get(), 3));
  ASSERT_TRUE(bn_resize_words(b.get(), 2));
  ASSERT_TRUE(bn_mul_consttime(r.get(), a.get(), b.get(), ctx.get()));
  // The result is 3 + 2 = 5 limbs wide although 15 fits in one. Trimming it would make the width
  // depend on the secret value.
  EXPECT_EQ(r->width, 5);
  EXPECT_EQ(dec(r.get()), "15");
  BN_set_negative(a.get(), 1);
  EXPECT_FALSE(bn_mul_consttime(r.get(), a.get(), b.get(), ctx.get()));
  EXPECT_EQ(last_reason(), BN_R_NEGATIVE_NUMBER);

  // 0 - 1 mod m is m - 1.
  BnPtr m = from_dec("1000003"), zero = new_bn(), one = from_dec("1");
  // The subtraction borrows, so the modulus has to be added back: 0 - 1 + 1000003 = 1000002.
  ASSERT_TRUE(bn_mod_sub_consttime(r.get(), zero.get(), one.get(), m.get(), ctx.get()));
  EXPECT_EQ(dec(r.get()), "1000002");
}

TEST_F(BnTest, ModExpEdgeCasesAndErrors) {
  BnPtr r = new_bn(), zero = new_bn(), one = from_dec("1"), seven = from_dec("7");
  BnPtr three = from_dec("3"), even = from_dec("10"), neg = from_dec("-7");
  // Everything is 0 modulo 1, so a shortcut that returns 1 for a zero exponent must still respect
  // the modulus. Modulo 7 the same exponent gives 1.
  ASSERT_TRUE(BN_mod_exp_mont(r.get(), zero.get(), zero.get(), one.get(), ctx.get(), nullptr));
  EXPECT_TRUE(BN_is_zero(r.get()));
  ASSERT_TRUE(BN_mod_exp_mont(r.get(), three.get(), zero.get(), seven.get(), ctx.get(), nullptr));
  EXPECT_TRUE(BN_is_one(r.get()));
  ASSERT_TRUE(
      BN_mod_exp_mont_consttime(r.get(), three.get(), zero.get(), seven.get(), ctx.get(), nullptr));
  EXPECT_TRUE(BN_is_one(r.get()));

  struct Case {
    const char *name;
    const BIGNUM *a, *m;
    int reason;
  };
  // Each row breaks a single rule. 3 is already below 10, so just the evenness is wrong there, and
  // Montgomery reduction needs an odd modulus. The base must lie in [0, m), so a = m is refused
  // and not reduced to 0.
  const Case cases[] = {{"even modulus", three.get(), even.get(), BN_R_CALLED_WITH_EVEN_MODULUS},
                        {"negative modulus", three.get(), neg.get(), BN_R_NEGATIVE_NUMBER},
                        {"a = m", seven.get(), seven.get(), BN_R_INPUT_NOT_REDUCED}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(BN_mod_exp_mont(r.get(), c.a, three.get(), c.m, ctx.get(), nullptr));
    // last_reason clears the queue, so the constant-time call below has to push its own error and
    // cannot pass on this one.
    EXPECT_EQ(last_reason(), c.reason);
    EXPECT_FALSE(BN_mod_exp_mont_consttime(r.get(), c.a, three.get(), c.m, ctx.get(), nullptr));
    EXPECT_EQ(last_reason(), c.reason);
  }

  // Two moduli at once give what two separate calls give.
  BnPtr m1 = from_dec("1000000007"), m2 = from_dec("998244353"), r2 = new_bn();
  // Both bases are below their moduli, as the reduced-input rule demands. a2 is also below m1,
  // which the double exponentiation further down relies on.
  BnPtr a1 = from_dec("123456789"), a2 = from_dec("987654321"), p = from_dec("65537");
  ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(r.get(), a1.get(), p.get(), m1.get(), nullptr, r2.get(),
                                           a2.get(), p.get(), m2.get(), nullptr, ctx.get()));
  BnPtr s1 = new_bn(), s2 = new_bn();
  ASSERT_TRUE(BN_mod_exp_mont(s1.get(), a1.get(), p.get(), m1.get(), ctx.get(), nullptr));
  ASSERT_TRUE(BN_mod_exp_mont(s2.get(), a2.get(), p.get(), m2.get(), ctx.get(), nullptr));
  EXPECT_EQ(BN_cmp(r.get(), s1.get()), 0);
  EXPECT_EQ(BN_cmp(r2.get(), s2.get()), 0);

  // a1^p1 * a2^p2.
  ASSERT_TRUE(BN_mod_exp2_mont(r.get(), a1.get(), p.get(), a2.get(), three.get(), m1.get(),
                               ctx.get(), nullptr));
  // GMP computes the expected value on its own: a1^65537 mod m1 times a2^3 mod m1, then a final
  // reduction, because the product of two reduced values can exceed m1.
  Mpz want, t, g1(a1.get()), g2(a2.get()), mm(m1.get());
  mpz_powm_ui(want.get(), g1.get(), 65537, mm.get());
  mpz_powm_ui(t.get(), g2.get(), 3, mm.get());
  mpz_mul(want.get(), want.get(), t.get());
  mpz_mod(want.get(), want.get(), mm.get());
  EXPECT_TRUE(same_value(r.get(), want.get()));
}

TEST_F(BnTest, MontgomeryConstants) {
  BnPtr three = from_dec("3");
  MontPtr mont(BN_MONT_CTX_new_for_modulus(three.get(), ctx.get()));
  ASSERT_TRUE(mont);
  // BN_ULONG arithmetic wraps modulo 2^64, so the product can be compared directly. Here n0 is
  // 0x5555555555555555, and three times that is all ones.
  EXPECT_EQ(3 * mont->ninv[0], ~BN_ULONG(0));  // 3 * n0 = -1 mod 2^64
  BnPtr one = from_dec("1");
  MontPtr mont1(BN_MONT_CTX_new_consttime(one.get(), ctx.get()));
  ASSERT_TRUE(mont1);
  // Any number is 0 modulo 1, so R^2 mod N is zero for this modulus.
  EXPECT_TRUE(BN_is_zero(&mont1->RR));
  // A top bit set in N's top limb takes the negation shortcut for R mod N.
  BnPtr n = from_hex("fffffffffffffffffffffffffffffff1");
  MontPtr mont2(BN_MONT_CTX_new_consttime(n.get(), ctx.get()));
  BnPtr r = new_bn();
  // N is 2^128 - 15 and R is 2^128. With the top bit of N set, R is less than 2N, so one
  // subtraction gives R mod N.
  ASSERT_TRUE(bn_one_to_montgomery(r.get(), mont2.get(), ctx.get()));
  EXPECT_EQ(dec(r.get()), "15");  // 2^128 - N
  MontPtr bad(BN_MONT_CTX_new());
  BnPtr zero = new_bn(), even = from_dec("10");
  // Zero is also even, so the zero check must come before the evenness check for this reason to be
  // reported.
  EXPECT_FALSE(BN_MONT_CTX_set(bad.get(), zero.get(), ctx.get()));
  EXPECT_EQ(last_reason(), BN_R_DIV_BY_ZERO);
  EXPECT_FALSE(BN_MONT_CTX_set(bad.get(), even.get(), ctx.get()));
  EXPECT_EQ(last_reason(), BN_R_CALLED_WITH_EVEN_MODULUS);
}

TEST_F(BnTest, ScatterGatherReadsBackEveryColumn) {
  for (size_t num : {1, 3, 8}) {
    SCOPED_TRACE(num);
    // The table holds 32 columns of num limbs each.
    std::vector<BN_ULONG> table(32 * num, 0);
    for (size_t col = 0; col < 32; col++) {
      std::vector<BN_ULONG> v(num);
      // The bytes of the multiplier repeat col + 1, and i marks the limb. No entry is zero and
      // each column differs from the others, so a read from the wrong column, the wrong limb or an
      // unwritten slot shows up.
      for (size_t i = 0; i < num; i++) v[i] = (col + 1) * 0x0101010101010101u + i;
      bn_scatter5(v.data(), num, table.data(), col);
    }
    for (size_t col = 0; col < 32; col++) {
      // The buffer starts at 7, so a gather that skips a limb is caught.
      std::vector<BN_ULONG> out(num, 7);
      bn_gather5(out.data(), num, table.data(), col);
      for (size_t i = 0; i < num; i++) ASSERT_EQ(out[i], (col + 1) * 0x0101010101010101u + i);
    }
    std::vector<BN_ULONG> out(num, 7);
    // Index 32 lies just past the last column. The result must be zeros, neither the old sevens
    // nor some column's data.
    bn_gather5(out.data(), num, table.data(), 32);  // no column matches
    for (BN_ULONG l : out) EXPECT_EQ(l, 0u);
    std::vector<BN_ULONG> before = table;
    // With num 0 the null pointers must not be touched, and the copy taken above proves that the
    // table was not written.
    bn_scatter5(nullptr, 0, table.data(), 5);
    bn_gather5(nullptr, 0, table.data(), 5);  // num 0 returns at once
    EXPECT_EQ(table, before);
  }
}

TEST_F(BnTest, GcdInverseJacobiSqrtEdges) {
  BnPtr r = new_bn(), zero = new_bn(), twelve = from_dec("12"), eighteen = from_dec("18");
  // gcd(0, 0) is defined as 0, and gcd(0, 12) is 12.
  ASSERT_TRUE(BN_gcd(r.get(), zero.get(), zero.get(), ctx.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  ASSERT_TRUE(BN_gcd(r.get(), zero.get(), twelve.get(), ctx.get()));
  EXPECT_EQ(dec(r.get()), "12");
  unsigned shift;
  // The constant-time version returns the odd part and the power of two separately: gcd(12, 18) =
  // 6 = 3 * 2^1, so r is 3 and shift is 1.
  ASSERT_TRUE(bn_gcd_consttime(r.get(), &shift, twelve.get(), eighteen.get(), ctx.get()));
  EXPECT_EQ(shift, 1u);
  EXPECT_EQ(dec(r.get()), "3");

  int no_inverse;
  BnPtr one = from_dec("1"), two = from_dec("2"), four = from_dec("4"), three = from_dec("3");
  BnPtr seven = from_dec("7");
  // Modulo 1 the numbers 0 and 1 are the same, so 0 counts as its own inverse and the call
  // succeeds.
  ASSERT_TRUE(bn_mod_inverse_consttime(r.get(), &no_inverse, zero.get(), one.get(), ctx.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  // 2 and 4 share the factor 2. no_inverse lets the caller tell this outcome from other failures,
  // since the return value is the same.
  EXPECT_FALSE(bn_mod_inverse_consttime(r.get(), &no_inverse, two.get(), four.get(), ctx.get()));
  EXPECT_EQ(no_inverse, 1);
  EXPECT_EQ(last_reason(), BN_R_NO_INVERSE);
  ASSERT_TRUE(bn_mod_inverse_consttime(r.get(), &no_inverse, three.get(), seven.get(), ctx.get()));
  // 3 * 5 = 15 = 2 * 7 + 1.
  EXPECT_EQ(dec(r.get()), "5");

  // The non-zero squares modulo 7 are 1, 2 and 4, so 2 gives 1, 3 gives -1, and a multiple of 7
  // gives 0. Since all three are valid answers, an error needs a fourth value, -2.
  EXPECT_EQ(bn_jacobi(two.get(), seven.get(), ctx.get()), 1);
  EXPECT_EQ(bn_jacobi(three.get(), seven.get(), ctx.get()), -1);
  EXPECT_EQ(bn_jacobi(seven.get(), seven.get(), ctx.get()), 0);
  EXPECT_EQ(bn_jacobi(three.get(), four.get(), ctx.get()), -2);
  EXPECT_EQ(last_reason(), BN_R_CALLED_WITH_EVEN_MODULUS);

  BnPtr five = from_dec("5");
  // The input 5 is larger than the modulus, so it counts as 1 here, and the root of 1 modulo 2 is
  // 1.
  ASSERT_TRUE(BN_mod_sqrt(r.get(), five.get(), two.get(), ctx.get()));
  EXPECT_EQ(dec(r.get()), "1");
  EXPECT_EQ(BN_mod_sqrt(r.get(), three.get(), seven.get(), ctx.get()), nullptr);  // non-residue
  EXPECT_EQ(last_reason(), BN_R_NOT_A_SQUARE);
  BnPtr nine = from_dec("9");
  // 9 is odd but not prime, and 2 has no square root modulo 9, where the squares are 0, 1, 4 and
  // 7. Any queued reason is accepted here.
  EXPECT_EQ(BN_mod_sqrt(r.get(), two.get(), nine.get(), ctx.get()), nullptr);
  EXPECT_NE(last_reason(), 0);
}

TEST_F(BnTest, RandomRangesAndBits) {
  BN_ULONG out[2];
  const BN_ULONG one[1] = {1}, two[1] = {2};
  uint8_t zeros[32] = {0};
  // The lower bound is inclusive and the upper one exclusive, so [1, 1) is empty and must be
  // refused instead of retrying forever. [1, 2) holds just the value 1.
  EXPECT_FALSE(bn_rand_range_words(out, 1, one, 1, zeros));
  EXPECT_EQ(last_reason(), BN_R_INVALID_RANGE);
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(bn_rand_range_words(out, 1, two, 1, zeros));
    EXPECT_EQ(out[0], 1u);
  }
  BnPtr r = new_bn(), five = from_dec("5"), four = from_dec("4");
  int uniform;
  // [4, 5) is refused although it contains 4, unlike the one-value range that bn_rand_range_words
  // accepts above. [4, 4) is empty, and [3, 5) below works.
  EXPECT_FALSE(bn_rand_secret_range(r.get(), &uniform, 4, five.get()));
  EXPECT_EQ(last_reason(), BN_R_INVALID_RANGE);
  EXPECT_FALSE(bn_rand_secret_range(r.get(), &uniform, 4, four.get()));
  EXPECT_EQ(last_reason(), BN_R_INVALID_RANGE);
  for (int i = 0; i < 50; i++) {
    ASSERT_TRUE(bn_rand_secret_range(r.get(), &uniform, 3, five.get()));
    EXPECT_TRUE(BN_is_word(r.get(), 3) || BN_is_word(r.get(), 4));
  }
  // With 65 bits the two forced top bits are 64 and 63, which lie in different limbs, so this
  // covers setting them across the limb boundary.
  ASSERT_TRUE(BN_rand(r.get(), 65, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD));
  EXPECT_EQ(BN_num_bits(r.get()), 65u);
  EXPECT_TRUE(BN_is_bit_set(r.get(), 63));
  EXPECT_TRUE(BN_is_odd(r.get()));
  // 2 is not an accepted choice for the top bits, and the call must fail with an error queued
  // under the BN library, or last_reason would give -1.
  EXPECT_FALSE(BN_rand(r.get(), 8, 2, BN_RAND_BOTTOM_ANY));
  EXPECT_EQ(last_reason(), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}

TEST_F(BnTest, TextEdges) {
  // The first successful parse allocates the number because bn is null. Later calls reuse it, so a
  // single BN_free at the end is enough.
  BIGNUM *bn = nullptr;
  // The return value counts the sign as well as the digits, hence 2 for "-0". The parsed zero must
  // not keep the minus sign.
  EXPECT_EQ(BN_hex2bn(&bn, "-0"), 2);
  EXPECT_FALSE(BN_is_negative(bn));
  EXPECT_EQ(BN_hex2bn(&bn, "1F"), 2);
  EXPECT_EQ(dec(bn), "31");
  EXPECT_EQ(BN_hex2bn(&bn, "xyz"), 0);
  EXPECT_EQ(last_reason(), BN_R_INVALID_INPUT);
  EXPECT_EQ(BN_hex2bn(nullptr, "abc"), 3);  // length query
  // A sign with no digits after it is not a number, so nothing counts as consumed.
  EXPECT_EQ(BN_dec2bn(&bn, "-"), 0);
  EXPECT_EQ(last_reason(), BN_R_INVALID_INPUT);
  EXPECT_EQ(BN_dec2bn(&bn, "12345678901234567890123"), 23);
  EXPECT_EQ(dec(bn), "12345678901234567890123");
  struct Case {
    const char *text, *want;
  };
  // A 0x or 0X prefix, after an optional minus, selects hex. A plain leading zero does not mean
  // octal, so 010 is ten. Parsing stops at the first character that is not a digit, and 12abc
  // gives 12.
  const Case cases[] = {{"0x10", "16"}, {"-0X10", "-16"}, {"010", "10"}, {"12abc", "12"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(BN_asc2bn(&bn, c.text), 1);
    EXPECT_EQ(dec(bn), c.want);
  }
  BN_free(bn);
}

TEST_F(BnTest, DerIntegers) {
  struct Case {
    const char *name;
    std::vector<uint8_t> der;
    const char *want;  // nullptr: rejected
    int reason;
  };
  // DER integers are signed and as short as possible. 128 needs a leading 00 because the top bit
  // of 80 would mark it negative, while 7f needs none, so 00 7f is not minimal. An empty body is
  // not a number at all.
  const Case cases[] = {
      {"zero", {0x02, 0x01, 0x00}, "0", 0},
      {"127", {0x02, 0x01, 0x7f}, "127", 0},
      {"128", {0x02, 0x02, 0x00, 0x80}, "128", 0},
      {"non-minimal 00 7f", {0x02, 0x02, 0x00, 0x7f}, nullptr, BN_R_BAD_ENCODING},
      {"negative 80", {0x02, 0x01, 0x80}, nullptr, BN_R_NEGATIVE_NUMBER},
      {"negative ff", {0x02, 0x01, 0xff}, nullptr, BN_R_NEGATIVE_NUMBER},
      {"empty body", {0x02, 0x00}, nullptr, BN_R_BAD_ENCODING},
      {"wrong tag", {0x04, 0x01, 0x01}, nullptr, BN_R_BAD_ENCODING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CBS cbs;
    CBS_init(&cbs, c.der.data(), c.der.size());
    BnPtr bn = new_bn();
    const int ok = BN_parse_asn1_unsigned(&cbs, bn.get());
    // The parser must return exactly 1 or 0, since the result is compared with a bool.
    ASSERT_EQ(ok, c.want != nullptr);
    if (c.want != nullptr) {
      EXPECT_EQ(dec(bn.get()), c.want);
    } else {
      EXPECT_EQ(last_reason(), c.reason);
    }
  }
  // A nine-byte body with its sign byte keeps two limbs, the top one zero.
  const uint8_t nine[] = {0x02, 0x09, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0};
  CBS cbs;
  CBS_init(&cbs, nine, sizeof(nine));
  BnPtr bn = new_bn();
  ASSERT_TRUE(BN_parse_asn1_unsigned(&cbs, bn.get()));
  // The value is 2^63, which fits in one limb, but the width follows the nine-byte body, as it
  // does for BN_bin2bn.
  EXPECT_EQ(bn->width, 2);
  EXPECT_EQ(bn->d[1], 0u);

  struct Out {
    const char *value;
    std::vector<uint8_t> der;
  };
  // These values sit on either side of the padding rule: 127 needs no 00 byte, 128 does, and 256
  // does not because its first byte is 01.
  const Out outs[] = {{"0", {0x02, 0x01, 0x00}},
                      {"127", {0x02, 0x01, 0x7f}},
                      {"128", {0x02, 0x02, 0x00, 0x80}},
                      {"256", {0x02, 0x02, 0x01, 0x00}}};
  for (const Out &o : outs) {
    SCOPED_TRACE(o.value);
    BnPtr v = from_dec(o.value);
    CBB cbb;
    ASSERT_TRUE(CBB_init(&cbb, 0));
    ASSERT_TRUE(BN_marshal_asn1(&cbb, v.get()));
    uint8_t *der;
    size_t len;
    // CBB_finish hands the buffer over to the caller, so der is released with OPENSSL_free and the
    // CBB needs no cleanup.
    ASSERT_TRUE(CBB_finish(&cbb, &der, &len));
    EXPECT_EQ(std::vector<uint8_t>(der, der + len), o.der);
    OPENSSL_free(der);
  }
  BnPtr negative = from_dec("-1");
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  EXPECT_FALSE(BN_marshal_asn1(&cbb, negative.get()));
  EXPECT_EQ(last_reason(), BN_R_NEGATIVE_NUMBER);
  // After the failed marshal CBB_finish is not called, so the CBB still owns its buffer and has to
  // be cleaned up here.
  CBB_cleanup(&cbb);
}

// Composites that fool Fermat tests (Carmichael numbers) or Miller-Rabin to every small base.
TEST_F(BnTest, MillerRabinRejectsCarmichaelNumbersAndStrongPseudoprimes) {
  // A Carmichael number n has no repeated prime factor, and p - 1 divides n - 1 for each prime
  // factor p. For 561 = 3 * 11 * 17, the numbers 2, 10 and 16 all divide 560, so a^560 is 1 modulo
  // 561 for every a coprime to it.
  const char *const kComposites[] = {
      "561",
      "1105",
      "1729",
      "2465",
      "2821",
      "6601",
      "8911",
      "41041",
      "825265",
      "321197185",
      "5394826801",
      "232250619601",
      "9746347772161",
      // Strong pseudoprimes to all bases up to 7, 11, 13, 17, 23, 37 and 41.
      "3215031751",
      "2152302898747",
      "3474749660383",
      "341550071728321",
      "3825123056546413051",
      "318665857834031151167461",
      "3317044064679887385961981",
  };
  for (const char *text : kComposites) {
    SCOPED_TRACE(text);
    BnPtr w = from_dec(text);
    // Starting at -1 makes a verdict that was not written fail the check below.
    int prime = -1;
    // Trial division is off, so 561 cannot be rejected just for being divisible by 3; the
    // Miller-Rabin rounds have to do it.
    ASSERT_TRUE(BN_primality_test(&prime, w.get(), 0, ctx.get(), /*do_trial_division=*/0, nullptr));
    EXPECT_EQ(prime, 0);
    bn_primality_result_t result;
    ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&result, w.get(), 0, ctx.get(), nullptr));
    // The enhanced test has more than one verdict for composites, and any of them is accepted
    // here.
    EXPECT_NE(result, bn_probably_prime);
  }
  // Large Chernick Carmichael numbers (6k+1)(12k+1)(18k+1) with all three factors prime.
  Operands ops(11);
  int found = 0;
  Mpz k, f1, f2, f3, n;
  // k = 1 gives 7 * 13 * 19 = 1729, which is also in the list above. The fixed seed makes the
  // search take the same path on every run.
  while (found < 4) {
    // Two limbs with a non-zero top one make k at least 2^64, so all three factors are far too
    // large for trial division to find.
    ops.fill(k.get(), 2);
    mpz_mul_ui(f1.get(), k.get(), 6);
    mpz_add_ui(f1.get(), f1.get(), 1);
    mpz_mul_ui(f2.get(), k.get(), 12);
    mpz_add_ui(f2.get(), f2.get(), 1);
    mpz_mul_ui(f3.get(), k.get(), 18);
    mpz_add_ui(f3.get(), f3.get(), 1);
    if (!mpz_probab_prime_p(f1.get(), 30) || !mpz_probab_prime_p(f2.get(), 30) ||
        !mpz_probab_prime_p(f3.get(), 30)) {
      continue;
    }
    found++;
    mpz_mul(n.get(), f1.get(), f2.get());
    mpz_mul(n.get(), n.get(), f3.get());
    BnPtr w = bn_from(n.get());
    EXPECT_EQ(BN_is_probably_prime(w.get(), 0, ctx.get(), 1, nullptr), 0) << Mpz(w.get()).hex();
  }
}

TEST_F(BnTest, PrimalityOfSmallValuesAndKnownPrimes) {
  struct Case {
    const char *text;
    int trial_division, want;
  };
  // A prime is divisible by itself, so trial division must not reject 2, 3 or 8161 for that. The
  // last row is 2^127 + 1, a multiple of 3.
  const Case cases[] = {
      {"0", 1, 0},
      {"1", 1, 0},
      {"2", 1, 1},
      {"3", 1, 1},
      {"9", 1, 0},
      {"8161", 1, 1},
      {"170141183460469231731687303715884105727", 0, 1},  // 2^127 - 1
      {"170141183460469231731687303715884105729", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    BnPtr w = from_dec(c.text);
    // No context is passed, so the function has to manage its own scratch space.
    EXPECT_EQ(BN_is_probably_prime(w.get(), 0, nullptr, c.trial_division, nullptr), c.want);
  }
  BnPtr three = from_dec("3"), fifteen = from_dec("15");
  bn_primality_result_t result;
  // The enhanced test is defined for odd numbers above 3, so 3 is an input error and not a
  // verdict, even though it is prime.
  EXPECT_FALSE(
      BN_enhanced_miller_rabin_primality_test(&result, three.get(), 0, ctx.get(), nullptr));
  EXPECT_EQ(last_reason(), BN_R_INVALID_INPUT);
  ASSERT_TRUE(
      BN_enhanced_miller_rabin_primality_test(&result, fifteen.get(), 0, ctx.get(), nullptr));
  EXPECT_NE(result, bn_probably_prime);
}

// The event number indexes the caller's array, which has two slots, so only events 0 and 1 may
// arrive. Returning 1 lets generation go on; 0 would stop it.
int count_calls(int event, int, BN_GENCB *cb) {
  static_cast<int *>(BN_GENCB_get_arg(cb))[event]++;
  return 1;
}

TEST_F(BnTest, GeneratedPrimesAreConfirmedByGmp) {
  int calls[2] = {0, 0};
  BN_GENCB *cb = BN_GENCB_new();
  BN_GENCB_set(cb, count_calls, calls);
  for (int bits : {64, 256, 512}) {
    SCOPED_TRACE(bits);
    BnPtr p = new_bn();
    ASSERT_TRUE(BN_generate_prime_ex(p.get(), bits, 0, nullptr, nullptr, cb));
    EXPECT_EQ(BN_num_bits(p.get()), (unsigned)bits);
    EXPECT_TRUE(BN_is_bit_set(p.get(), bits - 2));  // top two bits set
    Mpz g(p.get());
    // GMP returns 0 for a composite, 1 for a probable prime and 2 for a proven one, so anything
    // above 0 passes.
    EXPECT_GT(mpz_probab_prime_p(g.get(), 40), 0) << g.hex();
  }
  EXPECT_GT(calls[BN_GENCB_GENERATED], 0);
  EXPECT_GT(calls[BN_GENCB_PRIME_TEST], 0);
  BN_GENCB_free(cb);

  // A safe prime, and a prime in a residue class.
  BnPtr p = new_bn(), add = from_dec("12"), rem = from_dec("11");
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 96, 1, nullptr, nullptr, nullptr));
  Mpz g(p.get()), half;
  // p is odd, so shifting right by one bit gives (p - 1) / 2, which must also be prime for a safe
  // prime.
  mpz_fdiv_q_2exp(half.get(), g.get(), 1);
  EXPECT_GT(mpz_probab_prime_p(g.get(), 40), 0);
  EXPECT_GT(mpz_probab_prime_p(half.get(), 40), 0);
  // This asks for p = 11 mod 12. 11 and 12 have no common factor; if they had one, it would divide
  // every number in the class.
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 128, 0, add.get(), rem.get(), nullptr));
  Mpz h(p.get());
  EXPECT_GT(mpz_probab_prime_p(h.get(), 40), 0);
  EXPECT_EQ(mpz_fdiv_ui(h.get(), 12), 11u);

  // The three-bit primes are 5 and 7, and both are safe. 5 is 101 in binary and lacks the second
  // top bit, so 7 is the expected result.
  ASSERT_TRUE(BN_generate_prime_ex(p.get(), 3, 1, nullptr, nullptr, nullptr));
  EXPECT_EQ(dec(p.get()), "7");
  // The two-bit primes are 2 and 3, and neither is safe, since (3 - 1) / 2 = 1 is not prime. The
  // call has to fail at once, because a search would never end.
  EXPECT_FALSE(BN_generate_prime_ex(p.get(), 2, 1, nullptr, nullptr, nullptr));
  EXPECT_EQ(last_reason(), BN_R_BITS_TOO_SMALL);
}

}  // namespace
}  // namespace bn_test
