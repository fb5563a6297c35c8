#include "crypto/core/cipher/gcm.h"

#include <gtest/gtest.h>

#include "crypto/tests/support/dispatch_paths.h"
#include "crypto/tests/support/guarded.h"
#include "crypto/tests/support/hex.h"
#include "crypto/tests/support/vector_registers.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "crypto/core/cipher/internal.h"
#include "crypto/core/cipher/tests/gcm_reference.h"
#include "ovxlc/aead.h"
#include "ovxlc/err.h"

namespace {

using ovx_lc_test::unhex;
using OVX_LC_NAMESPACE::store_be32;

// Every test of this fixture runs once per dispatch path; paths that cannot run here are skipped.
// A path switches off the kernels listed before its own, AES and GHASH kernels in one list:
// aesni_gcm_below_wide (the default: the wide kernels from the crossover, the AES-NI form under it,
// chosen per message), ghash_vpclmulqdq_avx512 (the wide kernels at every length),
// aesni_gcm (stitched, AES-NI with the AVX GHASH), ghash_avx, ghash_clmul (AES-NI with that GHASH),
// aes_hw (AES-NI with the SSSE3 GHASH), ghash_ssse3 (vpaes with the SSSE3 GHASH, the pair a CPU
// without AES-NI and PCLMULQDQ gets), vpaes (with the portable GHASH), portable.
namespace lc = OVX_LC_NAMESPACE;
class GcmPaths : public ovx_lc_test::PathTest {};
INSTANTIATE_TEST_SUITE_P(P, GcmPaths,
                         testing::ValuesIn(ovx_lc_test::dispatch_paths({&lc::kAesGcmShort, &lc::kGhashAvx512, &lc::kAesGcmAvx, &lc::kGhashAvx,
                                                                        &lc::kGhashClmul, &lc::kAesHw, &lc::kGhashSsse3,
                                                                        &lc::kVpaes})),
                         ovx_lc_test::path_name);

using Bytes = std::vector<uint8_t>;


using gcm_reference::key_halves;
constexpr auto reference_mult = gcm_reference::mult;

TEST(Ghash, Mul64EdgeProducts) {
  struct Case {
    const char* name;
    uint64_t x, y, lo, hi;
  };
  // All sixteen bits of a class set, the four low bits of x that take the masked path, and zeros.
  const Case cases[] = {
      {"all_ones", ~0ull, ~0ull, 0x5555555555555555, 0x5555555555555555},
      {"low_nibble", 0xf, ~0ull, 0x5, 0x5},
      {"zero_x", 0, ~0ull, 0, 0},
      {"zero_y", ~0ull, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t lo, hi;
    gcm_mul64_portable(&lo, &hi, c.x, c.y);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
  }
}

TEST(Ghash, PortableMultiplicationAgreesWithBitwiseDefinition) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 500; round++) {
    uint8_t h[16], x[16];
    for (auto& b : h) b = uint8_t(rng());
    for (auto& b : x) b = uint8_t(rng());
    if (round == 0) memset(x, 0, 16);
    if (round == 1) memset(h, 0, 16);
    u128 table[16];
    uint64_t hw[2];
    memcpy(&hw[0], h, 8), memcpy(&hw[1], h + 8, 8);
    hw[0] = __builtin_bswap64(hw[0]), hw[1] = __builtin_bswap64(hw[1]);
    gcm_init_nohw(table, hw);
    uint8_t got[16], want[16];
    memcpy(got, x, 16), memcpy(want, x, 16);
    gcm_gmult_nohw(got, table);
    reference_mult(want, h);
    ASSERT_EQ(0, memcmp(got, want, 16)) << "round " << round;
  }
}

struct GhashForm {
  const char* name;
  void (*init)(u128*, const uint64_t*);
  gmult_func gmult;
  ghash_func ghash;
  int entries;  // table entries the set-up writes
};

class GhashClmul : public testing::Test {
 protected:
  void SetUp() override {
    if (!OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kGhashAvx)) GTEST_SKIP() << "no PCLMULQDQ with AVX here";
  }
  static constexpr GhashForm forms[] = {
      {"clmul", gcm_init_clmul, gcm_gmult_clmul, gcm_ghash_clmul, 6},
      {"avx", gcm_init_avx, gcm_gmult_avx, gcm_ghash_avx, 12},
  };
};

TEST_F(GhashClmul, BulkMatchesBlockByBlockDefinitionForEveryBlockCount) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 40; round++) {
    uint8_t h[16];
    for (auto& b : h) b = uint8_t(rng());
    // The twist's conditional reduction: keys with the top bit set and clear, and the zero key.
    h[0] = round % 2 ? uint8_t(h[0] | 0x80) : uint8_t(h[0] & 0x7f);
    if (round == 0) memset(h, 0, 16);
    uint64_t hw[2];
    key_halves(h, hw);
    uint8_t data[16 * 33], xi[16];
    for (auto& b : data) b = uint8_t(rng());
    for (auto& b : xi) b = uint8_t(rng());
    for (const GhashForm& f : forms) {
      u128 table[16];
      f.init(table, hw);
      for (size_t blocks = 1; blocks <= 33; blocks++) {
        SCOPED_TRACE(testing::Message() << f.name << " round " << round << " blocks " << blocks);
        uint8_t want[16], got[16];
        memcpy(want, xi, 16), memcpy(got, xi, 16);
        for (size_t i = 0; i < blocks; i++) {
          for (int j = 0; j < 16; j++) want[j] ^= data[16 * i + j];
          reference_mult(want, h);
        }
        f.ghash(got, table, data, 16 * blocks);
        ASSERT_EQ(0, memcmp(got, want, 16));
        const uint8_t zero[16] = {};
        if (round == 0) {
          ASSERT_EQ(0, memcmp(got, zero, 16));
        }
      }
    }
  }
}

