// One DPoP proof of the console-login refresh (the header and claims written, a version-4 UUID and
// 32 fresh random bytes drawn, the ES256 signature with its RFC 6979 nonce, base64url throughout)
// beside the bare ES256 signature of the same signing input: what the proof adds around the
// signature. After the table it prints the dispatch paths of P-256 and SHA-256 and both medians
// (the CPU's model is in the report's context).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "crypto/core/ec/p256_x86_64.h"
#include "crypto/core/sha/internal.h"
#include "crypto/interface/random.hpp"
#include "platform/base/encoding.hpp"
#include "sdk/ovx_config/login/dpop.hpp"
#include "../bench_main.hpp"

namespace {

constexpr std::string_view htu = "https://oauth.signin.us-east-1.example/v1/token";

ovx_config::login::dpop::DPoPPrivateKey session_key() {
  auto pair = ovx::lc::EcdsaKeyPair::generate(ovx::lc::ecdsa_p256_sha256_fixed).value();
  return ovx_config::login::dpop::DPoPPrivateKey(std::make_shared<const ovx::lc::EcdsaKeyPair>(std::move(pair)));
}

void BM_DpopProof(benchmark::State& state) {
  const auto key = session_key();
  for (auto _ : state) {
    auto proof = ovx_config::login::dpop::dpop_proof(key, htu, 1'800'000'000);
    if (!proof) state.SkipWithError("no proof");
    benchmark::DoNotOptimize(proof);
  }
}
BENCHMARK(BM_DpopProof)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Es256Signature(benchmark::State& state) {
  const auto key = session_key();
  // A proof's signing input, so both sign the same number of SHA-256 blocks.
  const std::string proof = ovx_config::login::dpop::dpop_proof(key, htu, 1'800'000'000).value();
  const std::string input = proof.substr(0, proof.rfind('.'));
  std::array<uint8_t, 32> extra{};
  for (auto _ : state) {
    if (!ovx::lc::rand_fill(extra)) state.SkipWithError("no random bytes");
    auto signature = key.key_pair().sign_rfc6979(ovx::base::as_bytes(input), extra);
    benchmark::DoNotOptimize(signature);
  }
}
BENCHMARK(BM_Es256Signature)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Each run's median CPU time (or its one run's), for the summary after the table.
std::map<std::string, double> dpop_us;

void keep_dpop_times(const ovx_bench::Section::Runs& runs) {
  for (const auto& run : runs)
    if (run.aggregate_name == "median" || run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration)
      dpop_us[run.run_name.function_name] = run.GetAdjustedCPUTime();
}

double dpop_time(const std::string& name) {
  auto it = dpop_us.find(name);
  return it == dpop_us.end() ? 0 : it->second;
}

template <class... K>
const char* path(const K*... kernels) {
  for (const auto* k : {kernels...})
    if (OVX_LC_NAMESPACE::usable(*k)) return k->name;
  return "portable";
}

void print_dpop_summary() {
  // The runs report in their own unit, microseconds.
  const double proof = dpop_time("BM_DpopProof"), signature = dpop_time("BM_Es256Signature");
  if (proof == 0 && signature == 0) return;
  namespace lc = OVX_LC_NAMESPACE;
  std::printf("\ndispatch path of P-256: %s\ndispatch path of SHA-256: %s\n", path(&lc::kP256Adx, &lc::kP256Nohw),
              path(&lc::kSha256Hw, &lc::kSha256Avx, &lc::kSha256Ssse3));
  if (proof > 0 && signature > 0)
    std::printf("dpop proof: %.1f us, es256 signature: %.1f us, proof/signature %.2f\n", proof, signature, proof / signature);
}

const ovx_bench::Section dpop_section{nullptr, keep_dpop_times, print_dpop_summary};

}  // namespace
