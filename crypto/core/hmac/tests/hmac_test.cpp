// The HMAC context's state machine and its refusals. The tag values themselves come from RFC 4231
// (crypto/core/sha/tests) and Wycheproof (wycheproof-run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/internal.h"
#include "crypto/tests/support/hex.h"
#include "ovxlc/hmac.h"

namespace {

using ovx_lc_test::hex;

// RFC 4231 test case 2.
const char kKey[] = "Jefe";
const char kData[] = "what do ya want for nothing?";
const char kTag[] = "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";

std::string final_hex(HMAC_CTX *ctx) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!HMAC_Final(ctx, out, &len)) return "failed";
  return hex(out, len);
}

TEST(Hmac, ResetReusesTheKeyForTheNextMessage) {
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  ASSERT_TRUE(HMAC_Init_ex(&ctx, kKey, 4, EVP_sha256(), nullptr));
  ASSERT_TRUE(HMAC_Update(&ctx, reinterpret_cast<const uint8_t *>(kData), 28));
  EXPECT_EQ(final_hex(&ctx), kTag);

  EXPECT_EQ(HMAC_Update(&ctx, reinterpret_cast<const uint8_t *>("x"), 1), 0);  // finished
  EXPECT_EQ(final_hex(&ctx), "failed");
  ASSERT_TRUE(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr));
  ASSERT_TRUE(HMAC_Update(&ctx, reinterpret_cast<const uint8_t *>(kData), 28));
  EXPECT_EQ(final_hex(&ctx), kTag);

  // A reset in the middle of a message drops what was fed.
  ASSERT_TRUE(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr));
  ASSERT_TRUE(HMAC_Update(&ctx, reinterpret_cast<const uint8_t *>("junk"), 4));
  ASSERT_TRUE(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr));
  ASSERT_TRUE(HMAC_Update(&ctx, reinterpret_cast<const uint8_t *>(kData), 28));
  HMAC_CTX copy;
  ASSERT_TRUE(HMAC_CTX_copy_ex(&copy, &ctx));
  EXPECT_EQ(final_hex(&ctx), kTag);
  EXPECT_EQ(final_hex(&copy), kTag);

  // Keyed without data: the tag of the empty message.
  ASSERT_TRUE(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr));
  uint8_t want[32];
  ASSERT_NE(HMAC(EVP_sha256(), kKey, 4, nullptr, 0, want, nullptr), nullptr);
  EXPECT_EQ(final_hex(&ctx), hex(want, 32));
  HMAC_CTX_cleanse(&ctx);
  EXPECT_EQ(ctx.state, 0);
}

// The one-shot runs on a state of its own, apart from the keyed context: for every digest it must
// give the context's tag, for keys up to and past the block and messages across blocks. SHA-256
// and SHA-224 hash the padded key and the message without a context: 55/56 bytes end on either
// side of a padding block, 183/184 on either side of the longest message copied whole, 247/248
// after a block run.
TEST(Hmac, OneShotMatchesTheContextForEveryDigest) {
  const EVP_MD *(*const digests[])() = {EVP_md5,        EVP_sha1,       EVP_sha224,   EVP_sha256,
                                        EVP_sha384,     EVP_sha512,     EVP_sha512_224, EVP_sha512_256,
                                        EVP_sha3_224,   EVP_sha3_256,   EVP_sha3_384, EVP_sha3_512};
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 13 + 5);
  for (auto digest : digests) {
    const EVP_MD *md = digest();
    const size_t b = EVP_MD_block_size(md);
    SCOPED_TRACE(EVP_MD_type(md));
    for (size_t key_len : {size_t(0), size_t(20), b, b + 1}) {
      for (size_t len : {0, 55, 56, 64, 183, 184, 247, 248, 1000}) {
        SCOPED_TRACE(testing::Message() << "key " << key_len << " message " << len);
        HMAC_CTX ctx;
        HMAC_CTX_init(&ctx);
        ASSERT_TRUE(HMAC_Init_ex(&ctx, bytes.data() + 1, key_len, md, nullptr));
        ASSERT_TRUE(HMAC_Update(&ctx, bytes.data(), len));
        const std::string want = final_hex(&ctx);
        HMAC_CTX_cleanse(&ctx);
        uint8_t got[EVP_MAX_MD_SIZE];
        unsigned got_len = 0;
        ASSERT_EQ(HMAC(md, bytes.data() + 1, key_len, bytes.data(), len, got, &got_len), got);
        EXPECT_EQ(hex(got, got_len), want);
      }
    }
  }
}

