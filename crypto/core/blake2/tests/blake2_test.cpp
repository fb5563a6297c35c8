// BLAKE2b against RFC 7693 (appendix A's example and appendix E's self-test over keyed and unkeyed
// digests of several lengths) and against libsodium's crypto_generichash on random messages fed in
// random pieces, each on every dispatch path of the compression; the AVX2 kernel against the
// portable one on random blocks, counters and final flags.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <random>

#include "crypto/core/blake2/internal.h"
#include "crypto/tests/support/dispatch_paths.h"
#include "crypto/tests/support/hex.h"
#include "ovxlc/digest.h"

namespace {

using namespace ovx_lc_test;
using namespace OVX_LC_NAMESPACE;

struct Blake2Case {
  const char *name;
  std::string message;
  const char *want;
};

// Each TEST_P below runs once per value that dispatch_paths returns for the two kernels, so the
// same expected digests must come out whichever compression is in use.
class Blake2bPaths : public PathTest {};
INSTANTIATE_TEST_SUITE_P(P, Blake2bPaths, testing::ValuesIn(dispatch_paths({&kBlake2bAvx512, &kBlake2bAvx2})), path_name);

TEST_P(Blake2bPaths, PublishedDigests) {
  const Blake2Case cases[] = {
      {"rfc7693_abc", "abc",
       "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1"
       "925ab92386edd4009923"},
      {"empty", "",
       "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b14"
       "48b755d56f701afe9be2ce"},
  };
  for (const Blake2Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t out[BLAKE2B512_DIGEST_LENGTH];
    ASSERT_NE(BLAKE2B512(reinterpret_cast<const uint8_t *>(c.message.data()), c.message.size(), out), nullptr);
    EXPECT_EQ(hex(out, sizeof out), c.want);
    // EVP_Digest reports the length itself, and hex(out, len) then checks it too: anything but 64
    // bytes gives a string of the wrong size.
    unsigned len = 0;
    ASSERT_TRUE(EVP_Digest(c.message.data(), c.message.size(), out, &len, EVP_blake2b512(), nullptr));
    EXPECT_EQ(hex(out, len), c.want) << "through EVP";
  }
  // The lookup must return the very same method object, so pointers are compared.
  EXPECT_EQ(EVP_get_digestbyname("BLAKE2b512"), EVP_blake2b512());
}

// RFC 7693 appendix E: the generator of the inputs and keys.
void selftest_seq(uint8_t *out, size_t len, uint32_t seed) {
  // A Fibonacci sequence modulo 2^32, of which the top byte of each term is kept. For seed 3, a
  // starts at 0x9C07E307, the first three sums are 0x9C07E308, 0x9C07E309 and 0x380FC611, and the
  // bytes are 9c 9c 38.
  uint32_t a = 0xDEAD4BAD * seed, b = 1;
  for (size_t i = 0; i < len; i++) {
    uint32_t t = a + b;
    a = b;
    b = t;
    out[i] = uint8_t(t >> 24);
  }
}

TEST_P(Blake2bPaths, Rfc7693SelfTest) {
  // Hashes the 48 digests made below (4 digest lengths, 6 input lengths, unkeyed then keyed), so
  // one 32-byte value vouches for them all. The order of the loops and updates is part of the
  // expected result.
  BLAKE2B_CTX grand;
  ASSERT_TRUE(blake2b_init_keyed(&grand, 32, nullptr, 0));
  uint8_t in[1024], key[64], md[64];
  for (size_t out_len : {20, 32, 48, 64}) {
    // Empty, shorter than a block, exactly one 128-byte block, one byte more, one byte less than
    // two blocks, and eight full blocks.
    for (size_t in_len : {0, 3, 128, 129, 255, 1024}) {
      selftest_seq(in, in_len, uint32_t(in_len));
      BLAKE2B_CTX ctx;
      ASSERT_TRUE(blake2b_init_keyed(&ctx, out_len, nullptr, 0));
      ASSERT_TRUE(BLAKE2B512_Update(&ctx, in, in_len));
      blake2b_final(md, &ctx);
      ASSERT_TRUE(BLAKE2B512_Update(&grand, md, out_len));
      // The key is as long as the digest and is seeded with that length, as the input is with its
      // own.
      selftest_seq(key, out_len, uint32_t(out_len));
      // blake2b_final wiped the context, so it has to be initialised again before the keyed pass.
      ASSERT_TRUE(blake2b_init_keyed(&ctx, out_len, key, out_len));
      ASSERT_TRUE(BLAKE2B512_Update(&ctx, in, in_len));
      blake2b_final(md, &ctx);
      ASSERT_TRUE(BLAKE2B512_Update(&grand, md, out_len));
    }
  }
  uint8_t result[32];
  blake2b_final(result, &grand);
  EXPECT_EQ(hex(result, sizeof result), "c23a7800d98123bd10f506c61e29da5603d763b8bbad2e737f5e765a7bccd475");
}

TEST_P(Blake2bPaths, MatchesLibsodiumInRandomPieces) {
  ASSERT_GE(sodium_init(), 0);
  // A fresh seed for each run; the trace prints it so that a failing sequence can be generated
  // again.
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  // Lengths on and around the block boundaries, then a long message of 512 blocks and 17 bytes.
  for (size_t len : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{129}, size_t{256}, size_t{257},
                     size_t{1000}, size_t{65536 + 17}}) {
    SCOPED_TRACE(testing::Message() << "length " << len);
    std::vector<uint8_t> msg(len);
    for (auto &b : msg) b = uint8_t(rng());
    uint8_t want[64], got[64];
    // With a null key and a 64-byte output this is plain BLAKE2b-512, the function under test.
    crypto_generichash(want, sizeof want, msg.data(), msg.size(), nullptr, 0);
    BLAKE2B_CTX ctx;
    ASSERT_TRUE(BLAKE2B512_Init(&ctx));
    for (size_t off = 0; off < len;) {
      // A piece has 0 to 299 bytes: it may be empty, in which case off stays put and the loop
      // draws again, or may span more than two blocks. For length 0 no update is made at all.
      size_t piece = std::min<size_t>(len - off, rng() % 300);
      ASSERT_TRUE(BLAKE2B512_Update(&ctx, msg.data() + off, piece));
      off += piece;
    }
    ASSERT_TRUE(BLAKE2B512_Final(got, &ctx));
    EXPECT_EQ(hex(got, 64), hex(want, 64));
  }
}

