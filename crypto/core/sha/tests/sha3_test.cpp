// FIPS 202 examples, SHAKE output splitting, the context state rules and the four-way sponge.
#include <gtest/gtest.h>

#include "crypto/core/sha/internal.h"
#include "crypto/tests/support/dispatch_paths.h"
#include "crypto/tests/support/hex.h"
#include "ovxlc/digest.h"

namespace {

using namespace ovx_lc_test;
using namespace OVX_LC_NAMESPACE;

// Tests SHA-3, SHAKE and Keccak-256 at three levels: whole digests through EVP, incremental
// contexts, and the raw absorb, squeeze and four-lane calls. digest_hex passes the wanted SHAKE
// length in through len and reads the digest size back from it. A context moves one way, from
// absorbing to squeezing or finished, and the tests check both the results along that route and
// the refusals outside it. Lower-level results are compared with the one-shot or context
// functions, which the published examples pin down. Two fixtures repeat their tests on each
// dispatch path.
std::string digest_hex(const EVP_MD *md, const std::string &msg, unsigned xof_len = 0) {
  uint8_t out[256];
  unsigned len = xof_len;
  EXPECT_TRUE(EVP_Digest(msg.data(), msg.size(), out, &len, md, nullptr));
  return hex(out, len);
}

// The examples on each form of the one-state permutation.
class KeccakPaths : public PathTest {};

TEST_P(KeccakPaths, Fips202Examples) {
  const std::string abc = "abc", empty, m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string million(1000000, 'a');
  // msg points at the strings declared above, which outlive the table. xof_len is 0 for the
  // fixed-size digests and the output length in bytes for SHAKE.
  struct Case {
    const char *name;
    const EVP_MD *(*md)();
    const std::string *msg;
    unsigned xof_len;
    const char *want;
  } cases[] = {
      {"sha3_224_abc", EVP_sha3_224, &abc, 0, "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
      {"sha3_256_empty", EVP_sha3_256, &empty, 0, "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"sha3_256_abc", EVP_sha3_256, &abc, 0, "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      {"sha3_256_448", EVP_sha3_256, &m448, 0, "41c0dba2a9d6240849100376a8235e2c82e1b9998a999e21db32dd97496d3376"},
      {"sha3_256_million", EVP_sha3_256, &million, 0,
       "5c8875ae474a3634ba4fd55ec85bffd661f32aca75c6d699d0cdcb6c115891c1"},
      {"sha3_384_abc", EVP_sha3_384, &abc, 0,
       "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf228376d25"},
      {"sha3_512_empty", EVP_sha3_512, &empty, 0,
       "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a615b2123af1f5f94c11e3e9402c3ac558"
       "f500199d95b6d3e301758586281dcd26"},
      {"sha3_512_abc", EVP_sha3_512, &abc, 0,
       "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec57647e39340"
       "57340b4cf408d5a56592f8274eec53f0"},
      {"shake128_empty", EVP_shake128, &empty, 32, "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef26"},
      {"shake256_empty", EVP_shake256, &empty, 64,
       "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762fd75dc4ddd8c0f200cb05019d67b592f6"
       "fc821c49479ab48640292eacb3b7c4be"},
      {"keccak256_empty", EVP_keccak256, &empty, 0, "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
  };
  // The million-byte message gives SHA3-256 7352 full blocks of 136 bytes and a last one with 128,
  // so a long run of permutations is covered as well.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digest_hex(c.md(), *c.msg, c.xof_len), c.want);
  }
  // Keccak-256 differs from SHA3-256 in its padding byte and is not a NIST digest, so it reports
  // type 0, the undefined identifier.
  EXPECT_EQ(EVP_MD_type(EVP_keccak256()), 0);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, KeccakPaths, testing::ValuesIn(dispatch_paths({&kKeccakBmi1})), path_name);

TEST(Sha3, SplitInputMatchesOneShot) {
  std::vector<uint8_t> msg(500);
  for (size_t i = 0; i < msg.size(); i++) msg[i] = uint8_t(i * 13 + 1);
  // The rate is 200 - 2 * bits / 8 bytes, that is 144, 136, 104 and 72 for these sizes, so the 500
  // bytes span several blocks at each.
  for (size_t bits : {size_t{224}, size_t{256}, size_t{384}, size_t{512}}) {
    KECCAK1600_CTX one;
    ASSERT_TRUE(SHA3_Init_bits(&one, bits));
    ASSERT_TRUE(SHA3_Update(&one, msg.data(), msg.size()));
    uint8_t want[64];
    ASSERT_TRUE(SHA3_Final_md(want, &one));
    // Read after the final step, which must leave block_size in place.
    const size_t r = one.block_size;
    // With r = 136, pieces of 135 leave one byte missing that the next call supplies before it
    // starts a new block, 136 ends on the boundary each time, and 137 runs one byte past it.
    for (size_t piece : {size_t{1}, r - 1, r, r + 1}) {
      SCOPED_TRACE(testing::Message() << "bits " << bits << " piece " << piece);
      KECCAK1600_CTX ctx;
      ASSERT_TRUE(SHA3_Init_bits(&ctx, bits));
      for (size_t off = 0; off < msg.size(); off += piece) {
        ASSERT_TRUE(SHA3_Update(&ctx, msg.data() + off, std::min(piece, msg.size() - off)));
      }
      uint8_t got[64];
      ASSERT_TRUE(SHA3_Final_md(got, &ctx));
      // Both buffers have room for the largest digest; the bytes beyond bits / 8 are not part of
      // this one and must stay out of the comparison.
      EXPECT_EQ(hex(got, bits / 8), hex(want, bits / 8));
    }
  }
}

TEST(Sha3, PadAndEndBitShareTheLastByte) {
  // rate - 1 buffered bytes: the padding is the single byte pad | 0x80.
  KECCAK1600_CTX ctx;
  ASSERT_TRUE(SHA3_Init_bits(&ctx, 256));
  std::vector<uint8_t> msg(135, 0x11);
  ASSERT_TRUE(SHA3_Update(&ctx, msg.data(), msg.size()));
  uint64_t expected[25] = {};
  std::vector<uint8_t> block(msg);
  // 0x86 is the SHA-3 pad byte 0x06 combined with the end bit 0x80.
  block.push_back(0x86);
  Keccak1600_Absorb(expected, block.data(), 136, 136);
  // A null output does the padding and the last absorb without producing a digest, which leaves
  // ctx.A ready to compare with the state padded by hand.
  ASSERT_TRUE(SHA3_Final(nullptr, &ctx));
  EXPECT_EQ(std::memcmp(ctx.A, expected, sizeof(expected)), 0);
}

TEST(Shake, SqueezeSplitsMatchTheOneShotStream) {
  const std::string msg = "The quick brown fox jumps over the lazy dog";
  for (size_t rate : {size_t{SHAKE128_BLOCKSIZE}, size_t{SHAKE256_BLOCKSIZE}}) {
    SCOPED_TRACE(rate);
    // 554 bytes at rate 168 and 458 at rate 136, enough for the largest sum in the splits below.
    const size_t total = 3 * rate + 50;
    KECCAK1600_CTX ref;
    ASSERT_TRUE(SHAKE_Init(&ref, rate));
    ASSERT_TRUE(SHA3_Update(&ref, msg.data(), msg.size()));
    std::vector<uint8_t> want(total);
    ASSERT_TRUE(SHAKE_Final(want.data(), &ref, total));

    // The splits stop at, just before and just after a block edge, and zero-length requests must
    // not advance the stream. {rate - 1, 2, rate + 3} crosses the first edge inside its second
    // request.
    const std::vector<std::vector<size_t>> splits = {
        {1, 299}, {rate}, {rate, rate}, {2 * rate, 7}, {0, 5, 0, rate - 5, 1}, {rate - 1, 2, rate + 3}, {total}};
    for (const auto &split : splits) {
      KECCAK1600_CTX ctx;
      ASSERT_TRUE(SHAKE_Init(&ctx, rate));
      ASSERT_TRUE(SHA3_Update(&ctx, msg.data(), msg.size()));
      std::vector<uint8_t> got;
      for (size_t n : split) {
        // One spare byte keeps part.data() a real pointer when n is 0; the insert below copies
        // just n bytes.
        std::vector<uint8_t> part(n + 1);
        ASSERT_TRUE(SHAKE_Squeeze(part.data(), &ctx, n));
        got.insert(got.end(), part.begin(), part.begin() + long(n));
      }
      // Guards the next comparison, which reads got.size() bytes from want.
      ASSERT_LE(got.size(), want.size());
      EXPECT_EQ(hex(got), hex(want.data(), got.size())) << "split of " << split.size() << " requests";
    }
  }
}

TEST(Shake, OutputLengthsArePrefixesOfOneStream) {
  // SHAKE output of n bytes is the first n bytes of any longer output.
  std::vector<uint8_t> longest(600);
  unsigned len = unsigned(longest.size());
  ASSERT_TRUE(EVP_Digest("abc", 3, longest.data(), &len, EVP_shake256(), nullptr));
  // 135, 136 and 137 surround the SHAKE256 rate, 272 is exactly two blocks, and 599 is one short
  // of the reference.
  for (unsigned n : {1u, 31u, 32u, 135u, 136u, 137u, 272u, 599u}) {
    std::vector<uint8_t> out(n);
    unsigned got = n;
    ASSERT_TRUE(EVP_Digest("abc", 3, out.data(), &got, EVP_shake256(), nullptr));
    EXPECT_EQ(hex(out), hex(longest.data(), n)) << n;
  }
}

TEST(Shake, StateRules) {
  KECCAK1600_CTX ctx;
  uint8_t out[8];
  // 128 and 1024 are not SHA-3 digest sizes. The SHAKE rates are 168 and 136, so 72, the SHA3-512
  // rate, and 200, the whole state with no capacity left, are refused.
  EXPECT_EQ(SHA3_Init_bits(&ctx, 128), 0);
  EXPECT_EQ(SHA3_Init_bits(&ctx, 1024), 0);
  EXPECT_EQ(SHAKE_Init(&ctx, 72), 0);
  EXPECT_EQ(SHAKE_Init(&ctx, 200), 0);

  ASSERT_TRUE(SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE));
  EXPECT_EQ(SHAKE_Final(out, &ctx, 0), 1);  // length 0 leaves it absorbing
  EXPECT_EQ(ctx.state, 0);
  // Squeezing may follow directly from absorbing, but the first output closes the input: a final
  // call or more data then returns 0.
  ASSERT_TRUE(SHAKE_Squeeze(out, &ctx, 4));
  EXPECT_EQ(SHAKE_Final(out, &ctx, 4), 0);
  EXPECT_EQ(SHA3_Update(&ctx, "x", 1), 0);

  ASSERT_TRUE(SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE));
  ASSERT_TRUE(SHAKE_Final(out, &ctx, 8));
  // SHAKE_Final ends the stream, so a request for one more byte fails, while an empty request
  // still succeeds.
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 1), 0);
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 0), 1);

  ASSERT_TRUE(SHA3_Init_bits(&ctx, 256));
  uint8_t md[32];
  ASSERT_TRUE(SHA3_Final_md(md, &ctx));
  // A second final must be refused, as it would pad a state that has already been finished.
  EXPECT_EQ(SHA3_Final_md(md, &ctx), 0);
  EXPECT_EQ(SHA3_256(nullptr, 0, nullptr), nullptr);

  EXPECT_EQ(KECCAK256_Init(&ctx), 1);
  // Null data passes with length 0 and is refused with length 1.
  EXPECT_EQ(KECCAK256_Update(&ctx, nullptr, 0), 1);
  EXPECT_EQ(KECCAK256_Update(&ctx, nullptr, 1), 0);
}

