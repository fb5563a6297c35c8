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

// Runs polynomial routines, samplers and complete signing operations twice on the same inputs,
// once on the portable bodies and once on the AVX2 kernels, and compares what comes back. The
// helper below pins the path for the length of one call, so a test hands it a closure that returns
// its results flattened into one vector. The fixture skips its tests where the kernels cannot run
// and draws random polynomials from a fixed seed.
template <typename F>
auto on_path(bool kernel, F f) {
  // The object must outlive the call: f returns before forced is destroyed, so all of f runs on
  // the chosen path.
  ForcedPath forced(DispatchPath{kernel ? "mldsa_avx2" : "portable", {&kMldsaAvx2}, kernel ? 0u : 1u});
  return f();
}

class MldsaKernels : public testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so the kernel path is not
    // forced on a machine that lacks it.
    if (!usable(kMldsaAvx2)) GTEST_SKIP() << "mldsa_avx2 does not run here";
  }
  // Both ends are included: a bound of q - 1 gives values from -(q - 1) to q - 1.
  mldsa_poly random_poly(int32_t bound) {
    mldsa_poly p;
    std::uniform_int_distribution<int32_t> d(-bound, bound);
    for (int32_t &c : p.coeffs) c = d(rng);
    return p;
  }
  // Each test gets its own fixture object, so it starts from the same seed whichever tests ran
  // before it.
  std::mt19937 rng{20260216};
};