TEST(Blake2b512, KernelsMatchThePortableCompression) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  for (int i = 0; i < 200; i++) {
    uint64_t h[8], g[8], z[8];
    for (auto &w : h) w = rng();
    // The compression works in place on the chaining state, so each kernel needs its own copy of
    // the same start value.
    std::memcpy(g, h, sizeof h);
    std::memcpy(z, h, sizeof h);
    // One byte past the block at an odd address: the kernel reads exactly its 128 bytes.
    std::vector<uint8_t> buf(130);
    for (auto &b : buf) b = uint8_t(rng());
    // The high counter word is nonzero in every third round and the final flag set in every
    // second, so six consecutive rounds cover all four combinations.
    const uint64_t t_low = rng(), t_high = i % 3 == 0 ? rng() : 0;
    const bool last = i % 2 == 1;
    blake2b_compress_portable(h, buf.data() + 1, t_low, t_high, last);
    // A kernel this machine cannot run is skipped, since calling it would fault on an unknown
    // instruction.
    if (usable(kBlake2bAvx2)) {
      blake2b_compress_avx2(g, buf.data() + 1, t_low, t_high, last);
      ASSERT_EQ(hex(reinterpret_cast<uint8_t *>(g), 64), hex(reinterpret_cast<uint8_t *>(h), 64)) << "avx2 " << i;
    }
    if (usable(kBlake2bAvx512)) {
      blake2b_compress_avx512(z, buf.data() + 1, t_low, t_high, last);
      ASSERT_EQ(hex(reinterpret_cast<uint8_t *>(z), 64), hex(reinterpret_cast<uint8_t *>(h), 64)) << "avx512 " << i;
    }
  }
}

TEST(Blake2b512, RefusesBadArguments) {
  BLAKE2B_CTX ctx;
  // One step outside each end of the range 1 to 64, then a key length without a key.
  EXPECT_FALSE(blake2b_init_keyed(&ctx, 0, nullptr, 0));
  EXPECT_FALSE(blake2b_init_keyed(&ctx, 65, nullptr, 0));
  EXPECT_FALSE(blake2b_init_keyed(&ctx, 64, nullptr, 1));
  ASSERT_TRUE(BLAKE2B512_Init(&ctx));
  // A null input is refused only when it claims to have bytes; an empty update with null succeeds.
  EXPECT_FALSE(BLAKE2B512_Update(&ctx, nullptr, 1));
  EXPECT_TRUE(BLAKE2B512_Update(&ctx, nullptr, 0));
  // The public final writes 64 bytes, so it must refuse a context set up for another digest
  // length.
  ASSERT_TRUE(blake2b_init_keyed(&ctx, 32, nullptr, 0));
  uint8_t out[64];
  EXPECT_FALSE(BLAKE2B512_Final(out, &ctx)) << "a 32-byte context is no BLAKE2b-512";
}

}  // namespace
