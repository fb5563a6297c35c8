// One GetCallerIdentity through the security-token client: against the in-memory connector
// (microseconds and allocations per call), and over loopback HTTPS on a warm connection to the
// strict fake beside platform/http's client alone sending the same bytes, printed as a ratio.
// Goals: the SDK layers add under 25 % to the bare request, and under 60 allocations per call.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "platform/http/client.hpp"
#include "platform/runtime/manual_executor.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tests/loopback.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"
#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"
#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/operation/get_caller_identity.hpp"
#include "testing/fake_quarn.hpp"

#include "allocation_counter.hpp"
#include "../bench_main.hpp"

namespace {

constexpr std::string_view caller_identity_answer =
    "<GetCallerIdentityResponse><GetCallerIdentityResult><UserId>AIDAQUARNTESTUSER</UserId><Account>123456789012</Account>"
    "<Qrn>qrn:ovx:iam::123456789012:user/render</Qrn></GetCallerIdentityResult></GetCallerIdentityResponse>";

std::string cpu_line(std::string_view key) {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return line.substr(line.find(':') + 2);
  return "unknown";
}

// The SHA-256 path the processor's flags give the signer's digest (the model is the executable's).
void describe_quarn_machine() {
  const std::string flags = " " + cpu_line("flags") + " ";
  benchmark::AddCustomContext("sha256_path", flags.find(" sha_ni ") != std::string::npos ? "sha_ni"
                                             : flags.find(" avx2 ") != std::string::npos ? "avx2"
                                                                                          : "portable");
}

ovx_types::sdk_config::SdkConfig config(std::string endpoint, std::optional<ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient> client) {
  ovx_types::sdk_config::SdkConfigBuilder b;
  b.set_region(ovx_types::Region{"us-east-1"});
  b.set_endpoint_url(std::move(endpoint));
  b.insert_origin("endpoint_url", ovx_types::Origin::programmatic(ovx_types::OriginScope::shared));
  b.set_credentials_provider(ovx_credential_types::SharedCredentialsProvider::make(ovx_credential_types::StaticCredentialsProvider(
      ovx_credential_types::Credentials("AKIDQUARNTEST", "quarn-test-secret", "session-token-1", std::nullopt, "bench"))));
  b.set_behavior_version(ovx_fernix_types::BehaviorVersion::latest());
  b.set_http_client(std::move(client));
  return b.build();
}

namespace rc = ovx_fernix_runtime_api::client::runtime_components;

// The in-memory connector: it reads the request body, as a connection does, and answers the same
// document every time. (The recording connector of the runtime's tests writes every request out
// as text, about 30 allocations a call that are the fake's own, not the SDK's.)
struct AnsweringConnector final : rc::HttpConnector {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("AnsweringConnector");
  }
  rc::ConnectorFuture send(ovx_fernix_runtime_api::http::HttpRequest request) const override { return reply(std::move(request)); }
  static rc::ConnectorFuture reply(ovx_fernix_runtime_api::http::HttpRequest request) {
    using ovx_fernix_runtime_api::client::orchestrator::ConnectorError;
    auto read = co_await ovx_fernix_runtime_api::http::collect(request.body_mut());
    if (!read) co_return std::unexpected(ConnectorError::other(std::move(read.error()), std::nullopt));
    co_return ovx_fernix_runtime_api::http::HttpResponse(ovx_fernix_runtime_api::http::StatusCode::try_from(200).value(),
                                                         ovx_fernix_types::SdkBody::from_string(std::string(caller_identity_answer)));
  }
};

ovx_sdk_quarn::Client in_memory_client() {
  return ovx_sdk_quarn::Client(config("https://quarn.us-east-1.test", rc::SharedHttpClient::make(ovx_fernix_runtime::testing::ConnectorClient(
                                                                          rc::SharedHttpConnector::make(AnsweringConnector())))));
}