TEST_F(GhashClmul, TablesShareTheirFirstSixEntriesAndLeaveTheRestAlone) {
  uint8_t h[16];
  for (int i = 0; i < 16; i++) h[i] = uint8_t(0xf1 * (i + 1));
  uint64_t hw[2];
  key_halves(h, hw);
  u128 tables[2][16];
  for (int f = 0; f < 2; f++) {
    memset(tables[f], 0x5a, sizeof tables[f]);
    forms[f].init(tables[f], hw);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(tables[f]);
    for (size_t i = 16 * size_t(forms[f].entries); i < sizeof tables[f]; i++) ASSERT_EQ(bytes[i], 0x5a) << forms[f].name << i;
  }
  EXPECT_EQ(0, memcmp(tables[0], tables[1], 6 * sizeof(u128)));
  // Either single multiplication works on either table.
  for (const GhashForm& mult : forms) {
    for (int f = 0; f < 2; f++) {
      uint8_t x[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, want[16];
      memcpy(want, x, 16);
      reference_mult(want, h);
      mult.gmult(x, tables[f]);
      EXPECT_EQ(0, memcmp(x, want, 16)) << mult.name << " on " << forms[f].name;
    }
  }
}

TEST(Ghash, KernelEntriesStartWithEndbr64) {
  // They are only ever called through the key's function pointers.
  const void* entries[] = {reinterpret_cast<const void*>(gcm_gmult_ssse3), reinterpret_cast<const void*>(gcm_ghash_ssse3),
                           reinterpret_cast<const void*>(gcm_init_clmul), reinterpret_cast<const void*>(gcm_gmult_clmul),
                           reinterpret_cast<const void*>(gcm_ghash_clmul), reinterpret_cast<const void*>(gcm_init_avx),
                           reinterpret_cast<const void*>(gcm_gmult_avx), reinterpret_cast<const void*>(gcm_ghash_avx)};
  for (const void* entry : entries) EXPECT_EQ(0, memcmp(entry, "\xf3\x0f\x1e\xfa", 4)) << entry;
}

// The stitched kernels against AES-NI counter mode followed by the AVX GHASH of the ciphertext: the
// byte count each length gives, the bytes past it left alone, the counter (across the 2^32 wrap and
// across the last byte's carry) and the accumulator, in place and out of place.
TEST(StitchedGcm, MatchesCounterModeThenGhashAndStopsAtWholeGroups) {
  if (!OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kAesGcmAvx)) GTEST_SKIP() << "no AES-NI with AVX and MOVBE here";
  std::mt19937_64 rng(3);
  Bytes data(96 * 9 + 40 + 16);  // the longest case and the 16 bytes after it
  for (auto& b : data) b = uint8_t(rng());
  struct Case {
    bool encrypt;
    size_t len, done;
  };
  const Case cases[] = {{true, 0, 0},     {true, 287, 0},   {true, 288, 288}, {true, 300, 288}, {true, 383, 288},
                        {true, 384, 384}, {true, 904, 864}, {false, 95, 0},   {false, 96, 96},  {false, 191, 96},
                        {false, 192, 192}, {false, 904, 864}};
  for (unsigned bits : {128u, 192u, 256u}) {
    AES_KEY aes;
    ASSERT_EQ(0, aes_hw_set_encrypt_key(data.data(), bits, &aes));
    uint8_t h[16] = {};
    aes_hw_encrypt(h, h, &aes);
    uint64_t hw[2];
    key_halves(h, hw);
    u128 table[16];
    gcm_init_avx(table, hw);
    for (uint32_t start : {0xfffffffau, 0x000000f8u, 7u}) {
      for (const Case& c : cases) {
        for (bool in_place : {false, true}) {
          SCOPED_TRACE(testing::Message() << bits << " start " << start << (c.encrypt ? " encrypt " : " decrypt ")
                                          << c.len << (in_place ? " in place" : ""));
          uint8_t yi[16], xi[16], want_yi[16], want_xi[16];
          for (int i = 0; i < 12; i++) yi[i] = uint8_t(0xa0 + i);
          store_be32(yi + 12, start);
          for (int i = 0; i < 16; i++) xi[i] = uint8_t(i * 7);
          memcpy(want_yi, yi, 16), memcpy(want_xi, xi, 16);
          Bytes want(data.begin(), data.begin() + long(c.len + 16));
          if (c.done > 0) {
            if (!c.encrypt) gcm_ghash_avx(want_xi, table, want.data(), c.done);
            aes_hw_ctr32_encrypt_blocks(want.data(), want.data(), c.done / 16, &aes, want_yi);
            if (c.encrypt) gcm_ghash_avx(want_xi, table, want.data(), c.done);
            store_be32(want_yi + 12, start + uint32_t(c.done / 16));
          }
          Bytes in(data.begin(), data.begin() + long(c.len + 16)), separate(c.len + 16, 0xee);
          uint8_t* out = in_place ? in.data() : separate.data();
          if (!in_place) memcpy(want.data() + c.done, separate.data() + c.done, 16 + c.len - c.done);
          size_t done = c.encrypt ? aesni_gcm_encrypt(in.data(), out, c.len, &aes, yi, table, xi)
                                  : aesni_gcm_decrypt(in.data(), out, c.len, &aes, yi, table, xi);
          ASSERT_EQ(done, c.done);
          EXPECT_EQ(0, memcmp(out, want.data(), c.len + 16));
          EXPECT_EQ(0, memcmp(yi, want_yi, 16));
          EXPECT_EQ(0, memcmp(xi, want_xi, 16));
        }
      }
    }
  }
}

