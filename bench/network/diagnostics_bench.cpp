// A whole network check: 17 proposed targets, each probed for real (name resolution through the
// probe's resolver to 127.0.0.1, TCP, TLS with the capturing verifier, GET and its head) against a
// fake origin behind a GnuTLS terminator that answers after 50 ms. With 16 probes in flight the run
// takes two rounds; the peer row is the same 17 probes one after the other, the run's floor
// without the limit. Reported: wall time per run, the ratio to the serial row, and the peak count
// of the process's threads during the run (runtime workers, blocking pool, the peers' threads).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/runtime/runtime.hpp"
#include "src/constants/constants.hpp"
#include "src/network/diagnostics.hpp"
#include "testing/peer_process.hpp"
#include "testing/tls_front.hpp"
#include "../bench_main.hpp"

namespace {

using namespace zarn::network;
namespace runtime = ovx::runtime;
using Json = nlohmann::json;

const std::string certs = OVX_PROBE_CERTS;
constexpr int targets = 17;

int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return 0;
}

struct Peers {
  ovx::testing::FakeHttp fakes;
  std::unique_ptr<ovx::testing::TlsFront> front;
};

// Ended at exit, which removes the fakes' directory.
Peers& peers() {
  static Peers p = [] {
    Json routes = {{"/", {{"status", 200}, {"delay_ms", 50}, {"headers", {{"Server", zarn::constants::service_server_names[0]}}}}}};
    auto fakes = ovx::testing::FakeHttp::start({{"origin", {{"routes", routes}}}});
    if (!fakes) std::abort();
    auto front = ovx::testing::TlsFront::start(certs + "/leaf-valid.pem", certs + "/leaf-valid.key", fakes->port("origin"));
    if (!front) std::abort();
    return Peers{std::move(*fakes), std::move(*front)};
  }();
  return p;
}

runtime::Task<std::expected<std::vector<SocketAddress>, IoError>> loopback(std::string, uint16_t port) {
  co_return std::vector<SocketAddress>{SocketAddress(boost::asio::ip::make_address("127.0.0.1"), port)};
}

// Every target goes to the terminator, named "localhost" as its certificate says.
runtime::Task<std::optional<ProbeFailure>> probe_on_loopback(uint16_t port, Url url, const ProbeContext& context,
                                                             ProbeResult& result) {
  url.host = "localhost";
  url.port = port;
  co_return co_await probe_http(std::move(url), context, result);
}

DiagnosticsWorld world(ovx::base::FixedEnvironment* env) {
  DiagnosticsWorld w;
  w.app_version = "bench";
  w.env = env;
  w.build_context = [env](const std::string& version) {
    auto c = build_probe_tls_config(version, *env);
    if (c) c->resolver = [](std::string host, uint16_t port) { return loopback(std::move(host), port); };
    return c;
  };
  const uint16_t port = peers().front->port();
  w.probe = [port](Url url, const ProbeContext& c, ProbeResult& r) { return probe_on_loopback(port, std::move(url), c, r); };
  w.system_proxy = []() -> runtime::Task<SystemProxySettings> { co_return SystemProxySettings{}; };
  w.snapshot = [] { return AppliedNetworkState{}; };
  return w;
}

RunNetworkDiagnosticsInput input() {
  RunNetworkDiagnosticsInput in;
  for (int i = 0; i < targets; ++i) {
    in.extra_targets.push_back({fmt::format("https://t{}.{}/", i, zarn::constants::provider_service_domain), EndpointPurpose::other});
  }
  return in;
}

void BM_FullRun(benchmark::State& state) {
  ovx::base::FixedEnvironment env{{"SSL_CERT_FILE", certs + "/roots.pem"}};
  runtime::Runtime rt;
  std::atomic<bool> sampling{true};
  std::atomic<int> peak{0};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), thread_count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int failed = 0;
  for (auto _ : state) {
    auto report = rt.block_on(run_network_diagnostics(input(), true, {}, world(&env)));
    for (const ProbeResult& e : report.endpoints) failed += e.status == ProbeStatus::error;
  }
  sampling = false;
  sampler.join();
  state.counters["peak_threads"] = peak.load();
  state.counters["failed_probes"] = failed;
}
BENCHMARK(BM_FullRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same probes one after the other.
runtime::Task<int> serial_probes(ovx::base::FixedEnvironment* env) {
  DiagnosticsWorld w = world(env);
  auto context = w.build_context("bench");
  int failed = 0;
  for (const ExtraTarget& t : input().extra_targets) {
    ProbeResult result;
    failed += (co_await w.probe(*parse_absolute_url(t.url), *context, result)).has_value();
  }
  co_return failed;
}

void BM_SerialProbes(benchmark::State& state) {
  ovx::base::FixedEnvironment env{{"SSL_CERT_FILE", certs + "/roots.pem"}};
  runtime::Runtime rt;
  int failed = 0;
  for (auto _ : state) failed += rt.block_on(serial_probes(&env));
  state.counters["failed_probes"] = failed;
}
BENCHMARK(BM_SerialProbes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return ovx_bench::run_benchmarks(argc, argv, "the crypto library's own selection for the TLS handshakes");
}
