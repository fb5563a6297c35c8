// ML-DSA keys of the interface layer: a published PKCS#8 seed key loads with its published public
// key and verifies its published signature, fresh signatures verify under raw and
// SubjectPublicKeyInfo keys, and keys of another set or type are refused.
#include <gtest/gtest.h>

#include <string>

#include "crypto/interface/mldsa.hpp"
#include "crypto/tests/support/hex.h"

namespace ovx::lc {
namespace {

#include "crypto/interface/tests/data/mldsa65_wycheproof.inc"

using ovx_lc_test::unhex;

// SubjectPublicKeyInfo of an ML-DSA-65 raw key (OID 2.16.840.1.101.3.4.3.18).
Bytes spki_of(const Bytes &raw) {
  Bytes der = unhex("308207b2300b0609608648016503040312038207a100");
  der.insert(der.end(), raw.begin(), raw.end());
  return der;
}

TEST(Mldsa, PublishedKeyLoadsAndItsSignatureVerifies) {
  auto pair = PqdsaKeyPair::from_pkcs8(mldsa_65, unhex(kPkcs8));
  ASSERT_TRUE(pair);
  const Bytes pub = unhex(kPublicKey), msg = unhex(kMessage), sig = unhex(kSignature);
  EXPECT_EQ(Bytes(pair->public_key_bytes().begin(), pair->public_key_bytes().end()), pub);
  EXPECT_TRUE(pqdsa_verify(mldsa_65, pub, msg, sig));
  EXPECT_TRUE(pqdsa_verify(mldsa_65, spki_of(pub), msg, sig));
  Bytes bad = sig;
  bad[100] ^= 0x10;
  EXPECT_FALSE(pqdsa_verify(mldsa_65, pub, msg, bad));

  // Signing is hedged: a fresh signature differs from the published one but verifies.
  Bytes out(3309);
  auto n = pair->sign_into(msg, out);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3309u);
  EXPECT_TRUE(pqdsa_verify(mldsa_65, pub, msg, out));
  EXPECT_FALSE(pqdsa_verify(mldsa_65, pub, unhex("00"), out));
}

TEST(Mldsa, SizesAndSetsMustMatch) {
  auto pair = PqdsaKeyPair::from_pkcs8(mldsa_65, unhex(kPkcs8));
  ASSERT_TRUE(pair);
  Bytes short_out(3308);
  auto n = pair->sign_into(unhex("01"), short_out);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), 3309u);

  // The 65 key is not a 44 or 87 key.
  auto as_44 = PqdsaKeyPair::from_pkcs8(mldsa_44, unhex(kPkcs8));
  ASSERT_FALSE(as_44);
  EXPECT_EQ(as_44.error().text(), "Unspecified");
  // A raw key of the ML-DSA-44 length for an ML-DSA-65 verification is refused by the size check.
  EXPECT_FALSE(pqdsa_public_key_from_bytes(mldsa_65, Bytes(1312, 0)));
  EXPECT_TRUE(pqdsa_public_key_from_bytes(mldsa_44, Bytes(1312, 0)));

  auto garbage = PqdsaKeyPair::from_pkcs8(mldsa_65, unhex("3000"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().text(), "InvalidEncoding");
  // RFC 8032's first key as PKCS#8.
  auto ed25519 = PqdsaKeyPair::from_pkcs8(
      mldsa_65, unhex("302e020100300506032b6570042204209d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  ASSERT_FALSE(ed25519);
  EXPECT_EQ(ed25519.error().text(), "WrongAlgorithm");
  EXPECT_EQ(debug_text(mldsa_87), "PqdsaVerificationAlgorithm { id: 2 }");
}

TEST(Mldsa, Mldsa87SignIntoReportsTheLengthItNeeds) {
  // A key of the 87 set from a seed: [0] primitive seed inside PKCS#8 with OID .19.
  auto pair = PqdsaKeyPair::from_pkcs8(
      mldsa_87, unhex("3034020100300b0609608648016503040313042280200101010101010101010101010101010101010101010101010101"
                      "010101010101"));
  ASSERT_TRUE(pair);
  Bytes out(4626);
  auto n = pair->sign_into(unhex("6a6f62"), out);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), 4627u);
  out.resize(4700);
  n = pair->sign_into(unhex("6a6f62"), out);
  ASSERT_TRUE(n);
  EXPECT_TRUE(pqdsa_verify(mldsa_87, pair->public_key_bytes(), unhex("6a6f62"), std::span(out).first(*n)));
}

}  // namespace
}  // namespace ovx::lc
