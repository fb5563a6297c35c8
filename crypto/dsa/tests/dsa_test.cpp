// DSA against nettle, GMP and GnuTLS's certtool: certtool's key files read and written back byte for
// byte; generated parameters checked for primality, sizes and the order of g;
// signatures verified by the other side both ways on seeded digests; the bounds checks, the
// verification edge cases, the key-object method with its controls, and the key encodings.
#include <gtest/gtest.h>
#include <gmp.h>
#include <nettle/dsa.h>

#include <random>
#include <tuple>
#include <vector>

#include "crypto/core/evp/internal.h"
#include "crypto/dsa/internal.h"
#include "crypto/tests/support/pem.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/err.h"
#include "ovxlc/evp.h"
#include "ovxlc/rand.h"

namespace {

using namespace OVX_LC_NAMESPACE;

// Goes through big-endian bytes, and out must already be initialised. The extra byte keeps the
// buffer non-empty when bn is zero, where BN_bn2bin writes nothing and the import gives 0.
void to_mpz(mpz_t out, const BIGNUM *bn) {
  std::vector<uint8_t> bytes(BN_num_bytes(bn) + 1);
  const size_t len = BN_bn2bin(bn, bytes.data());
  mpz_import(out, len, 1, 1, 0, 0, bytes.data());
}

// The bit count is rounded up to bytes, so a 256-bit value gets (256 + 7) / 8 + 1 = 33 bytes of
// room. Zero exports no bytes, leaves len at 0 and becomes a zero BIGNUM. The caller owns the
// result.
BIGNUM *from_mpz(const mpz_t v) {
  std::vector<uint8_t> bytes((mpz_sizeinbase(v, 2) + 7) / 8 + 1);
  size_t len = 0;
  mpz_export(bytes.data(), &len, 1, 1, 0, 0, v);
  return BN_bin2bn(bytes.data(), len, nullptr);
}

// nettle's randomness for its own keys and nonces, from a seeded generator.
std::mt19937_64 g_nettle_rng(0xd5a);
// Uses one generator draw per byte and keeps its low 8 bits. The generator is shared by the whole
// program, so the bytes a test gets depend on what ran before it.
void seeded_random(void *, size_t len, uint8_t *out) {
  for (size_t i = 0; i < len; i++) out[i] = uint8_t(g_nettle_rng());
}

// Peeks at the newest queue entry without removing it, so a test can read library and reason from
// the same entry. Tests clear the queue first where an older entry could be mistaken for the
// expected one.
uint32_t last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }

// A key object holding fresh parameters from the key-object method's paramgen hook, as the
// generic layer would run it.
EVP_PKEY *paramgen(int bits, int qbits, const EVP_MD *pmd) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr);
  EVP_PKEY *pkey = EVP_PKEY_new();
  // Set by hand because no init call is made here; the controls below are for this operation.
  ctx->operation = EVP_PKEY_OP_PARAMGEN;
  // The chain stops at the first refused setting, so the hook never runs with part of the
  // settings. A null pmd is not passed on, which leaves the digest to be chosen by the q size.
  bool ok = EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, bits) && EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, qbits) &&
            (pmd == nullptr || EVP_PKEY_CTX_set_dsa_paramgen_md(ctx, pmd)) && ctx->pmeth->paramgen(ctx, pkey);
  EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

// The pointer is borrowed from the key object and must not be freed. The cast is unchecked, so
// pkey has to be a DSA key.
DSA *dsa_of(EVP_PKEY *pkey) { return static_cast<DSA *>(pkey->pkey); }

// p and q prime of the given sizes, q dividing p - 1, and g of order q.
void check_group(const DSA *dsa, unsigned want_p, unsigned want_q) {
  mpz_t p, q, g, t;
  mpz_inits(p, q, g, t, nullptr);
  to_mpz(p, dsa->p);
  to_mpz(q, dsa->q);
  to_mpz(g, dsa->g);
  EXPECT_EQ(mpz_sizeinbase(p, 2), want_p);
  EXPECT_EQ(mpz_sizeinbase(q, 2), want_q);
  // GMP answers 0 for a composite and 1 or 2 for a probable or certain prime, hence the test for
  // more than 0.
  EXPECT_GT(mpz_probab_prime_p(p, 40), 0);
  EXPECT_GT(mpz_probab_prime_p(q, 40), 0);
  mpz_sub_ui(t, p, 1);
  EXPECT_TRUE(mpz_divisible_p(t, q));
  // Needed beside the power test below: g = 1 would also give g^q = 1. Since q is prime, g^q = 1
  // with g above 1 leaves q as the only possible order.
  EXPECT_GT(mpz_cmp_ui(g, 1), 0);
  mpz_powm(t, g, q, p);
  EXPECT_EQ(mpz_cmp_ui(t, 1), 0);
  mpz_clears(p, q, g, t, nullptr);
}