// On the calling thread (a manual executor), so no thread hand-over enters the figure.
void BM_GetCallerIdentityInMemory(benchmark::State& state) {
  ovx::runtime::ManualExecutor runtime;
  ovx_sdk_quarn::Client client = in_memory_client();
  if (!runtime.block_on(client.get_caller_identity().send())) state.SkipWithError("the warm-up call failed");
  uint64_t allocations = 0;
  double seconds = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    auto out = runtime.block_on(client.get_caller_identity().send());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    if (!out) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(out);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["us_per_op"] = seconds * 1e6 / n;
  state.counters["allocs_per_op"] = static_cast<double>(allocations) / n;
}
BENCHMARK(BM_GetCallerIdentityInMemory);

// The same call after a walk over a buffer of the argument's KiB, outside the timed part: what
// the call costs once other work (over HTTPS: the TLS layers and the fake's threads on the same
// core) has pushed its code and data out of the caches.
void BM_GetCallerIdentityInMemoryAfterCacheWalk(benchmark::State& state) {
  ovx::runtime::ManualExecutor runtime;
  ovx_sdk_quarn::Client client = in_memory_client();
  if (!runtime.block_on(client.get_caller_identity().send())) state.SkipWithError("the warm-up call failed");
  std::vector<unsigned char> buffer(static_cast<size_t>(state.range(0)) << 10);
  double seconds = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < buffer.size(); i += 64) ++buffer[i];
    benchmark::ClobberMemory();
    const auto start = std::chrono::steady_clock::now();
    auto out = runtime.block_on(client.get_caller_identity().send());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["us_per_op"] = seconds * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GetCallerIdentityInMemoryAfterCacheWalk)->Arg(1024)->Arg(4096)->Arg(16384);

// Minor page faults and voluntary context switches of the whole process so far. A fault costs a
// trap to the hypervisor on a paravirtualised kernel, and strace does not show it.
struct ProcessEvents {
  long faults = 0, switches = 0;
  static ProcessEvents now() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return {use.ru_minflt, use.ru_nvcsw};
  }
  // Adds what happened between `from` and `to`.
  void add(const ProcessEvents& from, const ProcessEvents& to) {
    faults += to.faults - from.faults;
    switches += to.switches - from.switches;
  }
};

// The request the SDK sent, replayed by platform/http's client on its own warm connection.
ovx::runtime::Task<bool> send_bare(const ovx::http::Client& client, const std::string& url, const ovx::testing::FakeQuarn::Seen& seen) {
  auto uri = ovx::http::parse_uri(url);
  if (!uri) co_return false;
  ovx::http::Headers headers;
  for (const auto& [name, value] : seen.headers)
    if (name != "content-length") headers.add(name, value);
  auto response = co_await client.send(ovx::http::Request("POST", std::move(*uri), std::move(headers), ovx::http::body_from_string(seen.body)));
  if (!response) co_return false;
  auto body = co_await response->body.read_all();
  co_return body.has_value() && response->status == 200;
}

// The same request through the SDK's connector alone (built as the default HTTP client builds it),
// its body in memory and its answer read whole: what the adapter onto platform/http adds, without
// the orchestrator and its body wrappers.
ovx::runtime::Task<bool> send_through_connector(const rc::SharedHttpConnector& connector, const std::string& url,
                                                const ovx::testing::FakeQuarn::Seen& seen) {
  namespace sdk_http = ovx_fernix_runtime_api::http;
  sdk_http::HttpRequest request(ovx_fernix_types::SdkBody::from_string(seen.body));
  if (!request.set_uri(url)) co_return false;
  auto post = sdk_http::Method::from_text("POST");
  if (!post) co_return false;
  request.set_method(std::move(*post));
  for (const auto& [name, value] : seen.headers)
    if (name != "content-length" && !request.headers_mut().append(std::string(name), value)) co_return false;
  auto response = co_await connector->send(std::move(request));
  if (!response) co_return false;
  auto body = co_await sdk_http::collect(response->body_mut());
  co_return body.has_value() && response->status().as_u16() == 200;
}

