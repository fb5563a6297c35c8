// The default credentials chain in two situations, with no network:
// - warm: the loaded configuration's identity cache answering the chain's identity it already
//   holds (environment credentials), per resolution (`ns_per_call`);
// - cold: a whole `load` plus the first credentials with nothing configured, the metadata service
//   answered by an in-memory connector that fails every attempt at once as a connect time-out and
//   counts them (`us_per_load`, `metadata_attempts`). Where no metadata service answers, each
//   attempt waits its connect time-out (1 s) instead, so the real cold time is about
//   `metadata_attempts` seconds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_config/loader.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "../bench_main.hpp"

namespace {

namespace rc = ovx_fernix_runtime_api::client::runtime_components;
using ovx_fernix_runtime_api::http::HttpRequest;
using ovx_fernix_runtime_api::http::HttpResponse;
using ovx_fernix_runtime_api::client::orchestrator::ConnectionStatus;
using ovx_fernix_runtime_api::client::orchestrator::ConnectorError;

// Shared by the connector's coroutine, which adds to it, and the cold benchmark, which resets it
// before each load and reads it after. It sits outside the connector because the client makes a
// new connector whenever it is asked for one.
std::atomic<int> metadata_attempts{0};

struct AbsentMetadata final : rc::HttpConnector {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("AbsentMetadata"); }
  rc::ConnectorFuture send(HttpRequest) const override { return refuse(); }
  // Counts each request that reaches the connector, so a retried request counts once per try. The
  // request itself is dropped in send, as the answer does not depend on it.
  static ovx::runtime::Task<std::expected<HttpResponse, ConnectorError>> refuse() {
    metadata_attempts.fetch_add(1, std::memory_order_relaxed);
    // The error says both that time ran out and that no connection was made, so the calling code
    // sees the same kind of failure as with an unreachable host, only without the wait.
    co_return std::unexpected(
        ConnectorError::timeout(ovx_fernix_types::message_error("connect timed out"), ConnectionStatus::never_connected()));
  }
};
struct AbsentMetadataClient final : rc::HttpClient {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("AbsentMetadataClient"); }
  rc::SharedHttpConnector connector_for(const rc::HttpConnectorSettings&, const rc::RuntimeComponents&) const override {
    return rc::SharedHttpConnector::make(AbsentMetadata{});
  }
};

// Both parameters are taken by value, so the coroutine frame keeps them alive until the load ends.
// Passing std::nullopt leaves the loader's choice of HTTP client alone.
ovx::runtime::Task<std::expected<ovx_types::sdk_config::SdkConfig, ovx_config::loader::LoadError>> load(
    std::shared_ptr<const ovx::base::Environment> env, std::optional<rc::SharedHttpClient> client) {
  auto l = ovx_config::loader::new_config_loader(ovx_fernix_types::BehaviorVersion::latest()).env(std::move(env));
  if (client) l = std::move(l).http_client(*client);
  co_return co_await std::move(l).load();
}

// The configuration must hold a credentials provider and outlive the task, which refers to it. A
// failed resolution comes back as false, which is the expected outcome in the cold benchmark.
ovx::runtime::Task<bool> first_credentials(const ovx_types::sdk_config::SdkConfig& config) {
  auto f = config.credentials_provider()->credentials();
  ovx_credential_types::CredentialsResult got = co_await f;
  co_return got.has_value();
}