TEST_F(MldsaKernels, ArithmeticMatchesThePortableBodies) {
  const int32_t wide = (1 << 30), q = kMldsaQ;
  for (int round = 0; round < 200; round++) {
    // Three input ranges: x below q in magnitude, y up to 9q as after a forward transform, and w
    // up to 2^30 for the full reduction.
    const mldsa_poly x = random_poly(q - 1), y = random_poly(9 * q), w = random_poly(wide);
    struct Case {
      const char *name;
      // The closures capture by reference and work on copies, so the second run sees the same x, y
      // and w as the first.
      std::function<std::vector<int32_t>()> run;
    } cases[] = {
        {"ntt", [&] { mldsa_poly a = x; mldsa_poly_ntt(&a); return std::vector<int32_t>(a.coeffs, a.coeffs + 256); }},
        {"invntt", [&] { mldsa_poly a = x; mldsa_poly_invntt_tomont(&a); return std::vector<int32_t>(a.coeffs, a.coeffs + 256); }},
        {"pointwise", [&] { mldsa_poly a = y; mldsa_poly_pointwise_montgomery(&a, &x); return std::vector<int32_t>(a.coeffs, a.coeffs + 256); }},
        {"acc", [&] {
           mldsa_poly a[7], b[7], out;
           // Even terms multiply y by x and odd terms x by y, so the wide operand appears on both
           // sides while no product has two wide ones.
           for (int j = 0; j < 7; j++) { a[j] = j % 2 ? x : y; b[j] = j % 2 ? y : x; }
           mldsa_polyvec_pointwise_acc(&out, a, b, 7);
           return std::vector<int32_t>(out.coeffs, out.coeffs + 256);
         }},
        {"decompose", [&] {
           mldsa_poly a = x, h88, h32;
           // Decomposition takes values from 0 to q - 1, so negatives are lifted first: -(q - 1)
           // becomes 1.
           mldsa_poly_cond_add_q(&a);
           // Decomposition overwrites its input with the low part, so the second variant needs its
           // own copy.
           mldsa_poly b = a;
           // q - 1 is the one value whose high part wraps to 0 with low part -1, and random draws
           // would hardly ever hit it.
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
           // Bit 3 of a random word gives a hint of 0 or 1, the two values a hint may take.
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
           // One coefficient of 1000 or -1000 sits among zeros, and its place moves with the
           // round, so different vector lanes have to notice it. The bounds 1000 and 1001 then lie
           // on either side of the decision.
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

// The samplers and the mask unpacking on random bytes and on the inputs at their limits: every
// candidate rejected, every candidate accepted, and each eta-2 nibble value.
TEST_F(MldsaKernels, SamplersAndUnpackingMatchThePortableBodies) {
  struct Input {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  // 0xE7 holds the nibbles 7 and 14, both kept for eta 2; for eta 4 the 7 is kept and the 14
  // dropped.
  std::vector<Input> inputs = {{"0xff", std::vector<uint8_t>(840, 0xFF)},
                               {"zeros", std::vector<uint8_t>(840, 0)},
                               {"nibbles below 15", std::vector<uint8_t>(840, 0xE7)},
                               {"every nibble", {}}};
  // Multiples of 17 run 0x00, 0x11 up to 0xFF, then wrap to 0x10, so the first 16 bytes already
  // show all nibble values in both positions.
  for (int i = 0; i < 840; i++) inputs[3].bytes.push_back(uint8_t(i * 17));
  for (int round = 0; round < 300; round++) {
    std::vector<uint8_t> r(840);
    for (uint8_t &b : r) b = uint8_t(rng());
    // Mostly-rejecting streams keep the vector loops near their stopping points.
    if (round % 3 == 1) for (size_t i = 0; i < r.size(); i++) if (i % 4) r[i] |= 0xF0;
    inputs.push_back({"random", r});
  }
  for (const Input &in : inputs) {
    auto run = [&] {
      std::vector<int32_t> out;
      struct Sampler {
        size_t len;
        std::function<unsigned(int32_t *, const uint8_t *, size_t)> call;
      } samplers[] = {
          {840, [](int32_t *a, const uint8_t *b, size_t n) { return mldsa_rej_uniform(a, 0, b, n); }},
          {136, [](int32_t *a, const uint8_t *b, size_t n) { return mldsa_rej_eta(a, 0, b, n, 2); }},
          {272, [](int32_t *a, const uint8_t *b, size_t n) { return mldsa_rej_eta(a, 0, b, n, 4); }},
      };
      for (const Sampler &s : samplers) {
        mldsa_poly a{};
        const unsigned n = s.call(a.coeffs, in.bytes.data(), s.len);
        out.push_back(int32_t(n));
        // The count goes in first and then just the n accepted values, so whatever a sampler
        // leaves beyond its count does not affect the comparison.
        out.insert(out.end(), a.coeffs, a.coeffs + n);
      }
      // The argument is the exponent of gamma1 and a packed field is one bit wider: 18 bits take
      // 576 bytes and 20 bits take 640, both within the 840 available.
      for (int bits : {17, 19}) {
        mldsa_poly z;
        mldsa_polyz_unpack(&z, in.bytes.data(), bits);
        out.insert(out.end(), z.coeffs, z.coeffs + 256);
      }
      return out;
    };
    ASSERT_EQ(on_path(false, run), on_path(true, run)) << in.name;
  }
  // The limits the samplers' contracts give, on the kernel path.
  on_path(true, [&] {
    mldsa_poly a;
    // With the top bit dropped, FF FF FF reads as 8388607, which is not below q = 8380417, so
    // nothing is kept.
    EXPECT_EQ(mldsa_rej_uniform(a.coeffs, 0, inputs[0].bytes.data(), 840), 0u);
    EXPECT_EQ(mldsa_rej_eta(a.coeffs, 0, inputs[0].bytes.data(), 136, 2), 0u);
    // 136 bytes hold 272 acceptable nibbles, so the sampler has to stop at 256 with input left
    // over.
    EXPECT_EQ(mldsa_rej_eta(a.coeffs, 0, inputs[2].bytes.data(), 136, 2), 256u);
    return 0;
  });
}

TEST_F(MldsaKernels, KeysAndSignaturesAreTheSameOnBothPaths) {
  for (int nid : {NID_MLDSA44, NID_MLDSA65, NID_MLDSA87}) {
    const PQDSA *dsa = PQDSA_find_dsa_by_nid(nid);
    auto run = [&] {
      // Seed and signing randomness are fixed, which makes the key and signature bytes repeatable
      // and lets the two paths be compared exactly.
      std::vector<uint8_t> seed(32, 0x21), rnd(32, 0x43), msg(33, 0x65), pk(dsa->public_key_len);
      std::vector<uint8_t> sk(dsa->private_key_len), sig(dsa->signature_len);
      dsa->method->keygen_internal(pk.data(), sk.data(), seed.data());
      // These functions return 0 on success, unlike verify in the method table, which returns 1.
      const int r = nid == NID_MLDSA44   ? mldsa44_sign_ctx_with_rnd(sig.data(), msg.data(), msg.size(), nullptr, 0, rnd.data(), sk.data())
                    : nid == NID_MLDSA65 ? mldsa65_sign_ctx_with_rnd(sig.data(), msg.data(), msg.size(), nullptr, 0, rnd.data(), sk.data())
                                         : mldsa87_sign_ctx_with_rnd(sig.data(), msg.data(), msg.size(), nullptr, 0, rnd.data(), sk.data());
      EXPECT_EQ(r, 0);
      EXPECT_EQ(1, dsa->method->verify(pk.data(), sig.data(), sig.size(), msg.data(), msg.size(), nullptr, 0));
      // Appending the private key and signature to pk lets one comparison cover all three outputs.
      pk.insert(pk.end(), sk.begin(), sk.end());
      pk.insert(pk.end(), sig.begin(), sig.end());
      return pk;
    };
    EXPECT_EQ(on_path(false, run), on_path(true, run)) << nid;
  }
}

}  // namespace
