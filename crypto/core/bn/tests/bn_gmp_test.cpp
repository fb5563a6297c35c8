// Property tests of the big-number arithmetic against GMP on seeded random operands of every size
// class. Each test prints its seed on failure; OVX_BN_SEED=<seed> replays it.
#include <gmp.h>
#include <gtest/gtest.h>

#include "crypto/core/bn/internal.h"
#include "crypto/core/bn/tests/gmp_support.h"
#include "ovxlc/bytestring.h"

namespace bn_test {
namespace {

// GoogleTest builds a new fixture object for each test, so no operand carries over between tests.
// Within a test the same records serve all iterations: the Mpz members hold the GMP side, the
// BnPtr members the library side, and each result lands in a record that still holds the value and
// width of an earlier case.
class GmpProperty : public ::testing::Test {
 protected:
  void SetUp() override { m_seed = test_seed(); }
  uint64_t m_seed = 0;
  // The seed is not known while members are being constructed, so this generator is a placeholder
  // until reseed() replaces it. A test has to call reseed() before its first draw, or its operands
  // would not follow the seed that trace() prints.
  Operands ops{0};
  CtxPtr ctx{BN_CTX_new()};
  Mpz a, b, c, want, want2;
  BnPtr x = new_bn(), y = new_bn(), r = new_bn(), r2 = new_bn();

