// ECDSA and ECDH: the RFC 6979 deterministic vectors, strict signature DER, verification edge
// cases and the peer checks of ECDH.
#include <gtest/gtest.h>

#include <string>

#include "crypto/core/ecdsa/internal.h"
#include "crypto/tests/support/hex.h"
#include "ovxlc/bytestring.h"
#include "ovxlc/digest.h"
#include "ovxlc/ecdh.h"
#include "ovxlc/ecdsa.h"
#include "ovxlc/err.h"
#include "ovxlc/rand.h"

namespace {

using namespace OVX_LC_NAMESPACE;
using ovx_lc_test::hex;
using ovx_lc_test::unhex;

// Checks signing against fixed vectors and against random keys, then feeds malformed or
// out-of-range input and looks at the error raised. Keys come from key_from_private_hex or
// generated_key, which hand over ownership, and KeyPtr frees them at the end of the scope, even
// when an assertion returns early. A KeyPtr must not be copied, since both copies would free the
// same key. Tests that check an error reason clear the error queue just before the call, so a
// stale entry can't satisfy them.
struct KeyPtr {
  EC_KEY *key;
  ~KeyPtr() { EC_KEY_free(key); }
};

// The vectors give only the private scalar, so the public point is computed here as that scalar
// times the base point. Returns null on failure, with everything freed; otherwise the caller owns
// the key.
EC_KEY *key_from_private_hex(const EC_GROUP *group, const std::string &priv_hex) {
  EC_KEY *key = EC_KEY_new();
  auto bytes = unhex(priv_hex);
  BIGNUM *d = BN_bin2bn(bytes.data(), bytes.size(), nullptr);
  EC_POINT *pub = EC_POINT_new(group);
  EC_SCALAR scalar;
  // The order matters: the scalar is filled before the multiplication reads it, and the point is
  // computed before it becomes the public key. The first failure skips the rest.
  bool ok = EC_KEY_set_group(key, group) && EC_KEY_set_private_key(key, d) &&
            ec_bignum_to_scalar(group, &scalar, d) && ec_point_mul_scalar_base(group, &pub->raw, &scalar) &&
            EC_KEY_set_public_key(key, pub);
  // The setters do not take ownership of d or pub, so both are freed on success and on failure.
  BN_free(d);
  EC_POINT_free(pub);
  if (!ok) {
    EC_KEY_free(key);
    return nullptr;
  }
  return key;
}

EC_KEY *generated_key(const EC_GROUP *group) {
  EC_KEY *key = EC_KEY_new();
  if (!EC_KEY_set_group(key, group) || !EC_KEY_generate_key(key)) {
    EC_KEY_free(key);
    return nullptr;
  }
  return key;
}

// Writes the number at a fixed width so that it can be compared with the table as text. The P-521
// r begins with a zero byte; without padding it would give 130 digits instead of 132.
std::string padded_hex(const BIGNUM *bn, size_t len) {
  std::vector<uint8_t> out(len);
  EXPECT_TRUE(BN_bn2bin_padded(out.data(), len, bn));
  return hex(out);
}

std::vector<uint8_t> digest_of(const EVP_MD *md, const std::string &msg) {
  std::vector<uint8_t> out(EVP_MD_size(md));
  unsigned len;
  EXPECT_TRUE(EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr));
  return out;
}