TEST(StitchedGcm, EntriesStartWithEndbr64) {
  for (const void* entry : {reinterpret_cast<const void*>(aesni_gcm_encrypt), reinterpret_cast<const void*>(aesni_gcm_decrypt)}) {
    EXPECT_EQ(0, memcmp(entry, "\xf3\x0f\x1e\xfa", 4)) << entry;
  }
}

// The 4-bit table form against the bitwise definition: random keys with the top bit set and clear,
// the zero key (zero table, zero product) and a zero accumulator with zero data; every block count
// to 33, and a length of 20 that hashes one block and leaves four bytes alone.
TEST(GhashSsse3, MatchesDefinitionForEveryBlockCountAndClearsRegisters) {
  if (!OVX_LC_NAMESPACE::usable(OVX_LC_NAMESPACE::kGhashSsse3)) GTEST_SKIP() << "no SSSE3 here";
  std::mt19937_64 rng(17);
  for (int round = 0; round < 40; round++) {
    uint8_t h[16], xi[16], data[16 * 33];
    for (auto& b : h) b = uint8_t(rng());
    for (auto& b : xi) b = uint8_t(rng());
    for (auto& b : data) b = uint8_t(rng());
    h[0] = round % 2 ? uint8_t(h[0] | 0x80) : uint8_t(h[0] & 0x7f);
    if (round == 0) memset(h, 0, 16);
    if (round == 1) memset(xi, 0, 16), memset(data, 0, sizeof data);
    uint64_t hw[2];
    key_halves(h, hw);
    u128 table[16];
    gcm_init_ssse3(table, hw);
    uint8_t want[16], got[16];
    memcpy(want, xi, 16), memcpy(got, xi, 16);
    reference_mult(want, h);
    gcm_gmult_ssse3(got, table);
    ASSERT_EQ(0, memcmp(got, want, 16)) << "round " << round;
    for (size_t blocks = 1; blocks <= 33; blocks++) {
      memcpy(want, xi, 16), memcpy(got, xi, 16);
      for (size_t i = 0; i < blocks; i++) {
        for (int j = 0; j < 16; j++) want[j] ^= data[16 * i + j];
        reference_mult(want, h);
      }
      gcm_ghash_ssse3(got, table, data, 16 * blocks + (blocks == 1 ? 4 : 0));
      ASSERT_EQ(0, memcmp(got, want, 16)) << "round " << round << " blocks " << blocks;
      if (round <= 1) {
        ASSERT_EQ(0, memcmp(got, std::array<uint8_t, 16>{}.data(), 16));
      }
    }
    uint8_t dump[256];
    ovx_lc_test::run_and_dump_xmm([&] { gcm_ghash_ssse3(got, table, data, sizeof data); }, dump);
    ASSERT_EQ(0, memcmp(dump, std::array<uint8_t, 256>{}.data(), 256)) << "vector registers after ghash";
    ovx_lc_test::run_and_dump_xmm([&] { gcm_gmult_ssse3(got, table); }, dump);
    ASSERT_EQ(0, memcmp(dump, std::array<uint8_t, 256>{}.data(), 256)) << "vector registers after gmult";
  }
}

TEST(Ghash, Ssse3TableHoldsTheTransposedMultiplesOfH) {
  std::mt19937_64 rng(11);
  uint8_t h[16];
  for (auto& b : h) b = uint8_t(rng());
  uint64_t hw[2];
  memcpy(&hw[0], h, 8), memcpy(&hw[1], h + 8, 8);
  hw[0] = __builtin_bswap64(hw[0]), hw[1] = __builtin_bswap64(hw[1]);
  u128 table[16];
  gcm_init_ssse3(table, hw);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(table);
  for (int i = 0; i < 16; i++) {
    SCOPED_TRACE(i);
    // Entry i is H times the polynomial whose coefficients of 1, x, x^2, x^3 are bits 3..0 of i.
    uint8_t want[16] = {uint8_t(i << 4)};
    reference_mult(want, h);
    uint64_t want_hi, want_lo;
    memcpy(&want_hi, want, 8), memcpy(&want_lo, want + 8, 8);
    want_hi = __builtin_bswap64(want_hi), want_lo = __builtin_bswap64(want_lo);
    uint8_t row[16];
    for (int k = 0; k < 16; k++) row[k] = bytes[16 * k + i];
    uint64_t lo, hi;
    memcpy(&lo, row, 8), memcpy(&hi, row + 8, 8);
    EXPECT_EQ(hi, want_hi);
    EXPECT_EQ(lo, want_lo);
  }
}

struct GcmCase {
  const char* name;
  const char* key;
  const char* iv;
  const char* plaintext;
  const char* aad;
  const char* ciphertext;
  const char* tag;
};

constexpr const char* p60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
    "b16aedf5aa0de657ba637b39";
constexpr const char* p64 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
    "b16aedf5aa0de657ba637b391aafd255";
constexpr const char* aad20 = "feedfacedeadbeeffeedfacedeadbeefabaddad2";

