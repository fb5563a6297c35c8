// X25519 (agreement with a peer value, and key generation) and Ed25519 (sign and verify of a 64-byte
// message) with the library beside libsodium, in one run. After the Google Benchmark table it prints
// operations per second for each (the fastest of the repetitions, CPU time) and the ratio
// ovx_lc / libsodium (above 1 is faster). Run with
// OPENSSL_ia32cap='~0:~0x80100' to measure the plain (MUL/ADC) form instead of the MULX/ADX one.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypto/core/curve25519/internal.h"
#include "machine.hpp"
#include "ovxlc/curve25519.h"

namespace {

struct Keys {
  uint8_t x_priv[32], x_peer[32];
  uint8_t seed[32], ed_pub[32], ed_priv[64], msg[64], sig[64];
  Keys() {
    for (int i = 0; i < 32; i++) {
      x_priv[i] = (uint8_t)(i * 29 + 1);
      seed[i] = (uint8_t)(i * 13 + 7);
    }
    for (int i = 0; i < 64; i++) msg[i] = (uint8_t)i;
    X25519_public_from_private(x_peer, seed);
    ED25519_keypair_from_seed(ed_pub, ed_priv, seed);
    ED25519_sign(sig, msg, sizeof(msg), ed_priv);
  }
};
const Keys &keys() {
  static const Keys k;
  return k;
}

void x25519_agree_ovx(benchmark::State &state) {
  uint8_t out[32];
  for (auto _ : state) benchmark::DoNotOptimize(X25519(out, keys().x_priv, keys().x_peer));
}
void x25519_agree_sodium(benchmark::State &state) {
  uint8_t out[32];
  for (auto _ : state) benchmark::DoNotOptimize(crypto_scalarmult_curve25519(out, keys().x_priv, keys().x_peer));
}
void x25519_keygen_ovx(benchmark::State &state) {
  uint8_t pub[32], priv[32];
  for (auto _ : state) {
    X25519_keypair(pub, priv);
    benchmark::DoNotOptimize(pub);
  }
}
void x25519_keygen_sodium(benchmark::State &state) {
  uint8_t pub[32], priv[32];
  for (auto _ : state) {
    randombytes_buf(priv, 32);
    crypto_scalarmult_curve25519_base(pub, priv);
    benchmark::DoNotOptimize(pub);
  }
}
void ed25519_sign_ovx(benchmark::State &state) {
  uint8_t sig[64];
  for (auto _ : state) benchmark::DoNotOptimize(ED25519_sign(sig, keys().msg, 64, keys().ed_priv));
}
void ed25519_sign_sodium(benchmark::State &state) {
  uint8_t sig[64];
  for (auto _ : state) benchmark::DoNotOptimize(crypto_sign_ed25519_detached(sig, nullptr, keys().msg, 64, keys().ed_priv));
}
void ed25519_verify_ovx(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(ED25519_verify(keys().msg, 64, keys().sig, keys().ed_pub));
}
void ed25519_verify_sodium(benchmark::State &state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_sign_ed25519_verify_detached(keys().sig, keys().msg, 64, keys().ed_pub));
  }
}

BENCHMARK(x25519_agree_ovx);
BENCHMARK(x25519_agree_sodium);
BENCHMARK(x25519_keygen_ovx);
BENCHMARK(x25519_keygen_sodium);
BENCHMARK(ed25519_sign_ovx);
BENCHMARK(ed25519_sign_sodium);
BENCHMARK(ed25519_verify_ovx);
BENCHMARK(ed25519_verify_sodium);

class OpsReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    // The fastest repetition of each: the machine is shared, and the repetitions are interleaved.
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string name = run.run_name.function_name;
      const double ns = run.GetAdjustedCPUTime();
      auto it = m_ns.find(name);
      if (it == m_ns.end() || ns < it->second) m_ns[name] = ns;
    }
  }
  void print_ratios() const {
    std::printf("\noperations per second, ovx_lc vs libsodium (same run; ratio above 1 is faster):\n");
    for (const char *op : {"x25519_agree", "x25519_keygen", "ed25519_sign", "ed25519_verify"}) {
      auto ours = m_ns.find(std::string(op) + "_ovx"), peer = m_ns.find(std::string(op) + "_sodium");
      if (ours == m_ns.end() || peer == m_ns.end() || ours->second == 0) continue;
      std::printf("  %-15s %10.0f /s vs %10.0f /s  ratio %.2f\n", op, 1e9 / ours->second, 1e9 / peer->second,
                  peer->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char **argv) {
  if (sodium_init() < 0) return 1;
  // Unless the command line says otherwise: twenty short repetitions in random interleaving. On a
  // loaded machine the fastest of many short runs still catches a quiet stretch for each side, where
  // five long ones gave ratios anywhere from 1.0 to 2.5.
  std::vector<char *> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=20", min_time[] = "--benchmark_min_time=0.05",
       interleave[] = "--benchmark_enable_random_interleaving=true";
  if (argc == 1) {
    args.push_back(repetitions);
    args.push_back(min_time);
    args.push_back(interleave);
  }
  int n = (int)args.size();
  ovx_lc_bench::print_machine({{"X25519 and Ed25519 field", {&OVX_LC_NAMESPACE::kCurve25519Mulx}}});
  benchmark::Initialize(&n, args.data());
  OpsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
