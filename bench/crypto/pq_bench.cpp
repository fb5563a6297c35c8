// ML-KEM-768 key generation, encapsulation and decapsulation and ML-DSA-65 signing and verification
// per second, on the portable routines and on the AVX2 kernels, beside libsodium's X25519 and Ed25519
// in the same run (no Debian library offers ML-KEM or ML-DSA). After the table: the speed of each of
// ours relative to the classical operation of its role.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../bench_main.hpp"
#include "machine.hpp"
#include "crypto/core/kem/internal.h"
#include "crypto/core/mldsa/internal.h"
#include "crypto/core/mlkem/internal.h"
#include "crypto/core/pqdsa/internal.h"
#include "crypto/core/sha/internal.h"
#include "ovxlc/nid.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace lc = OVX_LC_NAMESPACE;

// Runs the body with the AVX2 kernels switched off (portable) or left to the dispatcher.
struct Path {
  // The switches are global, so they affect the whole process while a Path lives, not just the
  // calling benchmark. Both are set whichever algorithm is measured.
  explicit Path(bool portable) {
    lc::kMlkemAvx2.disabled_for_test = portable;
    lc::kMldsaAvx2.disabled_for_test = portable;
  }
  // Restores false, not the earlier value, so Path objects must not be nested: an inner one would
  // turn the kernels back on for the outer.
  ~Path() {
    lc::kMlkemAvx2.disabled_for_test = false;
    lc::kMldsaAvx2.disabled_for_test = false;
  }
};

// Returns true when the caller must return at once. Without this check an avx2 row would time
// whatever code the dispatcher falls back to and report it under the avx2 name. Portable rows are
// never skipped.
bool skip_unavailable(benchmark::State &state, bool portable, const lc::Kernel &kernel) {
  if (!portable && !lc::usable(kernel)) {
    state.SkipWithError("AVX2 kernels not usable here");
    return true;
  }
  return false;
}

