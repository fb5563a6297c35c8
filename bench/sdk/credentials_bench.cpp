// Credential sources per call: the environment provider (two required and two optional variable
// reads, the credentials built), and the metadata-service provider, once loading through the
// orchestrator with its session token cached (two GETs answered by an in-memory connector, no
// sockets) and once answering from the credentials it kept. Counter ns_per_call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "platform/runtime/manual_executor.hpp"
#include "sdk/ovx_config/environment.hpp"
#include "sdk/ovx_config/nmqs/credentials.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"
#include "../bench_main.hpp"

namespace {

namespace rc = ovx_fernix_runtime_api::client::runtime_components;
using ovx_fernix_runtime_api::http::HttpRequest;
using ovx_fernix_runtime_api::http::HttpResponse;

// The metadata service in memory: a token for the PUT, the role name for the list, the document
// for the role.
struct MetadataConnector final : rc::HttpConnector {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("MetadataConnector"); }
  rc::ConnectorFuture send(HttpRequest request) const override { return answer(std::move(request)); }
  // The request is taken by value, so the coroutine frame owns it and it stays valid after send
  // has returned. The method is tested first, then the end of the URI; whatever is left gets the
  // credentials document. A GET ending in "/security-credentials/" thus yields "role", while one
  // ending in "/security-credentials/role" falls through to the JSON.
  static ovx::runtime::Task<std::expected<HttpResponse, ovx_fernix_runtime_api::client::orchestrator::ConnectorError>> answer(HttpRequest request) {
    std::string uri(request.uri().as_string());
    auto status = ovx_fernix_runtime_api::http::StatusCode::try_from(200).value();
    if (request.method().as_str() == "PUT") {
      HttpResponse r(status, ovx_fernix_types::SdkBody::from_string("bench-token"));
      (void)r.headers_mut().insert(std::string("x-ovx-zb7-metadata-token-ttl-seconds"), "21600");
      co_return std::move(r);
    }
    if (uri.ends_with("/security-credentials/")) co_return HttpResponse(status, ovx_fernix_types::SdkBody::from_string("role"));
    // The expiration lies decades ahead, so the answer does not count as expired while the loops
    // run.
    co_return HttpResponse(
        status, ovx_fernix_types::SdkBody::from_string(
                    R"({"Code":"Success","AccessKeyId":"AKID","SecretAccessKey":"SECRET","Token":"TOKEN","Expiration":"2099-01-02T03:04:05Z"})"));
  }
};
struct MetadataClient final : rc::HttpClient {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write("MetadataClient"); }
  // The settings are ignored, so no time-out is applied. The connector has no state, which makes a
  // new one for each request for a connector as good as a shared one.
  rc::SharedHttpConnector connector_for(const rc::HttpConnectorSettings&, const rc::RuntimeComponents&) const override {
    return rc::SharedHttpConnector::make(MetadataConnector{});
  }
};

// Times each call with its own pair of clock reads and adds up the differences; the cost of about
// one clock read is part of each interval and weighs on very short calls.
template <class F>
void per_call(benchmark::State& state, F&& call) {
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    call();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The mean over all iterations: 0.002 s spent in 1,000 calls gives 0.002 * 1e9 / 1000 = 2,000
  // ns.
  state.counters["ns_per_call"] = seconds * 1e9 / static_cast<double>(state.iterations());
}

void BM_EnvironmentCredentials(benchmark::State& state) {
  // A fixed map stands in for the process environment, so variables set on the machine cannot
  // change the result.
  auto env = std::make_shared<const ovx::base::FixedEnvironment>(ovx::base::FixedEnvironment{
      {"OVX_ACCESS_KEY_ID", "AKIDEXAMPLE"}, {"OVX_SECRET_ACCESS_KEY", "secret-access-key-example"}, {"OVX_SESSION_TOKEN", "session-token"}});
  ovx_config::environment::EnvironmentVariableCredentialsProvider provider(env);
  per_call(state, [&] {
    auto got = provider.load();
    if (!got) state.SkipWithError("no credentials");
    benchmark::DoNotOptimize(got);
  });
}
BENCHMARK(BM_EnvironmentCredentials);

// The configuration gets its environment and HTTP client before either builder is configured from
// it. The metadata client is then built first and handed to the provider, whose requests end in
// MetadataConnector.
ovx_config::nmqs::credentials::NmqsCredentialsProvider metadata_provider() {
  using namespace ovx_config::provider_config;
  auto config = provider_config_init(ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::SystemTimeSource()), std::nullopt);
  config = provider_config_with_env(std::move(config), std::make_shared<const ovx::base::FixedEnvironment>());
  config = provider_config_with_http_client(std::move(config), rc::SharedHttpClient::make(MetadataClient{}));
  auto b = ovx_config::nmqs::client::Client::builder();
  // The .invalid domain is reserved and never resolves; the connector answers without looking at
  // the host.
  b.configure(config).endpoint("http://metadata.invalid");
  auto p = ovx_config::nmqs::credentials::NmqsCredentialsProvider::builder();
  p.configure(config).client(std::move(b).build());
  return std::move(p).build();
}

// Holds the provider by reference, so the provider must outlive the task; the callers run it to
// its end inside block_on.
ovx::runtime::Task<bool> load_once(const ovx_config::nmqs::credentials::NmqsCredentialsProvider& p) {
  auto f = p.credentials();
  co_return (co_await f).has_value();
}

void BM_MetadataLoadWithCachedToken(benchmark::State& state) {
  ovx::runtime::ManualExecutor ex;
  auto provider = metadata_provider();
  // This untimed load also sends the PUT. The timed loads must use the same provider, since a new
  // one would have no token and add that request to the measurement.
  if (!ex.block_on(load_once(provider))) state.SkipWithError("the first load failed");  // fetches the token
  per_call(state, [&] {
    if (!ex.block_on(load_once(provider))) state.SkipWithError("a load failed");
  });
}
BENCHMARK(BM_MetadataLoadWithCachedToken);

void BM_MetadataKeptAnswer(benchmark::State& state) {
  ovx::runtime::ManualExecutor ex;
  auto provider = metadata_provider();
  // Without this load the provider would have no credentials to hand back below.
  if (!ex.block_on(load_once(provider))) state.SkipWithError("the first load failed");
  per_call(state, [&] {
    // A plain call, with no task to drive, so the executor's cost is not in this figure as it is
    // in the cached-token benchmark.
    auto kept = provider.credentials_on_interrupt();
    if (!kept) state.SkipWithError("nothing kept");
    benchmark::DoNotOptimize(kept);
  });
}
BENCHMARK(BM_MetadataKeptAnswer);

void describe_credentials() { benchmark::AddCustomContext("dispatch (credentials)", "portable (the credential sources have no CPU-specific paths)"); }

const ovx_bench::Section credentials_section{describe_credentials, nullptr, nullptr};

}  // namespace
