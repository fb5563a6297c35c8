// Ed25519 keys of the interface layer: RFC 8032 keys loaded from PKCS#8 sign their published
// signatures, verification takes raw and SubjectPublicKeyInfo keys, and foreign keys are refused.
#include <gtest/gtest.h>

#include <string>

#include "crypto/interface/ecdsa.hpp"
#include "crypto/interface/ed25519.hpp"
#include "crypto/tests/support/hex.h"
#include "ovxlc/err.h"
#include "crypto/tests/support/pem.h"

namespace ovx::lc {
namespace {

using ovx_lc_test::unhex;

// RFC 8032 section 7.1, tests 1-3.
struct Vector {
  // All four fields are hex; an empty msg stands for the zero-length message.
  const char *seed, *pub, *msg, *sig;
} kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032KeysFromPkcs8SignAndVerify) {
  for (const Vector &v : kRfc8032) {
    SCOPED_TRACE(v.pub);
    // The fixed 16-byte PKCS#8 header ends right before the key material, so appending the 32-byte
    // seed gives a complete 48-byte key.
    auto pair = Ed25519KeyPair::from_pkcs8(unhex(std::string("302e020100300506032b657004220420") + v.seed));
    ASSERT_TRUE(pair);
    const Bytes pub = unhex(v.pub), msg = unhex(v.msg), want = unhex(v.sig);
    EXPECT_EQ(Bytes(pair->public_key_bytes().begin(), pair->public_key_bytes().end()), pub);
    auto sig = pair->sign(msg);
    ASSERT_TRUE(sig);
    // Ed25519 signing is deterministic, so the signature can be compared byte for byte instead of
    // only being verified.
    EXPECT_EQ(Bytes(sig->bytes().begin(), sig->bytes().end()), want);

    // Twelve header bytes and the 32 raw key bytes make a 44-byte SubjectPublicKeyInfo, and the
    // same verify call must accept either form.
    const Bytes spki = unhex(std::string("302a300506032b6570032100") + v.pub);
    EXPECT_TRUE(ed25519_verify(ed25519, pub, msg, want));
    EXPECT_TRUE(ed25519_verify(ed25519, spki, msg, want));
    Bytes bad = want;
    // Byte 63 is the top byte of the little-endian scalar S. Setting bit 0x40 turns 0x0b into 0x4b
    // in the first vector, which puts S above the group order.
    bad[63] ^= 0x40;
    EXPECT_FALSE(ed25519_verify(ed25519, pub, msg, bad));
    EXPECT_FALSE(ed25519_verify(ed25519, pub, msg, std::span(want).first(63)));
    Bytes other_msg = msg;
    // Even the empty message changes here: it becomes a single zero byte.
    other_msg.push_back(0);
    EXPECT_FALSE(ed25519_verify(ed25519, spki, other_msg, want));
  }
  EXPECT_EQ(ed25519.debug_text(), "EdDSAParameters");
}

TEST(Ed25519, ForeignAndMalformedKeysAreRefused) {
  const std::string data = std::string(OVX_SOURCE_DIR) + "/crypto/core/";
  const Bytes x25519_pkcs8 =
      ovx_lc_test::pem_decode(ovx_lc_test::read_file(data + "evp/tests/data/x25519_key.pem"), "PRIVATE KEY");
  const Bytes p256_pkcs8 =
      ovx_lc_test::pem_decode(ovx_lc_test::read_file(data + "ec/tests/data/p256_pkcs8.pem"), "PRIVATE KEY");
  // Both files are well-formed PKCS#8 keys of other algorithms, so the reason must be the
  // algorithm and not the encoding.
  EXPECT_EQ(Ed25519KeyPair::from_pkcs8(x25519_pkcs8).error(), KeyRejected::wrong_algorithm());
  EXPECT_EQ(Ed25519KeyPair::from_pkcs8(p256_pkcs8).error(), KeyRejected::wrong_algorithm());
  // The outer length byte 0x2e announces 46 bytes but only 13 follow, so the parse fails although
  // the algorithm identifier is the Ed25519 one.
  EXPECT_EQ(Ed25519KeyPair::from_pkcs8(unhex("302e020100300506032b6570042204")).error(),
            KeyRejected::invalid_encoding());

  // An X25519 SubjectPublicKeyInfo is not an Ed25519 key, and 31 bytes are neither form.
  const Vector &v = kRfc8032[0];
  const Bytes msg = unhex(v.msg), sig = unhex(v.sig);
  // This header differs from the accepted one above in a single identifier byte, 6e for 70.
  // Length, key bytes, message and signature are all good, so only the algorithm check can refuse
  // it.
  EXPECT_FALSE(ed25519_verify(ed25519, unhex(std::string("302a300506032b656e032100") + v.pub), msg, sig));
  const Bytes pub = unhex(v.pub);
  EXPECT_FALSE(ed25519_verify(ed25519, std::span(pub).first(31), msg, sig));
  // Refused keys can leave entries in the library's per-thread error queue; clearing it keeps them
  // from being seen by later tests.
  ERR_clear_error();
}

// The private and public keys come from separate files and no signature is stored, so a fresh
// signature that verifies is what ties the two together.
TEST(Ed25519, CerttoolKeySignsForItsPublicKey) {
  const Bytes pkcs8 = ovx_lc_test::pem_decode(
      ovx_lc_test::read_file(std::string(OVX_SOURCE_DIR) + "/crypto/core/evp/tests/data/ed25519_key.pem"),
      "PRIVATE KEY");
  const Bytes spki = ovx_lc_test::pem_decode(
      ovx_lc_test::read_file(std::string(OVX_SOURCE_DIR) + "/crypto/core/evp/tests/data/ed25519_spki.pem"),
      "PUBLIC KEY");
  auto pair = Ed25519KeyPair::from_pkcs8(pkcs8);
  ASSERT_TRUE(pair);
  const Bytes msg = {'h', 'i'};
  auto sig = pair->sign(msg);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(ed25519_verify(ed25519, spki, msg, sig->bytes()));
}

}  // namespace
}  // namespace ovx::lc