// Generates one 2048/256 parameter set for the suite, because the prime search is slow, and lets
// each test draw its own key pair from it. Tests must treat params_ as read-only; the bounds test
// copies its numbers before changing them.
class Dsa : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { params_ = paramgen(2048, 256, nullptr); }
  static void TearDownTestSuite() { EVP_PKEY_free(params_); }

  // A key pair on the shared parameters through the method's keygen hook.
  static EVP_PKEY *keygen() {
    // The context takes the group from params_. The caller owns the returned key, and null means
    // that some step failed.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(params_, nullptr);
    EVP_PKEY *key = nullptr;
    const bool ok = ctx != nullptr && EVP_PKEY_keygen_init(ctx) && EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return ok ? key : nullptr;
  }

  // Initialises out itself, so the caller must not do so first but has to call dsa_params_clear
  // afterwards.
  static void nettle_params(struct dsa_params *out, const DSA *dsa) {
    dsa_params_init(out);
    to_mpz(out->p, dsa->p);
    to_mpz(out->q, dsa->q);
    to_mpz(out->g, dsa->g);
  }

  static EVP_PKEY *params_;
};
EVP_PKEY *Dsa::params_ = nullptr;

TEST(DsaParamgen, GivesPrimesOfTheAllowedSizesAndAGeneratorOfOrderQ) {
  // The wanted sizes stand apart from the requested ones because the last two rows differ: SHA-1
  // gives a q of 160 bits although 256 were asked for, and 1000 / 64 = 15.6 goes up to 16 * 64 =
  // 1024 bits.
  struct Case {
    const char *name;
    int bits, qbits;
    const EVP_MD *pmd;
    unsigned want_p, want_q;
  } cases[] = {
      {"1024/160", 1024, 160, nullptr, 1024, 160},
      {"2048/224", 2048, 224, nullptr, 2048, 224},
      // The parameter digest decides q's size whatever q bits says.
      {"SHA-1 digest with q bits 256", 1024, 256, EVP_sha1(), 1024, 160},
      // Below 512 bits is refused by the control; 1000 bits is rounded up to a multiple of 64.
      {"1000 bits", 1000, 160, nullptr, 1024, 160},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EVP_PKEY *pkey = paramgen(c.bits, c.qbits, c.pmd);
    ASSERT_NE(pkey, nullptr);
    check_group(dsa_of(pkey), c.want_p, c.want_q);
    EVP_PKEY_free(pkey);
  }
}

TEST(DsaParamgen, ControlsRefuseSizesOutsideTheirRange) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr);
  // The controls are exercised on their own here; no parameters are generated in this test.
  ctx->operation = EVP_PKEY_OP_PARAMGEN;
  // The setter reports a refusal as false, while the raw control call below shows the underlying
  // -2. 511 is one below the smallest accepted size.
  EXPECT_FALSE(EVP_PKEY_CTX_set_dsa_paramgen_bits(ctx, 511));
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, EVP_PKEY_DSA, EVP_PKEY_OP_PARAMGEN, EVP_PKEY_CTRL_DSA_PARAMGEN_BITS, 511, nullptr),
            -2);
  // Being between two allowed sizes is not enough: 192 lies between 160 and 224 but is no valid q
  // size.
  EXPECT_FALSE(EVP_PKEY_CTX_set_dsa_paramgen_q_bits(ctx, 192));
  EXPECT_FALSE(EVP_PKEY_CTX_set_dsa_paramgen_md(ctx, EVP_sha384()));
  // The string form separates two failures: a known name with an unusable value gives 0, an
  // unknown name gives -2.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "dsa_paramgen_bits", "-5"), 0);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "dsa_paramgen_bits", "x"), 0);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "dsa_paramgen_md", "no-such-digest"), 0);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "dsa_other", "1"), -2);
  // None of these three values is a default, so the copy below cannot pass by merely being freshly
  // initialised.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "dsa_paramgen_bits", "3072"), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "dsa_paramgen_q_bits", "224"), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(ctx, "dsa_paramgen_md", "SHA256"), 1);
  // A copied context keeps every setting.
  EVP_PKEY_CTX *copy = EVP_PKEY_CTX_dup(ctx);
  ASSERT_NE(copy, nullptr);
  const auto *s = static_cast<const DSA_PKEY_CTX *>(copy->data);
  EXPECT_EQ(s->nbits, 3072);
  EXPECT_EQ(s->qbits, 224);
  EXPECT_EQ(s->pmd, EVP_sha256());
  EVP_PKEY_CTX_free(copy);
  EVP_PKEY_CTX_free(ctx);
}

