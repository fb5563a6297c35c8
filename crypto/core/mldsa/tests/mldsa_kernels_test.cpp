// The AVX2 kernels against the portable bodies on the same inputs, value for value, over the input
// ranges the scheme feeds them; and keys and signatures of every set identical on both paths.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "crypto/core/mldsa/internal.h"
#include "crypto/core/pqdsa/internal.h"
#include "crypto/tests/support/dispatch_paths.h"
#include "ovxlc/nid.h"

namespace {

using namespace OVX_LC_NAMESPACE;
using ovx_lc_test::DispatchPath;
using ovx_lc_test::ForcedPath;

template <typename F>
auto on_path(bool kernel, F f) {
  ForcedPath forced(DispatchPath{kernel ? "mldsa_avx2" : "portable", {&kMldsaAvx2}, kernel ? 0u : 1u});
  return f();
}

class MldsaKernels : public testing::Test {
 protected:
  void SetUp() override {
    if (!usable(kMldsaAvx2)) GTEST_SKIP() << "mldsa_avx2 does not run here";
  }
  mldsa_poly random_poly(int32_t bound) {
    mldsa_poly p;
    std::uniform_int_distribution<int32_t> d(-bound, bound);
    for (int32_t &c : p.coeffs) c = d(rng);
    return p;
  }
  std::mt19937 rng{20260216};
};

TEST_F(MldsaKernels, ArithmeticMatchesThePortableBodies) {
  const int32_t wide = (1 << 30), q = kMldsaQ;
  for (int round = 0; round < 200; round++) {
    const mldsa_poly x = random_poly(q - 1), y = random_poly(9 * q), w = random_poly(wide);
    struct Case {
      const char *name;
      std::function<std::vector<int32_t>()> run;
    } cases[] = {
        {"ntt", [&] { mldsa_poly a = x; mldsa_poly_ntt(&a); return std::vector<int32_t>(a.coeffs, a.coeffs + 256); }},
        {"invntt", [&] { mldsa_poly a = x; mldsa_poly_invntt_tomont(&a); return std::vector<int32_t>(a.coeffs, a.coeffs + 256); }},
        {"pointwise", [&] { mldsa_poly a = y; mldsa_poly_pointwise_montgomery(&a, &x); return std::vector<int32_t>(a.coeffs, a.coeffs + 256); }},
        {"acc", [&] {
           mldsa_poly a[7], b[7], out;
           for (int j = 0; j < 7; j++) { a[j] = j % 2 ? x : y; b[j] = j % 2 ? y : x; }
           mldsa_polyvec_pointwise_acc(&out, a, b, 7);
           return std::vector<int32_t>(out.coeffs, out.coeffs + 256);
         }},
        {"decompose", [&] {
           mldsa_poly a = x, h88, h32;
           mldsa_poly_cond_add_q(&a);
           mldsa_poly b = a;
           if (round == 0) a.coeffs[0] = b.coeffs[0] = kMldsaQ - 1;
           mldsa_poly_decompose_88(&h88, &a);
           mldsa_poly_decompose_32(&h32, &b);
           std::vector<int32_t> r(a.coeffs, a.coeffs + 256);
           r.insert(r.end(), b.coeffs, b.coeffs + 256);
           r.insert(r.end(), h88.coeffs, h88.coeffs + 256);
           r.insert(r.end(), h32.coeffs, h32.coeffs + 256);
           return r;
         }},
        {"use_hint", [&] {
           mldsa_poly a = x, hint;
           mldsa_poly_cond_add_q(&a);
           for (int i = 0; i < 256; i++) hint.coeffs[i] = (w.coeffs[i] >> 3) & 1;
           mldsa_poly b = a;
           mldsa_poly_use_hint_88(&a, &hint);
           mldsa_poly_use_hint_32(&b, &hint);
           std::vector<int32_t> r(a.coeffs, a.coeffs + 256);
           r.insert(r.end(), b.coeffs, b.coeffs + 256);
           return r;
         }},
        {"reduce32", [&] { mldsa_poly a = w; mldsa_poly_reduce32(&a); return std::vector<int32_t>(a.coeffs, a.coeffs + 256); }},
        {"cond_add_q", [&] { mldsa_poly a = x; mldsa_poly_cond_add_q(&a); return std::vector<int32_t>(a.coeffs, a.coeffs + 256); }},
        {"norm", [&] {
           std::vector<int32_t> r;
           for (int32_t bound : {q - 1, q / 2, 1}) r.push_back(mldsa_poly_norm_exceeds(&x, bound));
           mldsa_poly a{};
           a.coeffs[round % 256] = (round % 2 ? -1 : 1) * 1000;
           for (int32_t bound : {1000, 1001}) r.push_back(mldsa_poly_norm_exceeds(&a, bound));
           return r;
         }},
    };
    for (const Case &c : cases) {
      ASSERT_EQ(on_path(false, c.run), on_path(true, c.run)) << c.name << " round " << round;
    }
  }
}

TEST_F(MldsaKernels, KeysAndSignaturesAreTheSameOnBothPaths) {
  for (int nid : {NID_MLDSA44, NID_MLDSA65, NID_MLDSA87}) {
    const PQDSA *dsa = PQDSA_find_dsa_by_nid(nid);
    auto run = [&] {
      std::vector<uint8_t> seed(32, 0x21), rnd(32, 0x43), msg(33, 0x65), pk(dsa->public_key_len);
      std::vector<uint8_t> sk(dsa->private_key_len), sig(dsa->signature_len);
      dsa->method->keygen_internal(pk.data(), sk.data(), seed.data());
      const int r = nid == NID_MLDSA44   ? mldsa44_sign_ctx_with_rnd(sig.data(), msg.data(), msg.size(), nullptr, 0, rnd.data(), sk.data())
                    : nid == NID_MLDSA65 ? mldsa65_sign_ctx_with_rnd(sig.data(), msg.data(), msg.size(), nullptr, 0, rnd.data(), sk.data())
                                         : mldsa87_sign_ctx_with_rnd(sig.data(), msg.data(), msg.size(), nullptr, 0, rnd.data(), sk.data());
      EXPECT_EQ(r, 0);
      EXPECT_EQ(1, dsa->method->verify(pk.data(), sig.data(), sig.size(), msg.data(), msg.size(), nullptr, 0));
      pk.insert(pk.end(), sk.begin(), sk.end());
      pk.insert(pk.end(), sig.begin(), sig.end());
      return pk;
    };
    EXPECT_EQ(on_path(false, run), on_path(true, run)) << nid;
  }
}

}  // namespace