// The test cases of McGrew and Viega, "The Galois/Counter Mode of Operation (GCM)".
const GcmCase gcm_cases[] = {
    {"case1", "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"case2", "00000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"case3", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", p64, "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
     "1ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"case4", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", p60, aad20,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
     "1ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"case5_iv8", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbad", p60, aad20,
     "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b42"
     "4989b5e1ebac0f07c23f4598",
     "3612d2e79e3b0785561be14aaca2fccb"},
    {"case6_iv60", "feffe9928665731c6d6a8f9467308308",
     "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b5254"
     "16aedbf5a0de6a57a637b39b",
     p60, aad20,
     "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6f"
     "d62875d2aca417034c34aee5",
     "619cc5aefffe0bfa462af43c1699d050"},
    {"case13", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case15", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", p64, "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
     "c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"case16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", p60, aad20,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
     "c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

struct Key {
  AES_KEY aes;
  GCM128_KEY gcm;
  ctr128_f ctr;
  explicit Key(const Bytes& k) { ctr = aes_ctr_set_key(&aes, &gcm, nullptr, k.data(), k.size()); }
  GCM128_CONTEXT start(const Bytes& iv) const {
    GCM128_CONTEXT ctx = {};
    ctx.gcm_key = gcm;
    gcm_setiv(&ctx, &aes, iv.data(), iv.size());
    return ctx;
  }
};

TEST_P(GcmPaths, PublishedTestCasesBothDirectionsBothCipherForms) {
  for (const GcmCase& c : gcm_cases) {
    SCOPED_TRACE(c.name);
    Key key(unhex(c.key));
    Bytes iv = unhex(c.iv), pt = unhex(c.plaintext), aad = unhex(c.aad), ct = unhex(c.ciphertext);
    for (bool use_ctr : {true, false}) {
      GCM128_CONTEXT ctx = key.start(iv);
      ASSERT_TRUE(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()));
      Bytes out(pt.size());
      ASSERT_TRUE(use_ctr ? aes_gcm_encrypt_dispatch(&ctx, &key.aes, pt.data(), out.data(), pt.size(), key.ctr)
                          : CRYPTO_gcm128_encrypt(&ctx, &key.aes, pt.data(), out.data(), pt.size()));
      EXPECT_EQ(out, ct);
      Bytes tag(16);
      CRYPTO_gcm128_tag(&ctx, tag.data(), tag.size());
      EXPECT_EQ(tag, unhex(c.tag));

      ctx = key.start(iv);
      ASSERT_TRUE(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()));
      ASSERT_TRUE(use_ctr ? aes_gcm_decrypt_dispatch(&ctx, &key.aes, out.data(), out.data(), out.size(), key.ctr)
                          : CRYPTO_gcm128_decrypt(&ctx, &key.aes, out.data(), out.data(), out.size()));
      EXPECT_EQ(out, pt);
      Bytes want = unhex(c.tag);
      EXPECT_TRUE(CRYPTO_gcm128_finish(&ctx, want.data(), want.size()));
    }
  }
}

// The portable AES and GHASH built directly, whatever path the test forces.
struct PortableKey {
  AES_KEY aes;
  GCM128_KEY gcm = {};
  explicit PortableKey(const Bytes& k) {
    aes_nohw_set_encrypt_key(k.data(), unsigned(k.size() * 8), &aes);
    gcm.block = aes_nohw_encrypt;
    uint8_t h[16] = {};
    aes_nohw_encrypt(h, h, &aes);
    uint64_t hw[2];
    key_halves(h, hw);
    gcm_init_nohw(gcm.Htable, hw);
    gcm.gmult = gcm_gmult_nohw;
    gcm.ghash = gcm_ghash_nohw;
  }
};

// Seals msg in the pieces given (AAD in one call), returning ciphertext then tag.
Bytes seal(const GCM128_KEY& gcm_key, const AES_KEY& aes, ctr128_f ctr, const Bytes& iv, const Bytes& aad,
           const Bytes& msg, std::initializer_list<size_t> cuts = {}) {
  GCM128_CONTEXT ctx = {};
  ctx.gcm_key = gcm_key;
  gcm_setiv(&ctx, &aes, iv.data(), iv.size());
  EXPECT_TRUE(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()));
  Bytes out(msg.size() + 16);
  size_t off = 0;
  for (size_t cut : cuts) {
    EXPECT_TRUE(aes_gcm_encrypt_dispatch(&ctx, &aes, msg.data() + off, out.data() + off, cut - off, ctr));
    off = cut;
  }
  EXPECT_TRUE(aes_gcm_encrypt_dispatch(&ctx, &aes, msg.data() + off, out.data() + off, msg.size() - off, ctr));
  CRYPTO_gcm128_tag(&ctx, out.data() + msg.size(), 16);
  return out;
}

TEST_P(GcmPaths, MatchesPortableForEveryLengthKeySizeAndIv) {
  std::mt19937 rng(std::random_device{}());
  const unsigned seed = rng();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  rng.seed(seed);
  Bytes big(70000 + 64);
  for (auto& b : big) b = uint8_t(rng());
  std::vector<size_t> lengths;
  for (size_t len = 0; len <= 1600; len++) lengths.push_back(len);
  for (int i = 0; i < 6; i++) lengths.push_back(rng() % 70001);
  const size_t iv_lengths[] = {12, 12, 1, 16, 17, 60};
  for (size_t key_len : {16u, 24u, 32u}) {
    Bytes k(big.begin(), big.begin() + long(key_len));
    Key key(k);
    PortableKey ref(k);
    for (size_t i = 0; i < lengths.size(); i++) {
      const size_t len = lengths[i];
      Bytes iv(big.end() - long(iv_lengths[i % 6]), big.end()), aad(big.begin() + 7, big.begin() + 7 + long(i % 41));
      Bytes msg(big.begin() + long(i % 64), big.begin() + long(i % 64 + len));
      Bytes want = seal(ref.gcm, ref.aes, aes_nohw_ctr32_encrypt_blocks, iv, aad, msg);
      Bytes got = seal(key.gcm, key.aes, key.ctr, iv, aad, msg);
      ASSERT_EQ(got, want) << "key " << key_len << " length " << len << " iv " << iv.size();
      // Opening in place through the forced path gives the message back and accepts the tag.
      GCM128_CONTEXT ctx = key.start(iv);
      ASSERT_TRUE(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()));
      ASSERT_TRUE(aes_gcm_decrypt_dispatch(&ctx, &key.aes, got.data(), got.data(), len, key.ctr));
      ASSERT_TRUE(CRYPTO_gcm128_finish(&ctx, got.data() + len, 16));
      ASSERT_TRUE(std::equal(msg.begin(), msg.end(), got.begin())) << len;
    }
  }
}

