// The AVX-512 GHASH, IV set-up and wide AES-GCM kernels called directly: table layout, chunk
// thresholds, the partial-block state they leave between calls, refusals, guard pages and the
// wiping of the key powers they put on the stack. Byte-identity with the portable code on every
// length, split and key size is shown by the dispatch-path tests in gcm_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "crypto/core/cipher/internal.h"
#include "crypto/core/cipher/tests/gcm_reference.h"
#include "crypto/tests/support/guarded.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Block = std::array<uint8_t, 16>;
namespace lc = OVX_LC_NAMESPACE;

bool wide_runs() { return lc::usable(lc::kGhashAvx512) && lc::usable(lc::kAesHw); }

#define SKIP_UNLESS_WIDE() \
  if (!wide_runs()) GTEST_SKIP() << "no AVX-512 with VAES and VPCLMULQDQ (or AES-NI) here"

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

std::array<u128, 16> table_for(const uint8_t h[16]) {
  uint64_t hw[2];
  gcm_reference::key_halves(h, hw);
  std::array<u128, 16> t;
  gcm_init_vpclmulqdq_avx512(t.data(), hw);
  return t;
}

// GHASH by the definition, a final partial block zero-padded.
Block reference_ghash(Block x, const uint8_t h[16], const uint8_t* in, size_t len) {
  for (size_t off = 0; off < len; off += 16) {
    for (size_t i = 0; i < 16 && off + i < len; i++) x[i] ^= in[off + i];
    gcm_reference::mult(x.data(), h);
  }
  return x;
}

TEST(GhashAvx512, TableOfTheFieldsOneAndOfX) {
  SKIP_UNLESS_WIDE();
  // H = 1: every power is 1, whose twisted form is x^-1 = c2 00 .. 00 01 (stored low half first).
  uint8_t one[16] = {0x80};
  auto t = table_for(one);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(t.data());
  for (int j = 0; j < 16; j++) {
    uint8_t want[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xc2};
    EXPECT_EQ(0, memcmp(b + 16 * j, want, 16)) << j;
  }
  // H = x: H^k twisted is x^(k-1), the reflected value 2^(128-k), so entry j holds 2^(112+j).
  uint8_t x[16] = {0x40};
  t = table_for(x);
  for (int j = 0; j < 16; j++) {
    uint8_t want[16] = {};
    want[14 + j / 8] = uint8_t(1u << (j % 8));
    EXPECT_EQ(0, memcmp(b + 16 * j, want, 16)) << j;
  }
}

// A message under the crossover runs with the AVX table taken from the wide one: it must be the
// table the AVX set-up makes from the same H, entry for entry.
TEST(GhashAvx512, AvxTableTakenFromTheWideOneIsTheAvxSetUps) {
  SKIP_UNLESS_WIDE();
  if (!lc::usable(lc::kGhashAvx)) GTEST_SKIP() << "no AVX GHASH here";
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Bytes h = random_bytes(16, seed);
    uint64_t hw[2];
    gcm_reference::key_halves(h.data(), hw);
    std::array<u128, 16> want{}, got{};
    gcm_init_avx(want.data(), hw);
    gcm_init_avx_from_avx512(got.data(), table_for(h.data()).data());
    EXPECT_EQ(0, memcmp(want.data(), got.data(), 12 * sizeof(u128))) << seed;
  }
}

