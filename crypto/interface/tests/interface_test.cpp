// The interface layer's digests, HMAC keys and status query.
#include <gtest/gtest.h>

#include "crypto/interface/digest.hpp"
#include "crypto/interface/hmac.hpp"
#include "crypto/interface/lc.hpp"
#include "ovxlc/digest.h"

namespace {

using namespace ovx::lc;

// Writes the high nibble first, so 0x0b becomes "0b" and the result has two digits per byte.
std::string hex(std::span<const uint8_t> b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// The span borrows the characters of s and leaves out a literal's terminating zero, so "ab" gives
// two bytes. The viewed string must outlive the use of the span.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t *>(s.data()), s.size()}; }

TEST(InterfaceDigest, IdentifiersSelectTheirDigests) {
  EXPECT_EQ(digest_algorithm_md(DigestAlgorithmId::sha1), EVP_sha1());
  EXPECT_EQ(digest_algorithm_md(DigestAlgorithmId::sha512_256), EVP_sha512_256());
  EXPECT_EQ(digest_algorithm_md(DigestAlgorithmId::sha3_512), EVP_sha3_512());
  EXPECT_EQ(algorithm_id_debug_fmt(DigestAlgorithmId::sha3_384), "SHA3_384");
  // The cast makes an id that has no digest. The lookup must end the process with this message;
  // the death test runs it in a child process, so the remaining tests still run.
  EXPECT_DEATH(digest_algorithm_md(DigestAlgorithmId(9)), "Digest algorithm not found: ");
}

TEST(InterfaceDigest, ClonesContinueIndependently) {
  DigestContext ctx = DigestContext::create(sha256);
  ctx.update(bytes("ab"));
  // Both clones are taken after "ab" has been fed. They go on to hash "abc" and "abd", while ctx
  // itself must still finish as "ab".
  DigestContext a = ctx.try_clone();
  DigestContext b = ctx.try_clone();
  a.update(bytes("c"));
  b.update(bytes("d"));
  // The count is carried over by the clone: two bytes fed before it and one after.
  EXPECT_EQ(a.bytes_fed(), 3u);
  // Finishing consumes the context, hence the move. The constant is the published SHA-256 digest
  // of "abc".
  EXPECT_EQ(hex(std::move(a).finish().bytes()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(std::move(b).finish().bytes()), hex(digest(sha256, bytes("abd")).bytes()));
  EXPECT_EQ(hex(std::move(ctx).finish().bytes()), hex(digest(sha256, bytes("ab")).bytes()));
  EXPECT_EQ(digest(sha384, bytes("abc")).bytes().size(), 48u);
  // Sixteen hex digits cover only the first 8 of the 64 digest bytes.
  EXPECT_EQ(hex(digest(sha512, bytes("abc")).bytes()).substr(0, 16), "ddaf35a193617aba");
}

TEST(InterfaceHmac, KeySignsManyMessages) {
  HmacKey key(sha256, bytes("Jefe"));  // RFC 4231 test case 2
  const char want[] = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
  EXPECT_EQ(hex(hmac_sign(key, bytes("what do ya want for nothing?")).bytes()), want);
  // The context starts from the key's state and must not alter it. The one-shot call after this
  // stream repeats the first one to show that the key still gives the same tag.
  HmacContext ctx(key);
  ctx.update(bytes("what do ya "));
  // Where the message is split must not matter: the two updates join to the text of the one-shot
  // call.
  ctx.update(bytes("want for nothing?"));
  EXPECT_EQ(hex(std::move(ctx).sign().bytes()), want);
  EXPECT_EQ(hex(hmac_sign(key, bytes("what do ya want for nothing?")).bytes()), want);
}

// RFC 4231: a short key, a key of exactly one block's worth after padding, and keys longer than
// the block that are hashed first (test cases 6 and 7).
TEST(InterfaceHmac, OneShotSha256MatchesRfc4231) {
  struct Case {
    const char *name;
    // Keys and data are owned strings because several are runs of one repeated raw byte, built by
    // count.
    std::string key, data;
    const char *want;
  };
  const Case cases[] = {
      {"case_1", std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case_2", "Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case_3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case_6", std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case_7", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // This call takes the raw key without an HmacKey, so every case also goes through the key
    // setup.
    EXPECT_EQ(hex(hmac_sha256(bytes(c.key), bytes(c.data))), c.want);
  }
}

TEST(InterfaceStatus, FipsModeIsNeverEnabled) {
  auto status = fips_mode_status();
  // An error is the expected answer of the query here, and its exact text is checked as well.
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text(), "FIPS mode not enabled!");
  EXPECT_EQ(KeyRejected::too_small().text(), "TooSmall");
  EXPECT_EQ(Unspecified{}.text(), "Unspecified");
}

}  // namespace
