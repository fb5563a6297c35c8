/*
 * Checks the AES kernels against published vectors, against each other and against slow reference
 * code. The AesPaths tests go through the public AES_* entry points once per dispatch path, while
 * the AesHw and Vpaes tests call their kernels directly and skip where the CPU lacks them. The
 * portable aes_nohw_* routines serve as the common yardstick, because they give the same
 * ciphertext from a separately built schedule. Records and output buffers are filled with marker
 * bytes beforehand, so a stray write shows up as a changed marker. Further tests look for key
 * material left in vector registers or on the stack after a call. A schedule must be used with
 * routines of its own family, since the families differ in rounds count and in key form.
 */
#include "ovxlc/aes.h"

#include <gtest/gtest.h>

#include <nettle/xts.h>

#include "crypto/tests/support/dispatch_paths.h"
#include "crypto/tests/support/guarded.h"
#include "crypto/tests/support/hex.h"
#include "crypto/tests/support/vector_registers.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/core/aes/internal.h"

namespace {

using ovx_lc_test::unhex;

// Every test of this fixture runs once per dispatch path; paths that cannot run here are skipped.
class AesPaths : public ovx_lc_test::PathTest {};
INSTANTIATE_TEST_SUITE_P(P, AesPaths, testing::ValuesIn(ovx_lc_test::dispatch_paths({&OVX_LC_NAMESPACE::kAesHw, &OVX_LC_NAMESPACE::kVpaes})),
                         ovx_lc_test::path_name);


// The S-box from its definition (inverse in GF(2^8), then the affine map), slowly and plainly.
uint8_t gf_mul(uint8_t a, uint8_t b) {
  // Shift-and-add multiplication: p collects a for each set bit of b, while a doubles each turn.
  // When doubling would push out bit 7, the field polynomial is folded back in as 0x1b. For
  // example gf_mul(0x80, 2) skips the first add, turns a into 0x1b, and adds that on the second
  // turn, giving 0x1b.
  uint8_t p = 0;
  for (int i = 0; i < 8; i++) {
    if (b & 1) p ^= a;
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    b >>= 1;
  }
  return p;
}

uint8_t reference_sbox(uint8_t x) {
  uint8_t inv = 0;
  // The inverse is found by trying each nonzero y until the product is 1. Zero has no inverse and
  // skips the loop, so inv stays 0 and the result is the bare constant 0x63.
  for (int y = 1; y < 256 && x != 0; y++) {
    if (gf_mul(x, uint8_t(y)) == 1) inv = uint8_t(y);
  }
  uint8_t s = 0x63;
  for (int i = 0; i < 8; i++) {
    // Output bit i is the XOR of input bits i, i+4, i+5, i+6 and i+7, indices taken modulo 8. For
    // x = 1 the inverse is 1, whose single bit reaches output bits 0 to 4, so s = 0x63 ^ 0x1f =
    // 0x7c.
    int bit = ((inv >> i) ^ (inv >> ((i + 4) % 8)) ^ (inv >> ((i + 5) % 8)) ^ (inv >> ((i + 6) % 8)) ^
               (inv >> ((i + 7) % 8))) & 1;
    s ^= uint8_t(bit << i);
  }
  return s;
}

// All three strings are hex. The key size is not stored: the test derives it from the decoded
// length, 16, 24 or 32 bytes.
struct Fips197Case {
  const char* name;
  const char* key;
  const char* ciphertext;
};

// FIPS 197 appendix C: plaintext 00112233445566778899aabbccddeeff.
constexpr Fips197Case fips197[] = {
    {"aes128", "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"aes192", "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"aes256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

TEST_P(AesPaths, Fips197EncryptDecryptInPlace) {
  const auto plain = unhex("00112233445566778899aabbccddeeff");
  for (const auto& c : fips197) {
    SCOPED_TRACE(c.name);
    auto key = unhex(c.key);
    // Each direction needs its own schedule, so both are built from the same key and the block is
    // taken there and back.
    AES_KEY enc, dec;
    ASSERT_EQ(0, AES_set_encrypt_key(key.data(), unsigned(key.size() * 8), &enc));
    ASSERT_EQ(0, AES_set_decrypt_key(key.data(), unsigned(key.size() * 8), &dec));
    // The portable record counts Nr, the AES-NI and vector-permutation ones the full rounds between
    // first and last key.
    EXPECT_EQ(enc.rounds, key.size() / 4 + (GetParam().name == "portable" ? 6 : 5));
    EXPECT_EQ(dec.rounds, enc.rounds);
    auto block = plain;
    // Input and output are the same buffer, so a kernel that stored output before it had finished
    // reading its input would fail here.
    AES_encrypt(block.data(), block.data(), &enc);
    EXPECT_EQ(block, unhex(c.ciphertext));
    AES_decrypt(block.data(), block.data(), &dec);
    EXPECT_EQ(block, plain);
  }
}

// The vector-permutation schedule holds its keys in another basis: the expansion tests read the
// FIPS 197 bytes of the other two.
bool standard_schedule(const ovx_lc_test::DispatchPath& path) { return path.name != "vpaes"; }

TEST_P(AesPaths, Fips197KeyExpansionLastWord) {
  if (!standard_schedule(GetParam())) GTEST_SKIP() << "the vpaes schedule is not in the FIPS 197 byte form";
  // FIPS 197 appendix A: w[43] for the 128-bit key 2b7e1516..., w[59] for the 256-bit key 603deb10...
  auto k128 = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  AES_KEY ks;
  ASSERT_EQ(0, AES_set_encrypt_key(k128.data(), 128, &ks));
  // b points into ks itself, so after the second set-up below it reads the 256-bit schedule
  // without being assigned again.
  const uint8_t* b = reinterpret_cast<const uint8_t*>(ks.rd_key);
  // Bytes 160 to 175 are round key 10, the words w[40] to w[43], and the last four bytes b6630ca6
  // are w[43]. Comparing the whole round key also covers the three words before it.
  EXPECT_EQ(std::vector<uint8_t>(b + 160, b + 176), unhex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
  auto k256 = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  ASSERT_EQ(0, AES_set_encrypt_key(k256.data(), 256, &ks));
  // A 256-bit key has 15 round keys, so the last one starts at 16 * 14 = 224 and holds w[56] to
  // w[59].
  EXPECT_EQ(std::vector<uint8_t>(b + 224, b + 240), unhex("fe4890d1e6188d0b046df344706c631e"));
}

TEST_P(AesPaths, SboxMatchesDefinitionForEveryByte) {
  // A key of sixteen equal bytes v makes round 0 of an all-zero plaintext hold v everywhere; the
  // key schedule's SubWord is then checked by expanding and comparing word 4. The vpaes schedule is
  // checked through its encryption of the zero block, which meets S(v) in every byte of round 1,
  // against the portable one's.
  for (int v = 0; v < 256; v++) {
    if (!standard_schedule(GetParam())) {
      std::vector<uint8_t> key(16, uint8_t(v));
      AES_KEY ks, portable;
      ASSERT_EQ(0, AES_set_encrypt_key(key.data(), 128, &ks));
      // The portable routines are called by name rather than through AES_*, so the reference does
      // not follow the path under test.
      ASSERT_EQ(0, aes_nohw_set_encrypt_key(key.data(), 128, &portable));
      uint8_t got[16] = {}, want[16] = {};
      AES_encrypt(got, got, &ks);
      aes_nohw_encrypt(want, want, &portable);
      ASSERT_EQ(0, memcmp(got, want, 16)) << v;
      continue;
    }
    std::vector<uint8_t> key(16, 0);
    // These four bytes are w3. Being equal, they are unchanged by RotWord, and w0 is zero, so word
    // 4 shows SubWord and the round constant alone. For v = 0 the expected bytes are 0x62 at b[16]
    // and 0x63 at b[17].
    key[12] = key[13] = key[14] = key[15] = uint8_t(v);
    AES_KEY ks;
    ASSERT_EQ(0, AES_set_encrypt_key(key.data(), 128, &ks));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(ks.rd_key);
    // w4 = w0 ^ SubWord(RotWord(w3)) ^ rcon = S(v) ^ (1 in byte 0).
    ASSERT_EQ(b[16], uint8_t(reference_sbox(uint8_t(v)) ^ 1)) << v;
    ASSERT_EQ(b[17], reference_sbox(uint8_t(v))) << v;
  }
}

TEST(Aes, BadKeySizesRefusedBeforeTouchingTheRecord) {
  // The buffer is 64 bytes long so that even the 512-bit request has a full key behind it; the
  // refusal must come from the size.
  const uint8_t key[64] = {};
  for (unsigned bits : {0u, 64u, 127u, 129u, 512u}) {
    SCOPED_TRACE(bits);
    AES_KEY ks;
    // The fill makes rounds read 0xaaaaaaaa, which the last check uses to show that neither
    // refused call stored a round count.
    memset(&ks, 0xaa, sizeof ks);
    EXPECT_EQ(-2, AES_set_encrypt_key(key, bits, &ks));
    EXPECT_EQ(-2, AES_set_decrypt_key(key, bits, &ks));
    EXPECT_EQ(ks.rounds, 0xaaaaaaaau);
  }
}

TEST_P(AesPaths, CounterModeWrapsInsideTheLastFourBytesAndKeepsIvec) {
  auto key = unhex("000102030405060708090a0b0c0d0e0f");
  AES_KEY ks;
  ASSERT_EQ(0, AES_set_encrypt_key(key.data(), 128, &ks));
  // ks was filled by the dispatched set-up, and the counter kernel must come from the same family:
  // a vpaes schedule is in another basis and a portable one has a different rounds value. The
  // order here, AES-NI, then vpaes, then portable, has to agree with the choice
  // AES_set_encrypt_key makes.
  const ctr128_f ctr32 = OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kAesHw)  ? aes_hw_ctr32_encrypt_blocks
                         : OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kVpaes) ? vpaes_ctr32_encrypt_blocks
                                                                            : aes_nohw_ctr32_encrypt_blocks;
  for (size_t blocks = 0; blocks <= 17; blocks++) {
    SCOPED_TRACE(blocks);
    uint8_t ivec[16];
    for (int i = 0; i < 16; i++) ivec[i] = uint8_t(0xf0 + i);
    // The 32-bit big-endian counter starts at 0xfffffffe, so blocks 0 and 1 use fffffffe and
    // ffffffff and block 2 wraps to 00000000. The first twelve bytes must stay as they are, with
    // no carry into byte 11.
    ivec[12] = ivec[13] = ivec[14] = 0xff;
    ivec[15] = 0xfe;
    uint8_t saved[16];
    memcpy(saved, ivec, 16);
    // One block more than is processed gives room for the 0x5a markers checked at the end, and
    // keeps the vectors non-empty when blocks is 0.
    std::vector<uint8_t> in(16 * blocks + 16), out(16 * blocks + 16, 0x5a);
    for (size_t i = 0; i < in.size(); i++) in[i] = uint8_t(i * 7);
    ctr32(in.data(), out.data(), blocks, &ks, ivec);
    EXPECT_EQ(0, memcmp(ivec, saved, 16));
    std::vector<uint8_t> in_place = in;
    // The same saved ivec is passed again: the kernel leaves it alone, so this call must reproduce
    // the first call's output from the start.
    ctr32(in_place.data(), in_place.data(), blocks, &ks, ivec);
    EXPECT_EQ(0, memcmp(in_place.data(), out.data(), 16 * blocks));
    for (size_t i = 0; i < blocks; i++) {
      uint8_t ctr[16];
      memcpy(ctr, saved, 12);
      // The expected keystream is rebuilt a block at a time with unsigned arithmetic, whose wrap
      // modulo 2^32 is the rule under test: for i = 2 the sum is 0. Only the last four bytes come
      // from c; the other twelve are copied from the saved ivec.
      uint32_t c = 0xfffffffeu + uint32_t(i);
      ctr[12] = uint8_t(c >> 24), ctr[13] = uint8_t(c >> 16), ctr[14] = uint8_t(c >> 8), ctr[15] = uint8_t(c);
      AES_encrypt(ctr, ctr, &ks);
      for (int j = 0; j < 16; j++) ASSERT_EQ(out[16 * i + j], in[16 * i + j] ^ ctr[j]) << i;
    }
    for (size_t j = 16 * blocks; j < out.size(); j++) ASSERT_EQ(out[j], 0x5a);
  }
}

// The AES-NI schedule routines themselves, where the CPU has them.
class AesHw : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the kernels below are never reached on
    // a CPU that would fault on their instructions.
    if (!OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kAesHw)) GTEST_SKIP() << "no AES-NI here";
  }
};