TEST(GhashAvx512, HashMatchesTheDefinitionAcrossChunkSizes) {
  SKIP_UNLESS_WIDE();
  const Bytes h = random_bytes(16, 1), data = random_bytes(4000, 2), state = random_bytes(16, 3);
  // Table and input at odd addresses.
  auto t = table_for(h.data());
  std::vector<uint8_t> table_buf(sizeof t + 1);
  memcpy(table_buf.data() + 1, t.data(), sizeof t);
  const u128* table = reinterpret_cast<const u128*>(table_buf.data() + 1);
  for (size_t len : {0, 1, 15, 16, 17, 255, 256, 257, 511, 512, 513, 767, 768, 769, 1535, 1536, 2311, 3999}) {
    Block want;
    memcpy(want.data(), state.data(), 16);
    want = reference_ghash(want, h.data(), data.data() + 1, len);
    uint8_t got[16];
    memcpy(got, state.data(), 16);
    gcm_ghash_vpclmulqdq_avx512(got, table, data.data() + 1, len);
    EXPECT_EQ(0, memcmp(got, want.data(), 16)) << len;
  }
  // The AVX form over the same table: whole blocks, across its 8-block reductions.
  for (size_t blocks = 0; blocks <= 40; blocks++) {
    Block want;
    memcpy(want.data(), state.data(), 16);
    want = reference_ghash(want, h.data(), data.data() + 1, 16 * blocks);
    uint8_t got[16];
    memcpy(got, state.data(), 16);
    gcm_ghash_avx_wide_table(got, table, data.data() + 1, 16 * blocks);
    EXPECT_EQ(0, memcmp(got, want.data(), 16)) << blocks;
  }
  Block want;
  memcpy(want.data(), state.data(), 16);
  gcm_reference::mult(want.data(), h.data());
  uint8_t got[16];
  memcpy(got, state.data(), 16);
  gcm_gmult_vpclmulqdq_avx512(got, table);
  EXPECT_EQ(0, memcmp(got, want.data(), 16));
}

TEST(GhashAvx512, InputEndingAtAnUnmappedPage) {
  SKIP_UNLESS_WIDE();
  const Bytes h = random_bytes(16, 4), data = random_bytes(1100, 5);
  auto t = table_for(h.data());
  for (size_t len = 1; len <= data.size(); len += (len < 80 ? 1 : 37)) {
    ovx_lc_test::GuardedBuffer in(len, data.data());
    uint8_t got[16] = {}, want[16] = {};
    gcm_ghash_vpclmulqdq_avx512(got, t.data(), in.data(), len);
    gcm_ghash_vpclmulqdq_avx512(want, t.data(), data.data(), len);
    ASSERT_EQ(0, memcmp(got, want, 16)) << len;
  }
}

// A key set up for the wide kernels, and a message context started on it.
struct WideKey {
  AES_KEY aes;
  GCM128_KEY gcm;
  explicit WideKey(const Bytes& k) {
    aes_ctr_set_key(&aes, &gcm, nullptr, k.data(), k.size());
    EXPECT_EQ(gcm.ghash, gcm_ghash_vpclmulqdq_avx512);
    EXPECT_EQ(gcm.use_hw_gcm_crypt & 1, 1);
  }
  GCM128_CONTEXT start(const Bytes& iv) const {
    GCM128_CONTEXT ctx = {};
    ctx.gcm_key = gcm;
    gcm_setiv(&ctx, &aes, iv.data(), iv.size());
    return ctx;
  }
};

// J0 and EK0 as the portable code makes them (its Yi is J0 + 1 in block order).
struct PortableIv {
  Block j0, ek0;
  PortableIv(const Bytes& k, const Bytes& iv) {
    GCM128_CONTEXT ctx = {};
    AES_KEY aes;
    aes_nohw_set_encrypt_key(k.data(), unsigned(k.size() * 8), &aes);
    ctx.gcm_key.block = aes_nohw_encrypt;
    uint8_t h[16] = {};
    aes_nohw_encrypt(h, h, &aes);
    uint64_t hw[2];
    gcm_reference::key_halves(h, hw);
    gcm_init_nohw(ctx.gcm_key.Htable, hw);
    ctx.gcm_key.gmult = gcm_gmult_nohw;
    ctx.gcm_key.ghash = gcm_ghash_nohw;
    gcm_setiv(&ctx, &aes, iv.data(), iv.size());
    memcpy(j0.data(), ctx.Yi, 16);
    uint32_t c = (uint32_t(j0[12]) << 24 | uint32_t(j0[13]) << 16 | uint32_t(j0[14]) << 8 | j0[15]) - 1;
    for (int i = 0; i < 4; i++) j0[12 + i] = uint8_t(c >> (24 - 8 * i));
    memcpy(ek0.data(), ctx.EK0, 16);
  }
};

