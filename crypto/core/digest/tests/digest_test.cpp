// The digest context's life cycle, its error entries and the lookup by name.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/core/digest/internal.h"
#include "crypto/tests/support/hex.h"

namespace {

using ovx_lc_test::hex;

// SHA-256 of the empty message; seeing it after a restart shows that no earlier input is left in
// the state.
const char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Each test gets a zeroed context and an empty error queue, so an error it finds was raised by its
// own calls. TearDown releases whatever a test leaves bound, even after a failed ASSERT.
class Digest : public ::testing::Test {
 protected:
  void SetUp() override {
    ERR_clear_error();
    EVP_MD_CTX_init(&ctx);
  }
  void TearDown() override { EVP_MD_CTX_cleanup(&ctx); }
  EVP_MD_CTX ctx;
};

// Checks the latest entry only, then empties the queue so that the next check cannot match a stale
// one.
void expect_error(int lib, int reason) {
  uint32_t e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), lib);
  EXPECT_EQ(ERR_GET_REASON(e), reason);
  ERR_clear_error();
}

TEST_F(Digest, ReinitWithTheSameDigestReusesTheBlockAndRestarts) {
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  void *block = ctx.md_data;
  ASSERT_TRUE(EVP_DigestUpdate(&ctx, "junk", 4));
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  EXPECT_EQ(ctx.md_data, block);
  uint8_t out[32];
  unsigned len = 0;
  ASSERT_TRUE(EVP_DigestFinal_ex(&ctx, out, &len));
  EXPECT_EQ(hex(out, len), kEmptySha256);
  EXPECT_EQ(EVP_MD_CTX_md(&ctx), EVP_sha256());  // still bound after the final

  // The final wiped the block, so this init has to write a complete fresh state into it.
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  ASSERT_TRUE(EVP_DigestFinal_ex(&ctx, out, &len));
  EXPECT_EQ(hex(out, len), kEmptySha256);

  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha3_256(), nullptr));
  EXPECT_EQ(EVP_MD_CTX_size(&ctx), 32u);
}

// A context never bound to a digest fails by return value alone; the check of the error queue pins
// down that no reason is recorded.
TEST_F(Digest, EmptyContextRefusesWithoutAnEntry) {
  uint8_t out[64];
  EXPECT_EQ(EVP_DigestUpdate(&ctx, "x", 1), 0);
  EXPECT_EQ(EVP_DigestFinal_ex(&ctx, out, nullptr), 0);
  EXPECT_EQ(EVP_DigestFinalXOF(&ctx, out, 8), 0);
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  EXPECT_EQ(EVP_MD_CTX_md(nullptr), nullptr);
  EXPECT_EQ(EVP_MD_CTX_cleanup(nullptr), 1);
}

TEST_F(Digest, FinalKindMustMatchTheDigest) {
  uint8_t out[64];
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_shake128(), nullptr));
  EXPECT_EQ(EVP_DigestFinal_ex(&ctx, out, nullptr), 0);
  expect_error(ERR_LIB_DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  // The refused final returned before touching the state, so the context can still be finished the
  // right way.
  ASSERT_TRUE(EVP_DigestFinalXOF(&ctx, out, 16));
  EXPECT_EQ(EVP_MD_CTX_md(&ctx), nullptr);  // an extendable-output final empties the context
  EXPECT_EQ(EVP_DigestUpdate(&ctx, "x", 1), 0);

  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha1(), nullptr));
  // Refused before any cleanup, so the SHA-1 block stays bound and TearDown releases it.
  EXPECT_EQ(EVP_DigestFinalXOF(&ctx, out, 16), 0);
  expect_error(ERR_LIB_DIGEST, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}

TEST_F(Digest, OneShotOutputLengths) {
  uint8_t out[100];
  unsigned len = 0;
  ASSERT_TRUE(EVP_Digest(nullptr, 0, out, &len, EVP_sha256(), nullptr));
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(hex(out, 32), kEmptySha256);
  // Goes in as the requested length for SHAKE128, where the SHA-256 call above only wrote it.
  len = 100;
  ASSERT_TRUE(EVP_Digest(nullptr, 0, out, &len, EVP_shake128(), nullptr));
  EXPECT_EQ(len, 100u);
  EXPECT_EQ(hex(out, 4), "7f9c2ba4");
  // Without out_size there is no length to produce, so the call is refused before any hashing.
  EXPECT_EQ(EVP_Digest(nullptr, 0, out, nullptr, EVP_shake128(), nullptr), 0);
  expect_error(ERR_LIB_DIGEST, ERR_R_PASSED_NULL_PARAMETER);
}