// The one-shots return their output pointer on success, and null input is valid with length 0.
// Short prefixes are enough for the last two, since the EVP examples compare those values in full.
TEST(Shake, OneShots) {
  uint8_t a[32], b[32], c[64];
  ASSERT_EQ(SHA3_256(reinterpret_cast<const uint8_t *>("abc"), 3, a), a);
  EXPECT_EQ(hex(a, 32), "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
  ASSERT_EQ(SHAKE256(nullptr, 0, c, 64), c);
  EXPECT_EQ(hex(c, 8), "46b9dd2b0ba88d13");
  ASSERT_EQ(SHA3_512(nullptr, 0, c), c);
  EXPECT_EQ(hex(c, 4), "a69f73cc");
  (void)b;
}

// A fixture of its own, because the four-lane code is selected by a different kernel from the one
// behind KeccakPaths.
class KeccakX4Paths : public PathTest {};

TEST_P(KeccakX4Paths, FourWayEqualsFourSingleStates) {
  // One input length per edge: r - 1 (pad and end bit share a byte), r (a block of padding only), 2r + 5.
  const size_t r = SHAKE128_BLOCKSIZE;
  for (size_t len : {r - 1, r, 2 * r + 5}) {
    SCOPED_TRACE(len);
    std::vector<uint8_t> in[4];
    for (int k = 0; k < 4; k++) {
      in[k].resize(len);
      // Multipliers 3 to 6 give each lane different bytes, so an output that lands in the wrong
      // lane shows up.
      for (size_t i = 0; i < len; i++) in[k][i] = uint8_t(i * (k + 3));
    }
    uint64_t A[100] = {};
    Keccak1600_Absorb_once_x4(A, in[0].data(), in[1].data(), in[2].data(), in[3].data(), len, r, 0x1f);
    std::vector<uint8_t> out[4];
    for (auto &o : out) o.resize(2 * r);
    // Two blocks per lane, 336 bytes, so the states have to be permuted between them.
    Keccak1600_Squeezeblocks_x4(A, out[0].data(), out[1].data(), out[2].data(), out[3].data(), 2, r);
    for (int k = 0; k < 4; k++) {
      KECCAK1600_CTX ctx;
      ASSERT_TRUE(SHAKE_Init(&ctx, r));
      ASSERT_TRUE(SHA3_Update(&ctx, in[k].data(), len));
      std::vector<uint8_t> want(2 * r);
      ASSERT_TRUE(SHAKE_Final(want.data(), &ctx, want.size()));
      EXPECT_EQ(hex(out[k]), hex(want)) << "state " << k;
    }
  }
}

TEST_P(KeccakX4Paths, SpongesOfDifferentShapesRunSideBySide) {
  // Lane 0 takes the longest run (9 permutations), lane 1 finishes after one, lane 2 is unused and
  // lane 3 squeezes more than one block; every output must equal its one-lane digest, and lane 0's
  // state must go on with its stream.
  std::vector<uint8_t> in0(1184), in3(40);
  for (size_t i = 0; i < in0.size(); i++) in0[i] = uint8_t(i * 13);
  for (size_t i = 0; i < in3.size(); i++) in3[i] = uint8_t(i + 1);
  const uint8_t in1[5] = {1, 2, 3, 4, 5};
  uint8_t out0[32], out1[40], out3[200], want[200];
  // Each entry gives input, length, rate, pad byte, output and output length; 0x06 marks SHA-3 and
  // 0x1f SHAKE. Lane 0's 1184 bytes are eight full blocks of 136 plus 96 bytes, hence its nine
  // permutations. Lane 3 needs a second one because its 200 output bytes exceed the rate of 168.
  const KeccakSponge sponges[4] = {
      {in0.data(), in0.size(), 136, 0x06, out0, sizeof(out0)},
      {in1, sizeof(in1), 136, 0x1f, out1, sizeof(out1)},
      {},
      {in3.data(), in3.size(), 168, 0x1f, out3, sizeof(out3)},
  };
  // Left uninitialised, so keccak_x4_sponges has to set up the states itself.
  uint64_t A[100];
  keccak_x4_sponges(A, sponges);
  SHA3_256(in0.data(), in0.size(), want);
  EXPECT_EQ(hex(out0, 32), hex(want, 32));
  SHAKE256(in1, sizeof(in1), want, 40);
  EXPECT_EQ(hex(out1, 40), hex(want, 40));
  KECCAK1600_CTX ctx;
  ASSERT_TRUE(SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE));
  ASSERT_TRUE(SHA3_Update(&ctx, in3.data(), in3.size()));
  ASSERT_TRUE(SHAKE_Final(want, &ctx, 200));
  EXPECT_EQ(hex(out3, 200), hex(want, 200));

  uint8_t next[136];
  // The final 1 asks for a permutation first. The digest came from lane 0's first output block, so
  // this yields bytes 136 to 271 of its stream.
  Keccak1600_Squeeze(A, next, sizeof(next), 136, 1);
  KECCAK1600_CTX sha;
  ASSERT_TRUE(SHA3_Init_bits(&sha, 256));
  ASSERT_TRUE(SHA3_Update(&sha, in0.data(), in0.size()));
  ASSERT_TRUE(SHA3_Final(nullptr, &sha));
  uint8_t stream[272];
  Keccak1600_Squeeze(sha.A, stream, sizeof(stream), 136, 0);  // the final step has permuted
  EXPECT_EQ(hex(next, 136), hex(stream + 136, 136));
  if (!usable(kKeccakX4Avx2)) {
    // One state at a time, lane 1 was left as it finished: it goes on with its own stream too.
    uint8_t more[136], want1[176];
    Keccak1600_Squeeze(A + 25, more, sizeof(more), 136, 1);
    SHAKE256(in1, sizeof(in1), want1, sizeof(want1));
    // The reference holds 176 bytes, which leaves 40 beyond the first block of 136.
    EXPECT_EQ(hex(more, 40), hex(want1 + 136, 40));
  }
}

INSTANTIATE_TEST_SUITE_P(Dispatch, KeccakX4Paths, testing::ValuesIn(dispatch_paths({&kKeccakX4Avx2})), path_name);

// The last argument tells Keccak1600_Squeeze whether to permute before the first block. With 0,
// the first output byte is the low byte of word 0, here 1. With 1, the output equals the start of
// the state after one KeccakF1600.
TEST(Keccak, SqueezePermutesFirstOnlyWhenPadded) {
  uint64_t a[25] = {1, 2, 3}, b[25] = {1, 2, 3};
  uint8_t out_a[8], out_b[8];
  Keccak1600_Squeeze(a, out_a, 8, 136, 0);
  EXPECT_EQ(out_a[0], 1);
  Keccak1600_Squeeze(b, out_b, 8, 136, 1);
  uint64_t c[25] = {1, 2, 3};
  KeccakF1600(c);
  EXPECT_EQ(std::memcmp(out_b, c, 8), 0);
}

}  // namespace