TEST(WideSetiv, CounterBlockIsJ0ReversedForEveryIvLengthAndKeySize) {
  SKIP_UNLESS_WIDE();
  const Bytes iv_bytes = random_bytes(1000, 6);
  for (size_t key_len : {16u, 24u, 32u}) {
    const Bytes k = random_bytes(key_len, uint32_t(key_len));
    WideKey key(k);
    for (size_t iv_len : {12, 0, 1, 11, 13, 16, 60, 255, 256, 257, 511, 512, 513, 767, 768, 769}) {
      SCOPED_TRACE(testing::Message() << "key " << key_len << " iv " << iv_len);
      const Bytes iv(iv_bytes.begin(), iv_bytes.begin() + long(iv_len));
      GCM128_CONTEXT ctx = key.start(iv);
      PortableIv want(k, iv);
      Block j0;
      for (int i = 0; i < 16; i++) j0[i] = ctx.Yi[15 - i];
      EXPECT_EQ(j0, want.j0);
      EXPECT_EQ(0, memcmp(ctx.EK0, want.ek0.data(), 16));
    }
  }
  // The 12-byte IV 00 01 .. 0b: J0 is the IV then 00 00 00 01, stored reversed.
  WideKey key(Bytes(16, 7));
  Bytes iv(12);
  for (int i = 0; i < 12; i++) iv[i] = uint8_t(i);
  GCM128_CONTEXT ctx = key.start(iv);
  const uint8_t want[16] = {1, 0, 0, 0, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  EXPECT_EQ(0, memcmp(ctx.Yi, want, 16));
}

// Encrypts (or decrypts) msg through the kernel in calls of the given sizes, recording the
// partial-block count after each call; returns the output followed by the tag.
Bytes run_kernel(const WideKey& key, const Bytes& msg, const std::vector<size_t>& calls, bool encrypt,
                 std::vector<uint32_t>* counts) {
  GCM128_CONTEXT ctx = key.start(Bytes(12, 9));
  Bytes out(msg.size() + 16);
  size_t off = 0;
  for (size_t n : calls) {
    const uint32_t before = ctx.mres;
    ctx.len[1] += n;  // the glue's length count, which the tag reads
    (encrypt ? aes_gcm_enc_update_vaes_avx512 : aes_gcm_dec_update_vaes_avx512)(&key.aes, &ctx, &ctx.mres,
                                                                                msg.data() + off, n, out.data() + off);
    off += n;
    counts->push_back(ctx.mres);
    // A call that ends in a block of its own keeps that block's output bytes at the front of EKi.
    if (ctx.mres != 0 && (before == 0 || n > 16 - before)) {
      EXPECT_EQ(0, memcmp(ctx.EKi, out.data() + off - ctx.mres, ctx.mres)) << off;
    }
  }
  CRYPTO_gcm128_tag(&ctx, out.data() + msg.size(), 16);
  return out;
}

TEST(WideKernel, PartialBlockCountBetweenCallsAndTheResultOfOneCall) {
  SKIP_UNLESS_WIDE();
  struct Case {
    std::vector<size_t> calls;
    std::vector<uint32_t> counts;
  };
  // 256 bytes leave the sixteenth block pending whole; 257 to 511 take the mid-length path; 512 and
  // 1280 end exactly after the stacked blocks; 1279 ends 15 bytes into a block.
  const Case cases[] = {
      {{1, 15}, {1, 0}},       {{5, 3}, {5, 8}},      {{256}, {16}},        {{256, 1}, {16, 1}},
      {{240}, {0}},            {{3, 269}, {3, 16}},   {{257}, {1}},         {{272}, {0}},
      {{511}, {15}},           {{512}, {0}},          {{1279}, {15}},       {{1280}, {0}},
      {{16, 256, 16}, {0, 16, 0}}, {{7, 2000, 9}, {7, 7, 0}}, {{1, 767, 768, 1}, {1, 0, 0, 1}},
  };
  for (size_t key_len : {16u, 24u, 32u}) {
    WideKey key(random_bytes(key_len, 11));
    for (const Case& c : cases) {
      size_t total = 0;
      for (size_t n : c.calls) total += n;
      SCOPED_TRACE(testing::Message() << "key " << key_len << " first call " << c.calls[0] << " total " << total);
      const Bytes msg = random_bytes(total, uint32_t(total));
      std::vector<uint32_t> counts, ignored;
      const Bytes sealed = run_kernel(key, msg, c.calls, true, &counts);
      EXPECT_EQ(counts, c.counts);
      EXPECT_EQ(sealed, run_kernel(key, msg, {total}, true, &ignored));
      // Decryption of the same pieces leaves the same counts and gives back the message and tag.
      counts.clear();
      const Bytes ct(sealed.begin(), sealed.end() - 16);
      const Bytes opened = run_kernel(key, ct, c.calls, false, &counts);
      EXPECT_EQ(counts, c.counts);
      EXPECT_TRUE(std::equal(msg.begin(), msg.end(), opened.begin()));
      EXPECT_TRUE(std::equal(sealed.end() - 16, sealed.end(), opened.end() - 16));
    }
  }
}

TEST(WideKernel, CounterWrapsInsideBatchesAndInPlaceEncryption) {
  SKIP_UNLESS_WIDE();
  WideKey key(random_bytes(16, 21));
  const Bytes msg = random_bytes(3000, 22);
  // Yi holds the last counter used: the first block takes c + 1, and the counter wraps within a
  // short run, a 16-block batch, a 48-block pass and the tail, never carrying into byte 11.
  for (uint32_t c : {0xfffffffeu, 0xffffffeeu, 0xfffffff8u - 32, 0xfffffff0u - 100, 0xffffffffu - 150}) {
    for (size_t len : {size_t(40), size_t(300), size_t(3000)}) {
      SCOPED_TRACE(testing::Message() << std::hex << c << std::dec << " length " << len);
      GCM128_CONTEXT ctx = key.start(Bytes(12, 0x5c));
      for (int i = 0; i < 4; i++) ctx.Yi[i] = uint8_t(c >> (8 * i));
      Bytes buf(msg.begin(), msg.begin() + long(len));
      aes_gcm_enc_update_vaes_avx512(&key.aes, &ctx, &ctx.mres, buf.data(), len, buf.data());
      uint8_t block[16];
      memset(block, 0x5c, 12);
      for (size_t b = 0; b * 16 < len; b++) {
        const uint32_t ctr = uint32_t(c + 1 + b);
        for (int i = 0; i < 4; i++) block[12 + i] = uint8_t(ctr >> (24 - 8 * i));
        uint8_t ks[16];
        AES_encrypt(block, ks, &key.aes);
        for (size_t i = 0; i < 16 && 16 * b + i < len; i++) {
          ASSERT_EQ(buf[16 * b + i], msg[16 * b + i] ^ ks[i]) << "byte " << 16 * b + i;
        }
      }
      const uint32_t last = uint32_t(c + (len + 15) / 16);
      EXPECT_EQ(uint32_t(ctx.Yi[0] | ctx.Yi[1] << 8 | ctx.Yi[2] << 16 | uint32_t(ctx.Yi[3]) << 24), last);
      EXPECT_EQ(ctx.Yi[4], 0x5c);
    }
  }
}

TEST(WideKernel, OtherSchedulesAndEmptyCallsTouchNothing) {
  SKIP_UNLESS_WIDE();
  WideKey key(Bytes(16, 3));
  AES_KEY portable;  // rounds 10: not a schedule these kernels run
  aes_nohw_set_encrypt_key(Bytes(16, 3).data(), 128, &portable);
  for (auto kernel : {aes_gcm_enc_update_vaes_avx512, aes_gcm_dec_update_vaes_avx512}) {
    GCM128_CONTEXT ctx = key.start(Bytes(12, 1));
    ctx.mres = 5;
    memset(ctx.EKi, 0x33, 16);
    const GCM128_CONTEXT before = ctx;
    Bytes in(300, 1), out(300, 0xee);
    kernel(&portable, &ctx, &ctx.mres, in.data(), in.size(), out.data());
    EXPECT_EQ(0, memcmp(&ctx, &before, sizeof ctx));
    EXPECT_EQ(out, Bytes(300, 0xee));
    kernel(&key.aes, &ctx, &ctx.mres, in.data(), 0, out.data());
    EXPECT_EQ(0, memcmp(&ctx, &before, sizeof ctx));
    EXPECT_EQ(out, Bytes(300, 0xee));
  }
}

// The powers H^17 .. H^48 in the kernels' twisted form: entry 15 of the table made for H^k.
std::vector<Block> high_powers(const uint8_t h[16]) {
  std::vector<Block> powers;
  uint8_t hk[16];
  memcpy(hk, h, 16);
  for (int k = 2; k <= 48; k++) {
    gcm_reference::mult(hk, h);
    if (k >= 17) {
      auto t = table_for(hk);
      Block b;
      memcpy(b.data(), &t[15], 16);
      powers.push_back(b);
    }
  }
  return powers;
}

// How many of the powers still lie in the 64 KiB below this call's frame, where the frame of a
// routine that the caller has just called was. It calls nothing, so it overwrites little of that.
__attribute__((noinline)) int powers_left_on_stack(const std::vector<Block>& powers) {
  volatile uint8_t marker = 0;
  const uintptr_t top = uintptr_t(&marker) & ~uintptr_t(15);
  int found = 0;
  for (uintptr_t p = top - 65536; p < top; p += 16) {
    const volatile uint64_t* w = reinterpret_cast<const volatile uint64_t*>(p);
    const uint64_t a = w[0], b = w[1];
    for (const Block& pw : powers) {
      uint64_t pa, pb;
      memcpy(&pa, pw.data(), 8), memcpy(&pb, pw.data() + 8, 8);
      found += (a == pa && b == pb) ? 1 : 0;
    }
  }
  return found;
}

// Overwrites the stack below the caller, so that earlier residue cannot be mistaken for a kernel's.
__attribute__((noinline)) void clear_stack_below() {
  [[maybe_unused]] volatile uint8_t area[72 * 1024];
  for (size_t i = 0; i < sizeof area; i++) area[i] = 0;
}

// The method's control: a routine that leaves the powers in its frame is caught.
__attribute__((noinline)) void leave_powers_in_frame(const std::vector<Block>& powers) {
  [[maybe_unused]] volatile uint8_t frame[32 * 16];
  for (size_t i = 0; i < powers.size(); i++) {
    for (int j = 0; j < 16; j++) frame[16 * i + j] = powers[i][size_t(j)];
  }
}

TEST(WideKernel, KeyPowersOnTheStackAreZeroAfterEveryCall) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer moves stack frames; this reads the stack below the caller";
#endif
  SKIP_UNLESS_WIDE();
  WideKey key(random_bytes(32, 12));
  uint8_t h[16] = {};
  AES_encrypt(h, h, &key.aes);
  const std::vector<Block> powers = high_powers(h);
  clear_stack_below();
  leave_powers_in_frame(powers);
  ASSERT_GT(powers_left_on_stack(powers), 0) << "the scan does not see a dead frame";
  clear_stack_below();
  const Bytes in = random_bytes(5000, 13);
  Bytes out(in.size());
  uint8_t xi[16] = {};
  for (size_t len : {300, 600, 1000, 5000}) {
    SCOPED_TRACE(len);
    GCM128_CONTEXT ctx = key.start(Bytes(12, 2));
    aes_gcm_enc_update_vaes_avx512(&key.aes, &ctx, &ctx.mres, in.data(), len, out.data());
    EXPECT_EQ(powers_left_on_stack(powers), 0) << "encryption";
    ctx = key.start(Bytes(12, 2));
    aes_gcm_dec_update_vaes_avx512(&key.aes, &ctx, &ctx.mres, in.data(), len, out.data());
    EXPECT_EQ(powers_left_on_stack(powers), 0) << "decryption";
    gcm_ghash_vpclmulqdq_avx512(xi, key.gcm.Htable, in.data(), len);
    EXPECT_EQ(powers_left_on_stack(powers), 0) << "GHASH";
    ctx = key.start(Bytes(12, 2));
    gcm_setiv_vaes_avx512(&key.aes, &ctx, in.data(), len);
    EXPECT_EQ(powers_left_on_stack(powers), 0) << "IV set-up";
  }
}

TEST(WideKernel, EntriesStartWithEndbr64) {
  // They are reached through function pointers and from the glue.
  const void* entries[] = {reinterpret_cast<const void*>(aes_gcm_enc_update_vaes_avx512),
                           reinterpret_cast<const void*>(aes_gcm_dec_update_vaes_avx512),
                           reinterpret_cast<const void*>(gcm_setiv_vaes_avx512),
                           reinterpret_cast<const void*>(gcm_init_vpclmulqdq_avx512),
                           reinterpret_cast<const void*>(gcm_gmult_vpclmulqdq_avx512),
                           reinterpret_cast<const void*>(gcm_ghash_vpclmulqdq_avx512)};
  for (const void* entry : entries) EXPECT_EQ(0, memcmp(entry, "\xf3\x0f\x1e\xfa", 4)) << entry;
}

}  // namespace
