// Base64 encode and strict decode throughput. There is no peer library here; the figure is for
// spotting regressions in the codecs every credential and key passes through.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/base/encoding.hpp"

static void BM_Base64Encode(benchmark::State& state) {
  std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)), 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(ovx::base::base64_encode(bytes));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(64)->Arg(16384);

static void BM_Base64Decode(benchmark::State& state) {
  std::string text = ovx::base::base64_encode(std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 0x5a));
  for (auto _ : state) benchmark::DoNotOptimize(ovx::base::base64_decode(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(64)->Arg(16384);

BENCHMARK_MAIN();