// The one-call path for short messages against the portable context, on every dispatch path: every
// length it takes, AAD of 0 to 40 bytes (partial and whole blocks), in place and apart, each tag
// length; a damaged tag or ciphertext is refused.
TEST_P(GcmPaths, ShortMessagesInOneCallMatchPortable) {
  std::mt19937 rng(std::random_device{}());
  const unsigned seed = rng();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  rng.seed(seed);
  Bytes big(GCM_SHORT_MESSAGE_MAX + 64);
  for (auto& b : big) b = uint8_t(rng());
  for (size_t key_len : {16u, 32u}) {
    Bytes k(big.begin(), big.begin() + long(key_len));
    Key key(k);
    PortableKey ref(k);
    for (size_t len = 0; len <= GCM_SHORT_MESSAGE_MAX; len++) {
      const size_t tag_len = len % 5 == 0 ? 12 : 16;
      Bytes iv(big.end() - 12, big.end()), aad(big.begin() + 3, big.begin() + 3 + long(len % 41));
      iv[0] = uint8_t(len);
      Bytes msg(big.begin() + long(len % 64), big.begin() + long(len % 64 + len));
      const Bytes want = seal(ref.gcm, ref.aes, aes_nohw_ctr32_encrypt_blocks, iv, aad, msg);
      Bytes got(len + tag_len, 0xaa);
      const bool in_place = len % 2 == 0;
      if (in_place) std::copy(msg.begin(), msg.end(), got.begin());
      gcm_seal_short(&key.gcm, &key.aes, key.ctr, iv.data(), aad.data(), aad.size(), in_place ? got.data() : msg.data(),
                     got.data(), len, got.data() + len, tag_len);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << "key " << key_len << " length " << len;

      Bytes opened(len, 0xaa);
      ASSERT_TRUE(gcm_open_short(&key.gcm, &key.aes, key.ctr, iv.data(), aad.data(), aad.size(), got.data(),
                                 in_place ? got.data() : opened.data(), len, got.data() + len, tag_len));
      ASSERT_TRUE(std::equal(msg.begin(), msg.end(), in_place ? got.begin() : opened.begin())) << len;

      Bytes damaged(want.begin(), want.begin() + long(len + tag_len));
      damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
      EXPECT_FALSE(gcm_open_short(&key.gcm, &key.aes, key.ctr, iv.data(), aad.data(), aad.size(), damaged.data(),
                                  opened.data(), len, damaged.data() + len, tag_len)) << len;
    }
  }
}

// A key with the wide kernels' table hashes a one-call message under the crossover as the AVX form
// does, over that table, so this runs on any processor with the AVX GHASH: given only the powers
// the AVX form takes (H to H^8, the wide table's last eight entries; the other eight zero), every
// length and AAD under the crossover seals as the portable context does, and opens.
TEST(GcmShortPath, WideKeyUnderTheCrossoverHashesInTheAvxForm) {
  if (!lc::usable(lc::kGhashAvx) || !lc::usable(lc::kAesHw) || !lc::usable(lc::kAesGcmShort)) {
    GTEST_SKIP() << "no AES-NI with the AVX GHASH here";
  }
  std::mt19937 rng(5);
  Bytes big(GCM_WIDE_MIN_BYTES + 64);
  for (auto& b : big) b = uint8_t(rng());
  for (size_t key_len : {16u, 32u}) {
    const Bytes k(big.begin(), big.begin() + long(key_len));
    Key key(k);
    PortableKey ref(k);
    uint8_t h[16] = {};
    aes_hw_encrypt(h, h, &key.aes);
    uint64_t hw[2];
    key_halves(h, hw);
    u128 avx[16];
    gcm_init_avx(avx, hw);
    GCM128_KEY wide = key.gcm;
    memset(wide.Htable, 0, sizeof wide.Htable);
    // H^k sits at entry 16 - k of the wide table and at these entries of the AVX one.
    const int avx_entry[8] = {0, 1, 3, 4, 6, 7, 9, 10};
    for (int power = 1; power <= 8; power++) wide.Htable[16 - power] = avx[avx_entry[power - 1]];
    wide.gmult = gcm_gmult_vpclmulqdq_avx512;
    wide.ghash = gcm_ghash_vpclmulqdq_avx512;
    for (size_t len = 0; len < GCM_WIDE_MIN_BYTES; len++) {
      const Bytes iv(big.end() - 12, big.end());
      const Bytes aad(big.begin() + 3, big.begin() + 3 + long(std::min(len % 41, GCM_WIDE_MIN_BYTES - 1 - len)));
      const Bytes msg(big.begin() + long(len % 64), big.begin() + long(len % 64 + len));
      const Bytes want = seal(ref.gcm, ref.aes, aes_nohw_ctr32_encrypt_blocks, iv, aad, msg);
      ASSERT_TRUE(gcm_below_wide(&wide, len, aad.size())) << len;
      Bytes got(len + 16);
      gcm_seal_short(&wide, &key.aes, key.ctr, iv.data(), aad.data(), aad.size(), msg.data(), got.data(), len,
                     got.data() + len, 16);
      ASSERT_EQ(got, want) << "key " << key_len << " length " << len << " aad " << aad.size();
      Bytes opened(len);
      ASSERT_TRUE(gcm_open_short(&wide, &key.aes, key.ctr, iv.data(), aad.data(), aad.size(), got.data(),
                                 opened.data(), len, got.data() + len, 16)) << len;
      ASSERT_EQ(opened, msg) << len;
    }
  }
}

