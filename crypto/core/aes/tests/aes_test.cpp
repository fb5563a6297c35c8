#include "ovxlc/aes.h"

#include <gtest/gtest.h>

#include "crypto/tests/support/dispatch_paths.h"
#include "crypto/tests/support/hex.h"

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
  for (int y = 1; y < 256 && x != 0; y++) {
    if (gf_mul(x, uint8_t(y)) == 1) inv = uint8_t(y);
  }
  uint8_t s = 0x63;
  for (int i = 0; i < 8; i++) {
    int bit = ((inv >> i) ^ (inv >> ((i + 4) % 8)) ^ (inv >> ((i + 5) % 8)) ^ (inv >> ((i + 6) % 8)) ^
               (inv >> ((i + 7) % 8))) & 1;
    s ^= uint8_t(bit << i);
  }
  return s;
}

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
    AES_KEY enc, dec;
    ASSERT_EQ(0, AES_set_encrypt_key(key.data(), unsigned(key.size() * 8), &enc));
    ASSERT_EQ(0, AES_set_decrypt_key(key.data(), unsigned(key.size() * 8), &dec));
    // The portable record counts Nr, the AES-NI one the full rounds between first and last key.
    EXPECT_EQ(enc.rounds, key.size() / 4 + (GetParam().name == "aes_hw" ? 5 : 6));
    EXPECT_EQ(dec.rounds, enc.rounds);
    auto block = plain;
    AES_encrypt(block.data(), block.data(), &enc);
    EXPECT_EQ(block, unhex(c.ciphertext));
    AES_decrypt(block.data(), block.data(), &dec);
    EXPECT_EQ(block, plain);
  }
}