TEST_F(Dsa, SignaturesVerifyWithNettleBothWays) {
  ASSERT_NE(params_, nullptr);
  // The default parameter generation: 2048/256 with SHA-256.
  check_group(dsa_of(params_), 2048, 256);
  // The test crosses both libraries in three ways on one group: our key and signature checked by
  // nettle, nettle's key and signature checked by us, and nettle's key used by our signer.
  EVP_PKEY *ours = keygen();
  ASSERT_NE(ours, nullptr);
  const DSA *dsa = dsa_of(ours);
  struct dsa_params np;
  nettle_params(&np, dsa);
  mpz_t y, x, ny, nx;
  mpz_inits(y, x, ny, nx, nullptr);
  to_mpz(y, dsa->pub_key);
  to_mpz(x, dsa->priv_key);
  // nettle's own key pair on the same parameters, read into a record of ours.
  dsa_generate_keypair(&np, ny, nx, nullptr, seeded_random);
  // Every number is duplicated because DSA_free(theirs) frees the fields of this record, while
  // ours keeps its own p, q and g.
  DSA *theirs = DSA_new();
  theirs->p = BN_dup(dsa->p);
  theirs->q = BN_dup(dsa->q);
  theirs->g = BN_dup(dsa->g);
  theirs->pub_key = from_mpz(ny);
  theirs->priv_key = from_mpz(nx);

  // A fixed seed makes the digests the same on each run, so a failing length can be reproduced.
  std::mt19937_64 rng(186);
  // 32-byte digests and 64-byte ones, which both sides cut to q's 32 bytes.
  for (size_t digest_len : {32, 32, 64, 20}) {
    // The 20-byte case is shorter than q's 32 bytes and is used whole; the 64-byte case exercises
    // the cut. The length 32 appears twice to try two different digests.
    std::vector<uint8_t> digest(digest_len);
    for (auto &b : digest) b = uint8_t(rng());
    SCOPED_TRACE(digest_len);

    DSA_SIG *sig = DSA_do_sign(digest.data(), digest.size(), dsa);
    ASSERT_NE(sig, nullptr);
    // One nettle signature object serves all three checks in turn. Nettle's own r and s are
    // therefore copied into their_sig before the last check overwrites them.
    struct dsa_signature ns;
    dsa_signature_init(&ns);
    to_mpz(ns.r, sig->r);
    to_mpz(ns.s, sig->s);
    // y is the public value of our key; the later check of with_theirs must use ny instead, as
    // that signature is made with nettle's key.
    EXPECT_EQ(dsa_verify(&np, y, digest.size(), digest.data(), &ns), 1) << "nettle verifies ours";
    DSA_SIG_free(sig);

    ASSERT_EQ(dsa_sign(&np, nx, nullptr, seeded_random, digest.size(), digest.data(), &ns), 1);
    DSA_SIG *their_sig = DSA_SIG_new();
    their_sig->r = from_mpz(ns.r);
    their_sig->s = from_mpz(ns.s);
    EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), their_sig, theirs), 1) << "we verify nettle's";
    // And our signature with nettle's key, checked by nettle.
    DSA_SIG *with_theirs = DSA_do_sign(digest.data(), digest.size(), theirs);
    ASSERT_NE(with_theirs, nullptr);
    to_mpz(ns.r, with_theirs->r);
    to_mpz(ns.s, with_theirs->s);
    EXPECT_EQ(dsa_verify(&np, ny, digest.size(), digest.data(), &ns), 1);
    // A changed digest fails on our side.
    digest[0] ^= 1;
    // 0 means a well-formed signature that does not match; -1 would mean that the check could not
    // be carried out. The flipped bit is in the first byte, which survives the cut of long
    // digests.
    EXPECT_EQ(DSA_do_verify(digest.data(), digest.size(), their_sig, theirs), 0);
    DSA_SIG_free(their_sig);
    DSA_SIG_free(with_theirs);
    dsa_signature_clear(&ns);
  }
  DSA_free(theirs);
  dsa_params_clear(&np);
  mpz_clears(y, x, ny, nx, nullptr);
  EVP_PKEY_free(ours);
}

