// The one-pass ChaCha20-Poly1305 routines on both of their paths against the portable composition
// (CRYPTO_chacha_20 from block 1 and the RFC 8439 tag): every text length up to 600 bytes and longer
// ones around the batch sizes, AD of 0, 13 and 17 bytes, extra ciphertext of 0, 5 and 23 bytes,
// in place, and text ending right before an unmapped page.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <cstring>

#include "crypto/chacha/internal.h"
#include "crypto/cipher_extra/internal.h"
#include "crypto/cipher_extra/poly1305_step.h"
#include "crypto/tests/support/dispatch_paths.h"
#include "crypto/tests/support/guarded.h"
#include "ovxlc/chacha.h"

namespace {

using namespace ovx_lc_test;

class FusedPaths : public PathTest {};

TEST_P(FusedPaths, SealAndOpenMatchThePortableComposition) {
  if (!OVX_LC_NAMESPACE::cpu_has(OVX_LC_NAMESPACE::kChaChaPolySse41.need)) GTEST_SKIP() << "no SSE4.1";
  std::mt19937 rng(1305);
  auto random = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = uint8_t(rng());
    return v;
  };
  const std::vector<uint8_t> key = random(32), nonce = random(12), ad_all = random(17), msg = random(4200);
  const std::vector<uint8_t> extra_all = random(23);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 600; n++) lengths.push_back(n);
  for (size_t n : {1023, 1024, 1025, 2047, 4096, 4103}) lengths.push_back(n);
  GuardedBuffer guard_in(4200), guard_out(4200);
  for (size_t ad_len : {0, 13, 17}) {
    for (size_t extra_len : {0, 5, 23}) {
      for (size_t n : lengths) {
        SCOPED_TRACE(testing::Message() << "len " << n << " ad " << ad_len << " extra " << extra_len);
        // The portable composition: extra ciphertext continues the key stream after the text.
        std::vector<uint8_t> want_ct(n + extra_len + 1);  // one spare byte: never an empty buffer
        std::vector<uint8_t> whole(msg.begin(), msg.begin() + long(n));
        whole.insert(whole.end(), extra_all.begin(), extra_all.begin() + long(extra_len));
        if (!whole.empty()) CRYPTO_chacha_20(want_ct.data(), whole.data(), whole.size(), key.data(), nonce.data(), 1);
        uint8_t want_tag[16];
        chacha20_poly1305_calc_tag(want_tag, key.data(), nonce.data(), ad_all.data(), ad_len, want_ct.data(), n,
                                   want_ct.data() + n, extra_len);

        uint8_t *in = guard_in.data() + 4200 - n, *out = guard_out.data() + 4200 - n;
        std::memcpy(in, msg.data(), n);
        uint8_t data[64] = {};
        std::memcpy(data, key.data(), 32);
        std::memcpy(data + 36, nonce.data(), 12);
        const uint8_t *extra_ct = want_ct.data() + n;
        const uint64_t elen = extra_len;
        std::memcpy(data + 48, &extra_ct, 8);
        std::memcpy(data + 56, &elen, 8);
        chacha20_poly1305_seal_asm(out, in, n, ad_all.data(), ad_len, data);
        ASSERT_EQ(0, std::memcmp(out, want_ct.data(), n));
        ASSERT_EQ(0, std::memcmp(data, want_tag, 16));
        ASSERT_EQ(0, std::memcmp(data + 16, key.data() + 16, 16));
        ASSERT_EQ(0, std::memcmp(data + 36, nonce.data(), 12));

        if (extra_len != 0) continue;  // open has no extra ciphertext
        // Open in place, from the ciphertext.
        std::memcpy(in, want_ct.data(), n);
        uint8_t odata[48] = {};
        std::memcpy(odata, key.data(), 32);
        std::memcpy(odata + 36, nonce.data(), 12);
        chacha20_poly1305_open_asm(in, in, n, ad_all.data(), ad_len, odata);
        ASSERT_EQ(0, std::memcmp(in, msg.data(), n));
        ASSERT_EQ(0, std::memcmp(odata, want_tag, 16));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dispatch, FusedPaths, testing::ValuesIn(dispatch_paths({&OVX_LC_NAMESPACE::kChaChaPolyAvx2})),
                         [](const testing::TestParamInfo<DispatchPath> &info) {
                           return info.param.name == "portable" ? std::string("sse") : info.param.name;
                         });

// The MULX step of the AVX2 loops against the C++ step, word for word, where the carries run
// furthest: limbs of all ones, h2 at its bound of 4, the largest clamped r and r = 0, message words
// of all ones; then a long chain from random values, each step fed the previous one's words.
TEST(Poly1305Step, MulxFormGivesTheWordsOfThePlainForm) {
  if (!OVX_LC_NAMESPACE::cpu_has(OVX_LC_NAMESPACE::kChaChaPolyAvx2.need)) GTEST_SKIP() << "no AVX2 with BMI2";
  using namespace OVX_LC_NAMESPACE::poly1305_step;
  const uint64_t ones = ~uint64_t{0}, r0max = 0x0ffffffc0fffffff, r1max = 0x0ffffffc0ffffffc;
  const uint64_t hs[][3] = {{0, 0, 0}, {ones, ones, 4}, {ones, 0, 4}, {0, ones, 3}, {ones, ones, 0}, {1, 0, 4}};
  const uint64_t rs[][2] = {{r0max, r1max}, {0, 0}, {1, 0}, {r0max, 0}, {0, r1max}, {0x0ffffffc0ffffff0, 4}};
  const uint64_t ms[][2] = {{0, 0}, {ones, ones}, {ones, 0}, {0, ones}, {5, 0}};
  auto check = [](uint64_t h0, uint64_t h1, uint64_t h2, uint64_t r0, uint64_t r1, uint64_t m0, uint64_t m1) {
    uint64_t a0 = h0, a1 = h1, a2 = h2, b0 = h0, b1 = h1, b2 = h2;
    uint8_t m[16];
    std::memcpy(m, &m0, 8), std::memcpy(m + 8, &m1, 8);
    poly_block(a0, a1, a2, r0, r1, m0, m1);
    poly_block_mulx(b0, b1, b2, r0, r1, r1 + (r1 >> 2), m);
    EXPECT_EQ(a0, b0) << h0 << " " << h1 << " " << h2 << " r " << r0 << " " << r1 << " m " << m0 << " " << m1;
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
    EXPECT_LE(a2, 4u);
    return std::array<uint64_t, 3>{a0, a1, a2};
  };
  for (const auto &h : hs) {
    for (const auto &r : rs) {
      for (const auto &m : ms) check(h[0], h[1], h[2], r[0], r[1], m[0], m[1]);
    }
  }
  std::mt19937_64 rng(130);
  std::array<uint64_t, 3> h = {rng(), rng(), rng() % 5};
  const uint64_t r0 = rng() & r0max, r1 = rng() & r1max;
  for (int i = 0; i < 100000 && !testing::Test::HasFailure(); i++) {
    const uint64_t m0 = i % 7 == 0 ? ones : rng(), m1 = i % 5 == 0 ? ones : rng();
    h = check(h[0], h[1], h[2], r0, r1, m0, m1);
  }
}

}  // namespace
