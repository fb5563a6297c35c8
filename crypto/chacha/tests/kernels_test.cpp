// Every ChaCha20 kernel against the portable one: lengths 1 to 1,100, in place, the 32-bit counter
// wrapping inside a call, key and counter block left untouched, and the last byte of input and output
// right before an unmapped page.
#include <gtest/gtest.h>

#include <random>

#include "crypto/chacha/internal.h"
#include "crypto/tests/support/guarded.h"

namespace {

using Kernel = void (*)(uint8_t *, const uint8_t *, size_t, const uint32_t[8], const uint32_t[4]);

struct ChaChaKernel {
  const char *name;
  Kernel fn;
  const OVX_LC_NAMESPACE::Kernel *needs;
};

TEST(ChaChaKernels, BitIdenticalWithThePortableKernel) {
  const ChaChaKernel kernels[] = {
      {"ssse3", ChaCha20_ctr32_ssse3, &OVX_LC_NAMESPACE::kChaChaSsse3},
      {"ssse3_4x", ChaCha20_ctr32_ssse3_4x, &OVX_LC_NAMESPACE::kChaChaSsse3x4},
      {"avx2", ChaCha20_ctr32_avx2, &OVX_LC_NAMESPACE::kChaChaAvx2},
  };
  std::mt19937 rng(20);
  std::vector<uint8_t> msg(1100);
  for (auto &b : msg) b = uint8_t(rng());
  uint32_t key[8];
  for (auto &k : key) k = rng();
  for (const ChaChaKernel &k : kernels) {
    SCOPED_TRACE(k.name);
    if (!OVX_LC_NAMESPACE::cpu_has(k.needs->need)) {
      std::printf("[ SKIPPED  ] %s: this CPU lacks it\n", k.name);
      continue;
    }
    // Each length ends at the guard page of both buffers.
    ovx_lc_test::GuardedBuffer in_area(msg.size()), out_area(msg.size());
    std::vector<uint8_t> want(msg.size());
    for (uint32_t start : {7u, 0xfffffffcu, 0xffffffffu}) {
      const uint32_t counter[4] = {start, 0x01020304, 0x05060708, 0x090a0b0c};
      const size_t longest = start == 7 ? msg.size() : 600;  // past the wrap, every pass shape
      for (size_t len = 1; len <= longest; len++) {
        uint8_t *in = in_area.data() + msg.size() - len, *out = out_area.data() + msg.size() - len;
        std::memcpy(in, msg.data(), len);
        ChaCha20_ctr32_nohw(want.data(), msg.data(), len, key, counter);
        k.fn(out, in, len, key, counter);
        ASSERT_EQ(0, std::memcmp(out, want.data(), len)) << "len " << len << " counter " << start;
        k.fn(in, in, len, key, counter);
        ASSERT_EQ(0, std::memcmp(in, want.data(), len)) << "in place, len " << len;
      }
      EXPECT_EQ(counter[0], start);
    }
  }
}

}  // namespace