TEST_F(Dsa, DigestSignThroughTheKeyObjectVerifiesWithNettle) {
  EVP_PKEY *key = keygen();
  ASSERT_NE(key, nullptr);
  // The array length counts the closing zero byte. This is harmless as long as signing, hashing
  // and verifying all use sizeof(msg).
  const uint8_t msg[] = "message signed through digest-sign";
  EVP_MD_CTX ctx;
  EVP_MD_CTX *mctx = &ctx;
  EVP_MD_CTX_init(mctx);
  size_t sig_len = 0;
  ASSERT_TRUE(EVP_DigestSignInit(mctx, nullptr, EVP_sha256(), nullptr, key));
  // A null output asks for the largest possible size, not for the size of a particular signature.
  ASSERT_TRUE(EVP_DigestSign(mctx, nullptr, &sig_len, msg, sizeof(msg)));
  // Each INTEGER has up to 33 content bytes, 32 for a 256-bit value and a zero in front when its
  // top bit is set, plus 2 of header. Two of them make 70, and the SEQUENCE header adds 2.
  EXPECT_EQ(sig_len, 72u);  // two 35-byte INTEGERs in a SEQUENCE
  std::vector<uint8_t> sig(sig_len);
  ASSERT_TRUE(EVP_DigestSign(mctx, sig.data(), &sig_len, msg, sizeof(msg)));
  // sig_len went in as the room available and came back as the real length, which is shorter
  // whenever r or s needs fewer bytes. Without the resize, leftover bytes would follow the
  // SEQUENCE and verification would refuse them.
  sig.resize(sig_len);
  EVP_MD_CTX_cleanup(mctx);

  CBS cbs;
  CBS_init(&cbs, sig.data(), sig.size());
  DSA_SIG *parsed = DSA_SIG_parse(&cbs);
  ASSERT_NE(parsed, nullptr);
  uint8_t digest[32];
  // Nettle takes a digest, not a message, so the digest is computed separately. This also shows
  // that the signing path hashed exactly these bytes with SHA-256.
  ASSERT_TRUE(EVP_Digest(msg, sizeof(msg), digest, nullptr, EVP_sha256(), nullptr));
  struct dsa_params np;
  nettle_params(&np, dsa_of(key));
  struct dsa_signature ns;
  dsa_signature_init(&ns);
  to_mpz(ns.r, parsed->r);
  to_mpz(ns.s, parsed->s);
  mpz_t y;
  mpz_init(y);
  to_mpz(y, dsa_of(key)->pub_key);
  EXPECT_EQ(dsa_verify(&np, y, sizeof(digest), digest, &ns), 1);

  // The key object's verify takes the same bytes, and refuses one byte more after the SEQUENCE.
  EVP_MD_CTX_init(mctx);
  ASSERT_TRUE(EVP_DigestVerifyInit(mctx, nullptr, EVP_sha256(), nullptr, key));
  EXPECT_EQ(EVP_DigestVerify(mctx, sig.data(), sig.size(), msg, sizeof(msg)), 1);
  EVP_MD_CTX_cleanup(mctx);
  // The SEQUENCE itself is still valid. DSA_SIG_parse leaves the added byte unread in its CBS, so
  // the refusal has to come from the layer that calls it.
  sig.push_back(0);
  EVP_MD_CTX_init(mctx);
  ASSERT_TRUE(EVP_DigestVerifyInit(mctx, nullptr, EVP_sha256(), nullptr, key));
  // Either 0 or an error code counts as a refusal here.
  EXPECT_NE(EVP_DigestVerify(mctx, sig.data(), sig.size(), msg, sizeof(msg)), 1);
  EVP_MD_CTX_cleanup(mctx);

  mpz_clear(y);
  dsa_signature_clear(&ns);
  dsa_params_clear(&np);
  DSA_SIG_free(parsed);
  EVP_PKEY_free(key);
}

