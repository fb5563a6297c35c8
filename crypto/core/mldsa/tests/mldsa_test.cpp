// ML-DSA: round trips of the three sets through their records (pure and external mu, empty and
// non-empty context), the length and context refusals, the private-key consistency check, and the
// rounding, hint, norm and sampler edge cases that the published vectors reach only by chance.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/core/mldsa/internal.h"
#include "crypto/core/pqdsa/internal.h"
#include "ovxlc/nid.h"
#include "ovxlc/sha.h"

namespace {

using namespace OVX_LC_NAMESPACE;
using Bytes = std::vector<uint8_t>;

// Checks ML-DSA from two sides: whole operations through the method table for the three parameter
// sets, and single routines on hand-picked values. The fixture looks up a set's record, sizes the
// buffers from it and derives a repeatable key pair before each test, and its helpers sign, verify
// and compute mu with that pair. The plain tests further down need no key; they call rounding,
// sampling, encoding and transform routines directly and check exact results at their boundaries.
class MldsaSets : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dsa = PQDSA_find_dsa_by_nid(GetParam());
    ASSERT_NE(dsa, nullptr);
    pk.resize(dsa->public_key_len);
    sk.resize(dsa->private_key_len);
    // The seed is 32 copies of the identifier's low byte, so a set gets the same key pair in each
    // test.
    const Bytes seed(32, uint8_t(GetParam()));
    ASSERT_EQ(1, dsa->method->keygen_internal(pk.data(), sk.data(), seed.data()));
  }
  Bytes sign(const Bytes &msg, const Bytes &ctx) {
    Bytes sig(dsa->signature_len);
    // Starting from 1, a value no set uses as its signature length, shows that sign really stored
    // the length.
    size_t len = 1;
    EXPECT_EQ(1, dsa->method->sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), ctx.data(), ctx.size()));
    EXPECT_EQ(len, dsa->signature_len);
    return sig;
  }
  bool verify(const Bytes &sig, const Bytes &msg, const Bytes &ctx) {
    return dsa->method->verify(pk.data(), sig.data(), sig.size(), msg.data(), msg.size(), ctx.data(), ctx.size()) == 1;
  }
  // mu = SHAKE256(tr || 0 || len(ctx) || ctx || msg), tr being stored in the private key.
  Bytes mu_of(const Bytes &msg, const Bytes &ctx) {
    // Bytes 64 to 127 of the private key hold tr, after the 32 bytes of rho and the 32 of K.
    Bytes input(sk.begin() + 64, sk.begin() + 128);
    input.push_back(0);
    // The length field is one byte, so this helper is meant for contexts of at most 255 bytes; 256
    // would be written as 0.
    input.push_back(uint8_t(ctx.size()));
    input.insert(input.end(), ctx.begin(), ctx.end());
    input.insert(input.end(), msg.begin(), msg.end());
    Bytes mu(64);
    SHAKE256(input.data(), input.size(), mu.data(), 64);
    return mu;
  }

  const PQDSA *dsa = nullptr;
  Bytes pk, sk;
};

INSTANTIATE_TEST_SUITE_P(All, MldsaSets, testing::Values(NID_MLDSA44, NID_MLDSA65, NID_MLDSA87),
                         [](const auto &info) { return std::to_string(info.param); });

TEST(MldsaRecords, LookupsAndNames) {
  // Only the three parameter sets have records: the general PQDSA identifier, an ML-KEM one and
  // meaningless numbers all give null.
  for (int nid : {NID_PQDSA, 0, -1, NID_MLKEM768}) EXPECT_EQ(PQDSA_find_dsa_by_nid(nid), nullptr) << nid;
  const PQDSA *a = PQDSA_find_dsa_by_nid(NID_MLDSA44), *b = PQDSA_find_dsa_by_nid(NID_MLDSA65);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  // Repeated lookups return the same address, so records can be compared by pointer.
  EXPECT_EQ(a, PQDSA_find_dsa_by_nid(NID_MLDSA44));
  EXPECT_STREQ(PQDSA_find_dsa_by_nid(NID_MLDSA87)->name, "MLDSA87");
  // Index 8 is the last byte of the encoded object identifier, and 0x12 (18) is the final arc of
  // ML-DSA-65.
  EXPECT_EQ(b->oid[8], 0x12);
}