TEST_F(AesHw, BothKeyExpansionFormsMatchThePortableRoundKeys) {
  // The portable schedule holds the same round keys; bit 28 of word 1 (AVX) picks the expansion form.
  uint32_t saved = OPENSSL_ia32cap_P[1];
  for (unsigned bits : {128u, 192u, 256u}) {
    for (int trial = 0; trial < 20; trial++) {
      uint8_t key[32];
      for (int i = 0; i < 32; i++) key[i] = uint8_t(trial * 37 + i * 11 + bits);
      // The three records hold uninitialised bytes beyond the round keys in use, and their rounds
      // values differ between families. Comparing whole records would therefore fail even when the
      // keys agree.
      AES_KEY want, with_avx, without_avx;
      ASSERT_EQ(0, aes_nohw_set_encrypt_key(key, bits, &want));
      OPENSSL_ia32cap_P[1] = (saved | (1u << 28)) & ~0x800u;
      ASSERT_EQ(0, aes_hw_set_encrypt_key(key, bits, &with_avx));
      OPENSSL_ia32cap_P[1] = saved & ~(1u << 28);
      ASSERT_EQ(0, aes_hw_set_encrypt_key(key, bits, &without_avx));
      OPENSSL_ia32cap_P[1] = saved;
      // The number of round keys is bits / 32 + 7, which gives 11, 13 and 15 keys, or 176, 208 and
      // 240 bytes.
      size_t used = 16 * (bits / 32 + 7);
      ASSERT_EQ(0, memcmp(want.rd_key, with_avx.rd_key, used)) << bits;
      ASSERT_EQ(0, memcmp(want.rd_key, without_avx.rd_key, used)) << bits;
    }
  }
}