// The one-shot keeps its state apart from any context; it must give what a context gives, for
// every digest (extendable output at a length of its own), across block boundaries. SHA-256 and
// SHA-224 hash without a context: 55/56 and 119/120 bytes end on either side of a padding block,
// 247/248 on either side of the longest message copied whole, 311/312 after a block run.
TEST_F(Digest, OneShotMatchesTheContextForEveryDigest) {
  const EVP_MD *(*const digests[])() = {EVP_md4,        EVP_md5,        EVP_ripemd160, EVP_sha1,     EVP_sha224,
                                        EVP_sha256,     EVP_sha384,     EVP_sha512,    EVP_sha512_224,
                                        EVP_sha512_256, EVP_sha3_224,   EVP_sha3_256,  EVP_sha3_384,
                                        EVP_sha3_512,   EVP_shake128,   EVP_shake256,  EVP_md5_sha1};
  std::vector<uint8_t> msg(1000);
  // Steps by 7 modulo 256, so the pattern repeats only every 256 bytes and adjacent 64-byte blocks
  // differ; swapping two neighbours would change the message.
  for (size_t i = 0; i < msg.size(); i++) msg[i] = uint8_t(i * 7 + 3);
  for (auto digest : digests) {
    const EVP_MD *md = digest();
    const bool xof = (EVP_MD_flags(md) & EVP_MD_FLAG_XOF) != 0;
    SCOPED_TRACE(EVP_MD_type(md));
    for (size_t len : {0, 55, 56, 64, 119, 120, 200, 247, 248, 311, 312, 1000}) {
      SCOPED_TRACE(len);
      uint8_t want[200], got[200];
      // Extendable output takes 100 as its length and leaves it alone; a fixed-length final
      // overwrites it, with 64 for SHA-512 for example. The 200-byte buffers hold either.
      unsigned want_len = 100, got_len = 100;
      // The fixed-length digests stay bound from one length to the next and restart in place; a
      // SHAKE context comes back empty and gets a new block.
      ASSERT_TRUE(EVP_DigestInit_ex(&ctx, md, nullptr));
      ASSERT_TRUE(EVP_DigestUpdate(&ctx, msg.data(), len));
      ASSERT_TRUE(xof ? EVP_DigestFinalXOF(&ctx, want, want_len) : EVP_DigestFinal_ex(&ctx, want, &want_len));
      ASSERT_TRUE(EVP_Digest(msg.data(), len, got, &got_len, md, nullptr));
      ASSERT_EQ(got_len, want_len);
      EXPECT_EQ(hex(got, got_len), hex(want, want_len));
    }
  }
}