TEST_F(Dsa, BoundsChecksRefuseEachOutOfRangeField) {
  const DSA *base = dsa_of(params_);
  // Builds 2^(bits-1) + 1, which has exactly the given bit length and is odd. Oddness matters: an
  // even value would stop at the parity test and never reach the size test the row is meant for.
  auto big = [](int bits) {
    BIGNUM *v = BN_new();
    BN_set_bit(v, bits - 1);
    BN_set_bit(v, 0);
    return v;
  };
  // Each row breaks one field of an otherwise valid record and names the reason expected from
  // dsa_check_key. The value is handed to that record, which frees it.
  struct Case {
    const char *name;
    int field;  // 0 p, 1 q, 2 g, 3 pub_key, 4 priv_key
    BIGNUM *value;
    uint32_t reason;
  } cases[] = {
      {"no g", 2, nullptr, DSA_R_MISSING_PARAMETERS},
      {"q = p", 1, BN_dup(base->p), DSA_R_INVALID_PARAMETERS},
      {"q of 2048 bits", 1, BN_dup(base->p), DSA_R_BAD_Q_VALUE},
      {"q of 159 bits", 1, big(159), DSA_R_BAD_Q_VALUE},
      {"q of 2047 bits", 1, big(2047), DSA_R_BAD_Q_VALUE},
      {"p of 10001 bits", 0, big(10001), DSA_R_MODULUS_TOO_LARGE},
      {"even p", 0, BN_dup(base->p), DSA_R_INVALID_PARAMETERS},
      {"g = 0", 2, BN_new(), DSA_R_INVALID_PARAMETERS},
      {"g = p", 2, BN_dup(base->p), DSA_R_INVALID_PARAMETERS},
      {"y = p", 3, BN_dup(base->p), DSA_R_INVALID_PARAMETERS},
      {"y = 0", 3, BN_new(), DSA_R_INVALID_PARAMETERS},
      {"x = q", 4, BN_dup(base->q), DSA_R_INVALID_PARAMETERS},
      {"x = 0", 4, BN_new(), DSA_R_INVALID_PARAMETERS},
  };
  // These two edits go by row number, so a row inserted above them means changing the indexes.
  // Subtracting 2 keeps q odd and below p, which lets the check get as far as q's size.
  BN_sub_word(cases[2].value, 2);  // p - 2: odd, below p, 2048 bits
  // p is odd, so p - 1 is even and fails the parity test.
  BN_sub_word(cases[6].value, 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DSA *dsa = DSA_new();
    dsa->p = BN_dup(base->p);
    dsa->q = BN_dup(base->q);
    dsa->g = BN_dup(base->g);
    BIGNUM **fields[] = {&dsa->p, &dsa->q, &dsa->g, &dsa->pub_key, &dsa->priv_key};
    // Frees the copy made above before its slot is overwritten. For pub_key and priv_key the slot
    // is still null, which BN_free accepts.
    BN_free(*fields[c.field]);
    *fields[c.field] = c.value;
    // Must come before the check, or an entry left by the previous row could satisfy the two
    // comparisons.
    ERR_clear_error();
    EXPECT_FALSE(dsa_check_key(dsa));
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), uint32_t(ERR_LIB_DSA));
    EXPECT_EQ(last_reason(), c.reason);
    // Key generation and signing run the same checks first.
    EXPECT_FALSE(DSA_generate_key(dsa));
    // Also frees the row's value, so each row can be used once.
    DSA_free(dsa);
  }
}