TEST_P(MldsaSets, SignAndVerifyWithAndWithoutContext) {
  // 255 bytes is the longest context the scheme allows.
  const Bytes msg = {'m', 's', 'g'}, ctx(255, 0xC7), empty;
  for (const Bytes *c : {&empty, &ctx}) {
    for (const Bytes *m : {&empty, &msg}) {
      Bytes sig = sign(*m, *c);
      EXPECT_TRUE(verify(sig, *m, *c));
      Bytes other_ctx = *c;
      // The extra byte tests two things: the empty context becomes a valid but different one,
      // while the 255-byte context becomes 256 bytes and is too long.
      other_ctx.push_back(1);
      EXPECT_FALSE(verify(sig, *m, other_ctx));
      // The middle byte lies in the packed z vector for all three sets, so one flipped bit there
      // must break verification.
      sig[sig.size() / 2] ^= 0x10;
      EXPECT_FALSE(verify(sig, *m, *c));
    }
  }
  // Hedged: two signatures of one message differ and both verify.
  const Bytes s1 = sign(msg, empty), s2 = sign(msg, empty);
  EXPECT_NE(s1, s2);
  EXPECT_TRUE(verify(s2, msg, empty));
}

TEST_P(MldsaSets, ExternalMuMatchesThePureForm) {
  const Bytes msg(1000, 0x61), ctx = {1, 2, 3};
  // mu is rebuilt here by hand, then checked both ways: a signature made from mu passes the
  // ordinary verify, and an ordinary signature passes verification from mu.
  const Bytes mu = mu_of(msg, ctx);
  Bytes sig(dsa->signature_len);
  size_t len = 0;
  ASSERT_EQ(1, dsa->method->sign_extmu(sk.data(), sig.data(), &len, mu.data(), mu.size()));
  EXPECT_TRUE(verify(sig, msg, ctx));
  const Bytes pure = sign(msg, ctx);
  EXPECT_EQ(1, dsa->method->verify_extmu(pk.data(), pure.data(), pure.size(), mu.data(), mu.size()));
}

TEST_P(MldsaSets, LengthAndContextRefusals) {
  const Bytes msg = {1}, long_ctx(256, 0);
  Bytes sig(dsa->signature_len, 0xEE);
  size_t len = 7;
  // One byte over the limit must fail. The 0xEE fill and the length of 7 make it visible that sign
  // zeroes the signature buffer and the length.
  EXPECT_EQ(0, dsa->method->sign(sk.data(), sig.data(), &len, msg.data(), 1, long_ctx.data(), 256));
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(std::all_of(sig.begin(), sig.end(), [](uint8_t b) { return b == 0; })) << "wiped";

  const Bytes good = sign(msg, {});
  EXPECT_FALSE(verify(good, msg, long_ctx));
  EXPECT_EQ(0, dsa->method->verify(pk.data(), good.data(), good.size() - 1, msg.data(), 1, nullptr, 0));

  const Bytes mu = mu_of(msg, {});
  for (size_t mu_len : {size_t(63), size_t(65)}) {
    std::fill(sig.begin(), sig.end(), 0xEE);
    len = 7;
    // The buffer has 65 bytes so that both wrong lengths stay within it.
    Bytes mu_buf(65, 0);
    EXPECT_EQ(0, dsa->method->sign_extmu(sk.data(), sig.data(), &len, mu_buf.data(), mu_len));
    EXPECT_EQ(len, 0u);
    // Unlike the context refusal above, a wrong mu length leaves the signature buffer alone and
    // only sets the length to 0.
    EXPECT_EQ(sig[0], 0xEE) << "untouched";
    EXPECT_EQ(0, dsa->method->verify_extmu(pk.data(), good.data(), good.size(), mu_buf.data(), mu_len));
  }
  // With the right mu and length the same signature passes, which shows that good was valid
  // throughout.
  EXPECT_EQ(1, dsa->method->verify_extmu(pk.data(), good.data(), good.size(), mu.data(), 64));
}

// The public key is recomputed from the private key and compared with what that key stores. K
// plays no part in the public key, so a change there goes unnoticed and is accepted. A changed tr,
// s1 or t0 no longer agrees with the recomputed values and must be refused with a zeroed output.
// The 0x07 mask turns a first eta-2 code of 0 into 7, which is out of range, but 3 into 4, which
// is legal yet a different s1.
TEST_P(MldsaSets, PublicKeyFromPrivateKeyChecksConsistency) {
  Bytes out(dsa->public_key_len);
  ASSERT_EQ(1, dsa->method->pack_pk_from_sk(out.data(), sk.data()));
  EXPECT_EQ(out, pk);
  struct Change {
    const char *what;
    size_t offset;
    uint8_t xor_mask;
    bool accepted;
  } changes[] = {{"K", 40, 0x01, true},
                 {"tr", 70, 0x01, false},
                 {"first s1 code", 128, 0x07, false},  // an out-of-range eta code (or a changed s1)
                 {"t0", dsa->private_key_len - 1, 0x01, false}};
  for (const Change &c : changes) {
    Bytes bad = sk;
    bad[c.offset] ^= c.xor_mask;
    // A non-zero fill before each call ensures that zeros found afterwards were written by that
    // call.
    std::fill(out.begin(), out.end(), 0x55);
    EXPECT_EQ(c.accepted ? 1 : 0, dsa->method->pack_pk_from_sk(out.data(), bad.data())) << c.what;
    if (!c.accepted) {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; })) << c.what;
    }
  }
}

