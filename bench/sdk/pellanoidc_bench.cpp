// One CreateToken refresh through the single-sign-on OIDC client against the in-memory connector:
// microseconds and allocations per call, to set beside the security-token client's
// GetCallerIdentity in memory (quarn_bench.cpp). The call is unsigned, so the figure is the
// JSON body, the JSON reader and the orchestrator without a signer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/runtime/manual_executor.hpp"
#include "platform/runtime/runtime.hpp"
#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"
#include "sdk/ovx_sdk_pellanoidc/operation/create_token.hpp"

#include "allocation_counter.hpp"
#include "../bench_main.hpp"

namespace {

constexpr std::string_view token_answer =
    R"({"accessToken":"bench-access-token","expiresIn":3600,"tokenType":"Bearer","refreshToken":"bench-refresh-token-2"})";

// On the calling thread (a manual executor), as GetCallerIdentity's figure, so no thread
// hand-over enters it.
void BM_CreateTokenInMemory(benchmark::State& state) {
  ovx::runtime::ManualExecutor runtime;
  ovx_fernix_runtime::testing::ScriptedConnector connector;
  ovx_fernix_runtime::testing::Answer a;
  a.body = std::string(token_answer);
  connector.state->script = {a};
  ovx_types::sdk_config::SdkConfigBuilder b;
  b.set_region(ovx_types::Region{"us-east-1"});
  b.set_behavior_version(ovx_fernix_types::BehaviorVersion::latest());
  b.set_http_client(ovx_fernix_runtime::testing::client_for(connector));
  ovx_sdk_pellanoidc::Client client(b.build());
  auto refresh = [&] {
    auto f = client.create_token();
    f.client_id("bench-client").client_secret("bench-secret").grant_type("refresh_token").refresh_token("bench-refresh-token-1");
    return runtime.block_on(std::move(f).send());
  };
  if (!refresh()) state.SkipWithError("the warm-up call failed");
  uint64_t allocations = 0;
  double seconds = 0;
  for (auto _ : state) {
    connector.state->requests.clear();
    connector.state->bodies.clear();
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    auto out = refresh();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    if (!out) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(out);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["us_per_op"] = seconds * 1e6 / n;
  state.counters["allocs_per_op"] = static_cast<double>(allocations) / n;
}
BENCHMARK(BM_CreateTokenInMemory);

// Unsigned JSON: no digest or signer runs, so no dispatch path applies.
void describe_pellanoidc() { benchmark::AddCustomContext("dispatch_path (pellanoidc)", "none (unsigned call)"); }

const ovx_bench::Section pellanoidc_section{describe_pellanoidc, nullptr, nullptr};

}  // namespace