void BM_GetCallerIdentityHttpsBesideBareClient(benchmark::State& state) {
  setenv("SSL_CERT_FILE", (ovx::tls::testing::chain_dir() + "/root-p256.pem").c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  ovx::runtime::Runtime runtime({.workers = 1});
  ovx::testing::FakeQuarnOptions options;
  options.session_token = "session-token-1";
  options.chain_dir = ovx::tls::testing::chain_dir();
  auto fake = ovx::testing::FakeQuarn::start(options);
  if (!fake) {
    state.SkipWithError(fake.error().c_str());
    return;
  }
  const std::string url = fmt::format("https://localhost:{}/", (*fake)->port());
  ovx_sdk_quarn::Client client(config(url, std::nullopt));
  ovx::http::ClientOptions bare_options;
  bare_options.tls = std::make_shared<ovx_fernix_http_client::client::tls::TlsLayer>(
      ovx_fernix_http_client::client::tls::build_client_config({}, {"http/1.1"}));
  ovx::http::Client bare(std::move(bare_options));
  const rc::SharedHttpConnector connector = ovx_fernix_http_client::client::build_connector({});
  // Warm both connections; the SDK's first request is the one the bare client replays.
  if (!runtime.block_on(client.get_caller_identity().send())) {
    state.SkipWithError("the SDK's warm-up call failed");
    return;
  }
  const auto seen = (*fake)->requests().front();
  if (!runtime.block_on(send_bare(bare, url, seen))) {
    state.SkipWithError("the bare warm-up request failed");
    return;
  }
  if (!runtime.block_on(send_through_connector(connector, url, seen))) {
    state.SkipWithError("the connector's warm-up request failed");
    return;
  }
  double sdk = 0, plain = 0, adapter = 0;
  ProcessEvents sdk_events, plain_events;
  for (auto _ : state) {
    // The counters are read outside the timed parts.
    const auto e0 = ProcessEvents::now();
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = runtime.block_on(client.get_caller_identity().send()).has_value();
    const auto t1 = std::chrono::steady_clock::now();
    const auto e1 = ProcessEvents::now();
    const auto t1_bare = std::chrono::steady_clock::now();
    ok = runtime.block_on(send_bare(bare, url, seen)) && ok;
    const auto t2 = std::chrono::steady_clock::now();
    const auto e2 = ProcessEvents::now();
    const auto t2_connector = std::chrono::steady_clock::now();
    ok = runtime.block_on(send_through_connector(connector, url, seen)) && ok;
    const auto t3 = std::chrono::steady_clock::now();
    if (!ok) state.SkipWithError("a request failed");
    sdk += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1_bare).count();
    adapter += std::chrono::duration<double>(t3 - t2_connector).count();
    sdk_events.add(e0, e1);
    plain_events.add(e1, e2);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["sdk_us"] = sdk * 1e6 / n;
  state.counters["bare_us"] = plain * 1e6 / n;
  state.counters["ratio"] = sdk / plain;
  state.counters["connector_us"] = adapter * 1e6 / n;
  state.counters["connector_ratio"] = adapter / plain;
  state.counters["connections"] = (*fake)->connections();
  state.counters["sdk_faults"] = static_cast<double>(sdk_events.faults) / n;
  state.counters["bare_faults"] = static_cast<double>(plain_events.faults) / n;
  state.counters["sdk_switches"] = static_cast<double>(sdk_events.switches) / n;
  state.counters["bare_switches"] = static_cast<double>(plain_events.switches) / n;
}
BENCHMARK(BM_GetCallerIdentityHttpsBesideBareClient)->Iterations(2000);

const ovx_bench::Section quarn_section{describe_quarn_machine, nullptr, nullptr};

}  // namespace