TEST(MldsaRounding, DecomposePowerTwoRoundAndHints) {
  mldsa_poly a{}, a1{};
  // q - 1 equals 44 * 190464 and also 16 * 523776, so its high part would be 44 or 16. Both
  // variants fold that to 0 and lower the remainder from 0 to -1.
  a.coeffs[0] = kMldsaQ - 1;
  mldsa_poly_decompose_88(&a1, &a);
  EXPECT_EQ(a1.coeffs[0], 0);
  EXPECT_EQ(a.coeffs[0], -1);
  // The first call replaced the input with its low part, so the value is set again.
  a.coeffs[0] = kMldsaQ - 1;
  mldsa_poly_decompose_32(&a1, &a);
  EXPECT_EQ(a1.coeffs[0], 0);
  EXPECT_EQ(a.coeffs[0], -1);

  a.coeffs[0] = 4096;
  a.coeffs[1] = 4097;
  // The argument order differs from decompose: the polynomial split in place comes first and the
  // high part second. 4096 stays whole with high part 0, while 4097 becomes 1 * 8192 - 4095.
  mldsa_poly_power2round(&a, &a1);
  EXPECT_EQ(a1.coeffs[0], 0);
  EXPECT_EQ(a.coeffs[0], 4096);
  EXPECT_EQ(a1.coeffs[1], 1);
  EXPECT_EQ(a.coeffs[1], -4095);

  // g is 95232. No hint is needed for low parts above -g and up to g; -g itself needs none only
  // when the high part is 0.
  const int32_t g = (kMldsaQ - 1) / 88;
  EXPECT_EQ(mldsa_make_hint(-g, 0, g), 0);
  EXPECT_EQ(mldsa_make_hint(-g, 5, g), 1);
  EXPECT_EQ(mldsa_make_hint(g, 5, g), 0);
  EXPECT_EQ(mldsa_make_hint(g + 1, 0, g), 1);

  // use_hint wraps: 43 up to 0 and 0 down to 43 (88); 15 up to 0 and 0 down to 15 (32).
  struct Wrap {
    int32_t w;  // w = a1 * 2 gamma2 + a0
    bool eighty_eight;
    int32_t want;
  } wraps[] = {{43 * 2 * g + 1, true, 0}, {0, true, 43}, {15 * 523776 + 1, false, 0}, {0, false, 15}};
  // A set hint moves the high part up when the low part is positive and down otherwise. 43 *
  // 190464 + 1 has low part 1, so 43 steps up and wraps to 0; for 0 the low part is not positive,
  // so 0 steps down to 43.
  for (const Wrap &w : wraps) {
    mldsa_poly p{}, h{};
    p.coeffs[0] = w.w;
    h.coeffs[0] = 1;
    if (w.eighty_eight) {
      mldsa_poly_use_hint_88(&p, &h);
    } else {
      mldsa_poly_use_hint_32(&p, &h);
    }
    EXPECT_EQ(p.coeffs[0], w.want) << w.w;
  }
}

// The function reports 1 as soon as a magnitude reaches the bound, so 1000 against 1000 is too
// large and against 1001 is not, for either sign.
TEST(MldsaRounding, NormBoundIsExclusive) {
  for (int32_t v : {1000, -1000}) {
    mldsa_poly a{};
    a.coeffs[200] = v;
    EXPECT_EQ(1, mldsa_poly_norm_exceeds(&a, 1000)) << v;
    EXPECT_EQ(0, mldsa_poly_norm_exceeds(&a, 1001)) << v;
  }
}

TEST(MldsaSampling, RejectionSamplers) {
  int32_t a[256];
  const uint8_t ff[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0u, mldsa_rej_uniform(a, 0, ff, sizeof(ff)));
  // The second argument is the count already held and the result is the new total, so 300 comes
  // back unchanged when nothing is accepted.
  EXPECT_EQ(300u, mldsa_rej_uniform(a, 300, ff, sizeof(ff)));
  // Top bit of the third byte ignored: 00 E0 7F is q - 1 (kept), 01 E0 FF is q (dropped).
  const uint8_t edge[6] = {0x00, 0xE0, 0x7F, 0x01, 0xE0, 0xFF};
  EXPECT_EQ(1u, mldsa_rej_uniform(a, 0, edge, sizeof(edge)));
  EXPECT_EQ(a[0], kMldsaQ - 1);
  const uint8_t two[6] = {0x00, 0xE0, 0x7F, 0x00, 0xE0, 0x7F};
  // Both triples are acceptable but only slot 255 is free; the second must not be written past the
  // array.
  EXPECT_EQ(256u, mldsa_rej_uniform(a, 255, two, sizeof(two)));

  // eta 2: 0xF0 gives 2 from its low nibble and nothing from 15; 14 gives -2, 5 gives 2.
  const uint8_t eta2[2] = {0xF0, 0x5E};
  EXPECT_EQ(3u, mldsa_rej_eta(a, 0, eta2, sizeof(eta2), 2));
  EXPECT_EQ(a[0], 2);
  EXPECT_EQ(a[1], -2);
  EXPECT_EQ(a[2], 2);
  const uint8_t eta4[1] = {0x98};  // 8 gives -4, 9 is dropped
  EXPECT_EQ(1u, mldsa_rej_eta(a, 0, eta4, 1, 4));
  EXPECT_EQ(a[0], -4);
  // At 255 the low nibble completes the polynomial and the high one is not used.
  const uint8_t last[1] = {0x00};
  EXPECT_EQ(256u, mldsa_rej_eta(a, 255, last, 1, 4));
}