// RFC 6979 appendix A.2.5 (P-256), A.2.6 (P-384) and A.2.7 (P-521).
struct Rfc6979Vector {
  // Group and digest are held as functions and called when a test runs, so building the table
  // needs no library call.
  const EC_GROUP *(*group)();
  const EVP_MD *(*md)();
  // x is the private key, k the expected nonce, and r and s the expected signature, all as hex at
  // the full width of the order: 64 digits for P-256, 96 for P-384 and 132 for P-521.
  const char *msg, *x, *k, *r, *s;
};
const Rfc6979Vector kRfc6979[] = {
    {EC_group_p256, EVP_sha256, "sample", "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
     "a6e3c57dd01abe90086538398355dd4c3b17aa873382b0f24d6129493d8aad60",
     "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716",
     "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
    {EC_group_p256, EVP_sha256, "test", "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
     "d16b6ae827f17175e040871a1c7ec3500192c4c92677336ec2537acaee0008e0",
     "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367",
     "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
    {EC_group_p384, EVP_sha384, "sample",
     "6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d896d5724e4c70a825f872c9ea60d2edf5",
     "94ed910d1a099dad3254e9242ae85abde4ba15168eaf0ca87a555fd56d10fbca2907e3e83ba95368623b8c4686915cf9",
     "94edbb92a5ecb8aad4736e56c691916b3f88140666ce9fa73d64c4ea95ad133c81a648152e44acf96e36dd1e80fabe46",
     "99ef4aeb15f178cea1fe40db2603138f130e740a19624526203b6351d0a3a94fa329c145786e679e7b82c71a38628ac8"},
    {EC_group_p521, EVP_sha512, "sample",
     "00fad06daa62ba3b25d2fb40133da757205de67f5bb0018fee8c86e1b68c7e75caa896eb32f1f47c70855836a6d16fcc1466f6d8fbec6"
     "7db89ec0c08b0e996b83538",
     "01dae2ea071f8110dc26882d4d5eae0621a3256fc8847fb9022e2b7d28e6f10198b1574fdd03a9053c08a1854a168aa5a57470ec97dd5"
     "ce090124ef52a2f7ecbffd3",
     "00c328fafcbd79dd77850370c46325d987cb525569fb63c5d3bc53950e6d4c5f174e25a1ee9017b5d450606add152b534931d7d4e8455"
     "cc91f9b15bf05ec36e377fa",
     "00617cce7cf5064806c467f678d3b4080d6f1cc50af26ca209417308281b68af282623eaa63e5b5c0723d8b8c37ff0777b1a20f8ccb1d"
     "ccc43997f1ee0e44da4a67a"},
};

TEST(Ecdsa, Rfc6979SignaturesAreByteExact) {
  for (const auto &v : kRfc6979) {
    SCOPED_TRACE(std::string(v.msg) + " on " + std::to_string(v.group()->curve_name));
    const EC_GROUP *group = v.group();
    KeyPtr key{key_from_private_hex(group, v.x)};
    ASSERT_NE(key.key, nullptr);
    auto digest = digest_of(v.md(), v.msg);
    const size_t len = ec_order_bytes(group);
    // Null extra data of length 0 selects the plain derivation that the vectors describe.
    ECDSA_SIG *sig = ECDSA_sign_rfc6979(digest.data(), digest.size(), v.md(), nullptr, 0, key.key);
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(padded_hex(sig->r, len), v.r);
    EXPECT_EQ(padded_hex(sig->s, len), v.s);
    EXPECT_EQ(ECDSA_do_verify(digest.data(), digest.size(), sig, key.key), 1);
    ECDSA_SIG_free(sig);

    // The same signature from the given nonce through the internal entry.
    EC_SCALAR k;
    auto k_bytes = unhex(v.k);
    ASSERT_TRUE(ec_scalar_from_bytes(group, &k, k_bytes.data(), k_bytes.size()));
    int retry;
    // Supplying the table's nonce tests the signature arithmetic apart from the nonce derivation:
    // if only the first half of the loop fails, the derivation is at fault.
    sig = ecdsa_sign_with_nonce(group, &retry, &key.key->priv_key->scalar, &k, digest.data(), digest.size());
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(padded_hex(sig->r, len), v.r);
    EXPECT_EQ(padded_hex(sig->s, len), v.s);
    ECDSA_SIG_free(sig);

    // Extra data changes the nonce, and the same extra data gives the same signature.
    uint8_t extra[32];
    ASSERT_TRUE(RAND_bytes(extra, sizeof(extra)));
    ECDSA_SIG *a = ECDSA_sign_rfc6979(digest.data(), digest.size(), v.md(), extra, 32, key.key);
    ECDSA_SIG *b = ECDSA_sign_rfc6979(digest.data(), digest.size(), v.md(), extra, 32, key.key);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // r depends on the nonce alone for a given curve, so a different r proves that the extra data
    // reached the nonce.
    EXPECT_NE(padded_hex(a->r, len), v.r);
    EXPECT_EQ(BN_cmp(a->r, b->r), 0);
    EXPECT_EQ(BN_cmp(a->s, b->s), 0);
    EXPECT_EQ(ECDSA_do_verify(digest.data(), digest.size(), a, key.key), 1);
    ECDSA_SIG_free(a);
    ECDSA_SIG_free(b);
  }
}

TEST(Ecdsa, Rfc6979RefusalsNameTheirCause) {
  const auto &v = kRfc6979[0];
  KeyPtr key{key_from_private_hex(v.group(), v.x)};
  ASSERT_NE(key.key, nullptr);
  // This key has a group but neither a private nor a public half.
  KeyPtr no_private{EC_KEY_new()};
  ASSERT_TRUE(EC_KEY_set_group(no_private.key, v.group()));
  const auto digest = digest_of(v.md(), v.msg);
  // 65 bytes is one more than the longest accepted length, so the refused case still names a
  // length that the buffer really has.
  const uint8_t extra[65] = {};
  struct Case {
    const char *name;
    const EVP_MD *md;
    size_t extra_len;
    const EC_KEY *key;
    int reason;  // 0: signs
  };
  const Case cases[] = {
      {"longest extra data", v.md(), 64, key.key, 0},
      {"extra data one byte too long", v.md(), 65, key.key, ERR_R_OVERFLOW},
      {"no digest", nullptr, 0, key.key, ERR_R_PASSED_NULL_PARAMETER},
      {"no private key", v.md(), 0, no_private.key, ERR_R_PASSED_NULL_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    ECDSA_SIG *sig = ECDSA_sign_rfc6979(digest.data(), digest.size(), c.md, extra, c.extra_len, c.key);
    EXPECT_EQ(sig != nullptr, c.reason == 0);
    if (sig != nullptr) {
      EXPECT_EQ(ECDSA_do_verify(digest.data(), digest.size(), sig, key.key), 1);
    }
    if (c.reason != 0) {
      // ERR_R_ reasons are shared by all libraries, so the library is checked too; the reason
      // alone would not show who raised it.
      EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_ECDSA);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
    }
    ECDSA_SIG_free(sig);
  }
}

TEST(Ecdsa, SignAndVerifyOnEveryCurve) {
  for (size_t i = 0; i < kNumBuiltinCurves; i++) {
    const EC_GROUP *group = ec_builtin_curve(i);
    KeyPtr key{generated_key(group)};
    ASSERT_NE(key.key, nullptr);
    ASSERT_TRUE(EC_KEY_check_key(key.key));
    uint8_t digest[64];
    ASSERT_TRUE(RAND_bytes(digest, sizeof(digest)));
    // 200 bytes leaves room for the longest signature here, 141 bytes for a 66-byte order.
    uint8_t sig1[200], sig2[200];
    unsigned len1, len2;
    ASSERT_TRUE(ECDSA_sign(0, digest, 32, sig1, &len1, key.key));
    ASSERT_TRUE(ECDSA_sign(0, digest, 32, sig2, &len2, key.key));
    EXPECT_LE(len1, ECDSA_size(key.key));
    // The bytes are compared only when the lengths agree. DER lengths vary with the leading bytes
    // of r and s, and unequal lengths already prove that the signatures differ.
    EXPECT_FALSE(len1 == len2 && memcmp(sig1, sig2, len1) == 0) << "random nonces must differ";
    EXPECT_EQ(ECDSA_verify(0, digest, 32, sig1, len1, key.key), 1);
    EXPECT_EQ(ECDSA_verify(0, digest, 32, sig2, len2, key.key), 1);
    digest[0] ^= 1;
    ERR_clear_error();
    // A well-formed signature over another digest gives 0 with the mismatch reason, which is
    // distinct from the bad-signature reason used for malformed input.
    EXPECT_EQ(ECDSA_verify(0, digest, 32, sig1, len1, key.key), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ECDSA_R_MISMATCHED_SIGNATURE);
    // An empty digest is a digest like any other.
    ASSERT_TRUE(ECDSA_sign(0, digest, 0, sig1, &len1, key.key));
    EXPECT_EQ(ECDSA_verify(0, digest, 0, sig1, len1, key.key), 1);
  }
}

TEST(Ecdsa, SizesOfDerSignatures) {
  // A 32-byte integer may need a leading zero byte, so it takes 2 + 33 = 35 bytes; two of them
  // plus a 2-byte SEQUENCE header make 72.
  EXPECT_EQ(ECDSA_SIG_max_len(32), 72u);
  EXPECT_EQ(ECDSA_SIG_max_len(48), 104u);
  // Two integers of 2 + 67 bytes make 138, which is over 127, so the SEQUENCE length needs a
  // second byte: 3 + 138 = 141.
  EXPECT_EQ(ECDSA_SIG_max_len(66), 141u);
  // Two integers of this size can't be counted in a size_t, and the overflow is reported as 0.
  EXPECT_EQ(ECDSA_SIG_max_len(~size_t(0) / 2), 0u);
  KeyPtr key{generated_key(EC_group_p256())};
  EXPECT_EQ(ECDSA_size(key.key), 72u);
  EXPECT_EQ(ECDSA_size(nullptr), 0u);
}

TEST(Ecdsa, DigestTruncationKeepsTheLeftmostOrderBits) {
  // P-521: a 64-byte digest is used whole; a 66-byte one keeps its leftmost 521 bits.
  const EC_GROUP *group = EC_group_p521();
  uint8_t digest[66];
  // Neighbouring bytes differ and the top bit of the first is set, so a wrong shift or offset
  // changes the result.
  for (size_t i = 0; i < sizeof(digest); i++) digest[i] = uint8_t(0xa5 + i);
  EC_SCALAR m;
  ec_scalar_from_digest(group, &m, digest, 64);
  uint8_t out[66];
  size_t len;
  ec_scalar_to_bytes(group, out, &len, &m);
  EXPECT_EQ(hex(out + 2, 64), hex(digest, 64));
  // 64 bytes are 512 bits, fewer than 521, so nothing is shifted and the 66-byte output starts
  // with two zero bytes.
  EXPECT_EQ(out[0] | out[1], 0);
  ec_scalar_from_digest(group, &m, digest, 66);
  BIGNUM *want = BN_bin2bn(digest, 66, nullptr), *got = BN_new();
  // 66 bytes are 528 bits, and keeping the leftmost 521 means dropping the lowest 7.
  ASSERT_TRUE(BN_rshift(want, want, 7));
  ec_scalar_to_bytes(group, out, &len, &m);
  ASSERT_NE(BN_bin2bn(out, len, got), nullptr);
  BN_CTX *ctx = BN_CTX_new();
  // Scalars are held below the order, so the expected value is reduced as well. With this pattern
  // it is about 0.65 of 2^521, already below the order, and stays as it is.
  ASSERT_TRUE(BN_nnmod(want, want, &group->order.N, ctx));
  EXPECT_EQ(BN_cmp(want, got), 0);
  BN_CTX_free(ctx);
  BN_free(want);
  BN_free(got);
}

TEST(EcdsaDer, StrictParsing) {
  struct Case {
    // Spaces only set off the odd part of an encoding and are removed before decoding. The first
    // case reads as a 6-byte SEQUENCE holding the INTEGERs 1 and 2; parsing judges the form, not
    // whether the values suit a curve.
    const char *der;
    bool ok;
  } kCases[] = {
      {"3006020101020102", true},
      {"300602010102010200", false},          // trailing byte
      {"30060201ff020102", false},            // negative r
      {"3007020200010201 02", false},         // non-minimal r
      {"3009020101020102020103", false},      // a third INTEGER
      {"30810602010102010 2", false},         // long-form length where the short form fits
      {"3080020101020102 0000", false},       // indefinite length
  };
  for (const Case &c : kCases) {
    std::string text;
    for (const char *p = c.der; *p; p++) {
      if (*p != ' ') text += *p;
    }
    auto der = unhex(text);
    ERR_clear_error();
    ECDSA_SIG *sig = ECDSA_SIG_from_bytes(der.data(), der.size());
    EXPECT_EQ(sig != nullptr, c.ok) << c.der;
    if (!c.ok) {
      EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_ECDSA) << c.der;
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ECDSA_R_BAD_SIGNATURE) << c.der;
    }
    ECDSA_SIG_free(sig);
  }
}