TEST_F(AesHw, SetUpWritesOnlyTheUsedRoundKeysAndRefusesBadArguments) {
  const uint8_t key[32] = {1, 2, 3};
  // Bad sizes give -2 and a null key gives -1. The row with 64 bits and a null key expects -1,
  // which fixes the order: the pointer check wins over the size check.
  struct {
    unsigned bits;
    bool null_key;
    int want;
  } cases[] = {{128, false, 0},  {192, false, 0},  {256, false, 0}, {0, false, -2},
               {64, false, -2},  {512, false, -2}, {64, true, -1},  {128, true, -1}};
  for (const auto& c : cases) {
    for (auto set : {aes_hw_set_encrypt_key, aes_hw_set_decrypt_key}) {
      SCOPED_TRACE(testing::Message() << c.bits << " null " << c.null_key);
      // Sixteen bytes beyond the record catch a write that runs past its end, which a plain
      // AES_KEY variable could not show.
      uint8_t record[sizeof(AES_KEY) + 16];
      memset(record, 0xaa, sizeof record);
      AES_KEY* ks = reinterpret_cast<AES_KEY*>(record);
      EXPECT_EQ(c.want, set(c.null_key ? nullptr : key, c.bits, ks));
      // A refused call must leave the record alone, so used is 0 and the marker check covers all
      // of rd_key. After success with 128 bits it starts at byte 176. Indexing record directly
      // works because the round keys lie at the start of AES_KEY.
      size_t used = c.want == 0 ? 16 * (c.bits / 32 + 7) : 0;
      for (size_t i = used; i < sizeof ks->rd_key; i++) ASSERT_EQ(record[i], 0xaa) << i;
      // On success this is 9, 11 or 13, the full rounds between the first and last key. On refusal
      // the four marker bytes must still be there.
      EXPECT_EQ(ks->rounds, c.want == 0 ? c.bits / 32 + 5 : 0xaaaaaaaau);
      for (size_t i = sizeof(AES_KEY); i < sizeof record; i++) ASSERT_EQ(record[i], 0xaa) << i;
    }
  }
  EXPECT_EQ(-1, aes_hw_set_encrypt_key(key, 128, nullptr));
}

TEST_F(AesHw, DecryptionScheduleIsTheEquivalentInverseCipherOrder) {
  // Decrypting under the hardware schedule must invert both implementations' encryption.
  for (unsigned bits : {128u, 192u, 256u}) {
    uint8_t key[32];
    for (int i = 0; i < 32; i++) key[i] = uint8_t(0x5c ^ (i * 29));
    AES_KEY enc, dec, portable;
    ASSERT_EQ(0, aes_hw_set_encrypt_key(key, bits, &enc));
    ASSERT_EQ(0, aes_hw_set_decrypt_key(key, bits, &dec));
    ASSERT_EQ(0, aes_nohw_set_encrypt_key(key, bits, &portable));
    for (int trial = 0; trial < 16; trial++) {
      uint8_t block[16], want[16], got[16];
      for (int i = 0; i < 16; i++) block[i] = uint8_t(trial * 16 + i);
      // The portable cipher sets the expected ciphertext first. Without it, encryption and
      // decryption sharing the same mistake could still invert each other and pass.
      aes_nohw_encrypt(block, want, &portable);
      aes_hw_encrypt(block, got, &enc);
      ASSERT_EQ(0, memcmp(want, got, 16)) << bits;
      aes_hw_decrypt(got, got, &dec);
      ASSERT_EQ(0, memcmp(block, got, 16)) << bits;
    }
  }
}

using ovx_lc_test::run_and_dump_xmm;

