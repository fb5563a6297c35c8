/*
 * Tests AEAD contexts, header protection keys and the random source through the interface layer,
 * with fixed keys. nonce_with builds the nonces from a fixed prefix and a counter, so a test can
 * choose which record a seal claims to be. The TLS test depends on its order of calls, because a
 * record context judges a nonce by those it has already sealed with.
 */
#include "crypto/interface/aead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "crypto/interface/random.hpp"
#include "ovxlc/aead.h"
#include "ovxlc/aes.h"

namespace ovx::lc {
namespace {

using Bytes = std::vector<uint8_t>;

std::array<uint8_t, 12> nonce_with(uint64_t counter) {
  std::array<uint8_t, 12> n = {0xaa, 0xbb, 0xcc, 0xdd};
  // The counter goes big-endian into bytes 4 to 11, after the four prefix bytes: counter 5 gives
  // aa bb cc dd, seven zero bytes, then 05.
  for (int i = 0; i < 8; i++) n[4 + i] = uint8_t(counter >> (56 - 8 * i));
  return n;
}

TEST(InterfaceAead, ConstructorsCheckKeyLengths) {
  Bytes k16(16, 1), k32(32, 1);
  struct Case {
    const char* name;
    AeadCtx (*construct)(const uint8_t*, size_t, size_t);
    const Bytes& key;
    AeadCtxId want;
  };
  const Case cases[] = {
      {"aes128_ok", aead_ctx_new_aes_128_gcm, k16, AeadCtxId::aes_128_gcm},
      {"aes128_long_key", aead_ctx_new_aes_128_gcm, k32, AeadCtxId::none},
      {"aes256_short_key", aead_ctx_new_aes_256_gcm, k16, AeadCtxId::none},
      {"chacha_ok", aead_ctx_new_chacha20_poly1305, k32, AeadCtxId::chacha20_poly1305},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AeadCtx made = c.construct(c.key.data(), c.key.size(), 16);
    EXPECT_EQ(made.id, c.want);
    // A refused key must leave a null ctx as well as the id none, so that callers can test either.
    EXPECT_EQ(made.ctx == nullptr, c.want == AeadCtxId::none);
    EVP_AEAD_CTX_free(made.ctx);
  }
  // This key has the right length for ChaCha20-Poly1305, so it is the algorithm that is refused.
  // The next line has 32 key bytes where AES-128 takes 16.
  EXPECT_FALSE(tls_aead_ctx_new_tls13(CHACHA20_POLY1305, 1, k32).has_value());
  EXPECT_FALSE(tls_aead_ctx_new_tls12(AES_128_GCM, 0, k32).has_value());
}

TEST(InterfaceAead, SealOpenRoundTripAndRefusalWipes) {
  for (const AeadAlgorithm* alg : {&AES_128_GCM, &AES_256_GCM, &CHACHA20_POLY1305}) {
    SCOPED_TRACE(int(alg->id));
    Bytes key(alg->key_len, 7);
    auto k = aead_algorithm_call(*alg, key);
    ASSERT_TRUE(k.has_value());
    auto nonce = nonce_with(1);
    Bytes ad = {1, 2}, msg = {10, 20, 30, 40, 50};
    Bytes buf = msg;
    std::array<uint8_t, 16> tag;
    ASSERT_TRUE(k->seal_in_place_separate_tag(nonce, ad, buf, tag).has_value());
    buf.insert(buf.end(), tag.begin(), tag.end());
    // Copied before the good open, which overwrites buf with the plaintext.
    Bytes damaged = buf;
    auto opened = k->open_in_place(nonce, ad, buf);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), msg);
    damaged[0] ^= 1;
    EXPECT_FALSE(k->open_in_place(nonce, ad, damaged).has_value());
    // The wipe must cover the tag too: 5 ciphertext bytes and 16 tag bytes, 21 zeros in all.
    EXPECT_TRUE(std::all_of(damaged.begin(), damaged.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST(InterfaceAead, TlsRecordKeysEnforceNonceOrder) {
  Bytes key(16, 3), buf(4);
  std::array<uint8_t, 16> tag;
  // TLS 1.2 record method (flag 0): the same explicit counter twice is refused.
  auto tls12 = tls_aead_ctx_new_tls13(AES_128_GCM, 0, key);
  ASSERT_TRUE(tls12.has_value());
  EXPECT_EQ(tls12->id(), AeadCtxId::aes_128_gcm_tls12);
  EXPECT_TRUE(tls12->seal_in_place_separate_tag(nonce_with(5), {}, buf, tag).has_value());
  EXPECT_FALSE(tls12->seal_in_place_separate_tag(nonce_with(5), {}, buf, tag).has_value());

  // TLS 1.3: IV, IV ^ 1, IV ^ 2 pass; IV ^ 1 afterwards is refused.
  const uint64_t iv = 0x1122334455667788;
  auto tls13 = tls_aead_ctx_new_tls13(AES_256_GCM, 1, Bytes(32, 3));
  ASSERT_TRUE(tls13.has_value());
  EXPECT_EQ(tls13->id(), AeadCtxId::aes_256_gcm_tls13);
  // The IV is not given to the constructor; the context sees it only through the nonces. Their
  // last bytes run 0x88, 0x89, 0x8a.
  for (uint64_t seq : {0u, 1u, 2u}) {
    EXPECT_TRUE(tls13->seal_in_place_separate_tag(nonce_with(iv ^ seq), {}, buf, tag).has_value());
  }
  EXPECT_FALSE(tls13->seal_in_place_separate_tag(nonce_with(iv ^ 1), {}, buf, tag).has_value());
}

TEST(InterfaceAead, HeaderProtectionKeys) {
  Bytes key(32, 9);
  EXPECT_FALSE(HeaderProtectionKey::create(HeaderProtectionKey::Variant::aes_128, key).has_value());
  auto hp = HeaderProtectionKey::create(HeaderProtectionKey::Variant::aes_256, key);
  ASSERT_TRUE(hp.has_value());
  std::array<uint8_t, 16> block = {1, 2, 3}, want = block;
  AES_KEY ks;
  ASSERT_EQ(0, AES_set_encrypt_key(key.data(), 256, &ks));
  // The raw AES call is the reference for aes_encrypt_block, which also works in place.
  AES_encrypt(want.data(), want.data(), &ks);
  hp->aes_encrypt_block(block);
  EXPECT_EQ(block, want);
  auto chacha = HeaderProtectionKey::create(HeaderProtectionKey::Variant::chacha20, key);
  ASSERT_TRUE(chacha.has_value());
  EXPECT_TRUE(std::equal(key.begin(), key.end(), chacha->chacha20_key().begin()));
}

TEST(InterfaceRandom, FillsBuffers) {
  std::array<uint8_t, 32> a{}, b{};
  ASSERT_TRUE(SystemRandom().fill(a).has_value());
  ASSERT_TRUE(rand_fill(b).has_value());
  // Both arrays start as zeros, so two fills that wrote nothing would compare equal and fail here.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ovx::lc
