// FIPS 180-4 examples, RFC 1321/1320 suites, RIPEMD-160 reference vectors and RFC 4231 HMAC cases,
// each run on every dispatch path of its compression function.
#include <gtest/gtest.h>

#include "crypto/core/md5/internal.h"
#include "crypto/core/sha/internal.h"
#include "crypto/tests/support/dispatch_paths.h"
#include "crypto/tests/support/hex.h"
#include "ovxlc/digest.h"
#include "ovxlc/hmac.h"

namespace {

using namespace ovx_lc_test;
using namespace OVX_LC_NAMESPACE;

// Holds published vectors for SHA-1, SHA-2, MD5, MD4, RIPEMD-160 and HMAC and runs them through
// the library. Tables are grouped by compression function, and each group has a fixture whose
// tests repeat on the dispatch paths listed for it. check_digest and check_hmac compare with the
// tables, while one_shots_match_the_context needs no vectors because it compares three routes to
// the same digest. The last tests work on contexts: padding limits, the length counter, a
// mismatched final, and saving and restoring the chaining state.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// k448 has 56 bytes and k896 has 112, just too long for the 0x80 byte and the length field to fit
// in the first block: 56 + 1 + 8 = 65 of 64, and 112 + 1 + 16 = 129 of 128. The padding therefore
// takes a second block.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
// Exactly 15625 blocks of 64 bytes, so SHA-1 and SHA-256 pad in a block of their own. For SHA-512
// it is 7812 blocks of 128 with 64 bytes left.
const std::string kMillionA(1000000, 'a');

// md is the getter, called when the case runs, and message points at one of the strings in this
// file, so the tables copy no text. want is the full digest in lower-case hex.
struct DigestCase {
  const char *name;
  const EVP_MD *(*md)();
  const std::string *message;
  const char *want;
};

// Hashes the message in one call and in pieces that straddle block boundaries.
void check_digest(const DigestCase &c) {
  SCOPED_TRACE(c.name);
  const EVP_MD *md = c.md();
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  ASSERT_TRUE(EVP_Digest(c.message->data(), c.message->size(), out, &len, md, nullptr));
  // len comes from the call, so a digest of the wrong size fails here as well.
  EXPECT_EQ(hex(out, len), c.want);

  if (c.message->size() > 1000) {
    return;  // one split pattern below is enough for the long message
  }
  // The 112-byte message splits into 63 + 49, 64 + 48 and 65 + 47 bytes, which ends the first
  // update just before, at and just after a 64-byte edge. Pieces of one byte make the context
  // assemble each block itself. A message of size zero gets no update at all, so the final step
  // alone must give its digest.
  for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{127}, size_t{129}}) {
    EVP_MD_CTX ctx;
    EVP_MD_CTX_init(&ctx);
    ASSERT_TRUE(EVP_DigestInit_ex(&ctx, md, nullptr));
    for (size_t off = 0; off < c.message->size(); off += piece) {
      ASSERT_TRUE(EVP_DigestUpdate(&ctx, c.message->data() + off, std::min(piece, c.message->size() - off)));
    }
    ASSERT_TRUE(EVP_DigestFinal(&ctx, out, &len));
    EXPECT_EQ(hex(out, len), c.want) << "pieces of " << piece;
  }
}

const std::string kAbc = "abc";