TEST_F(Dsa, VerificationEdgeCases) {
  EVP_PKEY *key = keygen();
  ASSERT_NE(key, nullptr);
  const DSA *dsa = dsa_of(key);
  const uint8_t digest[32] = {1, 2, 3};
  DSA_SIG *sig = DSA_do_sign(digest, sizeof(digest), dsa);
  ASSERT_NE(sig, nullptr);
  // Shows that the untouched signature is good, so the refusals below come from the changed r or
  // s.
  ASSERT_EQ(DSA_do_verify(digest, sizeof(digest), sig, dsa), 1);

  // r = q (and s = q, s = 0) are invalid, not errors.
  for (int which : {0, 1}) {
    // The first pass sets r to q, one past its largest valid value, and keeps s. The second keeps
    // r and sets s to 0, the value of a new BIGNUM.
    DSA_SIG *bad = DSA_SIG_new();
    bad->r = BN_dup(which == 0 ? dsa->q : sig->r);
    bad->s = which == 0 ? BN_dup(sig->s) : BN_new();
    ERR_clear_error();
    EXPECT_EQ(DSA_do_verify(digest, sizeof(digest), bad, dsa), 0);
    // A bad signature is a normal answer, so the error queue has to stay empty.
    EXPECT_EQ(ERR_peek_last_error(), 0u);
    DSA_SIG_free(bad);
  }
  // A 64-byte digest is cut to its first 32 bytes.
  uint8_t long_digest[64] = {1, 2, 3};
  // Byte 40 is outside the 32 bytes that are kept, so the signature over the short digest still
  // verifies although the long digest differs there.
  long_digest[40] = 0xff;
  EXPECT_EQ(DSA_do_verify(long_digest, sizeof(long_digest), sig, dsa), 1);
  // A record with parameters only cannot verify or sign.
  DSA *params_only = DSA_new();
  params_only->p = BN_dup(dsa->p);
  params_only->q = BN_dup(dsa->q);
  params_only->g = BN_dup(dsa->g);
  ERR_clear_error();
  // -1, not 0: without a public value nothing can be said about the signature, and a reason is
  // pushed.
  EXPECT_EQ(DSA_do_verify(digest, sizeof(digest), sig, params_only), -1);
  EXPECT_EQ(last_reason(), uint32_t(DSA_R_MISSING_PARAMETERS));
  EXPECT_EQ(DSA_do_sign(digest, sizeof(digest), params_only), nullptr);
  // The same 72 as in the digest-sign test, the upper bound for a 32-byte q.
  EXPECT_EQ(DSA_size(dsa), 72);
  DSA_free(params_only);
  DSA_SIG_free(sig);
  EVP_PKEY_free(key);
}

TEST_F(Dsa, SignatureDerIsMinimalAndComplete) {
  // In the refused rows, 0x81 has its top bit set and so reads as a negative number, 00 01 has a
  // needless leading zero, and 81 06 spells in long form a length that fits in one byte. The outer
  // length of the third INTEGER row covers all three numbers, so it is the leftover test in
  // DSA_SIG_parse that refuses it.
  struct Case {
    const char *name;
    std::vector<uint8_t> der;
    bool ok;
  } cases[] = {
      {"r = 1, s = 2", {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}, true},
      {"negative r", {0x30, 0x06, 0x02, 0x01, 0x81, 0x02, 0x01, 0x02}, false},
      {"padded r", {0x30, 0x07, 0x02, 0x02, 0x00, 0x01, 0x02, 0x01, 0x02}, false},
      {"third INTEGER", {0x30, 0x09, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x03}, false},
      {"long-form length", {0x30, 0x81, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}, false},
  };
  for (const Case &c : cases) {
    CBS cbs;
    CBS_init(&cbs, c.der.data(), c.der.size());
    DSA_SIG *sig = DSA_SIG_parse(&cbs);
    EXPECT_EQ(sig != nullptr, c.ok) << c.name;
    if (sig != nullptr) {
      CBB cbb;
      uint8_t *out;
      size_t out_len;
      // The initial capacity of 0 is no limit, as the buffer grows. CBB_finish hands the buffer to
      // the caller, hence the OPENSSL_free below.
      ASSERT_TRUE(CBB_init(&cbb, 0) && DSA_SIG_marshal(&cbb, sig) && CBB_finish(&cbb, &out, &out_len));
      EXPECT_EQ(std::vector<uint8_t>(out, out + out_len), c.der) << c.name;
      OPENSSL_free(out);
    }
    // Runs for refused rows too, where sig is null and the call does nothing.
    DSA_SIG_free(sig);
  }
}

