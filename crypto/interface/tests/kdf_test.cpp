/*
 * Checks the layer's key derivation against the library's C functions, which compute the expected
 * bytes from the same inputs. HKDF is tried from salt and secret, where extract comes before
 * expand, and from a ready pseudorandom key, where only expand runs. The TLS PRF goes through an
 * owned secret that the derivation consumes. The want and got buffers are refilled before each
 * comparison, so steps within a test must keep their order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "crypto/interface/hkdf.hpp"
#include "crypto/interface/tls_prf.hpp"
#include "ovxlc/digest.h"
#include "ovxlc/hkdf.h"
#include "ovxlc/tls1_prf.h"

namespace ovx::lc {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(InterfaceHkdf, DeferredExtractAndExpandOnlyMatchTheLibrary) {
  Bytes salt = {1, 2, 3}, secret(32, 4), a = {5, 6}, b = {7, 8};
  // The layer takes info in pieces and must treat them as one string: {5, 6} and {7, 8} have to
  // act like the joined {5, 6, 7, 8}.
  const std::span<const uint8_t> info[] = {a, b};
  const Bytes joined = {5, 6, 7, 8};
  Bytes want(42), got(42);
  ASSERT_TRUE(HKDF(want.data(), want.size(), EVP_sha256(), secret.data(), secret.size(), salt.data(),
                   salt.size(), joined.data(), joined.size()));
  HkdfPrk prk = HkdfPrk::extract(HkdfSalt(DigestAlgorithmId::sha256, salt), secret);
  ASSERT_TRUE(prk.okm_fill(info, 42, got).has_value());
  EXPECT_EQ(got, want);
  // The stated length must equal the buffer size, so 41 for a 42-byte buffer is an error and not a
  // shorter output.
  EXPECT_FALSE(prk.okm_fill(info, 41, got).has_value()) << "length differs from the request";

  // At 64 bytes this is the longest key that from_bytes takes; the death test below uses 65.
  Bytes key(64, 9);
  ASSERT_TRUE(HKDF_expand(want.data(), want.size(), EVP_sha384(), key.data(), key.size(),
                          joined.data(), joined.size()));
  ASSERT_TRUE(HkdfPrk::from_bytes(DigestAlgorithmId::sha384, key).okm_fill(info, 42, got).has_value());
  EXPECT_EQ(got, want);

  // A long info list leaves the 80-byte stack buffer.
  Bytes long_info(200, 3);
  const std::span<const uint8_t> one[] = {long_info};
  ASSERT_TRUE(HKDF_expand(want.data(), want.size(), EVP_sha384(), key.data(), key.size(),
                          long_info.data(), long_info.size()));
  ASSERT_TRUE(HkdfPrk::from_bytes(DigestAlgorithmId::sha384, key).okm_fill(one, 42, got).has_value());
  EXPECT_EQ(got, want);
}

TEST(InterfaceHkdfDeath, PrkOverSixtyFourBytesIsFatal) {
  Bytes key(65, 1);
  EXPECT_DEATH(HkdfPrk::from_bytes(DigestAlgorithmId::sha256, key), "Prk length limit exceeded.");
}

TEST(InterfaceTlsPrf, DerivesAndRefusesEmptyRequests) {
  Bytes secret(48, 1), seed = {1, 2, 3}, want(12);
  // The label length 13 leaves out the terminating zero, and the null second seed matches the
  // absent one in the layer's call.
  ASSERT_TRUE(CRYPTO_tls1_prf(EVP_sha256(), want.data(), want.size(), secret.data(), secret.size(),
                              "master secret", 13, seed.data(), seed.size(), nullptr, 0));
  auto s = vec_from_slice_copy(DigestAlgorithmId::sha256, secret);
  ASSERT_TRUE(s.has_value());
  auto out = tls_prf_secret_derive(std::move(*s), "master secret", seed, 12);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(Bytes(out->data(), out->data() + out->size()), want);

  EXPECT_FALSE(vec_from_slice_copy(DigestAlgorithmId::sha256, {}).has_value());
  // The secret is valid here, so the zero output length alone causes the refusal.
  EXPECT_FALSE(tls_prf_derive(DigestAlgorithmId::sha256, secret, "x", seed, std::nullopt, 0).has_value());
}

}  // namespace
}  // namespace ovx::lc