TEST_F(Digest, CopiesAreIndependent) {
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  ASSERT_TRUE(EVP_DigestUpdate(&ctx, "ab", 2));
  EVP_MD_CTX copy;
  // copy needs no init of its own because EVP_MD_CTX_copy zeroes it first, whereas
  // EVP_MD_CTX_copy_ex below reads the target's digest.
  ASSERT_TRUE(EVP_MD_CTX_copy(&copy, &ctx));
  ASSERT_TRUE(EVP_DigestUpdate(&copy, "c", 1));
  uint8_t a[32], b[32];
  ASSERT_TRUE(EVP_DigestFinal(&copy, a, nullptr));
  // The digest of abc: the copy carried on from the ab already hashed in ctx.
  EXPECT_EQ(hex(a, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Onto a context bound to the same digest: its block is reused.
  EVP_MD_CTX target;
  EVP_MD_CTX_init(&target);
  ASSERT_TRUE(EVP_DigestInit_ex(&target, EVP_sha256(), nullptr));
  void *block = target.md_data;
  ASSERT_TRUE(EVP_MD_CTX_copy_ex(&target, &ctx));
  EXPECT_EQ(target.md_data, block);
  ASSERT_TRUE(EVP_DigestFinal(&target, b, nullptr));
  ASSERT_TRUE(EVP_DigestFinal(&ctx, a, nullptr));
  // Both finish ab alone, so the c given to the first copy did not reach ctx.
  EXPECT_EQ(hex(a, 32), hex(b, 32));

  EVP_MD_CTX empty;
  EVP_MD_CTX_init(&empty);
  EXPECT_EQ(EVP_MD_CTX_copy_ex(&target, &empty), 0);
  expect_error(ERR_LIB_DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED);
  EXPECT_EQ(EVP_MD_CTX_copy_ex(&target, nullptr), 0);
  expect_error(ERR_LIB_DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED);
}

TEST_F(Digest, CopyCarriesAnOwnedDuplicateOfTheKeyContext) {
  static int dups = 0, frees = 0;
  // The duplicate operation counts and returns the same pointer, and the free operation just
  // counts, so ownership shows in the two totals.
  static const evp_md_pctx_ops kOps = {[](EVP_PKEY_CTX *) { frees++; },
                                       [](EVP_PKEY_CTX *p) {
                                         dups++;
                                         return p;
                                       }};
  EVP_MD_CTX src;
  EVP_MD_CTX_init(&src);
  src.pctx = reinterpret_cast<EVP_PKEY_CTX *>(&dups);
  src.pctx_ops = &kOps;
  src.flags = EVP_MD_CTX_FLAG_KEEP_PKEY_CTX;  // the source does not own its key context
  ASSERT_TRUE(EVP_MD_CTX_copy_ex(&ctx, &src));
  EXPECT_EQ(dups, 1);
  EXPECT_EQ(ctx.digest, nullptr);
  EXPECT_EQ(ctx.flags, 0u);  // the copy owns its duplicate
  // Frees the duplicate and zeroes ctx, so the cleanup in TearDown does not call free again.
  EVP_MD_CTX_cleanup(&ctx);
  EXPECT_EQ(frees, 1);
  // The flag on src keeps its key context out of the cleanup, so the count stays at 1.
  EVP_MD_CTX_cleanup(&src);
  EXPECT_EQ(frees, 1);
}

// Looks names up in short, long and alias form and checks that each gives the getter's own record,
// by address, with the expected numbers.
TEST(DigestRecords, CatalogueAndNames) {
  struct Row {
    const char *name;
    const EVP_MD *md;
    int nid;
    size_t size, block;
  } rows[] = {
      {"MD4", EVP_md4(), 257, 16, 64},           {"md5", EVP_md5(), 4, 16, 64},
      {"RIPEMD160", EVP_ripemd160(), 117, 20, 64}, {"sha1", EVP_sha1(), 64, 20, 64},
      {"SHA224", EVP_sha224(), 675, 28, 64},      {"RSA-SHA256", EVP_sha256(), 672, 32, 64},
      {"sha384WithRSAEncryption", EVP_sha384(), 673, 48, 128}, {"SHA512", EVP_sha512(), 674, 64, 128},
      {"SHA512-224", EVP_sha512_224(), 978, 28, 128}, {"sha512-256", EVP_sha512_256(), 962, 32, 128},
      {"SHA3-224", EVP_sha3_224(), 965, 28, 144}, {"sha3-512", EVP_sha3_512(), 968, 64, 72},
      {"SHAKE128", EVP_shake128(), 979, 0, 168}, {"shake256", EVP_shake256(), 980, 0, 136},
      {"KECCAK-256", EVP_keccak256(), 0, 32, 136}, {"MD5-SHA1", EVP_md5_sha1(), 114, 36, 64},
      {"ecdsa-with-SHA1", EVP_sha1(), 64, 20, 64},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(EVP_get_digestbyname(r.name), r.md);
    EXPECT_EQ(EVP_MD_type(r.md), r.nid);
    EXPECT_EQ(EVP_MD_size(r.md), r.size);
    EXPECT_EQ(EVP_MD_block_size(r.md), r.block);
  }
  // Near misses: mixed case matches neither spelling, and a name with a trailing character is not
  // cut to a known one.
  EXPECT_EQ(EVP_get_digestbyname("Sha256"), nullptr);
  EXPECT_EQ(EVP_get_digestbyname("sha3-256x"), nullptr);
  EXPECT_EQ(EVP_sha256(), EVP_sha256());
  EXPECT_EQ(EVP_MD_flags(EVP_shake256()), uint32_t{EVP_MD_FLAG_XOF});
}

}  // namespace