TEST(MldsaSampling, ChallengeHasTauSignedOnes) {
  for (int tau : {39, 49, 60}) {
    uint8_t seed[64];
    for (int i = 0; i < 64; i++) seed[i] = uint8_t(i * tau);
    mldsa_poly c;
    // The seed length goes with tau as in the parameter sets: 32 bytes for 39, 48 for 49 and 64
    // for 60.
    mldsa_poly_challenge(&c, seed, size_t(tau == 39 ? 32 : tau == 49 ? 48 : 64), tau);
    int nonzero = 0;
    for (int32_t v : c.coeffs) {
      ASSERT_TRUE(v == 0 || v == 1 || v == -1);
      nonzero += v != 0;
    }
    EXPECT_EQ(nonzero, tau);
  }
}

TEST(MldsaEncoding, RoundTripsAndZeroDecodings) {
  uint8_t zeros[640] = {}, buf[640];
  mldsa_poly a, b;
  mldsa_polyt0_unpack(&a, zeros);
  // Fields store the upper limit minus the coefficient, so zero bytes decode to the limit itself:
  // 4096 for t0 and 2^19 for z.
  EXPECT_EQ(a.coeffs[255], 4096);
  mldsa_polyz_unpack(&a, zeros, 19);
  EXPECT_EQ(a.coeffs[255], 1 << 19);
  // i = 0 gives -131071, the lowest coefficient an 18-bit field can hold; i = 255 gives 118064.
  for (int i = 0; i < 256; i++) a.coeffs[i] = (i * 977) % (1 << 18) - (1 << 17) + 1;
  mldsa_polyz_pack(buf, &a, 17);
  mldsa_polyz_unpack(&b, buf, 17);
  EXPECT_EQ(0, memcmp(&a, &b, sizeof(a)));
  for (int i = 0; i < 256; i++) a.coeffs[i] = (i * 31) % 8192 - 4095;
  mldsa_polyt0_pack(buf, &a);
  mldsa_polyt0_unpack(&b, buf);
  EXPECT_EQ(0, memcmp(&a, &b, sizeof(a)));
  for (int eta : {2, 4}) {
    // The values cycle through the whole range, for eta 2 as -2, -1, 0, 1, 2.
    for (int i = 0; i < 256; i++) a.coeffs[i] = i % (2 * eta + 1) - eta;
    mldsa_polyeta_pack(buf, &a, eta);
    mldsa_polyeta_unpack(&b, buf, eta);
    EXPECT_EQ(0, memcmp(&a, &b, sizeof(a))) << eta;
  }
}

TEST(MldsaNtt, InverseAfterForwardScalesByTwoToTheThirtyTwo) {
  mldsa_poly a, orig;
  // The product passes 2^37, so it is formed in 64 bits; the result is centred between -4190208
  // and 4190208.
  for (int i = 0; i < 256; i++) orig.coeffs[i] = int32_t((int64_t(i) * 7919 * 104729) % kMldsaQ) - kMldsaQ / 2;
  a = orig;
  mldsa_poly_ntt(&a);
  for (int32_t c : a.coeffs) ASSERT_LT(std::abs(c), 9 * kMldsaQ);
  mldsa_poly_invntt_tomont(&a);
  for (int i = 0; i < 256; i++) {
    // The inverse leaves a factor 2^32 that cancels the 2^-32 of a Montgomery product. Both sides
    // are brought into 0 to q - 1 before comparing, since % keeps the sign of a negative value.
    const int64_t want = ((int64_t(orig.coeffs[i]) << 32) % kMldsaQ + kMldsaQ) % kMldsaQ;
    ASSERT_EQ((int64_t(a.coeffs[i]) % kMldsaQ + kMldsaQ) % kMldsaQ, want) << i;
  }
}

}  // namespace