// The three messages cover a single block, padding that spills into a second block, and a long run
// of blocks.
const DigestCase kSha1Cases[] = {
    {"sha1_abc", EVP_sha1, &kAbc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1_448", EVP_sha1, &k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha1_million", EVP_sha1, &kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

// SHA-224 uses the SHA-256 compression function with its own initial state and drops the last
// word, so both digests belong to the same dispatch paths.
const DigestCase kSha256Cases[] = {
    {"sha224_abc", EVP_sha224, &kAbc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"sha224_448", EVP_sha224, &k448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {"sha224_million", EVP_sha224, &kMillionA, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {"sha256_abc", EVP_sha256, &kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256_448", EVP_sha256, &k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha256_million", EVP_sha256, &kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// SHA-384, SHA-512/224 and SHA-512/256 share the SHA-512 compression function but start from their
// own initial states, so their values are not prefixes of the SHA-512 ones.
const DigestCase kSha512Cases[] = {
    {"sha384_abc", EVP_sha384, &kAbc,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"sha384_896", EVP_sha384, &k896,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {"sha384_million", EVP_sha384, &kMillionA,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {"sha512_abc", EVP_sha512, &kAbc,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {"sha512_896", EVP_sha512, &k896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
     "c7d329eeb6dd26545e96e55b874be909"},
    {"sha512_million", EVP_sha512, &kMillionA,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
     "eb009c5c2c49aa2e4eadb217ad8cc09b"},
    {"sha512_224_abc", EVP_sha512_224, &kAbc, "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
    {"sha512_224_896", EVP_sha512_224, &k896, "23fec5bb94d60b23308192640b0c453335d664734fe40e7268674af9"},
    {"sha512_256_abc", EVP_sha512_256, &kAbc, "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
    {"sha512_256_896", EVP_sha512_256, &k896, "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
};

// RFC 4231 test cases 1-7 (case 5 compares the first 128 bits).
struct HmacCase {
  const char *name;
  std::vector<uint8_t> key, data;
  // Expected values in hex, chosen through a member pointer in check_hmac. The truncated case
  // holds 32 digits (16 bytes) in each field, the others the full length.
  const char *sha224, *sha256, *sha384, *sha512;
};

std::vector<HmacCase> rfc4231() {
  std::vector<uint8_t> tc4_key;
  // Key bytes 0x01 to 0x19, 25 in all.
  for (int i = 1; i <= 25; i++) tc4_key.push_back(uint8_t(i));
  // The 131-byte keys exceed both the 64-byte and the 128-byte block, so HMAC replaces them with
  // their digest under all four hash functions. The shorter keys are filled up with zeros to the
  // block size instead.
  return {
      {"tc1", std::vector<uint8_t>(20, 0x0b), bytes("Hi There"),
       "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
       "be9d914eeb61f1702e696c203a126854"},
      {"tc2", bytes("Jefe"), bytes("what do ya want for nothing?"),
       "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
       "caeab1a34d4a6b4b636e070a38bce737"},
      {"tc3", std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
       "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea",
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807"
       "b946a337bee8942674278859e13292fb"},
      {"tc4", tc4_key, std::vector<uint8_t>(50, 0xcd),
       "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a",
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063"
       "a5f19741120c4f2de2adebeb10a298dd"},
      {"tc5_truncated", std::vector<uint8_t>(20, 0x0c), bytes("Test With Truncation"),
       "0e2aea68a90c8d37c988bcdb9fca6fa8", "a3b6167473100ee06e0c796c2955552b", "3abf34c3503b2a23a46efc619baef897",
       "415fad6271580a531d4179bc891d87a6"},
      {"tc6_long_key", std::vector<uint8_t>(131, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
       "95e64f73f63f0aec8b915a985d786598"},
      {"tc7_long_key_and_data", std::vector<uint8_t>(131, 0xaa),
       bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
             "to be hashed before being used by the HMAC algorithm."),
       "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15"
       "134676fb6de0446065c97440fa8c6a58"},
  };
}

// want names the HmacCase field that belongs to md; a mismatched pair would compare against the
// values of another hash.
void check_hmac(const EVP_MD *md, const char *HmacCase::*want) {
  // The loop keeps the returned vector alive until it ends, so the references to its cases stay
  // valid.
  for (const HmacCase &c : rfc4231()) {
    SCOPED_TRACE(c.name);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    ASSERT_NE(HMAC(md, c.key.data(), c.key.size(), c.data.data(), c.data.size(), out, &len), nullptr);
    const std::string expected = c.*want;
    // Compares as many digits as the case holds: 32 for tc5_truncated, while for the others the
    // cut keeps the whole digest.
    EXPECT_EQ(hex(out, len).substr(0, expected.size()), expected);
  }
}

// Separate fixture types, because GoogleTest attaches parameters to a suite and each compression
// function has its own list of kernels.
class Sha1Paths : public PathTest {};
class Sha256Paths : public PathTest {};
class Sha512Paths : public PathTest {};

TEST_P(Sha1Paths, Fips180Examples) {
  for (const DigestCase &c : kSha1Cases) check_digest(c);
}

// The one-shots (SHA1, SHA224, SHA256, SHA384, SHA512 and EVP_Digest, which hash whole blocks in
// place or pad beside the message) against a context, at every length across the one-call limit of
// the padded blocks and beyond, the message starting at every offset of an 8-byte word.
template <typename Ctx, size_t kLen>
void one_shots_match_the_context(int (*init)(Ctx *), int (*update)(Ctx *, const void *, size_t),
                                 int (*final)(uint8_t *, Ctx *), uint8_t *(*one_shot)(const uint8_t *, size_t, uint8_t *),
                                 const EVP_MD *md) {
  // The furthest read ends at 304 (n = 300 at offset 4), which is within the 308 bytes.
  std::vector<uint8_t> buf(308);
  // 151 is odd, so the pattern runs through 256 distinct values before it repeats, and a block
  // taken from the wrong place within that span changes the digest.
  for (size_t i = 0; i < buf.size(); i++) buf[i] = uint8_t(i * 151 + 3);
  for (size_t n = 0; n <= 300; n++) {
    // Tying the start to the length visits all eight alignments without another loop: n = 13
    // starts at offset 5, n = 16 at offset 0.
    const uint8_t *msg = buf.data() + n % 8;
    Ctx ctx;
    // kLen must be the real digest size, as the final and one-shot functions write that many bytes
    // here.
    uint8_t want[kLen], direct[kLen], evp[kLen];
    init(&ctx);
    update(&ctx, msg, n);
    final(want, &ctx);
    one_shot(msg, n, direct);
    unsigned len = 0;
    ASSERT_TRUE(EVP_Digest(msg, n, evp, &len, md, nullptr));
    // Checked before the comparison, since the hex strings below cover kLen bytes whatever len
    // says.
    ASSERT_EQ(len, unsigned(kLen));
    // A failed ASSERT leaves this helper only: the first bad length ends the run for this digest,
    // and the calling test goes on with its next one.
    ASSERT_EQ(hex(direct, sizeof direct), hex(want, sizeof want)) << n;
    ASSERT_EQ(hex(evp, sizeof evp), hex(want, sizeof want)) << n;
  }
}

TEST_P(Sha1Paths, OneShotsMatchTheContextAtEveryLength) {
  one_shots_match_the_context<SHA_CTX, SHA_DIGEST_LENGTH>(SHA1_Init, SHA1_Update, SHA1_Final, SHA1, EVP_sha1());
}

TEST_P(Sha256Paths, OneShotsMatchTheContextAtEveryLength) {
  // The template arguments are spelled out because kLen cannot be deduced from the function
  // pointers. SHA-224 works on the SHA-256 context type, so the digest length is what differs
  // here.
  one_shots_match_the_context<SHA256_CTX, SHA224_DIGEST_LENGTH>(SHA224_Init, SHA224_Update, SHA224_Final, SHA224,
                                                               EVP_sha224());
  one_shots_match_the_context<SHA256_CTX, SHA256_DIGEST_LENGTH>(SHA256_Init, SHA256_Update, SHA256_Final, SHA256,
                                                               EVP_sha256());
}

TEST_P(Sha512Paths, OneShotsMatchTheContextAtEveryLength) {
  // SHA-384 likewise uses the SHA-512 context type. With 128-byte blocks, 300 bytes reach past two
  // full blocks.
  one_shots_match_the_context<SHA512_CTX, SHA384_DIGEST_LENGTH>(SHA384_Init, SHA384_Update, SHA384_Final, SHA384,
                                                                EVP_sha384());
  one_shots_match_the_context<SHA512_CTX, SHA512_DIGEST_LENGTH>(SHA512_Init, SHA512_Update, SHA512_Final, SHA512,
                                                                EVP_sha512());
}

TEST_P(Sha256Paths, Fips180Examples) {
  for (const DigestCase &c : kSha256Cases) check_digest(c);
}

TEST_P(Sha256Paths, Rfc4231) {
  check_hmac(EVP_sha224(), &HmacCase::sha224);
  check_hmac(EVP_sha256(), &HmacCase::sha256);
}

TEST_P(Sha512Paths, Fips180Examples) {
  for (const DigestCase &c : kSha512Cases) check_digest(c);
}

TEST_P(Sha512Paths, Rfc4231) {
  check_hmac(EVP_sha384(), &HmacCase::sha384);
  check_hmac(EVP_sha512(), &HmacCase::sha512);
}

// The kernel list must name the forms of the compression function that the fixture's tests use, or
// the forced paths would not change the code under test. The two instantiations below follow the
// same rule.
INSTANTIATE_TEST_SUITE_P(Dispatch, Sha1Paths,
                         testing::ValuesIn(dispatch_paths({&kSha1Hw, &kSha1Avx2, &kSha1Avx, &kSha1Ssse3})), path_name);
INSTANTIATE_TEST_SUITE_P(Dispatch, Sha256Paths, testing::ValuesIn(dispatch_paths({&kSha256Hw, &kSha256Avx, &kSha256Ssse3})),
                         path_name);
INSTANTIATE_TEST_SUITE_P(Dispatch, Sha512Paths, testing::ValuesIn(dispatch_paths({&kSha512Avx2, &kSha512Avx})), path_name);

const std::string kEmpty;
const std::string kA = "a";
const std::string kMd = "message digest";
const std::string kAlpha = "abcdefghijklmnopqrstuvwxyz";
// 62 bytes leave no room for the padding in a 64-byte block, and the 80 digits below fill more
// than one block before padding.
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string kDigits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

class Md5Paths : public PathTest {};

// MD4 and RIPEMD-160 have only their portable transforms; they ride along on each MD5 path.
TEST_P(Md5Paths, Rfc1321Rfc1320AndRipemd160) {
  // The last entry is a 36-byte digest made of MD5 and SHA-1 side by side: its value is that of
  // md5_abc followed by that of sha1_abc.
  const DigestCase cases[] = {
      {"md5_empty", EVP_md5, &kEmpty, "d41d8cd98f00b204e9800998ecf8427e"},
      {"md5_a", EVP_md5, &kA, "0cc175b9c0f1b6a831c399e269772661"},
      {"md5_abc", EVP_md5, &kAbc, "900150983cd24fb0d6963f7d28e17f72"},
      {"md5_md", EVP_md5, &kMd, "f96b697d7cb7938d525a2f31aaf161d0"},
      {"md5_alpha", EVP_md5, &kAlpha, "c3fcd3d76192e4007dfb496cca67e13b"},
      {"md5_alnum", EVP_md5, &kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"md5_digits", EVP_md5, &kDigits, "57edf4a22be3c955ac49da2e2107b67a"},
      {"md4_empty", EVP_md4, &kEmpty, "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"md4_a", EVP_md4, &kA, "bde52cb31de33e46245e05fbdbd6fb24"},
      {"md4_abc", EVP_md4, &kAbc, "a448017aaf21d8525fc10ae87aa6729d"},
      {"md4_md", EVP_md4, &kMd, "d9130a8164549fe818874806e1c7014b"},
      {"md4_alpha", EVP_md4, &kAlpha, "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"md4_alnum", EVP_md4, &kAlnum, "043f8582f241db351ce627e153e7f0e4"},
      {"md4_digits", EVP_md4, &kDigits, "e33b4ddc9c38f2199c3e7b164fcc0536"},
      {"rmd_empty", EVP_ripemd160, &kEmpty, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"rmd_a", EVP_ripemd160, &kA, "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
      {"rmd_abc", EVP_ripemd160, &kAbc, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"rmd_md", EVP_ripemd160, &kMd, "5d0689ef49d2fae572b881b123a85ffa21595f36"},
      {"rmd_alpha", EVP_ripemd160, &kAlpha, "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
      {"rmd_alnum", EVP_ripemd160, &kAlnum, "b0e20b6e3116640286ed3a87a5713079b21f5189"},
      {"rmd_digits", EVP_ripemd160, &kDigits, "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
      {"md5_sha1_abc", EVP_md5_sha1, &kAbc,
       "900150983cd24fb0d6963f7d28e17f72a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (const DigestCase &c : cases) check_digest(c);
}

INSTANTIATE_TEST_SUITE_P(Dispatch, Md5Paths, testing::ValuesIn(dispatch_paths({&kMd5Asm})), path_name);

TEST(ShaContexts, PaddingBoundaries) {
  // 55 bytes fit the md32 padding into one block, 56 need a second; 111 and 112 for SHA-512. Each
  // length is checked against hashing the same bytes one at a time.
  for (size_t n : {size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{111}, size_t{112}, size_t{127}}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> msg(n, 0x61);
    for (const EVP_MD *md : {EVP_sha256(), EVP_sha512()}) {
      uint8_t one[EVP_MAX_MD_SIZE], bytewise[EVP_MAX_MD_SIZE];
      ASSERT_TRUE(EVP_Digest(msg.data(), n, one, nullptr, md, nullptr));
      EVP_MD_CTX ctx;
      EVP_MD_CTX_init(&ctx);
      ASSERT_TRUE(EVP_DigestInit_ex(&ctx, md, nullptr));
      // Single bytes never hand over a whole block, so each block has to be put together inside
      // the context.
      for (uint8_t b : msg) ASSERT_TRUE(EVP_DigestUpdate(&ctx, &b, 1));
      ASSERT_TRUE(EVP_DigestFinal(&ctx, bytewise, nullptr));
      EXPECT_EQ(hex(one, EVP_MD_size(md)), hex(bytewise, EVP_MD_size(md)));
    }
  }
}

TEST(ShaContexts, BitCountCarriesIntoTheHighWord) {
  // 2^29 bytes overflow the low 32-bit bit count. Feeding the length without the work: start from the
  // exported state of a block-aligned prefix, then the count is what the padding writes.
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  uint8_t chaining[32];
  uint64_t bits;
  // Supplies a valid chaining value. The exported count, 0 for a fresh context, is not used: the
  // import below sets its own.
  ASSERT_TRUE(SHA256_export_state(&ctx, chaining, &bits));
  // The count has to lie on a block boundary to be accepted; 2^32 - 512 is a multiple of 512 and
  // one block short of the carry.
  ASSERT_TRUE(SHA256_import_state(&ctx, chaining, (uint64_t{1} << 32) - 512));
  uint8_t block[64] = {};
  // 64 more bytes add 512 bits, and 2^32 - 512 + 512 = 2^32 reads as 0 in the low word and 1 in
  // the high word.
  SHA256_Update(&ctx, block, 64);
  EXPECT_EQ(ctx.Nl, 0u);
  EXPECT_EQ(ctx.Nh, 1u);
}

// SHA-224 and SHA-256 share a context type, so the compiler accepts this mix-up and the final call
// has to detect it itself.
TEST(ShaContexts, Sha256FinalRefusesASha224Context) {
  SHA256_CTX ctx;
  SHA224_Init(&ctx);
  uint8_t out[32];
  // A marker value, so that a write by the refused call would show.
  std::memset(out, 0x77, sizeof(out));
  EXPECT_EQ(SHA256_Final(out, &ctx), 0);
  EXPECT_EQ(out[0], 0x77);
}

TEST(ShaContexts, ExportAndImportResumeTheHash) {
  std::vector<uint8_t> msg(200);
  for (size_t i = 0; i < msg.size(); i++) msg[i] = uint8_t(i * 7);

  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  // Sized for the SHA-512 state, the largest one exported here; SHA-256 fills 32 bytes of it and
  // MD5 16.
  uint8_t chaining[64];
  uint64_t bits = 0;
  ASSERT_TRUE(SHA256_export_state(&ctx, chaining, &bits));
  // A fresh context exports the SHA-256 initial state, whose first word is 0x6a09e667 in
  // big-endian order.
  EXPECT_EQ(hex(chaining, 4), "6a09e667");
  EXPECT_EQ(bits, 0u);
  SHA256_Update(&ctx, msg.data(), 64);
  ASSERT_TRUE(SHA256_export_state(&ctx, chaining, &bits));
  EXPECT_EQ(bits, 512u);
  SHA256_CTX resumed;
  ASSERT_TRUE(SHA256_import_state(&resumed, chaining, bits));
  // The resumed context gets the remaining 136 bytes. Its digest can equal that of all 200 bytes
  // only if the import restored the count as well as the chaining value, because the padding
  // encodes the total length.
  SHA256_Update(&resumed, msg.data() + 64, msg.size() - 64);
  uint8_t got[32], want[32];
  SHA256_Final(got, &resumed);
  SHA256(msg.data(), msg.size(), want);
  EXPECT_EQ(hex(got, 32), hex(want, 32));
  SHA256_Update(&ctx, msg.data() + 64, 1);
  EXPECT_EQ(SHA256_export_state(&ctx, chaining, &bits), 0);  // 65 bytes: not block-aligned
  // 100 bits is not a multiple of 512, so no block-aligned state can have that count.
  EXPECT_EQ(SHA256_import_state(&resumed, chaining, 100), 0);

  SHA512_CTX c512;
  SHA512_Init(&c512);
  SHA512_Update(&c512, msg.data(), 128);
  ASSERT_TRUE(SHA512_export_state(&c512, chaining, &bits));
  EXPECT_EQ(bits, 1024u);
  // SHA-512 blocks have 1024 bits, so a count of 1000 is refused. chaining and bits still hold the
  // export above, which the next import uses.
  EXPECT_EQ(SHA512_import_state(&c512, chaining, 1000), 0);
  SHA512_CTX r224;
  // The whole SHA-512 family has the same chaining size, so it is the choice of import function
  // that sets the digest length, here 28 bytes.
  ASSERT_TRUE(SHA512_224_import_state(&r224, chaining, bits));
  EXPECT_EQ(r224.md_len, 28u);

  MD5_CTX md5;
  MD5_Init(&md5);
  MD5_Update(&md5, msg.data(), 128);
  ASSERT_TRUE(MD5_export_state(&md5, chaining, &bits));
  // Two MD5 blocks of 64 bytes give the same 1024 bits as the single SHA-512 block above.
  EXPECT_EQ(bits, 1024u);
  MD5_CTX md5b;
  ASSERT_TRUE(MD5_import_state(&md5b, chaining, bits));
  // Compares the chaining words themselves, so neither hash has to be finished first.
  EXPECT_EQ(std::memcmp(md5.h, md5b.h, sizeof(md5.h)), 0);
  // The total becomes 130 bytes, two past a block edge, so the state can no longer be exported.
  MD5_Update(&md5, msg.data(), 2);
  EXPECT_EQ(MD5_export_state(&md5, chaining, &bits), 0);
}

}  // namespace
