/*
 * Checks the direct HKDF functions against a published vector, at the output length limit and with
 * digests they must refuse. Extraction feeds expansion in the vector test, while the limit test
 * uses a made-up pseudorandom key. Failures are told apart by the reason on the error queue.
 */
#include "ovxlc/hkdf.h"

#include <gtest/gtest.h>

#include "crypto/tests/support/hex.h"

#include <string>
#include <vector>

#include "ovxlc/digest.h"
#include "ovxlc/err.h"

namespace {

using ovx_lc_test::unhex;

using Bytes = std::vector<uint8_t>;


// Both the intermediate key and the final output are compared, so a mismatch shows which step went
// wrong.
TEST(Hkdf, Rfc5869Case3ExtractThenExpand) {
  // RFC 5869 A.3: empty salt and info.
  Bytes ikm(22, 0x0b), prk(32), okm(42);
  size_t prk_len = 0;
  ASSERT_TRUE(HKDF_extract(prk.data(), &prk_len, EVP_sha256(), ikm.data(), ikm.size(), nullptr, 0));
  EXPECT_EQ(prk_len, 32u);
  EXPECT_EQ(prk, unhex("19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04"));
  ASSERT_TRUE(HKDF_expand(okm.data(), okm.size(), EVP_sha256(), prk.data(), prk.size(), nullptr, 0));
  EXPECT_EQ(okm, unhex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
}

TEST(Hkdf, OutputLimitAndEmptyOutput) {
  // One byte more than 255 SHA-256 blocks, so the call just over the limit still has a real
  // buffer.
  Bytes prk(32, 1), out(255 * 32 + 1, 0xee);
  EXPECT_TRUE(HKDF_expand(out.data(), 255 * 32, EVP_sha256(), prk.data(), prk.size(), nullptr, 0));
  EXPECT_FALSE(HKDF_expand(out.data(), 255 * 32 + 1, EVP_sha256(), prk.data(), prk.size(), nullptr, 0));
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_HKDF);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), HKDF_R_OUTPUT_TOO_LARGE);
  uint8_t untouched = 0x5a;
  // A zero length is valid and must write nothing.
  EXPECT_TRUE(HKDF_expand(&untouched, 0, EVP_sha256(), prk.data(), prk.size(), nullptr, 0));
  EXPECT_EQ(untouched, 0x5a);
}

// The combined function and both steps each make this check themselves, so each is called.
TEST(Hkdf, ExtendableOutputDigestsAreRefused) {
  Bytes out(32), secret(16, 2);
  size_t len;
  EXPECT_FALSE(HKDF(out.data(), out.size(), EVP_shake128(), secret.data(), secret.size(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), HKDF_R_DIGEST_NOT_SUPPORTED);
  EXPECT_FALSE(HKDF_extract(out.data(), &len, EVP_shake256(), secret.data(), secret.size(), nullptr, 0));
  EXPECT_FALSE(HKDF_expand(out.data(), 32, EVP_shake256(), secret.data(), secret.size(), nullptr, 0));
}

}  // namespace
