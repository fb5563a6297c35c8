// The diagnostics run on a virtual clock: probes and login-info lookups are stand-ins that take
// scripted (virtual) time, so the caps, the limit of 16 probes in flight and the parallel region
// follow-up show in the instants they start and end. The redacted report for a remote caller is
// held against a golden file.
#include "src/network/diagnostics.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>

#include "platform/runtime/manual_executor.hpp"
#include "src/constants/constants.hpp"
#include "testing/files.hpp"

namespace zarn::network {
namespace {
using ovx::testing::read_text_file;

using ovx::base::FixedEnvironment;
using ovx::base::SystemTime;
namespace runtime = ovx::runtime;
using namespace std::chrono_literals;

struct Script {
  std::map<std::string, std::chrono::nanoseconds> probe_time;  // by host; default 20 s
  std::map<std::string, std::pair<std::chrono::nanoseconds, std::optional<std::string>>> regions;  // by URL
  runtime::Instant origin;
  std::vector<std::pair<std::string, std::chrono::nanoseconds>> probe_starts;  // host, since origin
  std::vector<std::pair<std::string, std::chrono::nanoseconds>> lookup_ends;
  int in_flight = 0, most_in_flight = 0;
};

runtime::Task<std::optional<ProbeFailure>> scripted_probe(Script* s, Url url, ProbeResult& result) {
  const std::string host = url.host.value_or("");
  s->probe_starts.emplace_back(host, runtime::monotonic_now() - s->origin);
  s->most_in_flight = std::max(s->most_in_flight, ++s->in_flight);
  struct Leave {
    Script* s;
    ~Leave() { --s->in_flight; }
  } leave{s};
  auto it = s->probe_time.find(host);
  co_await runtime::sleep(it == s->probe_time.end() ? std::chrono::nanoseconds(20s) : it->second);
  result.addresses = {"192.0.2.10", "2001:db8::10"};
  if (host.starts_with("dns")) co_return ProbeFailure{ProbeProblem::dns_failed, host + ": no addresses"};
  if (host.starts_with("inspected")) {
    result.status = ProbeStatus::warning;
    result.problem = ProbeProblem::tls_inspected;
    result.tls_issuer = "Example Corp Inspection CA (Example Corp)";
  }
  if (host.starts_with("expired")) {
    co_return ProbeFailure{ProbeProblem::tls_certificate_time, "invalid peer certificate: expired; issuer: X"};
  }
  result.http_status = 200;
  result.clock_skew_seconds = 0;
  co_return std::nullopt;
}

runtime::Task<std::optional<std::string>> scripted_region(Script* s, Url url) {
  auto [delay, region] = s->regions.at(url.text());
  co_await runtime::sleep(delay);
  s->lookup_ends.emplace_back(url.text(), runtime::monotonic_now() - s->origin);
  co_return region;
}

struct Fixture {
  runtime::ManualExecutor executor{SystemTime::from_unix(1'767'225'600, 250'000'000)};
  Script script;
  FixedEnvironment env;
  std::optional<Error> context_error;

  DiagnosticsWorld world() {
    DiagnosticsWorld w;
    w.app_version = "1.4.0";
    w.env = &env;
    w.clock = std::shared_ptr<const runtime::TimeSource>(&executor.clock(), [](const runtime::TimeSource*) {});
    w.build_context = [this](const std::string& version) -> std::expected<ProbeContext, Error> {
      if (context_error) return std::unexpected(*context_error);
      ProbeContext c;
      c.user_agent = version;
      return c;
    };
    w.probe = [this](Url url, const ProbeContext&, ProbeResult& result) {
      return scripted_probe(&script, std::move(url), result);
    };
    w.login_info_region = [this](Url url) { return scripted_region(&script, std::move(url)); };
    w.system_proxy = [] { return system_proxy(); };
    w.snapshot = [] {
      AppliedNetworkState s;
      s.active.ca_bundle = "/etc/corp/ca.pem";
      s.applied = {"HTTPS_PROXY", "NO_PROXY"};
      s.inherited = {{"https_proxy", "http://ann:****@proxy.corp.test:3128"}};
      return s;
    };
    return w;
  }

  static runtime::Task<SystemProxySettings> system_proxy() {
    SystemProxySettings s;
    s.source = "gnome";
    s.https_proxy = "proxy.corp.test:3128";
    s.pac_url = "http://wpad.corp.test/wpad.dat";
    s.auto_discovery = true;
    s.bypass = {"localhost", "10.0.0.0/8"};
    co_return s;
  }

  NetworkDiagnosticsReport run(RunNetworkDiagnosticsInput input, bool local, std::vector<Url> monitors = {}) {
    script.origin = executor.now();
    return executor.block_on(run_network_diagnostics(std::move(input), local, std::move(monitors), world()));
  }
};

ExtraTarget extra(std::string host) {
  return ExtraTarget{fmt::format("https://{}.{}/", host, constants::provider_service_domain), EndpointPurpose::other};
}

TEST(DiagnosticsRun, SlowTargetsSixteenAtOnceWithinTheirLimit) {
  Fixture f;
  RunNetworkDiagnosticsInput input;
  for (int i = 0; i < 16; ++i) input.extra_targets.push_back(extra(fmt::format("t{:02}", i)));
  input.extra_targets.push_back(extra("stuck"));  // the 17th
  f.script.probe_time["stuck." + std::string(constants::provider_service_domain)] = 1h;
  f.script.probe_time["t03." + std::string(constants::provider_service_domain)] = 2h;  // one of the first 16 never ends

  auto report = f.run(input, true);
  ASSERT_EQ(report.endpoints.size(), 17u);
  EXPECT_EQ(f.script.most_in_flight, 16);
  // The 17th starts when the first of the 16 finished, at 20 s; its limit counts from there.
  ASSERT_EQ(f.script.probe_starts.size(), 17u);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(f.script.probe_starts[i].second, 0s) << f.script.probe_starts[i].first;
  EXPECT_EQ(f.script.probe_starts[16].second, 20s);
  for (size_t i = 0; i < 17; ++i) {
    const ProbeResult& e = report.endpoints[i];
    SCOPED_TRACE(e.host);
    EXPECT_EQ(e.url, input.extra_targets[i].url);  // target order, whatever the order of completion
    if (i == 3 || i == 16) {
      EXPECT_EQ(e.status, ProbeStatus::error);
      EXPECT_EQ(e.problem, ProbeProblem::timeout);
      EXPECT_EQ(e.detail, "No result within 30 seconds");
      EXPECT_EQ(e.elapsed_ms, 30000u);
    } else {
      EXPECT_EQ(e.status, ProbeStatus::ok);
      EXPECT_EQ(e.elapsed_ms, 20000u);
    }
  }
  // Not required: timeouts of proposals block nothing.
  EXPECT_FALSE(report.has_blocking_problem);
  EXPECT_EQ(f.executor.now() - f.script.origin, 50s);
}

TEST(DiagnosticsRun, AtMostFortyProposalsAndOnlyServiceDomains) {
  Fixture f;
  RunNetworkDiagnosticsInput input;
  input.extra_targets.push_back({"https://evil.example.test/", EndpointPurpose::other});
  for (int i = 0; i < 41; ++i) input.extra_targets.push_back(extra(fmt::format("p{:02}", i)));
  auto report = f.run(input, true);
  ASSERT_EQ(report.endpoints.size(), 39u);  // the refused one took one of the forty places
  EXPECT_EQ(report.endpoints.back().host, "p38." + std::string(constants::provider_service_domain));
}

TEST(DiagnosticsRun, RegionFollowUpRunsInParallelAndAddsEachRegionOnce) {
  Fixture f;
  const std::string domain(constants::monitor_domain);
  std::vector<Url> monitors;
  for (const char* name : {"a.eu-west-1.", "b.ap-south-1.", "c.eu-west-1."}) {
    monitors.push_back(*parse_absolute_url(fmt::format("https://{}{}", name, domain)));
  }
  RunNetworkDiagnosticsInput input;
  input.include_defaults = true;
  auto targets = build_run_targets(input, monitors, f.env);
  std::vector<std::string> login_info;
  for (const DiagnosticTarget& t : targets) {
    if (is_login_info_target(t)) login_info.push_back(t.url.text());
  }
  ASSERT_EQ(login_info.size(), 3u);
  // Answers arrive out of order; two name the same region; none asks too.
  f.script.regions[login_info[0]] = {4s, "us-east-2"};
  f.script.regions[login_info[1]] = {1s, "ca-central-1"};
  f.script.regions[login_info[2]] = {3s, "us-east-2"};
  auto report = f.run(input, true, monitors);

  for (const auto& [url, end] : f.script.lookup_ends) EXPECT_LE(end, 4s) << url;
  // The probes start once the last lookup is in (16 of them at once).
  ASSERT_GT(f.script.probe_starts.size(), 16u);
  for (size_t i = 0; i < f.script.probe_starts.size(); ++i) {
    EXPECT_EQ(f.script.probe_starts[i].second, i < 16 ? 4s : 24s) << f.script.probe_starts[i].first;
  }

  std::vector<std::string> hosts;
  for (const ProbeResult& e : report.endpoints) hosts.push_back(e.url);
  auto position = [&](std::string_view region) {
    auto sign_in = fmt::format("https://{}.{}/", region, constants::provider_sign_in_domain);
    return std::ranges::count(hosts, sign_in) == 1 ? std::ranges::find(hosts, sign_in) - hosts.begin() : -1;
  };
  ASSERT_GE(position("ca-central-1"), static_cast<long>(targets.size()));
  EXPECT_GT(position("us-east-2"), position("ca-central-1"));
  auto expected = redirect_region_targets("ca-central-1");
  auto more = redirect_region_targets("us-east-2");
  expected.insert(expected.end(), more.begin(), more.end());
  auto all = targets;
  all.insert(all.end(), expected.begin(), expected.end());
  EXPECT_EQ(report.endpoints.size(), dedupe_targets(all).size());
}

TEST(DiagnosticsRun, WithoutAProbeContextEveryEndpointFailsTheSame) {
  Fixture f;
  f.context_error = Error{.kind = Error::Kind::no_trusted_roots};
  RunNetworkDiagnosticsInput input;
  input.extra_targets = {extra("a"), extra("b")};
  auto report = f.run(input, true);
  ASSERT_EQ(report.endpoints.size(), 2u);
  for (const ProbeResult& e : report.endpoints) {
    EXPECT_EQ(e.status, ProbeStatus::error);
    EXPECT_EQ(e.problem, ProbeProblem::tls_handshake_failed);
    EXPECT_EQ(e.detail, "No trusted root certificates could be loaded: []");
    EXPECT_EQ(e.elapsed_ms, 0u);
  }
  EXPECT_TRUE(f.script.probe_starts.empty());
}

TEST(DiagnosticsReport, RemoteCallerGetsTheRedactedGoldenReport) {
  Fixture f;
  f.env = FixedEnvironment{{"HTTPS_PROXY", "http://ann:secret@proxy.corp.test:3128"},
                           {"no_proxy", "localhost,.corp.test,.ovxcloud.example"}};
  const std::string domain(constants::monitor_domain);
  const std::string provider(constants::provider_service_domain);
  RunNetworkDiagnosticsInput input;
  input.dadudiv_url = fmt::format("https://studio.us-west-2.{}/", domain);
  input.extra_targets = {extra("dns-broken"), extra("inspected"), extra("expired")};
  f.script.regions[fmt::format("https://management.keldrane.us-west-2.{}/2023-10-12/dadudiv-sessions/studio/login-info"
                               "?code_challenge=KCMAppLogin&code_challenge_method=S256",
                               provider)] = {1s, std::nullopt};

  auto remote = f.run(input, false);
  const std::string golden_path = std::string(OVX_TEST_SOURCE_DIR) + "/tests/data/redacted_report.json";
  const std::string text = write_network_diagnostics_report(remote) + "\n";
  if (std::getenv("OVX_UPDATE_GOLDEN")) std::ofstream(golden_path) << text;
  EXPECT_EQ(text, read_text_file(golden_path));

  // The same call from the embedded interface keeps everything.
  auto local = f.run(input, true);
  EXPECT_FALSE(local.redacted);
  EXPECT_EQ(local.applied, (std::vector<std::string>{"HTTPS_PROXY", "NO_PROXY"}));
  EXPECT_EQ(local.effective_proxy.no_proxy, "localhost,.corp.test,.ovxcloud.example");
  EXPECT_EQ(local.system_proxy.bypass.size(), 2u);
  for (const ProbeResult& e : local.endpoints) EXPECT_EQ(e.addresses.size(), 2u) << e.host;
  auto dns = std::ranges::find_if(local.endpoints, [](const ProbeResult& e) { return e.host.starts_with("dns"); });
  ASSERT_NE(dns, local.endpoints.end());
  EXPECT_EQ(dns->detail, "dns-broken." + provider + ": no addresses");
}

TEST(DiagnosticsReport, LogLinesAndTimeText) {
  NetworkDiagnosticsReport report;
  ProbeResult a;
  a.host = "a.test";
  a.status = ProbeStatus::error;
  a.problem = ProbeProblem::proxy_connect_refused;
  a.proxy = "http://proxy:3128";
  a.detail = "proxy:3128: Connection refused";
  ProbeResult b;
  b.host = "b.test";
  b.status = ProbeStatus::warning;
  b.problem = ProbeProblem::tls_inspected;
  ProbeResult c;
  c.host = "c.test";
  report.endpoints = {a, b, c};
  EXPECT_EQ(report_log_lines(report),
            (std::vector<std::string>{
                "Network check a.test: Error Some(ProxyConnectRefused) via http://proxy:3128: proxy:3128: Connection refused",
                "Network check b.test: Warning Some(TlsInspected) via direct: "}));

  struct Case {
    int64_t nanos;
    std::string_view text;
  };
  for (Case c : {Case{0, "2026-01-01T00:00:00+00:00"}, Case{250'000'000, "2026-01-01T00:00:00.250+00:00"},
                 Case{1'000, "2026-01-01T00:00:00.000001+00:00"}, Case{7, "2026-01-01T00:00:00.000000007+00:00"}}) {
    EXPECT_EQ(generated_at_text(SystemTime::from_unix(1'767'225'600, c.nanos)), c.text);
  }
}

}  // namespace
}  // namespace zarn::network
