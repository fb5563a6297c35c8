// The interface layer's digests, HMAC keys and status query.
#include <gtest/gtest.h>

#include "crypto/interface/digest.hpp"
#include "crypto/interface/hmac.hpp"
#include "crypto/interface/lc.hpp"
#include "ovxlc/digest.h"

namespace {

using namespace ovx::lc;

std::string hex(std::span<const uint8_t> b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t *>(s.data()), s.size()}; }

TEST(InterfaceDigest, IdentifiersSelectTheirDigests) {
  EXPECT_EQ(digest_algorithm_md(DigestAlgorithmId::sha1), EVP_sha1());
  EXPECT_EQ(digest_algorithm_md(DigestAlgorithmId::sha512_256), EVP_sha512_256());
  EXPECT_EQ(digest_algorithm_md(DigestAlgorithmId::sha3_512), EVP_sha3_512());
  EXPECT_EQ(algorithm_id_debug_fmt(DigestAlgorithmId::sha3_384), "SHA3_384");
  EXPECT_DEATH(digest_algorithm_md(DigestAlgorithmId(9)), "Digest algorithm not found: ");
}

TEST(InterfaceDigest, ClonesContinueIndependently) {
  DigestContext ctx = DigestContext::create(sha256);
  ctx.update(bytes("ab"));
  DigestContext a = ctx.try_clone();
  DigestContext b = ctx.try_clone();
  a.update(bytes("c"));
  b.update(bytes("d"));
  EXPECT_EQ(a.bytes_fed(), 3u);
  EXPECT_EQ(hex(std::move(a).finish().bytes()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(std::move(b).finish().bytes()), hex(digest(sha256, bytes("abd")).bytes()));
  EXPECT_EQ(hex(std::move(ctx).finish().bytes()), hex(digest(sha256, bytes("ab")).bytes()));
  EXPECT_EQ(digest(sha384, bytes("abc")).bytes().size(), 48u);
  EXPECT_EQ(hex(digest(sha512, bytes("abc")).bytes()).substr(0, 16), "ddaf35a193617aba");
}

TEST(InterfaceHmac, KeySignsManyMessages) {
  HmacKey key(sha256, bytes("Jefe"));  // RFC 4231 test case 2
  const char want[] = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
  EXPECT_EQ(hex(hmac_sign(key, bytes("what do ya want for nothing?")).bytes()), want);
  HmacContext ctx(key);
  ctx.update(bytes("what do ya "));
  ctx.update(bytes("want for nothing?"));
  EXPECT_EQ(hex(std::move(ctx).sign().bytes()), want);
  EXPECT_EQ(hex(hmac_sign(key, bytes("what do ya want for nothing?")).bytes()), want);
}

TEST(InterfaceStatus, FipsModeIsNeverEnabled) {
  auto status = fips_mode_status();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text(), "FIPS mode not enabled!");
  EXPECT_EQ(KeyRejected::too_small().text(), "TooSmall");
  EXPECT_EQ(Unspecified{}.text(), "Unspecified");
}

}  // namespace
