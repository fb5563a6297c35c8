/*
 * Checks CRYPTO_chacha_20 through its public call: a known vector, in-place use, counter
 * wrap-around, varying lengths and the overlap check. The vector test is parameterised and repeats
 * for the dispatch paths built from the three kernel switches; the plain tests run on whichever
 * kernel the call picks by itself. The wrap and length tests compare the function with itself, so
 * only the vector ties the output to the standard.
 */
#include "ovxlc/chacha.h"

#include <gtest/gtest.h>

#include "crypto/tests/support/dispatch_paths.h"
#include "crypto/tests/support/hex.h"
#include "crypto/chacha/internal.h"

#include <string>
#include <vector>

namespace {

using ovx_lc_test::unhex;

// Every test of this fixture runs once per dispatch path; paths that cannot run here are skipped.
class ChaChaPaths : public ovx_lc_test::PathTest {};
INSTANTIATE_TEST_SUITE_P(P, ChaChaPaths, testing::ValuesIn(ovx_lc_test::dispatch_paths({&OVX_LC_NAMESPACE::kChaChaAvx2, &OVX_LC_NAMESPACE::kChaChaSsse3x4, &OVX_LC_NAMESPACE::kChaChaSsse3})),
                         ovx_lc_test::path_name);

using Bytes = std::vector<uint8_t>;


TEST_P(ChaChaPaths, Rfc8439EncryptionVector) {
  // RFC 8439 section 2.4.2.
  Bytes key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  Bytes nonce = unhex("000000000000004a00000000");
  std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  Bytes in(text.begin(), text.end()), out(in.size());
  CRYPTO_chacha_20(out.data(), in.data(), in.size(), key.data(), nonce.data(), 1);
  EXPECT_EQ(out, unhex("6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab"
                     "8f593dabcd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e"
                     "52bc514d16ccf806818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d"));
  // XOR with the same key stream undoes itself, so the same key, nonce and counter must give the
  // text back, here with out equal to in.
  CRYPTO_chacha_20(out.data(), out.data(), out.size(), key.data(), nonce.data(), 1);
  EXPECT_EQ(out, in);
}

TEST(ChaCha20, CounterWrapsToZeroWithTheSameNonce) {
  Bytes key(32, 9), nonce = unhex("0102030405060708090a0b0c");
  Bytes zeros(128, 0), both(128), first(64), second(64);
  // The first 64 bytes use counter 0xffffffff and the next 64 use counter 0; a carry into the
  // nonce would make the second half differ.
  CRYPTO_chacha_20(both.data(), zeros.data(), 128, key.data(), nonce.data(), 0xffffffff);
  CRYPTO_chacha_20(first.data(), zeros.data(), 64, key.data(), nonce.data(), 0xffffffff);
  CRYPTO_chacha_20(second.data(), zeros.data(), 64, key.data(), nonce.data(), 0);
  EXPECT_EQ(Bytes(both.begin(), both.begin() + 64), first);
  EXPECT_EQ(Bytes(both.begin() + 64, both.end()), second);
}

TEST(ChaCha20, SplitCallsAtEveryKernelBoundaryMatchOneCall) {
  Bytes key(32, 3), nonce(12, 4), in(600), whole(600);
  for (size_t i = 0; i < in.size(); i++) in[i] = uint8_t(i);
  CRYPTO_chacha_20(whole.data(), in.data(), in.size(), key.data(), nonce.data(), 7);
  // Each result must be a prefix of the 600-byte one. The lengths sit on or beside block edges,
  // such as 128 and 129, where the last byte needs a third block; 0 must write nothing.
  for (size_t len : {0u, 1u, 63u, 64u, 128u, 129u, 192u, 193u, 512u}) {
    SCOPED_TRACE(len);
    Bytes out(len, 0xcc);
    CRYPTO_chacha_20(out.data(), in.data(), len, key.data(), nonce.data(), 7);
    EXPECT_EQ(out, Bytes(whole.begin(), whole.begin() + long(len)));
  }
}

TEST(ChaCha20Death, PartialOverlapStops) {
  uint8_t buf[80] = {}, key[32] = {}, nonce[12] = {};
  // Both 64-byte ranges fit in the 80-byte buffer, so the overlap is the only reason to stop.
  EXPECT_DEATH(CRYPTO_chacha_20(buf + 1, buf, 64, key, nonce, 0), "");
}

}  // namespace
