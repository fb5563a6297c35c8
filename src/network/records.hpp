// The JSON forms of the network records: the user's network settings, the settings check's
// findings, the network-settings window's state, the diagnostics request and report, the
// connectivity answer and the prior-environment map handed to child processes.
//
// Writers are compact, keys in declaration order, every key always written (absent values as
// null, empty lists as []). Readers take a parsed JSON value and follow the argument-reading rules
// of the command layer (unknown keys skipped, wrong types refused). Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json_value.hpp"
#include "src/network/error.hpp"
#include "src/value_reader/value_reader.hpp"

namespace zarn::network {

using Json = ovx::base::json::Value;

struct EnvironmentVariable {
  std::string name;
  std::string value;
  bool operator==(const EnvironmentVariable&) const = default;
};

struct NetworkSettings {
  std::string proxy_url;
  std::string no_proxy;
  std::string ca_bundle;
  bool apply_proxy_to_webview = false;
  std::vector<EnvironmentVariable> environment;
  bool operator==(const NetworkSettings&) const = default;
};

struct NetworkSettingsError {
  std::string field;
  std::optional<uint32_t> index;
  std::string code;
};

struct NetworkSettingsState {
  NetworkSettings saved;
  NetworkSettings active;
  std::vector<EnvironmentVariable> inherited;
  std::vector<std::string> applied;
  std::optional<std::string> load_error;
  bool restart_required = false;
  std::optional<NetworkSettings> importable;
  bool webview_proxy_supported = false;
  std::string settings_path;
};

// The role of a probed endpoint, in declaration order.
enum class EndpointPurpose { dadudiv, keldrane_api, sign_in, trustgate, job_attachments, logs, downloads, telemetry, other };
std::string_view text_of(EndpointPurpose purpose);

struct ExtraTarget {
  std::string url;
  EndpointPurpose purpose = EndpointPurpose::other;
};

struct RunNetworkDiagnosticsInput {
  std::optional<std::string> dadudiv_url;
  bool include_defaults = false;
  std::vector<ExtraTarget> extra_targets;
};

struct EffectiveProxy {
  std::optional<std::string> https_proxy, http_proxy, no_proxy;
};

struct SystemProxySettings {
  std::optional<std::string> source, http_proxy, https_proxy, pac_url;
  bool auto_discovery = false;
  std::vector<std::string> bypass;
};

enum class Severity { error, warning, info };

struct EnvironmentFinding {
  Severity severity = Severity::info;
  std::string code;
  std::optional<std::string> subject, value;
};

enum class ProbeStatus { ok, warning, error };

// In declaration order; written as "dns-failed" ... "timeout".
enum class ProbeProblem {
  dns_failed, connect_timeout, connect_refused, network_unreachable, connect_failed, proxy_dns_failed,
  proxy_connect_timeout, proxy_connect_refused, proxy_connect_failed, proxy_scheme_unsupported, proxy_auth_required,
  proxy_auth_rejected, proxy_auth_unsupported, proxy_denied, proxy_bad_response, tls_reset, tls_untrusted,
  tls_certificate_time, tls_handshake_failed, tls_inspected, http_failed, unexpected_response, clock_skew, timeout,
};
std::string_view text_of(ProbeProblem problem);

struct ProbeResult {
  std::string url;
  std::string host;
  EndpointPurpose purpose = EndpointPurpose::other;
  bool required = false;
  std::optional<std::string> proxy;
  ProbeStatus status = ProbeStatus::ok;
  std::optional<ProbeProblem> problem;
  std::optional<std::string> detail;
  std::vector<std::string> addresses;
  std::optional<uint16_t> http_status;
  std::optional<std::string> tls_issuer;
  std::optional<int32_t> clock_skew_seconds;
  uint32_t elapsed_ms = 0;
};

struct NetworkDiagnosticsReport {
  std::string generated_at;  // RFC 3339, UTC as +00:00
  std::string app_version;
  std::string platform = "linux x86_64";
  EffectiveProxy effective_proxy;
  SystemProxySettings system_proxy;
  std::vector<EnvironmentFinding> findings;
  std::vector<ProbeResult> endpoints;
  std::vector<std::string> applied;
  std::vector<EnvironmentVariable> inherited;
  bool ca_bundle_configured = false;
  bool has_blocking_problem = false;
  bool redacted = false;
};

struct NetworkStatus {
  std::string status;  // "online" or "offline"
  std::string url;
  bool operator==(const NetworkStatus&) const = default;
};

// A target the probes could not run for: status "error", problem "tls-handshake-failed".
struct ProbeTarget {
  std::string url;
  EndpointPurpose purpose = EndpointPurpose::other;
  bool required = false;
};
ProbeResult failed_probe_result(const ProbeTarget& target, std::string detail);

// True when a finding is an error or a required endpoint failed.
bool has_blocking_problem(const std::vector<EnvironmentFinding>& findings, const std::vector<ProbeResult>& endpoints);

std::string write_network_settings(const NetworkSettings& settings);
// The content of network.json: the same keys, indented by two spaces.
std::string write_network_settings_file(const NetworkSettings& settings);
std::string write_network_settings_state(const NetworkSettingsState& state);
// The failure answer of save_network_settings: a JSON list of the findings.
std::string write_network_settings_errors(const std::vector<NetworkSettingsError>& errors);
std::string write_network_diagnostics_report(const NetworkDiagnosticsReport& report);
std::string write_network_status(const NetworkStatus& status);
std::string write_probe_result(const ProbeResult& result);
// One finding as an object: "severity", "code", "subject", "value" (absent ones as null).
void write_environment_finding(const EnvironmentFinding& finding, ovx::base::json::Writer& writer);

// The `settings` argument: all five keys may be missing; the three texts refuse null.
value_reader::ArgResult<NetworkSettings> read_network_settings_arg(const Json& value);
// The content of network.json: the same rules, and also a repeated key and text after the value
// are refused; errors end with " at line L column C". An array holds the values in key order,
// missing trailing values taking their defaults.
std::expected<NetworkSettings, Error> read_network_settings_file(std::string_view text);
value_reader::ArgResult<RunNetworkDiagnosticsInput> read_run_network_diagnostics_input_arg(const Json& value);
value_reader::ArgResult<EndpointPurpose> read_endpoint_purpose(const Json& value);

// KCM_ORIGINAL_ENV: variable -> value before the application changed it, or none when it was
// unset. Written compact, names in ascending byte order; when a name repeats, the later wins.
using PriorEnvironment = std::map<std::string, std::optional<std::string>>;
std::string write_prior_environment(const PriorEnvironment& prior);
std::expected<PriorEnvironment, Error> read_prior_environment(std::string_view text);

}  // namespace zarn::network