// The AEADs pick the kernel per message from its length and its AAD's: every length 0-300 (the
// one-call path and the context past it), then text and AAD on either side of the wide kernels'
// crossover, each sealed bit for bit as the portable context seals it and opened again, with both
// nonce forms, on every dispatch path.
TEST_P(GcmPaths, AeadMessagesOnEitherSideOfTheCrossoverMatchPortable) {
  std::mt19937 rng(std::random_device{}());
  const unsigned seed = rng();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  rng.seed(seed);
  Bytes big(2 * GCM_WIDE_MIN_BYTES + 64);
  for (auto& b : big) b = uint8_t(rng());
  struct Case {
    size_t len, aad_len;
  };
  std::vector<Case> cases;
  for (size_t len = 0; len <= 300; len++) cases.push_back({len, len % 37});
  for (size_t d : {0, 1, 15, 16, 17}) {
    cases.push_back({GCM_WIDE_MIN_BYTES - 1 - d, 0});
    cases.push_back({GCM_WIDE_MIN_BYTES + d, 0});
    cases.push_back({GCM_WIDE_MIN_BYTES - 20 - d, 19});
    cases.push_back({GCM_WIDE_MIN_BYTES - 20 + d, 20});
    cases.push_back({d, GCM_WIDE_MIN_BYTES - d});
    cases.push_back({d + 300, GCM_WIDE_MIN_BYTES});
  }
  for (const auto& [aead, key_len] : {std::pair{EVP_aead_aes_128_gcm(), size_t(16)}, {EVP_aead_aes_256_gcm(), size_t(32)}}) {
    const Bytes k(big.begin(), big.begin() + long(key_len));
    PortableKey ref(k);
    EVP_AEAD_CTX ctx;
    ASSERT_TRUE(EVP_AEAD_CTX_init(&ctx, aead, k.data(), k.size(), 16, nullptr));
    for (size_t i = 0; i < cases.size(); i++) {
      const auto [len, aad_len] = cases[i];
      const Bytes iv(big.end() - (i % 3 == 2 ? 16 : 12), big.end());
      const Bytes aad(big.begin() + 5, big.begin() + 5 + long(aad_len));
      const Bytes msg(big.begin() + long(i % 64), big.begin() + long(i % 64 + len));
      const Bytes want = seal(ref.gcm, ref.aes, aes_nohw_ctr32_encrypt_blocks, iv, aad, msg);
      Bytes got(len + 16);
      size_t got_len = 0;
      ASSERT_TRUE(EVP_AEAD_CTX_seal(&ctx, got.data(), &got_len, got.size(), iv.data(), iv.size(), msg.data(), len,
                                    aad.data(), aad.size()));
      ASSERT_EQ(got, want) << "key " << key_len << " length " << len << " aad " << aad_len << " iv " << iv.size();
      Bytes opened(len);
      size_t opened_len = 0;
      ASSERT_TRUE(EVP_AEAD_CTX_open(&ctx, opened.data(), &opened_len, opened.size(), iv.data(), iv.size(), got.data(),
                                    got.size(), aad.data(), aad.size()));
      ASSERT_EQ(opened, msg) << len;
    }
    EVP_AEAD_CTX_cleanup(&ctx);
  }
}

// Messages past the one-call path go through the context and its own tag compare, on every path:
// lengths past every kernel's threshold, both key sizes, the fast 12-byte IV and a hashed one.
// Each damaged tag byte must be refused with the output wiped, at every length.
TEST_P(GcmPaths, LongMessagesRefuseEveryDamagedTagByte) {
  struct Case {
    const char* name;
    const EVP_AEAD* (*aead)();
    size_t key_len, nonce_len;
  };
  const Case cases[] = {
      {"aes128_nonce12", EVP_aead_aes_128_gcm, 16, 12},
      {"aes256_nonce16", EVP_aead_aes_256_gcm, 32, 16},
  };
  const size_t lengths[] = {257, 1000, 16 * 1024, 1024 * 1024};
  Bytes big(lengths[3] + 64);
  for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7 + (i >> 9));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes k(big.begin() + 5, big.begin() + 5 + long(c.key_len));
    const Bytes nonce(big.begin() + 40, big.begin() + 40 + long(c.nonce_len)), aad(big.begin(), big.begin() + 13);
    PortableKey ref(k);
    EVP_AEAD_CTX ctx;
    EVP_AEAD_CTX_zero(&ctx);
    ASSERT_TRUE(EVP_AEAD_CTX_init(&ctx, c.aead(), k.data(), k.size(), 0, nullptr));
    for (size_t len : lengths) {
      SCOPED_TRACE(len);
      const Bytes msg(big.begin() + 64, big.begin() + 64 + long(len));
      Bytes sealed(len + 16);
      size_t out_len = 0;
      ASSERT_TRUE(EVP_AEAD_CTX_seal(&ctx, sealed.data(), &out_len, sealed.size(), nonce.data(), nonce.size(),
                                    msg.data(), len, aad.data(), aad.size()));
      ASSERT_EQ(out_len, sealed.size());
      ASSERT_EQ(sealed, seal(ref.gcm, ref.aes, aes_nohw_ctr32_encrypt_blocks, nonce, aad, msg));
      Bytes opened(len, 0xaa);
      ASSERT_TRUE(EVP_AEAD_CTX_open(&ctx, opened.data(), &out_len, opened.size(), nonce.data(), nonce.size(),
                                    sealed.data(), sealed.size(), aad.data(), aad.size()));
      ASSERT_EQ(opened, msg);
      for (size_t i = 0; i < 16; i++) {
        // At 1 MiB the two cases share the tag bytes (even ones with the 12-byte nonce, odd ones with
        // the 16-byte nonce), which keeps the sanitizer runs short.
        if (len == lengths[3] && i % 2 != (c.nonce_len == 12 ? 0u : 1u)) continue;
        Bytes damaged = sealed;
        damaged[len + i] ^= uint8_t(1u << (i % 8));
        std::fill(opened.begin(), opened.end(), 0xaa);
        out_len = 99;
        EXPECT_FALSE(EVP_AEAD_CTX_open(&ctx, opened.data(), &out_len, opened.size(), nonce.data(), nonce.size(),
                                       damaged.data(), damaged.size(), aad.data(), aad.size()))
            << "tag byte " << i;
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), CIPHER_R_BAD_DECRYPT) << "tag byte " << i;
        EXPECT_EQ(out_len, 0u);
        EXPECT_TRUE(std::all_of(opened.begin(), opened.end(), [](uint8_t b) { return b == 0; })) << "tag byte " << i;
        ERR_clear_error();
      }
    }
    EVP_AEAD_CTX_cleanup(&ctx);
  }
}