TEST_P(AesPaths, Fips197KeyExpansionLastWord) {
  // FIPS 197 appendix A: w[43] for the 128-bit key 2b7e1516..., w[59] for the 256-bit key 603deb10...
  auto k128 = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  AES_KEY ks;
  ASSERT_EQ(0, AES_set_encrypt_key(k128.data(), 128, &ks));
  const uint8_t* b = reinterpret_cast<const uint8_t*>(ks.rd_key);
  EXPECT_EQ(std::vector<uint8_t>(b + 160, b + 176), unhex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
  auto k256 = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  ASSERT_EQ(0, AES_set_encrypt_key(k256.data(), 256, &ks));
  EXPECT_EQ(std::vector<uint8_t>(b + 224, b + 240), unhex("fe4890d1e6188d0b046df344706c631e"));
}

TEST_P(AesPaths, SboxMatchesDefinitionForEveryByte) {
  // A key of sixteen equal bytes v makes round 0 of an all-zero plaintext hold v everywhere; the
  // key schedule's SubWord is then checked by expanding and comparing word 4.
  for (int v = 0; v < 256; v++) {
    std::vector<uint8_t> key(16, 0);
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
  const uint8_t key[64] = {};
  for (unsigned bits : {0u, 64u, 127u, 129u, 512u}) {
    SCOPED_TRACE(bits);
    AES_KEY ks;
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
  const ctr128_f ctr32 = OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kAesHw) ? aes_hw_ctr32_encrypt_blocks
                                                                          : aes_nohw_ctr32_encrypt_blocks;
  for (size_t blocks = 0; blocks <= 17; blocks++) {
    SCOPED_TRACE(blocks);
    uint8_t ivec[16];
    for (int i = 0; i < 16; i++) ivec[i] = uint8_t(0xf0 + i);
    ivec[12] = ivec[13] = ivec[14] = 0xff;
    ivec[15] = 0xfe;
    uint8_t saved[16];
    memcpy(saved, ivec, 16);
    std::vector<uint8_t> in(16 * blocks + 16), out(16 * blocks + 16, 0x5a);
    for (size_t i = 0; i < in.size(); i++) in[i] = uint8_t(i * 7);
    ctr32(in.data(), out.data(), blocks, &ks, ivec);
    EXPECT_EQ(0, memcmp(ivec, saved, 16));
    std::vector<uint8_t> in_place = in;
    ctr32(in_place.data(), in_place.data(), blocks, &ks, ivec);
    EXPECT_EQ(0, memcmp(in_place.data(), out.data(), 16 * blocks));
    for (size_t i = 0; i < blocks; i++) {
      uint8_t ctr[16];
      memcpy(ctr, saved, 12);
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
      AES_KEY want, with_avx, without_avx;
      ASSERT_EQ(0, aes_nohw_set_encrypt_key(key, bits, &want));
      OPENSSL_ia32cap_P[1] = (saved | (1u << 28)) & ~0x800u;
      ASSERT_EQ(0, aes_hw_set_encrypt_key(key, bits, &with_avx));
      OPENSSL_ia32cap_P[1] = saved & ~(1u << 28);
      ASSERT_EQ(0, aes_hw_set_encrypt_key(key, bits, &without_avx));
      OPENSSL_ia32cap_P[1] = saved;
      size_t used = 16 * (bits / 32 + 7);
      ASSERT_EQ(0, memcmp(want.rd_key, with_avx.rd_key, used)) << bits;
      ASSERT_EQ(0, memcmp(want.rd_key, without_avx.rd_key, used)) << bits;
    }
  }
}

TEST_F(AesHw, SetUpWritesOnlyTheUsedRoundKeysAndRefusesBadArguments) {
  const uint8_t key[32] = {1, 2, 3};
  struct {
    unsigned bits;
    bool null_key;
    int want;
  } cases[] = {{128, false, 0},  {192, false, 0},  {256, false, 0}, {0, false, -2},
               {64, false, -2},  {512, false, -2}, {64, true, -1},  {128, true, -1}};
  for (const auto& c : cases) {
    for (auto set : {aes_hw_set_encrypt_key, aes_hw_set_decrypt_key}) {
      SCOPED_TRACE(testing::Message() << c.bits << " null " << c.null_key);
      uint8_t record[sizeof(AES_KEY) + 16];
      memset(record, 0xaa, sizeof record);
      AES_KEY* ks = reinterpret_cast<AES_KEY*>(record);
      EXPECT_EQ(c.want, set(c.null_key ? nullptr : key, c.bits, ks));
      size_t used = c.want == 0 ? 16 * (c.bits / 32 + 7) : 0;
      for (size_t i = used; i < sizeof ks->rd_key; i++) ASSERT_EQ(record[i], 0xaa) << i;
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
      aes_nohw_encrypt(block, want, &portable);
      aes_hw_encrypt(block, got, &enc);
      ASSERT_EQ(0, memcmp(want, got, 16)) << bits;
      aes_hw_decrypt(got, got, &dec);
      ASSERT_EQ(0, memcmp(block, got, 16)) << bits;
    }
  }
}

// Runs f, then copies xmm0-15 out before anything else can touch them.
template <typename F>
__attribute__((noinline)) void run_and_dump_xmm(F f, uint8_t dump[256]) {
  f();
  __asm__ volatile(
      "movdqu %%xmm0, 0(%0)\n\tmovdqu %%xmm1, 16(%0)\n\tmovdqu %%xmm2, 32(%0)\n\tmovdqu %%xmm3, 48(%0)\n\t"
      "movdqu %%xmm4, 64(%0)\n\tmovdqu %%xmm5, 80(%0)\n\tmovdqu %%xmm6, 96(%0)\n\tmovdqu %%xmm7, 112(%0)\n\t"
      "movdqu %%xmm8, 128(%0)\n\tmovdqu %%xmm9, 144(%0)\n\tmovdqu %%xmm10, 160(%0)\n\tmovdqu %%xmm11, 176(%0)\n\t"
      "movdqu %%xmm12, 192(%0)\n\tmovdqu %%xmm13, 208(%0)\n\tmovdqu %%xmm14, 224(%0)\n\tmovdqu %%xmm15, 240(%0)"
      :: "r"(dump) : "memory");
}

TEST_F(AesHw, VectorRegistersHoldNoKeyOrDataAfterReturn) {
  uint8_t key[32], block[9 * 16], iv[16] = {1, 2, 3};
  for (int i = 0; i < 32; i++) key[i] = uint8_t(0x80 | i);
  for (size_t i = 0; i < sizeof block; i++) block[i] = uint8_t(0x40 | i);
  AES_KEY enc, dec;
  ASSERT_EQ(0, aes_hw_set_encrypt_key(key, 256, &enc));
  ASSERT_EQ(0, aes_hw_set_decrypt_key(key, 256, &dec));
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
  };
  for (const auto& c : calls) {
    uint8_t dump[256];
    memset(dump, 0xcc, sizeof dump);
    run_and_dump_xmm([&] { c.run(key, block, &enc, &dec, iv); }, dump);
    for (size_t i = 0; i < sizeof dump; i++) ASSERT_EQ(dump[i], 0) << c.name << " byte " << i;
  }
}

TEST(AesHwEntries, StartWithEndbr64) {
  // Indirect-branch tracking lets calls through a pointer land only on ENDBR64 (f3 0f 1e fa).
  const void* entries[] = {reinterpret_cast<const void*>(aes_hw_set_encrypt_key),
                           reinterpret_cast<const void*>(aes_hw_set_decrypt_key),
                           reinterpret_cast<const void*>(aes_hw_encrypt),
                           reinterpret_cast<const void*>(aes_hw_decrypt),
                           reinterpret_cast<const void*>(aes_hw_ctr32_encrypt_blocks)};
  for (const void* entry : entries) EXPECT_EQ(0, memcmp(entry, "\xf3\x0f\x1e\xfa", 4)) << entry;
}

}  // namespace
