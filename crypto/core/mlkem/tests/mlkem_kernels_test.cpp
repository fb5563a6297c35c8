// The AVX2 kernels against the portable bodies on the same inputs, value for value, over the whole
// input range each contract allows; and a full key generation, encapsulation and decapsulation on
// both paths giving the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "crypto/core/kem/internal.h"
#include "crypto/core/mlkem/bitpack.h"
#include "crypto/core/mlkem/internal.h"
#include "crypto/tests/support/dispatch_paths.h"
#include "ovxlc/nid.h"

namespace {

using namespace OVX_LC_NAMESPACE;
using ovx_lc_test::DispatchPath;
using ovx_lc_test::ForcedPath;

// Both paths list the same single implementation and differ only in the label and the last value,
// 0 for the kernel and 1 for the portable body.
DispatchPath path(bool kernel) { return {kernel ? "mlkem_avx2" : "portable", {&kMlkemAvx2}, kernel ? 0u : 1u}; }

// Runs f with one path forced and hands its result back by value. The forcing object is a local,
// so it outlives the call to f and is gone before a second on_path in the same test sets the other
// path.
template <typename F>
auto on_path(bool kernel, F f) {
  ForcedPath forced(path(kernel));
  return f();
}

class MlkemKernels : public testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so no comparison is made on a
    // machine that lacks the kernel.
    if (!usable(kMlkemAvx2)) GTEST_SKIP() << "mlkem_avx2 does not run here";
  }
  // The largest bound passed is 32767, so the cast to int16_t loses nothing; -32768 is never
  // drawn.
  mlkem_poly random_poly(int bound) {  // coefficients in [-bound, bound]
    mlkem_poly p;
    std::uniform_int_distribution<int> d(-bound, bound);
    for (int16_t &c : p.coeffs) c = int16_t(d(rng));
    return p;
  }
  // The seed is fixed and GoogleTest builds a new fixture for each test, so a reported round
  // number reproduces whatever other tests ran before.
  std::mt19937 rng{20260215};
};