TEST_P(GcmPaths, StreamingSplitAtEveryByteMatchesOneCall) {
  // Long enough for one 48-block pass of the wide kernels after their first 32 blocks.
  Bytes k(16), iv(12), aad(19), msg(1300);
  for (size_t i = 0; i < msg.size(); i++) msg[i] = uint8_t(i * 13 + 1);
  for (size_t i = 0; i < 16; i++) k[i] = uint8_t(i * 3);
  Key key(k);
  const Bytes want = seal(key.gcm, key.aes, key.ctr, iv, aad, msg);
  for (size_t cut = 0; cut <= msg.size(); cut++) {
    ASSERT_EQ(seal(key.gcm, key.aes, key.ctr, iv, aad, msg, {cut}), want) << cut;
    // Two cuts: a short piece inside the first partial block, then the rest.
    if (cut >= 3) {
      ASSERT_EQ(seal(key.gcm, key.aes, key.ctr, iv, aad, msg, {cut % 16 == 0 ? 1 : cut % 16, cut}), want) << cut;
    }
    // Opening in the same two pieces, in place.
    Bytes buf = want;
    GCM128_CONTEXT ctx = key.start(iv);
    ASSERT_TRUE(CRYPTO_gcm128_aad(&ctx, aad.data(), aad.size()));
    ASSERT_TRUE(aes_gcm_decrypt_dispatch(&ctx, &key.aes, buf.data(), buf.data(), cut, key.ctr));
    ASSERT_TRUE(aes_gcm_decrypt_dispatch(&ctx, &key.aes, buf.data() + cut, buf.data() + cut, msg.size() - cut, key.ctr));
    ASSERT_TRUE(CRYPTO_gcm128_finish(&ctx, want.data() + msg.size(), 16)) << cut;
    ASSERT_TRUE(std::equal(msg.begin(), msg.end(), buf.begin())) << cut;
  }
}

TEST_P(GcmPaths, BuffersAgainstAnUnmappedPageAreNotOverrun) {
  // Input, output and AAD each end right before a PROT_NONE page; a read or write past the end
  // faults. The result must still match the ordinary buffers.
  Key key(Bytes(16, 9));
  const Bytes iv(12, 4);
  // Up to 1600 bytes: every tail of the wide kernels ends at the guard page.
  for (size_t len = 0; len <= 1600; len += (len < 40 ? 1 : 13)) {
    Bytes msg(len), aad(len % 37);
    for (size_t i = 0; i < len; i++) msg[i] = uint8_t(i);
    const Bytes want = seal(key.gcm, key.aes, key.ctr, iv, aad, msg);
    ovx_lc_test::GuardedBuffer in(len, msg.data()), out(len), ad(aad.size(), aad.data()), tag(16);
    GCM128_CONTEXT ctx = key.start(iv);
    ASSERT_TRUE(CRYPTO_gcm128_aad(&ctx, ad.data(), ad.size()));
    ASSERT_TRUE(aes_gcm_encrypt_dispatch(&ctx, &key.aes, in.data(), out.data(), len, key.ctr));
    CRYPTO_gcm128_tag(&ctx, tag.data(), 16);
    ASSERT_EQ(0, memcmp(out.data(), want.data(), len)) << len;
    ASSERT_EQ(0, memcmp(tag.data(), want.data() + len, 16)) << len;
    ctx = key.start(iv);
    ASSERT_TRUE(CRYPTO_gcm128_aad(&ctx, ad.data(), ad.size()));
    ASSERT_TRUE(aes_gcm_decrypt_dispatch(&ctx, &key.aes, out.data(), out.data(), len, key.ctr));
    ASSERT_TRUE(CRYPTO_gcm128_finish(&ctx, tag.data(), 16)) << len;
    ASSERT_TRUE(std::equal(msg.begin(), msg.end(), out.data())) << len;
  }
}