TEST_F(AesHw, VectorRegistersHoldNoKeyOrDataAfterReturn) {
  // Nine blocks take the bulk routines through one pass of an eight-block loop and leave one block
  // over, so that the remainder code runs before the registers are examined.
  uint8_t key[32], block[9 * 16], iv[16] = {1, 2, 3};
  // Setting bit 7 in each key byte, and bit 6 in each data byte below, keeps them all nonzero, so
  // a leftover copy cannot pass for a cleared register.
  for (int i = 0; i < 32; i++) key[i] = uint8_t(0x80 | i);
  for (size_t i = 0; i < sizeof block; i++) block[i] = uint8_t(0x40 | i);
  AES_KEY enc, dec;
  ASSERT_EQ(0, aes_hw_set_encrypt_key(key, 256, &enc));
  ASSERT_EQ(0, aes_hw_set_decrypt_key(key, 256, &dec));
  // The lambdas capture nothing and so convert to plain function pointers. That needs one common
  // signature, in which each entry names just the arguments it uses.
  const struct {
    const char* name;
    void (*run)(const uint8_t*, uint8_t*, const AES_KEY*, const AES_KEY*, const uint8_t*);
  } calls[] = {
      {"set_encrypt_key", [](const uint8_t* k, uint8_t*, const AES_KEY*, const AES_KEY*, const uint8_t*) {
         AES_KEY ks;
         aes_hw_set_encrypt_key(k, 256, &ks);
       }},
      {"set_decrypt_key", [](const uint8_t* k, uint8_t*, const AES_KEY*, const AES_KEY*, const uint8_t*) {
         AES_KEY ks;
         aes_hw_set_decrypt_key(k, 256, &ks);
       }},
      {"encrypt", [](const uint8_t*, uint8_t* b, const AES_KEY* e, const AES_KEY*, const uint8_t*) { aes_hw_encrypt(b, b, e); }},
      {"decrypt", [](const uint8_t*, uint8_t* b, const AES_KEY*, const AES_KEY* d, const uint8_t*) { aes_hw_decrypt(b, b, d); }},
      {"ctr32", [](const uint8_t*, uint8_t* b, const AES_KEY* e, const AES_KEY*, const uint8_t* v) {
         aes_hw_ctr32_encrypt_blocks(b, b, 9, e, v);
       }},
      {"ecb_decrypt", [](const uint8_t*, uint8_t* b, const AES_KEY*, const AES_KEY* d, const uint8_t*) {
         aes_hw_ecb_encrypt(b, b, 9 * 16, d, 0);
       }},
      {"cbc_decrypt", [](const uint8_t*, uint8_t* b, const AES_KEY*, const AES_KEY* d, const uint8_t* v) {
         // CBC writes the next chaining value back through ivec, while v is const and shared by
         // the table, so the call gets its own copy.
         uint8_t iv[16];
         memcpy(iv, v, 16);
         aes_hw_cbc_encrypt(b, b, 9 * 16, d, iv, 0);
       }},
      {"xts_decrypt", [](const uint8_t*, uint8_t* b, const AES_KEY* e, const AES_KEY* d, const uint8_t* v) {
         // 9 * 16 - 5 = 139 bytes are eight whole blocks and 11 more, which sends the call through
         // ciphertext stealing too.
         aes_hw_xts_decrypt(b, b, 9 * 16 - 5, d, e, v);
       }},
  };
  for (const auto& c : calls) {
    uint8_t dump[256];
    // The fill is nonzero so that a register missing from the dump fails the zero check instead of
    // passing it. The 256 bytes are sixteen registers of 16 bytes.
    memset(dump, 0xcc, sizeof dump);
    run_and_dump_xmm([&] { c.run(key, block, &enc, &dec, iv); }, dump);
    for (size_t i = 0; i < sizeof dump; i++) ASSERT_EQ(dump[i], 0) << c.name << " byte " << i;
  }
}