void set_ops(benchmark::State &state) {
  // kIsRate divides the count by the elapsed time: 5000 iterations in 0.5 s give 10000. Call this
  // after the loop, when the iteration count is final. The counter's name must match the one
  // Reporter::ReportRuns looks up.
  state.counters["ops_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

struct Kem {
  // Must stay the first member: members are initialised in declaration order, and the buffers
  // below take their sizes from it.
  const KEM *kem = KEM_find_kem_by_nid(NID_MLKEM768);
  // The parentheses matter: Bytes(64, 7) is 64 bytes of value 7, whereas braces would make a
  // vector of two. ML-KEM key generation uses two 32-byte random values and encapsulation one, so
  // this seed covers both.
  Bytes seed = Bytes(64, 7), ek = Bytes(kem->public_key_len), dk = Bytes(kem->secret_key_len);
  Bytes ct = Bytes(kem->ciphertext_len);
  uint8_t ss[32];
  Kem() {
    size_t a = ek.size(), b = dk.size(), c = ct.size(), d = 32;
    kem->method->keygen_deterministic(ek.data(), &a, dk.data(), &b, seed.data());
    // Encapsulates to the key just made, so mlkem_decaps has a ciphertext that belongs to dk.
    kem->method->encaps(ct.data(), &c, ss, &d, ek.data());
  }
};

void mlkem_keygen(benchmark::State &state, bool portable) {
  if (skip_unavailable(state, portable, lc::kMlkemAvx2)) return;
  Path path(portable);
  Kem k;
  for (auto _ : state) {
    // The lengths are passed by address, so they are set again from the buffer sizes in each
    // iteration.
    size_t a = k.ek.size(), b = k.dk.size();
    // The fixed seed yields the same key pair each time and keeps random number generation out of
    // the measurement.
    k.kem->method->keygen_deterministic(k.ek.data(), &a, k.dk.data(), &b, k.seed.data());
  }
  set_ops(state);
}

void mlkem_encaps(benchmark::State &state, bool portable) {
  if (skip_unavailable(state, portable, lc::kMlkemAvx2)) return;
  Path path(portable);
  Kem k;
  for (auto _ : state) {
    size_t c = k.ct.size(), d = 32;
    // Deterministic as well: the encapsulation randomness comes from the seed instead of a
    // generator.
    k.kem->method->encaps_deterministic(k.ct.data(), &c, k.ss, &d, k.ek.data(), k.seed.data());
  }
  set_ops(state);
}

void mlkem_decaps(benchmark::State &state, bool portable) {
  if (skip_unavailable(state, portable, lc::kMlkemAvx2)) return;
  Path path(portable);
  Kem k;
  for (auto _ : state) {
    size_t d = 32;
    k.kem->method->decaps(k.ss, &d, k.ct.data(), k.dk.data());
  }
  set_ops(state);
}

struct Dsa {
  // First for the same reason as in Kem: the key and signature buffers are sized from it.
  const PQDSA *dsa = PQDSA_find_dsa_by_nid(NID_MLDSA65);
  Bytes pk = Bytes(dsa->public_key_len), sk = Bytes(dsa->private_key_len), sig = Bytes(dsa->signature_len);
  Bytes msg = Bytes(64, 0x42);
  Dsa() {
    const Bytes seed(32, 9);
    size_t len;
    dsa->method->keygen_internal(pk.data(), sk.data(), seed.data());
    // Leaves a valid signature over msg in sig, which mldsa_verify needs; mldsa_sign overwrites
    // it.
    dsa->method->sign(sk.data(), sig.data(), &len, msg.data(), msg.size(), nullptr, 0);
  }
};

void mldsa_sign(benchmark::State &state, bool portable) {
  if (skip_unavailable(state, portable, lc::kMldsaAvx2)) return;
  Path path(portable);
  Dsa d;
  for (auto _ : state) {
    size_t len;
    // ML-DSA signs by rejection sampling, so the work depends on how many attempts a signature
    // needs; the reported rate is an average over the iterations.
    d.dsa->method->sign(d.sk.data(), d.sig.data(), &len, d.msg.data(), d.msg.size(), nullptr, 0);
  }
  set_ops(state);
}

void mldsa_verify(benchmark::State &state, bool portable) {
  if (skip_unavailable(state, portable, lc::kMldsaAvx2)) return;
  Path path(portable);
  Dsa d;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.dsa->method->verify(d.pk.data(), d.sig.data(), d.sig.size(), d.msg.data(),
                                                   d.msg.size(), nullptr, 0));
  }
  set_ops(state);
}

// The Keccak permutations under everything above: one state, and four side by side.
void keccak_f1600(benchmark::State &state) {
  // A Keccak state is 25 lanes of 64 bits, 1600 in all. Each iteration permutes the previous
  // output, so successive calls depend on one another.
  uint64_t a[25] = {1};
  for (auto _ : state) {
    KeccakF1600(a);
    benchmark::DoNotOptimize(a);
  }
  set_ops(state);
}

void keccak_f1600_x4(benchmark::State &state) {
  if (!lc::usable(lc::kKeccakX4Avx2)) {
    state.SkipWithError("AVX2 not usable here");
    return;
  }
  // Four states of 25 lanes. One operation here is four permutations, so 1,000,000 operations per
  // second correspond to 4,000,000 for keccak_f1600.
  uint64_t a[100] = {1};
  for (auto _ : state) {
    KeccakF1600_x4_avx2(a);
    benchmark::DoNotOptimize(a);
  }
  set_ops(state);
}

void sodium_x25519_keygen(benchmark::State &state) {
  uint8_t sk[32] = {1}, pk[32];
  // Derives the public key from a fixed secret, so drawing random bytes is left out, as in
  // mlkem_keygen.
  for (auto _ : state) crypto_scalarmult_base(pk, sk);
  set_ops(state);
}

void sodium_x25519_agree(benchmark::State &state) {
  uint8_t sk[32] = {1}, pk[32], out[32];
  crypto_scalarmult_base(pk, sk);
  for (auto _ : state) benchmark::DoNotOptimize(crypto_scalarmult(out, sk, pk));
  set_ops(state);
}

void sodium_ed25519_sign(benchmark::State &state) {
  uint8_t pk[32], sk[64], sig[64], msg[64] = {};
  crypto_sign_keypair(pk, sk);
  // The length pointer may be null because an Ed25519 signature always has 64 bytes.
  for (auto _ : state) crypto_sign_detached(sig, nullptr, msg, sizeof(msg), sk);
  set_ops(state);
}

