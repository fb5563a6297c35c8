// The AVX2 kernels against the portable bodies on the same inputs, value for value, over the whole
// input range each contract allows; and a full key generation, encapsulation and decapsulation on
// both paths giving the same bytes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypto/core/kem/internal.h"
#include "crypto/core/mlkem/internal.h"
#include "crypto/tests/support/dispatch_paths.h"
#include "ovxlc/nid.h"

namespace {

using namespace OVX_LC_NAMESPACE;
using ovx_lc_test::DispatchPath;
using ovx_lc_test::ForcedPath;

DispatchPath path(bool kernel) { return {kernel ? "mlkem_avx2" : "portable", {&kMlkemAvx2}, kernel ? 0u : 1u}; }

template <typename F>
auto on_path(bool kernel, F f) {
  ForcedPath forced(path(kernel));
  return f();
}

class MlkemKernels : public testing::Test {
 protected:
  void SetUp() override {
    if (!usable(kMlkemAvx2)) GTEST_SKIP() << "mlkem_avx2 does not run here";
  }
  mlkem_poly random_poly(int bound) {  // coefficients in [-bound, bound]
    mlkem_poly p;
    std::uniform_int_distribution<int> d(-bound, bound);
    for (int16_t &c : p.coeffs) c = int16_t(d(rng));
    return p;
  }
  std::mt19937 rng{20260215};
};

TEST_F(MlkemKernels, ArithmeticMatchesThePortableBodies) {
  using Op = void (*)(mlkem_poly *);
  struct Case {
    const char *name;
    Op op;
    int bound;
  } cases[] = {{"reduce", mlkem_poly_reduce, 32767},
               {"tomont", mlkem_poly_tomont, 32767},
               {"ntt", mlkem_poly_ntt, kMlkemQ - 1},
               {"invntt", mlkem_poly_invntt_tomont, 32767}};
  for (const Case &c : cases) {
    for (int round = 0; round < 200; round++) {
      mlkem_poly in = random_poly(c.bound);
      if (round == 0) std::fill(std::begin(in.coeffs), std::end(in.coeffs), int16_t(-c.bound));
      mlkem_poly portable = in, kernel = in;
      on_path(false, [&] { c.op(&portable); return 0; });
      on_path(true, [&] { c.op(&kernel); return 0; });
      ASSERT_EQ(0, memcmp(&portable, &kernel, sizeof(portable))) << c.name << " round " << round;
    }
  }
}

TEST_F(MlkemKernels, BaseMultiplicationAndCacheMatchThePortableBodies) {
  for (int round = 0; round < 100; round++) {
    // The contract's extremes: a below 4096 in magnitude, b below 8q.
    mlkem_poly a[4], b[4];
    for (int j = 0; j < 4; j++) {
      a[j] = random_poly(4095);
      b[j] = random_poly(8 * kMlkemQ - 1);
    }
    if (round == 0) {
      for (int j = 0; j < 4; j++) {
        std::fill(std::begin(a[j].coeffs), std::end(a[j].coeffs), int16_t(-4095));
        std::fill(std::begin(b[j].coeffs), std::end(b[j].coeffs), int16_t(8 * kMlkemQ - 1));
      }
    }
    auto run = [&] {
      mlkem_poly_mulcache cache[4];
      mlkem_poly r;
      for (int j = 0; j < 4; j++) mlkem_poly_mulcache_compute(&cache[j], &b[j]);
      std::vector<int16_t> out(cache[0].coeffs, cache[0].coeffs + 128);
      for (int n = 2; n <= 4; n++) {
        mlkem_polyvec_basemul_acc(&r, a, b, cache, n);
        out.insert(out.end(), r.coeffs, r.coeffs + 256);
      }
      return out;
    };
    ASSERT_EQ(on_path(false, run), on_path(true, run)) << "round " << round;
  }
}

TEST_F(MlkemKernels, WholeSchemeGivesTheSameBytes) {
  for (int nid : {NID_MLKEM512, NID_MLKEM768, NID_MLKEM1024}) {
    const KEM *kem = KEM_find_kem_by_nid(nid);
    auto run = [&] {
      std::vector<uint8_t> seed(64, 0x17), coins(32, 0x29), out;
      std::vector<uint8_t> ek(kem->public_key_len), dk(kem->secret_key_len), ct(kem->ciphertext_len);
      uint8_t ss[32], ss2[32];
      size_t a = ek.size(), b = dk.size(), c = ct.size(), d = 32;
      kem->method->keygen_deterministic(ek.data(), &a, dk.data(), &b, seed.data());
      kem->method->encaps_deterministic(ct.data(), &c, ss, &d, ek.data(), coins.data());
      kem->method->decaps(ss2, &d, ct.data(), dk.data());
      EXPECT_EQ(0, memcmp(ss, ss2, 32));
      ct[0] ^= 1;
      kem->method->decaps(ss2, &d, ct.data(), dk.data());
      for (auto *v : {&ek, &dk, &ct}) out.insert(out.end(), v->begin(), v->end());
      out.insert(out.end(), ss, ss + 32);
      out.insert(out.end(), ss2, ss2 + 32);
      return out;
    };
    EXPECT_EQ(on_path(false, run), on_path(true, run)) << nid;
  }
}

}  // namespace