TEST(Hmac, KeysOfBlockSizeAreUsedAsTheyAreLongerOnesHashed) {
  // HMAC(K) with |K| = block size + 1 equals HMAC(H(K)); with |K| = block size it does not.
  for (const EVP_MD *md : {EVP_sha256(), EVP_sha512(), EVP_sha3_256()}) {
    const size_t b = EVP_MD_block_size(md);
    std::vector<uint8_t> key(b + 1, 0x5a);
    uint8_t hashed[EVP_MAX_MD_SIZE], t1[EVP_MAX_MD_SIZE], t2[EVP_MAX_MD_SIZE];
    unsigned hashed_len = 0;
    ASSERT_TRUE(EVP_Digest(key.data(), key.size(), hashed, &hashed_len, md, nullptr));
    ASSERT_NE(HMAC(md, key.data(), key.size(), nullptr, 0, t1, nullptr), nullptr);
    ASSERT_NE(HMAC(md, hashed, hashed_len, nullptr, 0, t2, nullptr), nullptr);
    EXPECT_EQ(hex(t1, EVP_MD_size(md)), hex(t2, EVP_MD_size(md)));
    ASSERT_NE(HMAC(md, key.data(), b, nullptr, 0, t1, nullptr), nullptr);
    EXPECT_NE(hex(t1, EVP_MD_size(md)), hex(t2, EVP_MD_size(md)));
  }
}

TEST(Hmac, Refusals) {
  ERR_clear_error();
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  EXPECT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 0);  // nothing to keep
  EXPECT_EQ(ERR_peek_last_error(), 0u);

  EXPECT_EQ(HMAC_Init_ex(&ctx, kKey, 4, EVP_shake128(), nullptr), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_HMAC, HMAC_R_DIGEST_NOT_USABLE));
  ERR_clear_error();

  EXPECT_EQ(HMAC_Init_ex(&ctx, kKey, 4, EVP_md4(), nullptr), 0);  // no table row: no entry
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  EXPECT_EQ(ctx.methods, nullptr);

  EXPECT_EQ(HMAC_Init_ex(nullptr, kKey, 4, EVP_sha256(), nullptr), 0);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();

  EXPECT_EQ(HMAC(EVP_sha256(), kKey, 4, nullptr, 0, nullptr, nullptr), nullptr);

  // Re-keying with another digest from any state works.
  ASSERT_TRUE(HMAC_Init_ex(&ctx, kKey, 4, EVP_sha256(), nullptr));
  ASSERT_TRUE(HMAC_Init_ex(&ctx, kKey, 4, EVP_sha1(), nullptr));
  EXPECT_EQ(HMAC_size(&ctx), 20u);
  uint8_t out[20];
  EXPECT_EQ(HMAC_Final(&ctx, nullptr, nullptr), 0);
  EXPECT_TRUE(HMAC_Final(&ctx, out, nullptr));

  // A keyed context whose re-keying with an unsupported digest failed refuses to go on until it is
  // keyed again, rather than running without hash functions.
  ASSERT_TRUE(HMAC_Init_ex(&ctx, kKey, 4, EVP_sha256(), nullptr));
  EXPECT_EQ(HMAC_Init_ex(&ctx, kKey, 4, EVP_ripemd160(), nullptr), 0);
  EXPECT_EQ(HMAC_Update(&ctx, reinterpret_cast<const uint8_t *>("x"), 1), 0);
  EXPECT_EQ(HMAC_Final(&ctx, out, nullptr), 0);
  EXPECT_EQ(HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr), 0);
  ASSERT_TRUE(HMAC_Init_ex(&ctx, kKey, 4, EVP_sha256(), nullptr));
  ASSERT_TRUE(HMAC_Init_ex(&ctx, kKey, 4, EVP_sha1(), nullptr));
  EXPECT_TRUE(HMAC_Final(&ctx, out, nullptr));
}

}  // namespace