TEST(Gcm, PiecewiseCallsMatchOneCall) {
  Key key(unhex("feffe9928665731c6d6a8f9467308308"));
  Bytes iv = unhex("cafebabefacedbaddecaf888");
  Bytes pt(3105), aad(37);
  for (size_t i = 0; i < pt.size(); i++) pt[i] = uint8_t(i * 31 + 7);
  for (size_t i = 0; i < aad.size(); i++) aad[i] = uint8_t(i);

  GCM128_CONTEXT whole = key.start(iv);
  ASSERT_TRUE(CRYPTO_gcm128_aad(&whole, aad.data(), aad.size()));
  Bytes want(pt.size());
  ASSERT_TRUE(aes_gcm_encrypt_dispatch(&whole, &key.aes, pt.data(), want.data(), pt.size(), key.ctr));
  uint8_t want_tag[16];
  CRYPTO_gcm128_tag(&whole, want_tag, 16);

  GCM128_CONTEXT ctx = key.start(iv);
  ASSERT_TRUE(CRYPTO_gcm128_aad(&ctx, aad.data(), 5));
  ASSERT_TRUE(CRYPTO_gcm128_aad(&ctx, aad.data() + 5, 16));
  ASSERT_TRUE(CRYPTO_gcm128_aad(&ctx, aad.data() + 21, 16));
  Bytes got(pt.size());
  size_t off = 0;
  for (size_t piece : {1u, 15u, 3072u, 17u}) {
    ASSERT_TRUE(aes_gcm_encrypt_dispatch(&ctx, &key.aes, pt.data() + off, got.data() + off, piece, key.ctr));
    off += piece;
  }
  EXPECT_FALSE(CRYPTO_gcm128_aad(&ctx, aad.data(), 1)) << "AAD after message bytes";
  uint8_t tag[16];
  CRYPTO_gcm128_tag(&ctx, tag, 16);
  EXPECT_EQ(got, want);
  EXPECT_EQ(0, memcmp(tag, want_tag, 16));
}

TEST(Gcm, LimitsAndTagEdges) {
  Key key(Bytes(16, 0));
  GCM128_CONTEXT ctx = key.start(Bytes(12, 0));
  uint8_t aad[16] = {};
  ASSERT_TRUE(CRYPTO_gcm128_aad(&ctx, aad, 16));
  EXPECT_EQ(ctx.ares, 0u);
  // The message limit is checked on the running total before anything is processed.
  ctx.len[1] = (uint64_t(1) << 36) - 33;
  uint8_t byte = 0;
  EXPECT_TRUE(CRYPTO_gcm128_encrypt(&ctx, &key.aes, &byte, &byte, 1));
  EXPECT_FALSE(CRYPTO_gcm128_encrypt(&ctx, &key.aes, &byte, &byte, 1));

  ctx = key.start(Bytes(12, 0));
  ctx.len[0] = uint64_t(1) << 61;
  EXPECT_FALSE(CRYPTO_gcm128_aad(&ctx, aad, 1));

  ctx = key.start(Bytes(12, 0));
  uint8_t tag[20];
  memset(tag, 0xee, sizeof tag);
  CRYPTO_gcm128_tag(&ctx, tag, 20);
  EXPECT_EQ(tag[16], 0xee);
  EXPECT_EQ(0, memcmp(tag, unhex("58e2fccefa7e3061367f1d57a4e7455a").data(), 16));
  ctx = key.start(Bytes(12, 0));
  EXPECT_FALSE(CRYPTO_gcm128_finish(&ctx, nullptr, 16));
  ctx = key.start(Bytes(12, 0));
  EXPECT_FALSE(CRYPTO_gcm128_finish(&ctx, tag, 17));
}

TEST_P(GcmPaths, CounterWrapsWithoutTouchingByte11) {
  Key key(Bytes(16, 1));
  GCM128_CONTEXT ctx = key.start(Bytes(12, 0));
  // The wide kernels keep the counter block reversed and holding the last counter used; the others
  // in block order holding the next one.
  const bool reflected = key.gcm.ghash == gcm_ghash_vpclmulqdq_avx512 && (key.gcm.use_hw_gcm_crypt & 1);
  auto yi = [&](int i) -> uint8_t& { return ctx.Yi[reflected ? 15 - i : i]; };
  // Either way the next two blocks take counters ffffffff and 00000000.
  for (int i = 8; i < 16; i++) yi(i) = 0xff;
  if (reflected) yi(15) = 0xfe;
  uint8_t in[32] = {}, out[32];
  ASSERT_TRUE(aes_gcm_encrypt_dispatch(&ctx, &key.aes, in, out, 32, key.ctr));
  EXPECT_EQ(yi(11), 0xff);
  EXPECT_EQ(yi(15), reflected ? 0 : 1);
  EXPECT_EQ(yi(12), 0);
  EXPECT_EQ(yi(8), 0xff);
  // The keystream is that of the counter blocks 0^8 ff ff ff ff, then ffffffff and 00000000.
  uint8_t ctr[16] = {}, ks[16];
  for (int i = 8; i < 12; i++) ctr[i] = 0xff;
  for (int block = 0; block < 2; block++) {
    for (int i = 12; i < 16; i++) ctr[i] = block == 0 ? 0xff : 0x00;
    AES_encrypt(ctr, ks, &key.aes);
    EXPECT_EQ(0, memcmp(ks, out + 16 * block, 16)) << block;
  }
}

TEST(Gcm, EmptyAndOddIvsGoThroughGhash) {
  // An empty IV yields only the length step; distinct short IVs give distinct J0.
  Key key(Bytes(16, 3));
  GCM128_CONTEXT a = key.start(Bytes()), b = key.start(Bytes(1, 0)), c = key.start(Bytes(16, 0));
  EXPECT_NE(0, memcmp(a.EK0, b.EK0, 16));
  EXPECT_NE(0, memcmp(b.EK0, c.EK0, 16));
}

}  // namespace