void sodium_ed25519_verify(benchmark::State &state) {
  uint8_t pk[32], sk[64], sig[64], msg[64] = {};
  crypto_sign_keypair(pk, sk);
  crypto_sign_detached(sig, nullptr, msg, sizeof(msg), sk);
  for (auto _ : state) benchmark::DoNotOptimize(crypto_sign_verify_detached(sig, msg, sizeof(msg), pk));
  set_ops(state);
}

// The second argument becomes the row's suffix, as in "mlkem_keygen/portable", and print_ratios
// builds the same strings to find the rows. The flag means portable, hence false for avx2.
BENCHMARK_CAPTURE(mlkem_keygen, portable, true);
BENCHMARK_CAPTURE(mlkem_keygen, avx2, false);
BENCHMARK_CAPTURE(mlkem_encaps, portable, true);
BENCHMARK_CAPTURE(mlkem_encaps, avx2, false);
BENCHMARK_CAPTURE(mlkem_decaps, portable, true);
BENCHMARK_CAPTURE(mlkem_decaps, avx2, false);
BENCHMARK_CAPTURE(mldsa_sign, portable, true);
BENCHMARK_CAPTURE(mldsa_sign, avx2, false);
BENCHMARK_CAPTURE(mldsa_verify, portable, true);
BENCHMARK_CAPTURE(mldsa_verify, avx2, false);
// The two Keccak rows have no classical counterpart in print_ratios and appear only in the table.
BENCHMARK(keccak_f1600);
BENCHMARK(keccak_f1600_x4);
BENCHMARK(sodium_x25519_keygen);
BENCHMARK(sodium_x25519_agree);
BENCHMARK(sodium_ed25519_sign);
BENCHMARK(sodium_ed25519_verify);

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    // The base class prints the usual table rows; dropping this call would leave only the ratios.
    ConsoleReporter::ReportRuns(runs);
    ovx_bench::keep_fastest_rate(rate, runs, "ops_per_second");
  }
  void print_ratios() const {
    // Each of ours beside the classical operation of the same role.
    const char *pairs[][2] = {{"mlkem_keygen", "sodium_x25519_keygen"}, {"mlkem_encaps", "sodium_x25519_agree"},
                              {"mlkem_decaps", "sodium_x25519_agree"}, {"mldsa_sign", "sodium_ed25519_sign"},
                              {"mldsa_verify", "sodium_ed25519_verify"}};
    std::printf("\nspeed ratio ovx_lc / libsodium (same run, the fastest repetition of each; above 1 is faster):\n");
    for (const auto &pair : pairs) {
      auto peer = rate.find(pair[1]);
      // A pair is left out when its peer has no recorded rate, for instance under a filter; below,
      // a missing path of ours drops just that line.
      if (peer == rate.end()) continue;
      for (const char *path : {"portable", "avx2"}) {
        auto ours = rate.find(std::string(pair[0]) + "/" + path);
        if (ours == rate.end()) continue;
        // These are rates, not times, so ours goes on top. At 50000/s for ours and 25000/s for the
        // peer, the line shows 20.0 us and ratio 2.00.
        std::printf("  %-22s %10.0f/s (%6.1f us) vs %-22s %10.0f/s  ratio %.2f\n", ours->first.c_str(), ours->second,
                    1e6 / ours->second, pair[1], peer->second, ours->second / peer->second);
      }
    }
  }

 private:
  std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char **argv) {
  // Must come before any other libsodium call. It returns a negative value on failure and 1 if
  // already initialised, so only negative results end the program.
  if (sodium_init() < 0) return 1;
  ovx_lc_bench::print_machine({{"ML-KEM-768 (the avx2 rows; portable rows switch it off)", {&lc::kMlkemAvx2}},
                               {"ML-DSA-65 (likewise)", {&lc::kMldsaAvx2}},
                               {"SHAKE and SHA3, one state", {&lc::kKeccakBmi1}},
                               {"SHAKE, four states", {&lc::kKeccakX4Avx2}}});
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
