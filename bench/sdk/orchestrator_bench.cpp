// The orchestrator's own cost: one whole operation (plugins applied, components built, input
// serialised, auth, endpoint, signing, an in-memory connector's answer deserialised, every hook
// runner called) with no network. Goal: under 20 us and under 50 allocations per operation; the
// counters us_per_op and allocs_per_op print both.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"

#include "allocation_counter.hpp"

namespace {

using namespace ovx_fernix_runtime::testing;

void BM_OrchestratedOperation(benchmark::State& state) {
  ovx::runtime::ManualExecutor ex;
  ScriptedConnector connector;
  connector.state->script = {Answer{200, "stored", {}, {}}};
  OperationSetup setup;
  setup.partition = "bench";
  ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugins plugins;
  plugins.with_client_plugin(
      operation_plugin(setup, client_for(connector), ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::RuntimeTimeSource(ex.clock()))));
  uint64_t allocations = 0;
  double seconds = 0;
  for (auto _ : state) {
    connector.state->requests.clear();
    connector.state->bodies.clear();
    uint64_t before = g_allocations.load(std::memory_order_relaxed);
    auto start = std::chrono::steady_clock::now();
    auto out = ex.block_on(ovx_fernix_runtime::client::orchestrator::invoke(
        "items", "PutItem", ovx_fernix_types::erase_value(ItemInput{"hello"}), plugins));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    if (!out) state.SkipWithError("the operation failed");
    benchmark::DoNotOptimize(out);
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["us_per_op"] = seconds * 1e6 / n;
  state.counters["allocs_per_op"] = static_cast<double>(allocations) / n;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrchestratedOperation);

}  // namespace
