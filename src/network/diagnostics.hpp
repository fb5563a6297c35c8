// The network check behind the page's "run checks": the targets (the monitor asked about, the
// default monitors, the page's proposals), the regions the login-info endpoints name, a probe of
// every target with at most 16 in flight and 30 s each, the desktop's proxy, the proxy lint, and
// the report; for a caller that is not the embedded interface, the report without what identifies
// the machine or its network.
//
// The command layer decides where the call came from and which monitor URLs are the defaults;
// this runs the rest. Every call starts afresh and shares only read-only process state with
// other runs. The world it reads (environment, probes, clocks, the follow-up requests) comes
// through `DiagnosticsWorld`, whose defaults are the real ones, so tests put loopback peers and a
// virtual clock in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/environment.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/time.hpp"
#include "src/network/probe.hpp"
#include "src/network/records.hpp"
#include "src/network/startup.hpp"
#include "src/network/targets.hpp"

namespace zarn::network {

inline constexpr size_t max_extra_targets = 40;
inline constexpr size_t max_probes_in_flight = 16;

struct DiagnosticsWorld {
  std::string app_version;
  // Every default reads this environment; it must outlive the run.
  const ovx::base::Environment* env = &ovx::base::process_environment();
  std::shared_ptr<const ovx::runtime::TimeSource> clock = std::make_shared<ovx::runtime::WallClock>();
  std::chrono::nanoseconds probe_limit = std::chrono::seconds(30);
  std::chrono::nanoseconds login_info_limit = std::chrono::seconds(5);
  // Default: build_probe_tls_config over `env`.
  std::function<std::expected<ProbeContext, Error>(const std::string& version)> build_context;
  // Default: probe_http.
  std::function<ovx::runtime::Task<std::optional<ProbeFailure>>(Url, const ProbeContext&, ProbeResult&)> probe;
  // The region a login-info endpoint names. Default: fetch_login_info_region with one HTTP client
  // per run (the environment's proxy, the system's roots, `login_info_limit` per request).
  std::function<ovx::runtime::Task<std::optional<std::string>>(Url)> login_info_region;
  // Default: discover_system_proxy over `env`.
  std::function<ovx::runtime::Task<SystemProxySettings>()> system_proxy;
  // Default: network_state_snapshot.
  std::function<AppliedNetworkState()> snapshot;
};

// `local`: the call came from the embedded interface (the report is then not redacted).
// `default_monitors`: the monitor URLs of `includeDefaults`, already chosen by the caller's origin.
ovx::runtime::Task<NetworkDiagnosticsReport> run_network_diagnostics(RunNetworkDiagnosticsInput input, bool local,
                                                                     std::vector<Url> default_monitors,
                                                                     DiagnosticsWorld world = {});

// The first 40 proposals the service-domain check admits are kept; the rest go without a trace.
std::vector<DiagnosticTarget> build_run_targets(const RunNetworkDiagnosticsInput& input,
                                                const std::vector<Url>& default_monitors,
                                                const ovx::base::Environment& env);

// One probe under the run's limit, after it got its permit; elapsedMs counts from the permit.
ovx::runtime::Task<std::pair<size_t, ProbeResult>> probe_target_task(size_t index, DiagnosticTarget target,
                                                                     std::shared_ptr<const ProbeContext> context,
                                                                     std::shared_ptr<ovx::runtime::Semaphore> semaphore,
                                                                     std::shared_ptr<const DiagnosticsWorld> world);

// The proxy variables as the application's own clients see them, passwords masked.
EffectiveProxy read_proxy_environment(const ovx::base::Environment& env = ovx::base::process_environment());
// The first of `names` set to non-empty text, through redact_proxy_url.
std::optional<std::string> first_set_proxy_variable(std::initializer_list<std::string_view> names,
                                                    const ovx::base::Environment& env = ovx::base::process_environment());

// Empties what identifies the machine and its network: inherited and applied variables, the
// no-proxy list, the desktop's proxy values, resolved addresses, the details of problems that
// name local addresses, the values of no-proxy findings.
void redact_network_report(NetworkDiagnosticsReport& report);

// "2026-01-01T00:00:00.250+00:00": the offset written as +00:00, the fraction only as needed.
std::string generated_at_text(ovx::base::SystemTime now);

// "Network check {host}: {Ok|Warning|Error} Some({Problem}) via {proxy|direct}: {detail}" for every
// endpoint with a problem.
std::vector<std::string> report_log_lines(const NetworkDiagnosticsReport& report);

}  // namespace zarn::network