  void reseed() { ops = Operands(m_seed); }
  std::string trace() const { return "seed " + std::to_string(m_seed); }
};

// Signed operands let one call reach both adding and subtracting of magnitudes. The expected value
// comes from the same mpz inputs, so the library's result is not used to judge itself.
TEST_F(GmpProperty, AddSubAgreeWithGmp) {
  SCOPED_TRACE(trace());
  reseed();
  for (int i = 0; i < 3000; i++) {
    ops.fill_signed(a.get(), ops.width(40));
    ops.fill_signed(b.get(), ops.width(40));
    set_bn(x.get(), a.get());
    set_bn(y.get(), b.get());
    mpz_add(want.get(), a.get(), b.get());
    ASSERT_TRUE(BN_add(r.get(), x.get(), y.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "add case " << i;
    // Opposite signs can cancel the upper limbs, so the stored width has to shrink to the limbs in
    // use and not stay at the wider operand's width.
    ASSERT_EQ(r->width, bn_minimal_width(r.get()));
    mpz_sub(want.get(), a.get(), b.get());
    ASSERT_TRUE(BN_sub(r.get(), x.get(), y.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "sub case " << i;
    // Zero has one representation here: x - x must come back without a sign.
    ASSERT_FALSE(BN_is_zero(r.get()) && r->neg);
    // In place: r = x + r.
    ASSERT_TRUE(BN_copy(r.get(), y.get()));
    // r enters as y and is overwritten while it is still being read, which fails if a limb is
    // stored before its last use.
    ASSERT_TRUE(BN_add(r.get(), x.get(), r.get()));
    // want still holds the difference from the subtraction above, so the sum has to be computed
    // again.
    mpz_add(want.get(), a.get(), b.get());
    ASSERT_TRUE(same_value(r.get(), want.get())) << "aliased add case " << i;

    // A third of the cases take a full word, the rest 0 to 7. The word is applied to the signed
    // value, not to the magnitude: x = -3 with w = 5 must give 2 after the addition and -8 after
    // the subtraction.
    const BN_ULONG w = ops.below(3) == 0 ? ops.word() : ops.below(8);
    ASSERT_TRUE(BN_copy(r.get(), x.get()));
    ASSERT_TRUE(BN_add_word(r.get(), w));
    mpz_add_ui(want.get(), a.get(), w);
    ASSERT_TRUE(same_value(r.get(), want.get())) << "add_word case " << i;
    ASSERT_TRUE(BN_copy(r.get(), x.get()));
    ASSERT_TRUE(BN_sub_word(r.get(), w));
    mpz_sub_ui(want.get(), a.get(), w);
    ASSERT_TRUE(same_value(r.get(), want.get())) << "sub_word case " << i;
  }
}

TEST_F(GmpProperty, MulSqrAgreeWithGmpAcrossKaratsubaShapes) {
  SCOPED_TRACE(trace());
  reseed();
  for (int i = 0; i < 2500; i++) {
    // Near-equal widths reach the recursive products; others the schoolbook one.
    const int wa = ops.width(80);
    // Half the cases use wa - 1, wa or wa + 1, so wa = 40 pairs with 39, 40 or 41. If wa is 0 this
    // can give -1, which the fill below turns into 0.
    const int wb = ops.below(2) ? wa + (int)ops.below(3) - 1 : ops.width(80);
    ops.fill_signed(a.get(), wa);
    ops.fill_signed(b.get(), wb < 0 ? 0 : wb);
    set_bn(x.get(), a.get());
    set_bn(y.get(), b.get());
    mpz_mul(want.get(), a.get(), b.get());
    ASSERT_TRUE(BN_mul(r.get(), x.get(), y.get(), ctx.get()));
    ASSERT_TRUE(same_value(r.get(), want.get()))
        << "mul case " << i << " widths " << wa << "x" << wb;
    // The product replaces its own first factor. want is still valid for the comparison, but x no
    // longer holds a and is reloaded afterwards.
    ASSERT_TRUE(BN_mul(x.get(), x.get(), y.get(), ctx.get()));
    ASSERT_TRUE(same_value(x.get(), want.get())) << "aliased mul case " << i;

    set_bn(x.get(), a.get());
    mpz_mul(want.get(), a.get(), a.get());
    ASSERT_TRUE(BN_sqr(r.get(), x.get(), ctx.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "sqr case " << i << " width " << wa;
    // a may be negative, but its square must not inherit the sign.
    ASSERT_FALSE(r->neg);

    const BN_ULONG w = ops.word();
    mpz_mul_ui(want.get(), a.get(), w);
    // BN_sqr wrote to r, so x still holds a and can be multiplied in place.
    ASSERT_TRUE(BN_mul_word(x.get(), w));
    ASSERT_TRUE(same_value(x.get(), want.get())) << "mul_word case " << i;
  }
}

TEST_F(GmpProperty, DivAndModAgreeWithGmp) {
  SCOPED_TRACE(trace());
  reseed();
  for (int i = 0; i < 3000; i++) {
    ops.fill_signed(a.get(), ops.width(40));
    do {
      // GMP raises a division error on a zero divisor, so zero is drawn again.
      ops.fill_signed(b.get(), ops.width(20));
    } while (mpz_sgn(b.get()) == 0);
    set_bn(x.get(), a.get());
    set_bn(y.get(), b.get());
    // Truncating division: the remainder has the numerator's sign.
    mpz_tdiv_qr(want.get(), want2.get(), a.get(), b.get());
    // Both results are requested in one call. For -7 / 2 the quotient is -3 and the remainder -1,
    // where a flooring division would give -4 and 1.
    ASSERT_TRUE(BN_div(r.get(), r2.get(), x.get(), y.get(), ctx.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "quotient case " << i;
    ASSERT_TRUE(same_value(r2.get(), want2.get())) << "remainder case " << i;
    // For -6 / 3 the remainder is zero and must drop the numerator's minus sign.
    ASSERT_FALSE(BN_is_zero(r2.get()) && r2->neg);

    mpz_mod(want.get(), a.get(), b.get());  // in [0, |b|)
    // Unlike the remainder above, this result is never negative: -7 modulo 5 is 3, not -2. The
    // divisor's sign has no influence.
    ASSERT_TRUE(BN_nnmod(r.get(), x.get(), y.get(), ctx.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "nnmod case " << i;

    // Constant-time division of magnitudes, with and without a bit bound.
    mpz_abs(a.get(), a.get());
    mpz_abs(b.get(), b.get());
    set_bn(x.get(), a.get());
    set_bn(y.get(), b.get());
    mpz_tdiv_qr(want.get(), want2.get(), a.get(), b.get());
    // The bound is a lower limit on the divisor's bit length. The exact length is the tightest
    // true one, 3 for a divisor of 5, and 0 claims nothing about the divisor.
    const unsigned min_bits = ops.below(2) ? BN_num_bits(y.get()) : 0;
    ASSERT_TRUE(bn_div_consttime(r.get(), r2.get(), x.get(), y.get(), min_bits, ctx.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "consttime quotient case " << i;
    ASSERT_TRUE(same_value(r2.get(), want2.get())) << "consttime remainder case " << i;
    // The result widths follow from the operand widths alone. Trimming leading zero limbs would
    // make the width depend on the values.
    ASSERT_EQ(r->width, x->width);
    ASSERT_EQ(r2->width, y->width);

    // Half the draws cover the whole 16-bit range; the others stay below 20, so that 0, 1 and the
    // small divisors come up often.
    const uint16_t d = (uint16_t)(ops.below(2) ? ops.below(65536) : ops.below(20));
    // A divisor of 0 or 1 is expected to give 0. Testing for it first also keeps 0 away from GMP,
    // which cannot divide by it.
    const unsigned long want_u16 = d <= 1 ? 0 : mpz_fdiv_ui(a.get(), d);
    ASSERT_EQ(bn_mod_u16_consttime(x.get(), d), want_u16) << "mod_u16 case " << i << " d " << d;
  }
}

TEST_F(GmpProperty, ModularWordOperationsAgreeWithGmp) {
  SCOPED_TRACE(trace());
  reseed();
  for (int i = 0; i < 2000; i++) {
    const int w = 1 + ops.width(20);
    ops.fill(c.get(), w);  // the modulus
    // Operands are drawn one limb wider than the modulus and then reduced, so they spread over the
    // range below it. The modular operations that follow receive reduced inputs.
    ops.fill(a.get(), w + 1);
    ops.fill(b.get(), w + 1);
    mpz_mod(a.get(), a.get(), c.get());
    mpz_mod(b.get(), b.get(), c.get());
    BnPtr m = bn_from(c.get());
    set_bn(x.get(), a.get());
    set_bn(y.get(), b.get());
    mpz_add(want.get(), a.get(), b.get());
    mpz_mod(want.get(), want.get(), c.get());
    ASSERT_TRUE(bn_mod_add_consttime(r.get(), x.get(), y.get(), m.get(), ctx.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "mod_add case " << i;
    mpz_sub(want.get(), a.get(), b.get());
    // The difference may be negative, and mpz_mod brings it into range: 2 - 5 modulo 7 is 4.
    mpz_mod(want.get(), want.get(), c.get());
    ASSERT_TRUE(bn_mod_sub_consttime(r.get(), x.get(), y.get(), m.get(), ctx.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "mod_sub case " << i;
    // Shifts of 0 to 69 include no shift at all and amounts beyond one 64-bit limb.
    const int n = (int)ops.below(70);
    mpz_mul_2exp(want.get(), a.get(), n);
    mpz_mod(want.get(), want.get(), c.get());
    ASSERT_TRUE(bn_mod_lshift_consttime(r.get(), x.get(), n, m.get(), ctx.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "mod_lshift case " << i;
    mpz_mul(want.get(), a.get(), b.get());
    mpz_mod(want.get(), want.get(), c.get());
    ASSERT_TRUE(BN_mod_mul(r.get(), x.get(), y.get(), m.get(), ctx.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "mod_mul case " << i;
  }
}

TEST_F(GmpProperty, ShiftsAgreeWithGmp) {
  SCOPED_TRACE(trace());
  reseed();
  for (int i = 0; i < 3000; i++) {
    ops.fill_signed(a.get(), ops.width(30));
    set_bn(x.get(), a.get());
    // Amounts up to 299 reach both branches of BN_lshift. With n = 128 the bit part lb is 0 and
    // limbs are copied whole; with n = 130, nw and lb are both 2, and each limb is split between
    // two neighbours with rb = 62.
    const int n = (int)ops.below(300);
    mpz_mul_2exp(want.get(), a.get(), n);
    ASSERT_TRUE(BN_lshift(r.get(), x.get(), n));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "lshift case " << i << " by " << n;
    // Rounding is toward zero: -5 shifted by one is -2, as BN_rshift gets by halving the magnitude
    // 5 to 2. A flooring shift would give -3.
    mpz_tdiv_q_2exp(want.get(), a.get(), n);  // magnitude shifted, sign kept
    ASSERT_TRUE(BN_rshift(r.get(), x.get(), n));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "rshift case " << i << " by " << n;
    // BN_rshift copies the sign before trimming the width, so a case like -1 shifted by one, which
    // leaves zero, shows whether the sign is gone on return.
    ASSERT_FALSE(BN_is_zero(r.get()) && r->neg);
    mpz_mul_2exp(want.get(), a.get(), 1);
    ASSERT_TRUE(BN_lshift1(r.get(), x.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "lshift1 case " << i;
    mpz_tdiv_q_2exp(want.get(), a.get(), 1);
    ASSERT_TRUE(BN_rshift1(r.get(), x.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "rshift1 case " << i;
    // In place, and the secret-shift form on magnitudes.
    ASSERT_TRUE(BN_lshift(x.get(), x.get(), n));
    mpz_mul_2exp(want.get(), a.get(), n);
    ASSERT_TRUE(same_value(x.get(), want.get())) << "aliased lshift case " << i;
    mpz_abs(a.get(), a.get());
    // x was shifted in place above, so it is loaded again, now with the magnitude.
    set_bn(x.get(), a.get());
    mpz_tdiv_q_2exp(want.get(), a.get(), n);
    // n can exceed the bit width of x. For a one-limb x and n = 130 the loop sees bits 0 to 6 of n
    // and shifts by 2; the closing mask compares 63 with 130 and clears the limb, which gives the
    // zero GMP expects.
    ASSERT_TRUE(bn_rshift_secret_shift(r.get(), x.get(), (unsigned)n, ctx.get()));
    ASSERT_TRUE(same_value(r.get(), want.get()))
        << "secret shift case " << i << " by " << n << " of " << hex_of(x.get());
    // The width must stay that of the input, because a trimmed result would tell how far the value
    // was shifted.
    ASSERT_EQ(r->width, x->width);
    const int mask_bits = (int)ops.below(2000);
    mpz_fdiv_r_2exp(want.get(), a.get(), mask_bits);
    // Keeps the low mask_bits bits in place: 13 masked to 2 bits is 1. A mask of 0 gives zero, and
    // one beyond the value's length changes nothing.
    ASSERT_TRUE(BN_mask_bits(x.get(), mask_bits));
    ASSERT_TRUE(same_value(x.get(), want.get())) << "mask_bits case " << i;
    // Zero has no lowest set bit and mpz_scan1 has no usable answer for it, so the expected 0 is
    // written out. For 12 the count is 2.
    ASSERT_EQ(BN_count_low_zero_bits(x.get()),
              mpz_sgn(want.get()) == 0 ? 0 : (int)mpz_scan1(want.get(), 0));
    // mpz_sizeinbase returns 1 for zero, while BN_num_bits must return 0.
    ASSERT_EQ(BN_num_bits(x.get()), mpz_sgn(want.get()) == 0 ? 0 : mpz_sizeinbase(want.get(), 2));
  }
}

// Montgomery contexts built both ways agree, and products match GMP.
TEST_F(GmpProperty, MontgomeryArithmeticAgreesWithGmp) {
  SCOPED_TRACE(trace());
  reseed();
  for (int i = 0; i < 1500; i++) {
    ops.fill(c.get(), 1 + ops.width(33));
    // Montgomery reduction needs an odd modulus, since only an odd number has an inverse modulo
    // 2^64. The modulus may still be 1.
    mpz_setbit(c.get(), 0);
    BnPtr m = bn_from(c.get());
    MontPtr mont(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()));
    MontPtr mont_ct(BN_MONT_CTX_new_consttime(m.get(), ctx.get()));
    ASSERT_TRUE(mont && mont_ct);
    // Both contexts belong to the same modulus, so the precomputed value must not depend on which
    // constructor ran.
    ASSERT_EQ(BN_cmp(&mont->RR, &mont_ct->RR), 0) << "RR case " << i;
    // The product wraps modulo 2^64, and all ones is -1 there.
    ASSERT_EQ(mont->ninv[0] * m->d[0], ~BN_ULONG(0)) << "n0 case " << i;  // n0 = -1/N mod 2^64

    const int w = m->width;
    ops.fill(a.get(), w + 1);
    ops.fill(b.get(), w + 1);
    mpz_mod(a.get(), a.get(), c.get());
    mpz_mod(b.get(), b.get(), c.get());
    set_bn(x.get(), a.get());
    set_bn(y.get(), b.get());
    // Fast path at exactly N.width limbs and the general path at minimal width.
    ASSERT_TRUE(BN_to_montgomery(r.get(), x.get(), mont.get(), ctx.get()));
    ASSERT_TRUE(BN_to_montgomery(r2.get(), y.get(), mont.get(), ctx.get()));
    // The Montgomery form takes the full modulus width even where x is shorter.
    ASSERT_EQ(r->width, w);
    // With R the Montgomery radix, the factors are aR and bR and the product is reduced to abR, so
    // one conversion back leaves ab.
    ASSERT_TRUE(BN_mod_mul_montgomery(r.get(), r.get(), r2.get(), mont.get(), ctx.get()));
    ASSERT_TRUE(BN_from_montgomery(r.get(), r.get(), mont.get(), ctx.get()));
    mpz_mul(want.get(), a.get(), b.get());
    mpz_mod(want.get(), want.get(), c.get());
    ASSERT_TRUE(same_value(r.get(), want.get())) << "montgomery product case " << i;

    ASSERT_TRUE(bn_one_to_montgomery(r.get(), mont.get(), ctx.get()));
    ASSERT_TRUE(BN_from_montgomery(r.get(), r.get(), mont.get(), ctx.get()));
    mpz_set_ui(want.get(), 1);
    // Modulo 1 the representative of one is 0, so the expected value has to be reduced as well.
    mpz_mod(want.get(), want.get(), c.get());
    ASSERT_TRUE(same_value(r.get(), want.get())) << "one case " << i;
  }
}

TEST_F(GmpProperty, ModExpBothPathsAgreeWithGmp) {
  SCOPED_TRACE(trace());
  reseed();
  // Moduli of one limb (the contiguous table), widths that are not multiples of 8, multiples of 8
  // (the power5 kernel), and above 19 limbs (the heap table), with exponents of every length up to
  // the modulus width plus one limb: every window size of the variable-time path (6 from 672 bits)
  // and every position of the last window of the fixed-window path. The last cases are RSA sizes.
  for (int i = 0; i < 304; i++) {
    static const int kWidths[] = {1, 1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 19, 20, 24};
    // The last four cases alternate between 32 and 64 limbs, which is 2048 and 4096 bits. In the
    // table, 1 is listed twice to be drawn more often.
    const int w = i < 300 ? kWidths[ops.below(sizeof(kWidths) / sizeof(kWidths[0]))]
                          : 32 + 32 * (i % 2);
    ops.fill(c.get(), w);
    mpz_setbit(c.get(), 0);
    ops.fill(a.get(), w + 1);
    mpz_mod(a.get(), a.get(), c.get());
    // Zero limbs give the exponent 0, whose result is 1 modulo the modulus; the upper end is one
    // limb more than the modulus has. The four large cases use exponents exactly as wide as the
    // modulus.
    ops.fill(b.get(), i < 300 ? (int)ops.below((uint64_t)w + 2) : w);
    BnPtr m = bn_from(c.get());
    set_bn(x.get(), a.get());
    set_bn(y.get(), b.get());
    mpz_powm(want.get(), a.get(), b.get(), c.get());
    ASSERT_TRUE(BN_mod_exp_mont(r.get(), x.get(), y.get(), m.get(), ctx.get(), nullptr));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "mod_exp case " << i << " width " << w;
    // Leading zero limbs of the exponent change its stored width, never the value.
    if (ops.below(4) == 0) {
      ASSERT_TRUE(bn_resize_words(y.get(), (size_t)y->width + 1));
    }
    MontPtr mont(BN_MONT_CTX_new_consttime(m.get(), ctx.get()));
    // The context is passed in about half the cases and left null in the rest, and both must give
    // the same power.
    ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), x.get(), y.get(), m.get(), ctx.get(),
                                          ops.below(2) ? mont.get() : nullptr));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "consttime case " << i << " width " << w;
  }
}

// The dual exponentiation against two powm and a product: exponents of unequal lengths (either the
// longer, either zero, windows of every size on each side), bases zero, one and m - 1 among them.
TEST_F(GmpProperty, DualExponentiationAgreesWithGmp) {
  SCOPED_TRACE(trace());
  reseed();
  Mpz e1, e2, t;
  for (int i = 0; i < 200; i++) {
    static const int kWidths[] = {1, 2, 4, 5, 8, 16, 32, 48};
    const int w = kWidths[ops.below(sizeof(kWidths) / sizeof(kWidths[0]))];
    ops.fill(c.get(), w);
    mpz_setbit(c.get(), 0);
    for (mpz_ptr base : {a.get(), b.get()}) {
      switch (ops.below(6)) {
        case 0: mpz_set_ui(base, 0); break;
        case 1: mpz_set_ui(base, 1); break;
        // m - 1 is -1 modulo m, so its power is 1 or m - 1 according to the exponent's parity,
        // which exposes a lost or doubled step.
        case 2: mpz_sub_ui(base, c.get(), 1); break;
        default: ops.fill(base, w + 1); mpz_mod(base, base, c.get());
      }
    }
    ops.fill(e1.get(), (int)ops.below((uint64_t)w + 2));
    ops.fill(e2.get(), (int)ops.below((uint64_t)w + 2));
    // Zero exponents are forced here on top of those from zero-limb draws. Such a side contributes
    // the factor 1, even when its base is zero.
    if (ops.below(8) == 0) mpz_set_ui(e1.get(), 0);
    if (ops.below(8) == 0) mpz_set_ui(e2.get(), 0);
    // Each power is taken separately and the two are multiplied afterwards: 2^3 * 3^2 modulo 7 is
    // 1 * 2 = 2. The library reaches the same value in a single call.
    mpz_powm(want.get(), a.get(), e1.get(), c.get());
    mpz_powm(t.get(), b.get(), e2.get(), c.get());
    mpz_mul(want.get(), want.get(), t.get());
    mpz_mod(want.get(), want.get(), c.get());
    BnPtr m = bn_from(c.get()), p1 = bn_from(e1.get()), p2 = bn_from(e2.get());
    set_bn(x.get(), a.get());
    set_bn(y.get(), b.get());
    MontPtr mont(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()));
    ASSERT_TRUE(BN_mod_exp2_mont(r.get(), x.get(), p1.get(), y.get(), p2.get(), m.get(), ctx.get(),
                                 ops.below(2) ? mont.get() : nullptr));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "case " << i << " width " << w;
  }
}

// The fixed-size routines of the elliptic-curve code, on stack arrays of up to nine limbs.
TEST_F(GmpProperty, SmallMontgomeryRoutinesAgreeWithGmp) {
  SCOPED_TRACE(trace());
  reseed();
  for (int i = 0; i < 400; i++) {
    const int w = 1 + (int)ops.below(BN_SMALL_MAX_WORDS);
    ops.fill(c.get(), w);
    mpz_nextprime(c.get(), c.get());  // may grow a limb: retry below
    // The bit length is rounded up to limbs, so 64 bits make 1 limb and 65 bits make 2. A prime
    // that grew is dropped and the loop goes on with the next i, so fewer than 400 cases may be
    // checked.
    if ((int)((mpz_sizeinbase(c.get(), 2) + 63) / 64) != w) continue;
    BnPtr m = bn_from(c.get());
    MontPtr mont(BN_MONT_CTX_new_for_modulus(m.get(), ctx.get()));
    ops.fill(a.get(), w + 1);
    mpz_mod(a.get(), a.get(), c.get());
    ops.fill(b.get(), (int)ops.below((uint64_t)w + 2));
    set_bn(x.get(), a.get());
    set_bn(y.get(), b.get());
    std::vector<BN_ULONG> av((size_t)w), am((size_t)w), out((size_t)w);
    // x may be shorter than the modulus, while the small routines take arrays of exactly w limbs;
    // the copy fills the upper limbs with zeros.
    ASSERT_TRUE(bn_copy_words(av.data(), (size_t)w, x.get()));
    bn_to_montgomery_small(am.data(), av.data(), (size_t)w, mont.get());
    // The base goes in and the result comes out in Montgomery form, but the exponent is passed as
    // plain limbs.
    bn_mod_exp_mont_small(out.data(), am.data(), (size_t)w, y->d, (size_t)y->width, mont.get());
    bn_from_montgomery_small(out.data(), (size_t)w, out.data(), (size_t)w, mont.get());
    ASSERT_TRUE(bn_set_words(r.get(), out.data(), (size_t)w));
    mpz_powm(want.get(), a.get(), b.get(), c.get());
    ASSERT_TRUE(same_value(r.get(), want.get())) << "small exp case " << i << " width " << w;
    // Zero has no inverse. Any other a below the modulus has one, because the modulus is prime.
    if (mpz_sgn(a.get()) == 0) continue;
    // The exponentiation wrote to out, so am still holds a in Montgomery form.
    bn_mod_inverse_prime_mont_small(out.data(), am.data(), (size_t)w, mont.get());
    bn_from_montgomery_small(out.data(), (size_t)w, out.data(), (size_t)w, mont.get());
    ASSERT_TRUE(bn_set_words(r.get(), out.data(), (size_t)w));
    mpz_invert(want.get(), a.get(), c.get());
    ASSERT_TRUE(same_value(r.get(), want.get())) << "small inverse case " << i << " width " << w;
  }
}

TEST_F(GmpProperty, GcdAndInversesAgreeWithGmp) {
  SCOPED_TRACE(trace());
  reseed();
  for (int i = 0; i < 1200; i++) {
    ops.fill_signed(a.get(), ops.width(16));
    ops.fill_signed(b.get(), ops.width(16));
    // A shared factor now and then, so that gcds other than 1 occur.
    if (ops.below(3) == 0) {
      // Both operands are multiplied by the same c, so their gcd is a multiple of it.
      ops.fill(c.get(), 1 + (int)ops.below(3));
      mpz_mul(a.get(), a.get(), c.get());
      mpz_mul(b.get(), b.get(), c.get());
    }
    set_bn(x.get(), a.get());
    set_bn(y.get(), b.get());
    mpz_gcd(want.get(), a.get(), b.get());
    ASSERT_TRUE(BN_gcd(r.get(), x.get(), y.get(), ctx.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "gcd case " << i;

    // Inverses modulo odd and even moduli.
    do {
      // Moduli 0 and 1 are drawn again; even ones are kept on purpose.
      ops.fill(c.get(), 1 + ops.width(10));
    } while (mpz_cmp_ui(c.get(), 1) <= 0);
    BnPtr n = bn_from(c.get());
    mpz_mod(a.get(), a.get(), c.get());
    set_bn(x.get(), a.get());
    // want is meaningful only if GMP found an inverse, so the comparisons below depend on this
    // flag. Modulo 7 the inverse of 3 is 5; modulo 4 the value 2 has none.
    const bool invertible = mpz_invert(want.get(), a.get(), c.get()) != 0;
    BIGNUM *inv = BN_mod_inverse(r.get(), x.get(), n.get(), ctx.get());
    ASSERT_EQ(inv != nullptr, invertible) << "inverse case " << i;
    if (invertible) {
      ASSERT_TRUE(same_value(r.get(), want.get())) << "inverse case " << i;
    }
    // A failed inversion is an expected outcome here, and the error it leaves in the queue must
    // not reach the next call.
    ERR_clear_error();
    // The start value -1 is neither expected answer, so the check below also proves that the
    // function sets the flag on success and on failure.
    int no_inverse = -1;
    const int ok = bn_mod_inverse_consttime(r2.get(), &no_inverse, x.get(), n.get(), ctx.get());
    ASSERT_EQ(ok, invertible ? 1 : 0) << "consttime inverse case " << i;
    ASSERT_EQ(no_inverse, invertible ? 0 : 1);
    if (invertible) {
      ASSERT_TRUE(same_value(r2.get(), want.get())) << "consttime inverse " << i;
    }
    ERR_clear_error();
  }
}

TEST_F(GmpProperty, BlindedInverseAndLcmAgreeWithGmp) {
  SCOPED_TRACE(trace());
  reseed();
  for (int i = 0; i < 500; i++) {
    // An RSA-shaped modulus: a random blinding factor shares a factor with it only with negligible
    // probability, unlike a modulus with small factors.
    const int half = 1 + (int)ops.below(8);
    ops.fill(a.get(), half);
    mpz_nextprime(a.get(), a.get());
    ops.fill(b.get(), half);
    mpz_nextprime(b.get(), b.get());
    mpz_mul(c.get(), a.get(), b.get());
    BnPtr n = bn_from(c.get());
    MontPtr mont(BN_MONT_CTX_new_for_modulus(n.get(), ctx.get()));
    // The two primes are no longer needed once their product is in c, so a is reused as the
    // operand.
    ops.fill(a.get(), n->width + 1);
    mpz_mod(a.get(), a.get(), c.get());
    set_bn(x.get(), a.get());
    // No inverse exists when a is zero or a multiple of one of the two primes.
    const bool invertible = mpz_invert(want.get(), a.get(), c.get()) != 0;
    int no_inverse = -1;
    // The modulus is taken from the Montgomery context, which is why n is not an argument.
    ASSERT_EQ(BN_mod_inverse_blinded(r.get(), &no_inverse, x.get(), mont.get(), ctx.get()),
              invertible ? 1 : 0)
        << "case " << i << " a " << hex_of(x.get()) << " n " << hex_of(n.get()) << " reason "
        << ERR_GET_REASON(ERR_peek_last_error());
    ASSERT_EQ(no_inverse, invertible ? 0 : 1);
    if (invertible) {
      ASSERT_TRUE(same_value(r.get(), want.get())) << "blinded inverse " << i;
    }
    ERR_clear_error();

    ops.fill(a.get(), ops.width(10));
    ops.fill(b.get(), 1 + ops.width(10));
    set_bn(x.get(), a.get());
    set_bn(y.get(), b.get());
    // The operands need not be coprime: the lcm of 4 and 6 is 4 * 6 / 2 = 12, not 24.
    mpz_lcm(want.get(), a.get(), b.get());
    ASSERT_TRUE(bn_lcm_consttime(r.get(), x.get(), y.get(), ctx.get()));
    ASSERT_TRUE(same_value(r.get(), want.get())) << "lcm case " << i;
  }
}

TEST_F(GmpProperty, SqrtModPrimeAgreesWithGmp) {
  SCOPED_TRACE(trace());
  reseed();
  int by_class[4] = {0, 0, 0, 0};
  for (int i = 0; i < 600; i++) {
    // Primes of each residue class: 3 mod 4, 5 mod 8, and 1 mod 8 with a large power of two in
    // p - 1 (Tonelli-Shanks).
    const int cls = (int)ops.below(3);
    ops.fill(c.get(), 1 + (int)ops.below(8));
    if (cls == 2) {
      // The shift is 3 to 42 bits, so after 1 is added the search starts at a number that is 1
      // modulo 8.
      mpz_mul_2exp(c.get(), c.get(), 3 + ops.below(40));
      mpz_add_ui(c.get(), c.get(), 1);
    }
    do {
      // mpz_nextprime returns a prime above its argument, so every round moves forward until the
      // residue fits. Examples that pass are 7 for class 0, 13 for class 1 and 17 for class 2,
      // where 17 - 1 = 2^4 gives e = 4 in BN_mod_sqrt.
      mpz_nextprime(c.get(), c.get());
    } while ((cls == 0 && mpz_fdiv_ui(c.get(), 4) != 3) ||
             (cls == 1 && mpz_fdiv_ui(c.get(), 8) != 5) ||
             (cls == 2 && mpz_fdiv_ui(c.get(), 8) != 1));
    by_class[cls]++;
    BnPtr p = bn_from(c.get());
    ops.fill(a.get(), p->width + 1);
    mpz_mod(a.get(), a.get(), c.get());
    // The symbol is 1 for a square, 0 for a = 0, whose root is 0, and -1 for a non-residue, for
    // which BN_mod_sqrt must return null.
    const bool residue = mpz_legendre(a.get(), c.get()) >= 0;
    set_bn(x.get(), a.get());
    BIGNUM *root = BN_mod_sqrt(r.get(), x.get(), p.get(), ctx.get());
    ASSERT_EQ(root != nullptr, residue) << "sqrt case " << i << " p " << Mpz(p.get()).hex();
    if (residue) {
      Mpz got(r.get());
      // A nonzero square has two roots and either is correct, so the root is squared instead of
      // being compared. Modulo 7 the value 2 has the roots 3 and 4; the exponentiation yields 2^2
      // = 4, and 16 modulo 7 is 2 again.
      mpz_powm_ui(want.get(), got.get(), 2, c.get());
      ASSERT_EQ(mpz_cmp(want.get(), a.get()), 0) << "sqrt case " << i;
    }
    ERR_clear_error();
    ASSERT_EQ(bn_jacobi(x.get(), p.get(), ctx.get()), mpz_jacobi(a.get(), c.get()));
  }
  // Guards against a run that never drew a prime for the Tonelli-Shanks branch.
  EXPECT_GT(by_class[2], 0);
}

TEST_F(GmpProperty, ByteAndTextConversionsAgreeWithGmp) {
  SCOPED_TRACE(trace());
  reseed();
  for (int i = 0; i < 3000; i++) {
    ops.fill_signed(a.get(), ops.width(15));
    set_bn(x.get(), a.get());
    // Bytes: the magnitude, big-endian.
    std::vector<uint8_t> bytes(BN_num_bytes(x.get()) + 8);
    const size_t n = BN_bn2bin(x.get(), bytes.data());
    // Zero takes no bytes at all, but mpz_sizeinbase would report one digit for it. The value 256
    // has 9 bits and takes 2 bytes.
    ASSERT_EQ(n, mpz_sgn(a.get()) == 0 ? 0 : (mpz_sizeinbase(a.get(), 2) + 7) / 8);
    ASSERT_TRUE(BN_bin2bn(bytes.data(), n, r.get()));
    mpz_abs(want.get(), a.get());
    ASSERT_TRUE(same_value(r.get(), want.get())) << "bin2bn case " << i;
    const size_t pad = n + ops.below(8);
    std::vector<uint8_t> padded(pad);
    ASSERT_TRUE(BN_bn2bin_padded(padded.data(), pad, x.get()));
    ASSERT_TRUE(BN_bin2bn(padded.data(), pad, r.get()));
    // The width comes from the input length, not from the value: 9 bytes make 2 limbs even if the
    // first byte is zero.
    ASSERT_EQ(r->width, (int)((pad + 7) / 8));  // leading zero bytes still count
    ASSERT_TRUE(same_value(r.get(), want.get())) << "padded case " << i;
    if (n > 0) {
      // A buffer one byte too short must be refused, not filled with a truncated number.
      ASSERT_FALSE(BN_bn2bin_padded(padded.data(), n - 1, x.get()));
    }

    // DER: the magnitude with a 0x00 in front when its top bit is set (or it is zero).
    std::vector<uint8_t> der_want = {0x02};
    std::vector<uint8_t> body(bytes.begin(), bytes.begin() + (long)n);
    // The value 128 thus becomes 02 02 00 80, and zero becomes 02 01 00.
    if (n == 0 || (body[0] & 0x80)) body.insert(body.begin(), 0x00);
    // Below 128 the DER length fits in a single byte, which is the form built here.
    ASSERT_LT(body.size(), 128u);
    der_want.push_back((uint8_t)body.size());
    der_want.insert(der_want.end(), body.begin(), body.end());
    CBB cbb;
    ASSERT_TRUE(CBB_init(&cbb, 0));
    // r was read back from the padded bytes, so it holds the magnitude and may carry leading zero
    // limbs; the encoding must not show them.
    ASSERT_TRUE(BN_marshal_asn1(&cbb, r.get()));
    uint8_t *der;
    size_t der_len;
    // The finished buffer passes to the caller, who frees it after the parse.
    ASSERT_TRUE(CBB_finish(&cbb, &der, &der_len));
    ASSERT_EQ(std::vector<uint8_t>(der, der + der_len), der_want) << "marshal case " << i;
    CBS cbs;
    CBS_init(&cbs, der, der_len);
    ASSERT_TRUE(BN_parse_asn1_unsigned(&cbs, r2.get()));
    ASSERT_EQ(CBS_len(&cbs), 0u);
    ASSERT_TRUE(same_value(r2.get(), want.get())) << "parse case " << i;
    OPENSSL_free(der);

    // Text, both bases, through a reused and a fresh record.
    char *hex = mpz_get_str(nullptr, 16, a.get());
    char *dec = mpz_get_str(nullptr, 10, a.get());
    BIGNUM *out = r.get();
    // The return value counts the characters consumed, the minus sign included, so "-ff" gives 3.
    // out points at r, which is reused.
    ASSERT_EQ(BN_hex2bn(&out, hex), (int)strlen(hex));
    ASSERT_TRUE(same_value(r.get(), a.get())) << "hex2bn case " << i << " " << hex;
    BIGNUM *fresh = nullptr;
    // A null pointer makes the function allocate the number; owned then takes it over and frees
    // it.
    ASSERT_EQ(BN_dec2bn(&fresh, dec), (int)strlen(dec));
    BnPtr owned(fresh);
    ASSERT_TRUE(same_value(fresh, a.get())) << "dec2bn case " << i << " " << dec;
    // GMP allocates these strings with malloc by default, so they go back through free.
    free(hex);
    free(dec);
  }
}

TEST_F(GmpProperty, Words52RoundTrip) {
  SCOPED_TRACE(trace());
  reseed();
  for (int i = 0; i < 1000; i++) {
    const int bits = 1 + (int)ops.below(2100);
    // Both counts round up: 100 bits take 2 limbs and 2 digits, 105 bits take 2 limbs and 3
    // digits.
    const int limbs = (bits + 63) / 64, digits = (bits + 51) / 52;
    // out is three words longer than needed and starts as all ones, so a spare word that is not
    // cleared shows up.
    std::vector<BN_ULONG> in((size_t)limbs), back((size_t)limbs), out((size_t)digits + 3, ~0ull);
    for (auto &l : in) l = ops.word();
    // Bits above the stated length are removed, or the round trip could not return the same limbs.
    // For 100 bits the top limb keeps its low 36. A multiple of 64 must skip this, since the mask
    // would then be 0 and wipe the limb.
    if (bits % 64) in[limbs - 1] &= (BN_ULONG(1) << (bits % 64)) - 1;
    to_words52(out.data(), digits + 3, in.data(), bits);
    for (int d = 0; d < digits + 3; d++) {
      // Digit d holds bits 52d .. 52d+51; the unused words are zero.
      BN_ULONG want_digit = 0;
      // The expected digit is collected bit by bit, independently of any word shifting. Bit 12 of
      // digit 1 is bit 64 of the input, the lowest bit of the second limb.
      for (int k = 0; k < 52; k++) {
        const int bit = 52 * d + k;
        // The length test comes first because the spare digits lie past the end of in, and the
        // limb must not be read for them.
        if (bit < bits && ((in[bit / 64] >> (bit % 64)) & 1)) want_digit |= BN_ULONG(1) << k;
      }
      ASSERT_EQ(out[d], want_digit) << "bits " << bits << " digit " << d;
    }
    from_words52(back.data(), bits, out.data());
    ASSERT_EQ(back, in) << "bits " << bits;
  }
}

}  // namespace
}  // namespace bn_test