// SP 800-38A appendix F: ECB and CBC over the same four plaintext blocks, CBC with IV 00..0f.
constexpr const char* sp800_38a_plaintext =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";
// The strings are hex, and ecb and cbc are the ciphertexts of the one shared plaintext under key.
struct ModeCase {
  const char* name;
  const char* key;
  const char* ecb;
  const char* cbc;
};
constexpr ModeCase sp800_38a[] = {
    {"aes128", "2b7e151628aed2a6abf7158809cf4f3c",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf43b1cd7f598ece23881b00e3ed030688"
     "7b0c785e27e8ad3f8223207104725dd4",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e22229516"
     "3ff1caa1681fac09120eca307586e1a7"},
    {"aes192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eefef7afd2270e2e60adce0ba2face6444e"
     "9a4b41ba738d6c72fb16691603c18e0e",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a571b242012fb7ae07fa9baac3df102e0"
     "08b0e27988598881d920a9e64f5615cd"},
    {"aes256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870b6ed21b99ca6f4f9f153e7b1beafed1d"
     "23304b7a39f9f3ff067d8d8f9e24ecc7",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461"
     "b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

using Bytes = std::vector<uint8_t>;

TEST_F(AesHw, EcbAndCbcSp80038aVectorsBothWaysInPlace) {
  const Bytes plain = unhex(sp800_38a_plaintext), iv0 = unhex("000102030405060708090a0b0c0d0e0f");
  for (const ModeCase& c : sp800_38a) {
    SCOPED_TRACE(c.name);
    const Bytes key = unhex(c.key);
    AES_KEY enc, dec;
    ASSERT_EQ(0, aes_hw_set_encrypt_key(key.data(), unsigned(key.size() * 8), &enc));
    ASSERT_EQ(0, aes_hw_set_decrypt_key(key.data(), unsigned(key.size() * 8), &dec));
    Bytes buf = plain;
    aes_hw_ecb_encrypt(buf.data(), buf.data(), buf.size(), &enc, 1);
    EXPECT_EQ(buf, unhex(c.ecb));
    aes_hw_ecb_encrypt(buf.data(), buf.data(), buf.size(), &dec, 0);
    EXPECT_EQ(buf, plain);
    Bytes iv = iv0;
    aes_hw_cbc_encrypt(buf.data(), buf.data(), buf.size(), &enc, iv.data(), 1);
    EXPECT_EQ(buf, unhex(c.cbc));
    EXPECT_EQ(iv, Bytes(buf.end() - 16, buf.end())) << "ivec is the last ciphertext block";
    // Encryption advanced iv to its last ciphertext block, so the starting value is restored
    // before decrypting.
    iv = iv0;
    aes_hw_cbc_encrypt(buf.data(), buf.data(), buf.size(), &dec, iv.data(), 0);
    EXPECT_EQ(buf, plain);
    // The in-place decryption has overwritten the ciphertext in buf, so the expected chaining
    // value is taken from the vector again.
    const Bytes cbc = unhex(c.cbc);
    EXPECT_EQ(iv, Bytes(cbc.end() - 16, cbc.end()));
  }
}

// Every block count through the eight-block loop and each remainder shape, against one block at a
// time; lengths that are not whole blocks and the bytes past the output.
TEST_F(AesHw, EcbAndCbcMatchBlockAtATimeForEveryCount) {
  std::mt19937 rng(21);
  Bytes key(32);
  for (auto& b : key) b = uint8_t(rng());
  for (unsigned bits : {128u, 192u, 256u}) {
    AES_KEY enc, dec;
    ASSERT_EQ(0, aes_hw_set_encrypt_key(key.data(), bits, &enc));
    ASSERT_EQ(0, aes_hw_set_decrypt_key(key.data(), bits, &dec));
    for (size_t len = 0; len <= 16 * 19; len++) {
      SCOPED_TRACE(testing::Message() << bits << " length " << len);
      Bytes in(len), iv(16);
      for (auto& b : in) b = uint8_t(rng());
      for (auto& b : iv) b = uint8_t(rng());
      // ECB ignores a trailing partial block, while CBC encryption fills it with zeros and writes
      // a full one. For len = 37, whole is 32 and padded is 48.
      const size_t whole = len / 16 * 16, padded = (len + 15) / 16 * 16;
      // Padding adds at most 15 bytes, so the 16 spare bytes always hold the padded block and
      // leave at least one marker to check. v starts as the IV and carries the chaining value.
      Bytes want_ecb(len + 16, 0x5a), want_cbc(len + 16, 0x5a), v = iv;
      for (size_t i = 0; i < whole; i += 16) aes_hw_encrypt(&in[i], &want_ecb[i], &enc);
      for (size_t i = 0; i < padded; i += 16) {
        uint8_t block[16] = {};
        // The final copy may be short: for len = 37 the third block takes 5 bytes, and the rest
        // stay zero from the initialiser.
        memcpy(block, &in[i], std::min<size_t>(16, len - i));
        for (int j = 0; j < 16; j++) block[j] ^= v[j];
        aes_hw_encrypt(block, &want_cbc[i], &enc);
        memcpy(v.data(), &want_cbc[i], 16);
      }
      Bytes got(len + 16, 0x5a);
      aes_hw_ecb_encrypt(in.data(), got.data(), len, &enc, 1);
      ASSERT_EQ(got, want_ecb);
      Bytes got_iv = iv;
      aes_hw_cbc_encrypt(in.data(), got.data(), len, &enc, got_iv.data(), 1);
      // got still holds the ECB output, but CBC writes at least as many bytes as ECB did, so
      // nothing of it can remain.
      ASSERT_EQ(got, want_cbc);
      // v has become the last ciphertext block, including a padded one. With no input the loop
      // never ran and the IV must come back unchanged.
      ASSERT_EQ(got_iv, len == 0 ? iv : v);
      // Decryption of the whole blocks in place, from a buffer that ends at an unmapped page.
      ovx_lc_test::GuardedBuffer ct(whole, want_cbc.data());
      got_iv = iv;
      aes_hw_cbc_encrypt(ct.data(), ct.data(), whole, &dec, got_iv.data(), 0);
      ASSERT_TRUE(std::equal(in.begin(), in.begin() + long(whole), ct.data()));
      // Only whole blocks were decrypted, so the chaining value is the last whole ciphertext
      // block, not the padded one. The zero case is split off because stepping back 16 bytes would
      // leave the vector.
      ASSERT_EQ(got_iv, whole == 0 ? iv : Bytes(want_cbc.begin() + long(whole) - 16, want_cbc.begin() + long(whole)));
      ovx_lc_test::GuardedBuffer ecb(whole, want_ecb.data());
      aes_hw_ecb_encrypt(ecb.data(), ecb.data(), whole, &dec, 0);
      ASSERT_TRUE(std::equal(in.begin(), in.begin() + long(whole), ecb.data()));
    }
  }
}

// IEEE 1619-2007 annex B vectors 1-3 (whole blocks) and 15-18 (17 to 20 bytes, ciphertext stealing).
struct XtsCase {
  const char* name;
  const char* key1;
  const char* key2;
  const char* tweak;
  const char* plaintext;
  const char* ciphertext;
};
constexpr const char* xts_pt_44 = "4444444444444444444444444444444444444444444444444444444444444444";
constexpr XtsCase ieee1619[] = {
    {"v1", "00000000000000000000000000000000", "00000000000000000000000000000000", "00000000000000000000000000000000",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "917cf69ebd68b2ec9b9fe9a3eadda692cd43d2f59598ed858c02c2652fbf922e"},
    {"v2", "11111111111111111111111111111111", "22222222222222222222222222222222", "33333333330000000000000000000000",
     xts_pt_44, "c454185e6a16936e39334038acef838bfb186fff7480adc4289382ecd6d394f0"},
    {"v3", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "22222222222222222222222222222222", "33333333330000000000000000000000",
     xts_pt_44, "af85336b597afc1a900b2eb21ec949d292df4c047e0b21532186a5971a227a89"},
    {"v15", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", "9a785634120000000000000000000000",
     "000102030405060708090a0b0c0d0e0f10", "6c1625db4671522d3d7599601de7ca09ed"},
    {"v16", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", "9a785634120000000000000000000000",
     "000102030405060708090a0b0c0d0e0f1011", "d069444b7a7e0cab09e24447d24deb1fedbf"},
    {"v17", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", "9a785634120000000000000000000000",
     "000102030405060708090a0b0c0d0e0f101112", "e5df1351c0544ba1350b3363cd8ef4beedbf9d"},
    {"v18", "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0", "bfbebdbcbbbab9b8b7b6b5b4b3b2b1b0", "9a785634120000000000000000000000",
     "000102030405060708090a0b0c0d0e0f10111213", "9d84c813f719aa2c7be3f66171c7c5c2edbf9dac"},
};

// Key 1 works on the data and needs both directions. Key 2 only encrypts the tweak, whether the
// data is being encrypted or decrypted, so it has no decryption schedule. The checks are EXPECT
// because googletest's ASSERT macros return from the function and cannot be used in a constructor.
struct XtsKeys {
  AES_KEY enc1, dec1, enc2;
  XtsKeys(const uint8_t* k1, const uint8_t* k2, unsigned bits) {
    EXPECT_EQ(0, aes_hw_set_encrypt_key(k1, bits, &enc1));
    EXPECT_EQ(0, aes_hw_set_decrypt_key(k1, bits, &dec1));
    EXPECT_EQ(0, aes_hw_set_encrypt_key(k2, bits, &enc2));
  }
};

TEST_F(AesHw, XtsIeee1619VectorsBothWaysInPlace) {
  for (const XtsCase& c : ieee1619) {
    SCOPED_TRACE(c.name);
    const Bytes k1 = unhex(c.key1), k2 = unhex(c.key2), tweak = unhex(c.tweak), pt = unhex(c.plaintext);
    XtsKeys keys(k1.data(), k2.data(), 128);
    Bytes buf = pt;
    aes_hw_xts_encrypt(buf.data(), buf.data(), buf.size(), &keys.enc1, &keys.enc2, tweak.data());
    EXPECT_EQ(buf, unhex(c.ciphertext));
    // The tweak is passed unchanged a second time, as a const input, and key 2 is again the
    // encryption schedule.
    aes_hw_xts_decrypt(buf.data(), buf.data(), buf.size(), &keys.dec1, &keys.enc2, tweak.data());
    EXPECT_EQ(buf, pt);
  }
}

// Every length from 16 to 300 (all stealing shapes, the six-block loop and its remainders) against
// nettle's XTS, both key sizes, from buffers that end at an unmapped page; under 16 nothing is written.
TEST_F(AesHw, XtsMatchesNettleForEveryLength) {
  std::mt19937 rng(8);
  Bytes key(64), tweak(16);
  for (auto& b : key) b = uint8_t(rng());
  for (auto& b : tweak) b = uint8_t(rng());
  xts_aes128_key n128;
  xts_aes256_key n256;
  // nettle takes both XTS keys as one string, with the second key right after the first. The
  // 128-bit form uses bytes 0 to 31 and the 256-bit form all 64, which is why XtsKeys below takes
  // its second key at offset bits / 8.
  xts_aes128_set_encrypt_key(&n128, key.data());
  xts_aes256_set_encrypt_key(&n256, key.data());
  for (unsigned bits : {128u, 256u}) {
    XtsKeys keys(key.data(), key.data() + bits / 8, bits);
    for (size_t len = 0; len <= 300; len++) {
      SCOPED_TRACE(testing::Message() << bits << " length " << len);
      Bytes in(len), want(len);
      for (auto& b : in) b = uint8_t(rng());
      // XTS is not defined below one full block, so nettle is not asked for those lengths and the
      // expected output is the input itself.
      if (len >= 16) {
        if (bits == 128) {
          xts_aes128_encrypt_message(&n128, tweak.data(), len, want.data(), in.data());
        } else {
          xts_aes256_encrypt_message(&n256, tweak.data(), len, want.data(), in.data());
        }
      } else {
        want = in;
      }
      // dst starts out as a copy of the input. For len under 16, a kernel that writes nothing
      // leaves it equal to want, and the decryption after it must leave it alone as well.
      ovx_lc_test::GuardedBuffer src(len, in.data()), dst(len, in.data());
      aes_hw_xts_encrypt(src.data(), dst.data(), len, &keys.enc1, &keys.enc2, tweak.data());
      ASSERT_TRUE(std::equal(want.begin(), want.end(), dst.data()));
      aes_hw_xts_decrypt(dst.data(), dst.data(), len, &keys.dec1, &keys.enc2, tweak.data());
      ASSERT_TRUE(std::equal(in.begin(), in.end(), dst.data()));
    }
  }
}

// Copies the n bytes below the caller's stack pointer, where the frame of the routine it called last
// lay. Reading dead stack is outside what the sanitizer allows, hence the exemption.
__attribute__((noinline, no_sanitize_address)) void copy_dead_stack(uint8_t* copy, size_t n) {
  // noinline gives this function a frame of its own just below the caller's, where the previous
  // callee's frame was. The volatile reads keep the compiler from dropping them or turning the
  // loop into a memcpy call, whose own frame could overwrite the bytes being read.
  const volatile uint8_t* top = static_cast<const uint8_t*>(__builtin_frame_address(0));
  // The bytes are copied in address order: copy[0] comes from n bytes below the frame address and
  // copy[n - 1] from the byte just under it.
  for (size_t i = 0; i < n; i++) copy[i] = top[i - n];
}

TEST_F(AesHw, BulkModesLeaveNoRoundKeyOrDataOnTheStack) {
  uint8_t key[32], data[16 * 21], iv[16] = {9, 8, 7};
  for (int i = 0; i < 32; i++) key[i] = uint8_t(0x31 * i + 5);
  for (size_t i = 0; i < sizeof data; i++) data[i] = uint8_t(0xc0 ^ (i * 13));
  AES_KEY enc, dec;
  ASSERT_EQ(0, aes_hw_set_encrypt_key(key, 256, &enc));
  ASSERT_EQ(0, aes_hw_set_decrypt_key(key, 256, &dec));
  // The secrets to look for: every round key of both schedules, the data blocks and the first tweak.
  std::vector<Bytes> secrets;
  const uint8_t* rk = reinterpret_cast<const uint8_t*>(enc.rd_key);
  const uint8_t* dk = reinterpret_cast<const uint8_t*>(dec.rd_key);
  // A 256-bit key has 15 round keys, numbered 0 to 14.
  for (int i = 0; i < 15; i++) secrets.emplace_back(rk + 16 * i, rk + 16 * i + 16);
  // The decryption schedule's first and last keys are the encryption schedule's last and first,
  // already listed, so only the 13 between them are added.
  for (int i = 1; i < 14; i++) secrets.emplace_back(dk + 16 * i, dk + 16 * i + 16);
  for (size_t i = 0; i < sizeof data; i += 16) secrets.emplace_back(data + i, data + i + 16);
  // The XTS calls below pass e as the tweak key too, so their first tweak is iv encrypted under
  // enc.
  Bytes t0(iv, iv + 16);
  aes_hw_encrypt(t0.data(), t0.data(), &enc);
  secrets.push_back(t0);
  // Counter mode's counter blocks and keystream, which it keeps in registers only.
  uint8_t stream[sizeof data] = {};
  // Encrypting zeros yields the bare keystream, so stream can be cut into blocks and searched for
  // directly.
  aes_hw_ctr32_encrypt_blocks(stream, stream, 21, &enc, iv);
  for (uint32_t i = 0; i < 21; i++) {
    Bytes counter(iv, iv + 16);
    // iv ends in zero bytes, so the 32-bit counter starts at 0, and for 21 blocks its value fits
    // in the last byte without a carry.
    counter[15] = uint8_t(i);
    secrets.push_back(counter);
    secrets.emplace_back(stream + 16 * i, stream + 16 * i + 16);
  }
  // The chaining value lives in this frame: the calls' own frames hold nothing but the routine's.
  const struct {
    const char* name;
    void (*run)(uint8_t*, uint8_t*, const AES_KEY*, const AES_KEY*);
  } calls[] = {
      {"ctr32", [](uint8_t* b, uint8_t* v, const AES_KEY* e, const AES_KEY*) { aes_hw_ctr32_encrypt_blocks(b, b, 21, e, v); }},
      {"ecb", [](uint8_t* b, uint8_t*, const AES_KEY* e, const AES_KEY*) { aes_hw_ecb_encrypt(b, b, 21 * 16, e, 1); }},
      {"ecb_decrypt", [](uint8_t* b, uint8_t*, const AES_KEY*, const AES_KEY* d) { aes_hw_ecb_encrypt(b, b, 21 * 16, d, 0); }},
      {"cbc", [](uint8_t* b, uint8_t* v, const AES_KEY* e, const AES_KEY*) { aes_hw_cbc_encrypt(b, b, 21 * 16 - 3, e, v, 1); }},
      {"cbc_decrypt", [](uint8_t* b, uint8_t* v, const AES_KEY*, const AES_KEY* d) { aes_hw_cbc_encrypt(b, b, 21 * 16, d, v, 0); }},
      {"xts", [](uint8_t* b, uint8_t* v, const AES_KEY* e, const AES_KEY*) { aes_hw_xts_encrypt(b, b, 21 * 16 - 7, e, e, v); }},
      {"xts_decrypt", [](uint8_t* b, uint8_t* v, const AES_KEY* e, const AES_KEY* d) { aes_hw_xts_decrypt(b, b, 21 * 16 - 7, d, e, v); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    uint8_t work[sizeof data];
    // Each call starts from fresh data and a fresh chaining value, since the previous one
    // overwrote both.
    memcpy(work, data, sizeof data);
    uint8_t dead[768], chain[16];
    memcpy(chain, iv, 16);
    c.run(work, chain, &enc, &dec);
    // This has to come straight after the call: any other function called in between would lay its
    // frame over the bytes to be examined.
    copy_dead_stack(dead, sizeof dead);
    for (const Bytes& s : secrets) {
      // The search finds a secret at any byte offset, so it does not depend on how the routine
      // aligned its spills.
      ASSERT_EQ(nullptr, memmem(dead, sizeof dead, s.data(), s.size())) << "found " << ovx_lc_test::hex(s);
    }
  }
}

// The vector-permutation routines, where the CPU has SSSE3.
class Vpaes : public testing::Test {
 protected:
  void SetUp() override {
    if (!OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kVpaes)) GTEST_SKIP() << "no SSSE3 here";
  }
};

// Random keys of every size against the portable cipher both ways, in place; the rounds word and
// the record bytes past the last slot.
TEST_F(Vpaes, MatchesPortableAndWritesOnlyItsSlots) {
  std::mt19937 rng(4);
  for (unsigned bits : {128u, 192u, 256u}) {
    for (int trial = 0; trial < 50; trial++) {
      uint8_t key[32], block[16];
      for (auto& b : key) b = uint8_t(rng());
      for (auto& b : block) b = uint8_t(rng());
      // Raw byte arrays let the markers be checked at any offset, and keeping both records in one
      // array lets a single loop check both directions.
      uint8_t records[2][sizeof(AES_KEY)];
      memset(records, 0xaa, sizeof records);
      AES_KEY* enc = reinterpret_cast<AES_KEY*>(records[0]);
      AES_KEY* dec = reinterpret_cast<AES_KEY*>(records[1]);
      ASSERT_EQ(0, vpaes_set_encrypt_key(key, bits, enc));
      ASSERT_EQ(0, vpaes_set_decrypt_key(key, bits, dec));
      const size_t used = 16 * (bits / 32 + 7);
      for (const auto& record : records) {
        // The expected counts are 9, 11 and 13, the same as for AES-NI, but the round keys are not
        // compared with the portable ones because they are held in another basis.
        ASSERT_EQ(reinterpret_cast<const AES_KEY*>(record)->rounds, bits / 32 + 5);
        for (size_t i = used; i < sizeof AES_KEY::rd_key; i++) ASSERT_EQ(record[i], 0xaa) << bits << " byte " << i;
      }
      AES_KEY portable;
      ASSERT_EQ(0, aes_nohw_set_encrypt_key(key, bits, &portable));
      uint8_t want[16], got[16];
      aes_nohw_encrypt(block, want, &portable);
      memcpy(got, block, 16);
      vpaes_encrypt(got, got, enc);
      ASSERT_EQ(0, memcmp(got, want, 16)) << bits;
      // Decryption starts from ciphertext already matched against the portable cipher, so
      // returning to block checks the inverse on its own.
      vpaes_decrypt(got, got, dec);
      ASSERT_EQ(0, memcmp(got, block, 16)) << bits;
    }
  }
}

TEST_F(Vpaes, CbcSp80038aVectorsAndItsLengthRules) {
  const Bytes plain = unhex(sp800_38a_plaintext), iv0 = unhex("000102030405060708090a0b0c0d0e0f");
  for (const ModeCase& c : sp800_38a) {
    SCOPED_TRACE(c.name);
    const Bytes key = unhex(c.key), cbc = unhex(c.cbc);
    AES_KEY enc, dec;
    vpaes_set_encrypt_key(key.data(), unsigned(key.size() * 8), &enc);
    vpaes_set_decrypt_key(key.data(), unsigned(key.size() * 8), &dec);
    // Trailing bytes past the whole blocks are ignored, in both directions.
    Bytes buf = plain, iv = iv0;
    // The buffer is now 65 bytes long. The extra byte must be skipped rather than padded into a
    // fifth block, unlike aes_hw_cbc_encrypt, which pads when encrypting.
    buf.push_back(0x77);
    vpaes_cbc_encrypt(buf.data(), buf.data(), buf.size(), &enc, iv.data(), 1);
    EXPECT_EQ(Bytes(buf.begin(), buf.end() - 1), cbc);
    EXPECT_EQ(buf.back(), 0x77);
    EXPECT_EQ(iv, Bytes(cbc.end() - 16, cbc.end()));
    // The encryption moved iv on to the last ciphertext block, so decryption needs the original
    // value again.
    iv = iv0;
    vpaes_cbc_encrypt(buf.data(), buf.data(), buf.size(), &dec, iv.data(), 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.end() - 1), plain);
    EXPECT_EQ(iv, Bytes(cbc.end() - 16, cbc.end()));
    // 17 bytes: one block, the last byte untouched.
    Bytes one(plain.begin(), plain.begin() + 17), out(17, 0x5a);
    iv = iv0;
    vpaes_cbc_encrypt(one.data(), out.data(), 17, &enc, iv.data(), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(cbc.begin(), cbc.begin() + 16));
    EXPECT_EQ(out[16], 0x5a);
    // Under 16 bytes nothing is written and ivec stays.
    for (size_t len = 0; len < 16; len++) {
      // Both directions share one output and one ivec, so a write by either call would show in the
      // checks after them.
      Bytes short_out(16, 0x5a), short_iv = iv0;
      vpaes_cbc_encrypt(plain.data(), short_out.data(), len, &enc, short_iv.data(), 1);
      vpaes_cbc_encrypt(plain.data(), short_out.data(), len, &dec, short_iv.data(), 0);
      EXPECT_EQ(short_out, Bytes(16, 0x5a)) << len;
      EXPECT_EQ(short_iv, iv0) << len;
    }
  }
}

TEST_F(Vpaes, LeavesNoKeyOrDataInVectorRegisters) {
  // Five blocks give the counter and CBC kernels several blocks to work through before the
  // registers are examined.
  uint8_t key[32], block[5 * 16], iv[16] = {1, 2, 3};
  for (int i = 0; i < 32; i++) key[i] = uint8_t(0x80 | i);
  for (size_t i = 0; i < sizeof block; i++) block[i] = uint8_t(0x40 | i);
  AES_KEY enc, dec;
  vpaes_set_encrypt_key(key, 256, &enc);
  vpaes_set_decrypt_key(key, 256, &dec);
  const struct {
    const char* name;
    void (*run)(const uint8_t*, uint8_t*, const AES_KEY*, const AES_KEY*, uint8_t*);
  } calls[] = {
      {"set_encrypt_key", [](const uint8_t* k, uint8_t*, const AES_KEY*, const AES_KEY*, uint8_t*) {
         AES_KEY ks;
         vpaes_set_encrypt_key(k, 256, &ks);
       }},
      {"set_decrypt_key", [](const uint8_t* k, uint8_t*, const AES_KEY*, const AES_KEY*, uint8_t*) {
         AES_KEY ks;
         vpaes_set_decrypt_key(k, 256, &ks);
       }},
      {"encrypt", [](const uint8_t*, uint8_t* b, const AES_KEY* e, const AES_KEY*, uint8_t*) { vpaes_encrypt(b, b, e); }},
      {"decrypt", [](const uint8_t*, uint8_t* b, const AES_KEY*, const AES_KEY* d, uint8_t*) { vpaes_decrypt(b, b, d); }},
      {"ctr32", [](const uint8_t*, uint8_t* b, const AES_KEY* e, const AES_KEY*, uint8_t* v) {
         vpaes_ctr32_encrypt_blocks(b, b, 5, e, v);
       }},
      {"cbc_decrypt", [](const uint8_t*, uint8_t* b, const AES_KEY*, const AES_KEY* d, uint8_t* v) {
         vpaes_cbc_encrypt(b, b, 5 * 16, d, v, 0);
       }},
  };
  for (const auto& c : calls) {
    uint8_t dump[256];
    memset(dump, 0xcc, sizeof dump);
    // iv and block change from one call to the next, which does no harm: the test looks at what
    // remains in the registers, not at the results.
    run_and_dump_xmm([&] { c.run(key, block, &enc, &dec, iv); }, dump);
    for (size_t i = 0; i < sizeof dump; i++) ASSERT_EQ(dump[i], 0) << c.name << " byte " << i;
  }
}

TEST(AesKernelEntries, StartWithEndbr64) {
  // Indirect-branch tracking lets calls through a pointer land only on ENDBR64 (f3 0f 1e fa).
  const void* entries[] = {reinterpret_cast<const void*>(aes_hw_set_encrypt_key),
                           reinterpret_cast<const void*>(aes_hw_set_decrypt_key),
                           reinterpret_cast<const void*>(aes_hw_encrypt),
                           reinterpret_cast<const void*>(aes_hw_decrypt),
                           reinterpret_cast<const void*>(aes_hw_ctr32_encrypt_blocks),
                           reinterpret_cast<const void*>(aes_hw_ecb_encrypt),
                           reinterpret_cast<const void*>(aes_hw_cbc_encrypt),
                           reinterpret_cast<const void*>(aes_hw_xts_encrypt),
                           reinterpret_cast<const void*>(aes_hw_xts_decrypt),
                           reinterpret_cast<const void*>(vpaes_set_encrypt_key),
                           reinterpret_cast<const void*>(vpaes_set_decrypt_key),
                           reinterpret_cast<const void*>(vpaes_encrypt),
                           reinterpret_cast<const void*>(vpaes_decrypt),
                           reinterpret_cast<const void*>(vpaes_ctr32_encrypt_blocks),
                           reinterpret_cast<const void*>(vpaes_cbc_encrypt)};
  // The first four bytes of machine code are read through the data pointer. A new kernel entry is
  // covered only once it is added to the list above.
  for (const void* entry : entries) EXPECT_EQ(0, memcmp(entry, "\xf3\x0f\x1e\xfa", 4)) << entry;
}

}  // namespace
