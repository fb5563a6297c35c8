// ML-KEM keys in the key object: generation, raw keys of exact length, encapsulation to a
// public-only key and decapsulation by its owner, and the refusals of the length and state checks.
#include <gtest/gtest.h>

#include <vector>

#include "ovxlc/err.h"
#include "ovxlc/evp.h"
#include "ovxlc/nid.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Peeking leaves the error queued, so it is cleared here; otherwise a later check could pass on an
// old entry.
void expect_error(int reason) {
  const uint32_t e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_EVP);
  EXPECT_EQ(ERR_GET_REASON(e), reason);
  ERR_clear_error();
}

// The ASSERT macros return without a value and cannot be used in a function that returns a
// pointer. Failures are recorded with EXPECT, and the caller asserts that the key is not null.
EVP_PKEY *generate_kem_key(int nid) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_KEM, nullptr);
  EVP_PKEY *pkey = nullptr;
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(1, EVP_PKEY_CTX_kem_set_params(ctx, nid));
  EXPECT_EQ(1, EVP_PKEY_keygen_init(ctx));
  EXPECT_EQ(1, EVP_PKEY_keygen(ctx, &pkey));
  EVP_PKEY_CTX_free(ctx);
  return pkey;
}

TEST(KemKey, GenerateEncapsulateToThePublicKeyAndDecapsulate) {
  EVP_PKEY *owner = generate_kem_key(NID_MLKEM768);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(EVP_PKEY_id(owner), EVP_PKEY_KEM);
  Bytes pub(1184);
  size_t len = 0;
  // With a null buffer the call only reports the size. The reported 1184 then serves as the
  // capacity for the second call.
  ASSERT_EQ(1, EVP_PKEY_get_raw_public_key(owner, nullptr, &len));
  EXPECT_EQ(len, 1184u);
  ASSERT_EQ(1, EVP_PKEY_get_raw_public_key(owner, pub.data(), &len));

  // The peer is built from the public bytes alone, which is what makes the decapsulation through
  // `enc` fail further down.
  EVP_PKEY *peer = EVP_PKEY_kem_new_raw_key(NID_MLKEM768, pub.data(), pub.size());
  ASSERT_NE(peer, nullptr);
  EVP_PKEY_CTX *enc = EVP_PKEY_CTX_new(peer, nullptr);
  size_t ct_len = 0, ss_len = 0;
  ASSERT_EQ(1, EVP_PKEY_encapsulate(enc, nullptr, &ct_len, nullptr, &ss_len));
  EXPECT_EQ(ct_len, 1088u);
  EXPECT_EQ(ss_len, 32u);
  Bytes ct(ct_len);
  uint8_t ss[32], ss2[32];
  // Both outputs null is a size query, but one null among the two is an error. The lengths must
  // survive this refusal, because the next call passes them on as capacities.
  EXPECT_EQ(0, EVP_PKEY_encapsulate(enc, nullptr, &ct_len, ss, &ss_len));
  expect_error(EVP_R_MISSING_PARAMETERS);
  ASSERT_EQ(1, EVP_PKEY_encapsulate(enc, ct.data(), &ct_len, ss, &ss_len));

  EVP_PKEY_CTX *dec = EVP_PKEY_CTX_new(owner, nullptr);
  size_t out_len = sizeof(ss2);
  ASSERT_EQ(1, EVP_PKEY_decapsulate(dec, ss2, &out_len, ct.data(), ct.size()));
  EXPECT_EQ(0, memcmp(ss, ss2, 32));
  // One byte short, 1087 instead of 1088, must be refused by the length check and not reach the
  // algorithm.
  EXPECT_EQ(0, EVP_PKEY_decapsulate(dec, ss2, &out_len, ct.data(), ct.size() - 1));
  expect_error(EVP_R_INVALID_BUFFER_SIZE);
  // A public-only key cannot decapsulate.
  EXPECT_EQ(0, EVP_PKEY_decapsulate(enc, ss2, &out_len, ct.data(), ct.size()));
  expect_error(EVP_R_NO_KEY_SET);
  // Parameters are chosen for a context made from a type only.
  EXPECT_EQ(0, EVP_PKEY_CTX_kem_set_params(dec, NID_MLKEM512));
  expect_error(EVP_R_INVALID_OPERATION);

  EVP_PKEY_CTX_free(enc);
  EVP_PKEY_CTX_free(dec);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(owner);
}

TEST(KemKey, RawKeysMustHaveTheSetsLength) {
  // Zero bytes are enough, as each case below is refused for its length, its NID or its null
  // pointer.
  const Bytes pub(1184, 0);
  EXPECT_EQ(nullptr, EVP_PKEY_kem_new_raw_key(NID_MLKEM768, pub.data(), 1183));
  expect_error(EVP_R_INVALID_BUFFER_SIZE);
  // An ML-DSA identifier names a signature scheme, so it must be rejected even though the length
  // would suit ML-KEM-768.
  EXPECT_EQ(nullptr, EVP_PKEY_kem_new_raw_key(NID_MLDSA65, pub.data(), pub.size()));
  expect_error(EVP_R_UNSUPPORTED_ALGORITHM);
  // Only the refusal is checked here, not its reason; the queue is emptied for the tests that
  // follow.
  EXPECT_EQ(nullptr, EVP_PKEY_kem_new_raw_key(NID_MLKEM768, nullptr, 1184));
  ERR_clear_error();
}

}  // namespace