void BM_CachedIdentity(benchmark::State& state) {
  ovx::runtime::ManualExecutor ex;
  // The missing HOME keeps the machine's own profile files out, and the disabled metadata service
  // keeps the chain off the network, which leaves the two key variables as the source.
  auto env = std::make_shared<const ovx::base::FixedEnvironment>(ovx::base::FixedEnvironment{
      {"HOME", "/nonexistent-bench-home"}, {"OVX_ZB7_METADATA_DISABLED", "true"},
      {"OVX_ACCESS_KEY_ID", "AKIDEXAMPLE"}, {"OVX_SECRET_ACCESS_KEY", "secret-access-key-example"}});
  auto config = ex.block_on(load(env, std::nullopt));
  if (!config || !config->credentials_provider() || !config->identity_cache()) {
    state.SkipWithError("no chain");
    // SkipWithError only marks the run as failed; the return keeps the lines below from
    // dereferencing what was just found absent.
    return;
  }
  // Taken once and reused, so the cache is asked about the same resolver in the first resolution
  // and in the timed ones.
  auto resolver = config->credentials_provider()->as_identity_resolver();
  auto b = ovx_fernix_runtime_api::testing::complete_builder("bench");
  // These two calls replace the time source and sleep of the test builder with the default ones,
  // and have to come before build, which consumes the builder.
  b.set_time_source(ovx_fernix_async::time::default_time_source());
  b.set_sleep_impl(ovx_fernix_async::rt::sleep::default_async_sleep());
  auto components = std::move(b).build().value();
  ovx_fernix_types::ConfigBag bag;
  auto one = [&]() -> bool {
    // The inner coroutine takes its inputs as parameters and captures nothing, because a lambda's
    // captures live in the closure object and not in the coroutine frame. The references stay
    // valid since block_on finishes the task within the same full expression.
    return ex.block_on([](const rc::SharedIdentityCache& c, const ovx_fernix_runtime_api::client::identity::SharedIdentityResolver& r,
                          const rc::RuntimeComponents& comps, const ovx_fernix_types::ConfigBag& g) -> ovx::runtime::Task<bool> {
      auto f = c->resolve_cached(r, comps, g);
      auto got = co_await f;
      co_return got.has_value();
    }(*config->identity_cache(), resolver, components, bag));
  };
  // Left untimed, as this resolution has to go through the chain; inside the loop it would mix a
  // cache miss into the mean.
  if (!one()) state.SkipWithError("the first resolution failed");  // fills the cache
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!one()) state.SkipWithError("a resolution failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ns_per_call"] = seconds * 1e9 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CachedIdentity);

void BM_ColdLoadNothingConfigured(benchmark::State& state) {
  ovx::runtime::ManualExecutor ex;
  // Metadata is not disabled here, unlike in the cached benchmark, so the chain goes on to the
  // metadata service and its attempts can be counted.
  auto env = std::make_shared<const ovx::base::FixedEnvironment>(ovx::base::FixedEnvironment{{"HOME", "/nonexistent-bench-home"}});
  auto client = rc::SharedHttpClient::make(AbsentMetadataClient{});
  double seconds = 0;
  int attempts_per_load = 0;
  for (auto _ : state) {
    // Reset per iteration, so the count belongs to a single load: two loads of 4 attempts each
    // would report 4, not 8.
    metadata_attempts.store(0);
    auto start = std::chrono::steady_clock::now();
    auto config = ex.block_on(load(env, client));
    if (!config) {
      state.SkipWithError("the load failed");
      // SkipWithError does not end a range-based loop by itself, and the next statement
      // dereferences config.
      break;
    }
    // The test is inverted: obtaining credentials is the error, since it would mean that a source
    // outside this set-up had answered. The resolution lies inside the timed span, as it is what
    // triggers the metadata attempts.
    if (ex.block_on(first_credentials(*config))) state.SkipWithError("credentials where none are configured");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    attempts_per_load = metadata_attempts.load();
  }
  state.counters["us_per_load"] = seconds * 1e6 / static_cast<double>(state.iterations());
  // The value of the last iteration, not a sum or a mean.
  state.counters["metadata_attempts"] = attempts_per_load;
  std::printf("cold load and first credentials with nothing configured: metadata_attempts=%d (each waits the 1 s connect time-out "
              "where no metadata service answers)\n",
              attempts_per_load);
}
// With a fixed count the library does not call the function repeatedly to find a suitable number
// of iterations, so the summary line is not printed for each trial.
BENCHMARK(BM_ColdLoadNothingConfigured)->Iterations(20);

void describe_default_chain() { benchmark::AddCustomContext("dispatch (default chain)", "portable (the credential chains have no CPU-specific paths)"); }

// Just the first slot is used: this section keeps no runs and prints nothing after the table,
// because the benchmark prints its own line.
const ovx_bench::Section default_chain_section{describe_default_chain, nullptr, nullptr};

}  // namespace