TEST_F(Dsa, KeysRoundTripThroughSpkiAndPkcs8) {
  EVP_PKEY *key = keygen();
  ASSERT_NE(key, nullptr);
  // Calls the key method's encoder directly and returns the DER as a vector, freeing the library's
  // buffer. Failures are recorded with EXPECT, since ASSERT cannot be used in a lambda that
  // returns a value.
  auto encode = [&](bool priv) {
    CBB cbb;
    uint8_t *out;
    size_t len;
    EXPECT_TRUE(CBB_init(&cbb, 0));
    const bool ok = priv ? key->ameth->priv_encode(&cbb, key) : key->ameth->pub_encode(&cbb, key);
    EXPECT_TRUE(ok && CBB_finish(&cbb, &out, &len));
    std::vector<uint8_t> der(out, out + len);
    OPENSSL_free(out);
    return der;
  };
  const std::vector<uint8_t> spki = encode(false), pkcs8 = encode(true);
  CBS cbs;
  // The CBS points into the vector and copies nothing, so the vector must live until parsing is
  // done.
  CBS_init(&cbs, spki.data(), spki.size());
  EVP_PKEY *pub = EVP_parse_public_key(&cbs);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_id(pub), EVP_PKEY_DSA);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(pub, key), 1);
  EXPECT_EQ(pub->ameth->pub_cmp(pub, key), 1);
  EXPECT_EQ(EVP_PKEY_bits(pub), 2048);
  CBS_init(&cbs, pkcs8.data(), pkcs8.size());
  EVP_PKEY *priv = EVP_parse_private_key(&cbs);
  ASSERT_NE(priv, nullptr);
  // The public value is recomputed from x.
  EXPECT_EQ(BN_cmp(dsa_of(priv)->pub_key, dsa_of(key)->pub_key), 0);
  EXPECT_EQ(BN_cmp(dsa_of(priv)->priv_key, dsa_of(key)->priv_key), 0);

  // A key without parameters writes the bare OID, which the reader refuses.
  EVP_PKEY *bare = EVP_PKEY_new();
  DSA *no_params = DSA_new();
  no_params->pub_key = BN_dup(dsa_of(key)->pub_key);
  // On success the key object owns no_params, so it is released through bare and has no free of
  // its own.
  ASSERT_TRUE(EVP_PKEY_assign_DSA(bare, no_params));
  EXPECT_EQ(EVP_PKEY_missing_parameters(bare), 1);
  CBB cbb;
  uint8_t *out;
  size_t len;
  ASSERT_TRUE(CBB_init(&cbb, 0) && bare->ameth->pub_encode(&cbb, bare) && CBB_finish(&cbb, &out, &len));
  CBS_init(&cbs, out, len);
  ERR_clear_error();
  EXPECT_EQ(EVP_parse_public_key(&cbs), nullptr);
  EXPECT_EQ(last_reason(), uint32_t(EVP_R_DECODE_ERROR));
  // Freed only after the parse, because cbs still pointed into this buffer.
  OPENSSL_free(out);
  // Nor is there a private key to write.
  ASSERT_TRUE(CBB_init(&cbb, 0));
  EXPECT_FALSE(bare->ameth->priv_encode(&cbb, bare));
  EXPECT_EQ(last_reason(), uint32_t(EVP_R_MISSING_PARAMETERS));
  // The refused write means CBB_finish is never called, so the builder has to be released this
  // way.
  CBB_cleanup(&cbb);

  EVP_PKEY_free(bare);
  EVP_PKEY_free(pub);
  EVP_PKEY_free(priv);
  EVP_PKEY_free(key);
}