TEST(Ecdsa, VerifyRejectsOutOfRangeScalars) {
  const EC_GROUP *group = EC_group_p256();
  KeyPtr key{generated_key(group)};
  uint8_t digest[32] = {1};
  ECDSA_SIG *good = ECDSA_do_sign(digest, sizeof(digest), key.key);
  ASSERT_NE(good, nullptr);
  const BIGNUM *n = EC_GROUP_get0_order(group);
  BIGNUM *zero = BN_new();
  // Zero and n lie just outside the valid range 1 to n - 1 and must be refused as bad. The swapped
  // pair is in range, so it gets as far as the signature equation and fails there with the other
  // reason.
  struct Case {
    const BIGNUM *r, *s;
    int reason;
  } kCases[] = {{zero, good->s, ECDSA_R_BAD_SIGNATURE},
                {good->r, zero, ECDSA_R_BAD_SIGNATURE},
                {n, good->s, ECDSA_R_BAD_SIGNATURE},
                {good->r, n, ECDSA_R_BAD_SIGNATURE},
                {good->s, good->r, ECDSA_R_MISMATCHED_SIGNATURE}};
  for (const Case &c : kCases) {
    ECDSA_SIG *sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership, so it gets duplicates; otherwise freeing sig would also free
    // numbers that belong to good, to the group or to zero.
    ASSERT_TRUE(ECDSA_SIG_set0(sig, BN_dup(c.r), BN_dup(c.s)));
    ERR_clear_error();
    EXPECT_EQ(ECDSA_do_verify(digest, sizeof(digest), sig, key.key), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
    ECDSA_SIG_free(sig);
  }
  // The untouched signature still verifies, so the refusals above came from the altered scalars
  // and not from the key or digest.
  EXPECT_EQ(ECDSA_do_verify(digest, sizeof(digest), good, key.key), 1);
  BN_free(zero);
  ECDSA_SIG_free(good);
}

TEST(Ecdh, AgreesBothWaysAndChecksThePeer) {
  for (size_t i = 0; i < kNumBuiltinCurves; i++) {
    const EC_GROUP *group = ec_builtin_curve(i);
    KeyPtr a{generated_key(group)}, b{generated_key(group)};
    uint8_t ab[66], ba[66];
    // The length goes in as the buffer's capacity and comes out as the size of the secret.
    size_t ab_len = sizeof(ab), ba_len = sizeof(ba);
    ASSERT_TRUE(ECDH_compute_key_fips(ab, &ab_len, EC_KEY_get0_public_key(b.key), a.key));
    ASSERT_TRUE(ECDH_compute_key_fips(ba, &ba_len, EC_KEY_get0_public_key(a.key), b.key));
    // The secret is as wide as the field, leading zeros included, so its length never depends on
    // its value.
    EXPECT_EQ(ab_len, ec_field_bytes(group));
    EXPECT_EQ(hex(ab, ab_len), hex(ba, ba_len));
    // A buffer one byte short must be refused rather than given a cut secret. The separate
    // variable keeps ab_len intact.
    size_t short_len = ab_len - 1;
    EXPECT_FALSE(ECDH_compute_key_fips(ab, &short_len, EC_KEY_get0_public_key(b.key), a.key));
  }
  KeyPtr p256{generated_key(EC_group_p256())}, p384{generated_key(EC_group_p384())};
  uint8_t out[66];
  size_t len = sizeof(out);
  ERR_clear_error();
  EXPECT_FALSE(ECDH_compute_key_fips(out, &len, EC_KEY_get0_public_key(p384.key), p256.key));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_INCOMPATIBLE_OBJECTS);
  // A new point is the point at infinity, which has no x-coordinate to share and so must be
  // refused as a peer.
  EC_POINT *inf = EC_POINT_new(EC_group_p256());
  ERR_clear_error();
  EXPECT_FALSE(ECDH_compute_key_fips(out, &len, inf, p256.key));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EC_R_PUBLIC_KEY_VALIDATION_FAILED);
  EC_POINT_free(inf);
  // The peer's point is valid here, so the missing private half is the only cause for refusal.
  KeyPtr pub_only{EC_KEY_new()};
  ASSERT_TRUE(EC_KEY_set_group(pub_only.key, EC_group_p256()));
  ERR_clear_error();
  EXPECT_FALSE(ECDH_compute_key_fips(out, &len, EC_KEY_get0_public_key(p256.key), pub_only.key));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ECDH_R_NO_PRIVATE_VALUE);
}

}  // namespace