TEST_F(MlkemKernels, ArithmeticMatchesThePortableBodies) {
  using Op = void (*)(mlkem_poly *);
  struct Case {
    const char *name;
    Op op;
    // Coefficients are drawn from [-bound, bound]. Only the forward transform gets the narrower
    // range, up to q - 1 = 3328; the other three take nearly the whole int16_t range.
    int bound;
  } cases[] = {{"reduce", mlkem_poly_reduce, 32767},
               {"tomont", mlkem_poly_tomont, 32767},
               {"ntt", mlkem_poly_ntt, kMlkemQ - 1},
               {"invntt", mlkem_poly_invntt_tomont, 32767}};
  for (const Case &c : cases) {
    for (int round = 0; round < 200; round++) {
      mlkem_poly in = random_poly(c.bound);
      // Round 0 puts the negative extreme in all 256 positions at once, which random draws would
      // practically not produce.
      if (round == 0) std::fill(std::begin(in.coeffs), std::end(in.coeffs), int16_t(-c.bound));
      // The operations work in place, so each path needs its own copy of the input.
      mlkem_poly portable = in, kernel = in;
      on_path(false, [&] { c.op(&portable); return 0; });
      on_path(true, [&] { c.op(&kernel); return 0; });
      // Byte equality asks for the same representative, not just the same residue: 0 from one path
      // and 3329 from the other would fail.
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
    // With a at -4095 and b at 8 * 3329 - 1 = 26631 everywhere, the products of a and b share one
    // sign, so the accumulated sum grows with n instead of cancelling.
    if (round == 0) {
      for (int j = 0; j < 4; j++) {
        std::fill(std::begin(a[j].coeffs), std::end(a[j].coeffs), int16_t(-4095));
        std::fill(std::begin(b[j].coeffs), std::end(b[j].coeffs), int16_t(8 * kMlkemQ - 1));
      }
    }
    // The cache is computed under the same forced path as the multiplication that uses it, so each
    // run exercises one implementation from end to end.
    auto run = [&] {
      mlkem_poly_mulcache cache[4];
      mlkem_poly r;
      for (int j = 0; j < 4; j++) mlkem_poly_mulcache_compute(&cache[j], &b[j]);
      // Only the first cache is compared directly, 128 values or one per coefficient pair. The
      // others show through the products: cache[1] enters at n = 2, cache[2] at n = 3 and cache[3]
      // at n = 4.
      std::vector<int16_t> out(cache[0].coeffs, cache[0].coeffs + 128);
      // The lengths 2, 3 and 4 are the ranks of the three parameter sets.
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
      // The lengths go in as capacities and come back as sizes, so they must be set before the
      // calls; d is then reused for the shared secrets.
      size_t a = ek.size(), b = dk.size(), c = ct.size(), d = 32;
      kem->method->keygen_deterministic(ek.data(), &a, dk.data(), &b, seed.data());
      kem->method->encaps_deterministic(ct.data(), &c, ss, &d, ek.data(), coins.data());
      kem->method->decaps(ss2, &d, ct.data(), dk.data());
      // Agreement between the paths would not show that either one round-trips, so each run checks
      // its own. EXPECT is required here, because ASSERT expands to a plain return and this lambda
      // returns a vector.
      EXPECT_EQ(0, memcmp(ss, ss2, 32));
      // After the flip, ss2 is overwritten with the implicit-rejection secret. The output
      // therefore holds the normal secret in ss, the rejection secret in ss2 and the altered
      // ciphertext.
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

TEST_F(MlkemKernels, CompressionMatchesThePortableBodyOverTheWholeRange) {
  // Thirteen polynomials hold every coefficient value 0..q-1; then random ones.
  std::vector<mlkem_poly> inputs(13);
  for (int v = 0; v < 13 * 256; v++) inputs[v / 256].coeffs[v % 256] = int16_t(v % kMlkemQ);
  for (int round = 0; round < 50; round++) {
    mlkem_poly p = random_poly(kMlkemQ - 1);
    // Folding the sign turns [-3328, 3328] into [0, 3328], the reduced range that compression is
    // given here.
    for (int16_t &c : p.coeffs) c = int16_t(c < 0 ? -c : c);
    inputs.push_back(p);
  }
  for (int d : {4, 5, 10, 11}) {
    for (size_t i = 0; i < inputs.size(); i++) {
      auto run = [&] {
        // 256 coefficients of d bits take 32 * d bytes, for example 320 for d = 10; the guard sits
        // where a store that runs too far would land first.
        std::vector<uint8_t> out(32 * d + 1, 0xa5);  // one guard byte
        mlkem_poly_compress(out.data(), &inputs[i], d);
        return out;
      };
      const auto portable = on_path(false, run), kernel = on_path(true, run);
      ASSERT_EQ(portable, kernel) << "d " << d << " input " << i;
      // The comparison above would still pass if both paths overwrote the guard with the same
      // byte, so it is checked against its fill value.
      ASSERT_EQ(kernel.back(), 0xa5);
    }
  }
}

TEST_F(MlkemKernels, DecompressionMatchesThePortableBodyForEveryFieldValue) {
  for (int d : {4, 5, 10, 11}) {
    // Every field value appears: (i + 256r) mod 2^d, then random bytes.
    std::vector<std::vector<uint8_t>> inputs;
    // 4 and 5 bits need one polynomial, since (1 << d) / 256 is 0 there; 10 bits need 4 and 11
    // bits need 8.
    for (int r = 0; r < std::max(1, (1 << d) / 256); r++) {
      uint32_t values[256];
      // 7 is odd, so i * 7 permutes the residues modulo 256, and r supplies the higher bits. For d
      // = 10, r = 0..3 gives each of the 1024 values once, with neighbouring fields 7 apart modulo
      // 1024.
      for (int i = 0; i < 256; i++) values[i] = uint32_t(i * 7 + 256 * r) % (1u << d);
      std::vector<uint8_t> bytes(32 * d);
      bitpack_256(bytes.data(), values, d);
      inputs.push_back(bytes);
    }
    for (int round = 0; round < 50; round++) {
      std::vector<uint8_t> bytes(32 * d);
      for (uint8_t &b : bytes) b = uint8_t(rng());
      inputs.push_back(bytes);
    }
    // All-ones bytes put the largest field, 2^d - 1, in every position at once.
    inputs.push_back(std::vector<uint8_t>(32 * d, 0xff));
    for (size_t i = 0; i < inputs.size(); i++) {
      auto run = [&] {
        mlkem_poly p;
        mlkem_poly_decompress(&p, inputs[i].data(), d);
        return std::vector<int16_t>(p.coeffs, p.coeffs + 256);
      };
      ASSERT_EQ(on_path(false, run), on_path(true, run)) << "d " << d << " input " << i;
    }
  }
}

// The 12-bit encoding both ways: every field value 0..4095 (3329 and above pass through
// undecoded), all-ones bytes, random bytes; and the encoder back to the same bytes.
TEST_F(MlkemKernels, TwelveBitEncodingMatchesThePortableBodies) {
  std::vector<std::vector<uint8_t>> inputs = {std::vector<uint8_t>(384, 0xff), std::vector<uint8_t>(384, 0)};
  // 16 polynomials of 256 consecutive values cover all 4096 field values.
  for (int r = 0; r < 16; r++) {
    uint32_t values[256];
    for (int i = 0; i < 256; i++) values[i] = uint32_t(256 * r + i);
    std::vector<uint8_t> bytes(384);
    bitpack_256(bytes.data(), values, 12);
    inputs.push_back(bytes);
  }
  for (int round = 0; round < 50; round++) {
    std::vector<uint8_t> bytes(384);
    for (uint8_t &b : bytes) b = uint8_t(rng());
    inputs.push_back(bytes);
  }
  for (size_t i = 0; i < inputs.size(); i++) {
    auto run = [&] {
      mlkem_poly p;
      mlkem_poly_frombytes(&p, inputs[i].data());
      std::vector<uint8_t> again(384);
      mlkem_poly_tobytes(again.data(), &p);
      // The element type is int so that one vector can hold both results: 256 coefficients first,
      // then the 384 re-encoded bytes.
      std::vector<int> r(p.coeffs, p.coeffs + 256);
      r.insert(r.end(), again.begin(), again.end());
      return r;
    };
    const auto portable = on_path(false, run);
    ASSERT_EQ(portable, on_path(true, run)) << "input " << i;
    // The bytes start at offset 256. Checking the portable result is enough, because the line
    // before has shown the kernel's to be equal.
    ASSERT_TRUE(std::equal(inputs[i].begin(), inputs[i].end(), portable.begin() + 256)) << "input " << i;
  }
}

TEST_F(MlkemKernels, RejectionSamplerMatchesThePortableOne) {
  auto sample = [](bool kernel, const std::vector<uint8_t> &buf) {
    return on_path(kernel, [&] {
      // The resize keeps only the accepted values, so a differing count fails as well. If a count
      // exceeded what was written, the 0x7777 fill would show up among the results.
      std::vector<int16_t> out(256, 0x7777);
      const unsigned n = mlkem_rej_uniform(out.data(), 0, buf.data(), buf.size());
      out.resize(n);
      return out;
    });
  };
  // The order matters, since the checks below use indices 0 to 2. In the 0x0f buffer each triple
  // gives 0xF0F = 3855, refused, and 0x0F0 = 240, accepted, so 56 triples yield 56 values.
  std::vector<std::vector<uint8_t>> buffers = {std::vector<uint8_t>(504, 0xff), std::vector<uint8_t>(504, 0),
                                               std::vector<uint8_t>(), std::vector<uint8_t>(168, 0x0f)};
  // Candidates as the sampler reads them: 12-bit pairs in three bytes.
  auto candidates = [](const std::vector<uint16_t> &values) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < values.size(); i += 2) {
      const uint16_t a = values[i], b = values[i + 1];
      // The pair 3328, 3329 (0xD00, 0xD01) becomes 00 1D D0: the middle byte holds the top nibble
      // of a below the low nibble of b.
      bytes.insert(bytes.end(), {uint8_t(a), uint8_t(a >> 8 | (b & 15) << 4), uint8_t(b >> 4)});
    }
    return bytes;
  };
  std::vector<uint16_t> edge_values;
  // 3328 is the largest value accepted and 3329 the smallest refused; alternating them puts both
  // sides of the limit into each triple.
  for (int i = 0; i < 168; i++) edge_values.push_back(i % 2 ? 3329 : 3328);
  const std::vector<uint8_t> edge = candidates(edge_values);
  buffers.push_back(edge);
  // Every acceptance pattern of a step's eight candidates: step m accepts exactly the bits of m.
  for (int first = 0; first < 256; first += 42) {
    std::vector<uint16_t> values;
    // 42 steps of eight candidates fill 504 bytes. No group accepts more than 221, so the stop at
    // 256 does not cut a pattern off. The last group runs to m = 293, where the low eight bits
    // repeat earlier patterns.
    for (int m = first; m < first + 42; m++) {
      // Accepted values name their position, so a misplaced one is visible: m = 5 accepts 40 and
      // 42 and refuses the other six. 8 * 293 + 7 = 2351 is below q, so the modulus changes
      // nothing.
      for (int bit = 0; bit < 8; bit++) values.push_back(m >> bit & 1 ? uint16_t((8 * m + bit) % kMlkemQ) : 4095);
    }
    buffers.push_back(candidates(values));
  }
  for (int round = 0; round < 200; round++) {
    // 168 bytes hold 112 candidates and cannot fill the output; 504 hold 336, of which about 273
    // pass on average, so the stop at 256 is usually reached.
    std::vector<uint8_t> buf(round % 2 ? 504 : 168);
    // Setting the low nibbles makes the first candidate of each triple at least 0xF0F = 3855, so
    // at least half are refused.
    for (uint8_t &b : buf) b = uint8_t(rng() | (round % 3 == 0 ? 0x0f : 0));  // some with many refusals
    buffers.push_back(buf);
  }
  // These three fix the kernel's results absolutely, where the loop below only compares the paths
  // with each other.
  EXPECT_TRUE(sample(true, buffers[0]).empty());
  EXPECT_EQ(sample(true, buffers[1]), std::vector<int16_t>(256, 0));
  EXPECT_TRUE(sample(true, buffers[2]).empty());
  for (size_t i = 0; i < buffers.size(); i++) ASSERT_EQ(sample(false, buffers[i]), sample(true, buffers[i])) << i;
  const auto edge_out = sample(true, edge);
  // On an empty result the loop below would pass without checking anything.
  ASSERT_FALSE(edge_out.empty());
  for (int16_t c : edge_out) EXPECT_EQ(c, 3328);
}

}  // namespace