TEST(FiniteFieldKeyObjects, TypesWithoutARecordHaveNoSizeAndMissParameters) {
  // Setting a type attaches no DSA or DH record. The size, comparison and missing-parameter hooks
  // must therefore cope with an empty key object.
  for (int type : {EVP_PKEY_DSA, EVP_PKEY_DH}) {
    EVP_PKEY *a = EVP_PKEY_new(), *b = EVP_PKEY_new();
    ASSERT_TRUE(EVP_PKEY_set_type(a, type) && EVP_PKEY_set_type(b, type));
    EXPECT_EQ(EVP_PKEY_size(a), 0) << type;
    EXPECT_EQ(EVP_PKEY_bits(a), 0) << type;
    EXPECT_EQ(EVP_PKEY_missing_parameters(a), 1) << type;
    // Two empty objects must not count as equal; any answer but 1 is accepted.
    EXPECT_NE(EVP_PKEY_cmp_parameters(a, b), 1) << type;
    EXPECT_NE(a->ameth->pub_cmp(a, b), 1) << type;
    EVP_PKEY_free(a);
    EVP_PKEY_free(b);
  }
}

TEST(DsaKeyObject, KeygenNeedsAKeyWithParameters) {
  // A context made from a type id alone carries no key to take p, q and g from. Init still
  // succeeds, and the failure appears at the keygen call.
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr);
  EVP_PKEY *key = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx));
  ERR_clear_error();
  EXPECT_FALSE(EVP_PKEY_keygen(ctx, &key));
  // The entry comes from the general crypto library, not from the DSA one, so the library is
  // checked as well as the reason.
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), uint32_t(ERR_LIB_CRYPTO));
  EXPECT_EQ(last_reason(), uint32_t(ERR_R_PASSED_NULL_PARAMETER));
  EVP_PKEY_CTX_free(ctx);
}

// data/ holds a 2048-bit key made with certtool 3.7.9 (--generate-privkey --key-type dsa), as
// PKCS#8 (--to-p8 --password '') and SubjectPublicKeyInfo (--pubkey-info).
TEST(DsaCerttool, KeyFilesReadAndWriteBackByteForByte) {
  const std::string dir = std::string(OVX_SOURCE_DIR) + "/crypto/dsa/tests/data/";
  // pem_decode gives the raw DER under the named label; these bytes are both the parser's input
  // and the expected output further down.
  const std::vector<uint8_t> pkcs8 =
      ovx_lc_test::pem_decode(ovx_lc_test::read_file(dir + "dsa2048_pkcs8.pem"), "PRIVATE KEY");
  const std::vector<uint8_t> spki = ovx_lc_test::pem_decode(ovx_lc_test::read_file(dir + "dsa2048_spki.pem"), "PUBLIC KEY");
  CBS cbs;
  CBS_init(&cbs, pkcs8.data(), pkcs8.size());
  EVP_PKEY *priv = EVP_parse_private_key(&cbs);
  ASSERT_NE(priv, nullptr);
  CBS_init(&cbs, spki.data(), spki.size());
  EVP_PKEY *pub = EVP_parse_public_key(&cbs);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_bits(priv), 2048);
  // The public value recomputed from x is certtool's y.
  EXPECT_EQ(pub->ameth->pub_cmp(pub, priv), 1);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(pub, priv), 1);
  // Each row pairs a parsed key with the file bytes it came from and the encoder to use. Equal
  // bytes show that nothing was lost or reordered in reading and writing.
  for (auto [key, want, is_priv] : {std::tuple{priv, &pkcs8, true}, std::tuple{pub, &spki, false}}) {
    CBB cbb;
    uint8_t *out;
    size_t len;
    ASSERT_TRUE(CBB_init(&cbb, 0));
    ASSERT_TRUE(is_priv ? key->ameth->priv_encode(&cbb, key) : key->ameth->pub_encode(&cbb, key));
    ASSERT_TRUE(CBB_finish(&cbb, &out, &len));
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), *want) << (is_priv ? "PKCS#8" : "SPKI");
    OPENSSL_free(out);
  }
  // A signature of ours with certtool's key verifies with its public key.
  const uint8_t digest[32] = {3, 1, 4, 1, 5};
  // Signing uses the key from the private file and verifying the one from the public file, so the
  // two files are also shown to belong together.
  DSA_SIG *sig = DSA_do_sign(digest, sizeof(digest), dsa_of(priv));
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(DSA_do_verify(digest, sizeof(digest), sig, dsa_of(pub)), 1);
  DSA_SIG_free(sig);
  EVP_PKEY_free(priv);
  EVP_PKEY_free(pub);
}

}  // namespace
