/*
 * Pins down the JSON forms of the network records: what the readers accept, the message for
 * malformed input and the text the writers produce. The readers ending in _arg take JSON that is
 * already parsed and report no position, while the settings file reader takes raw text and adds
 * line and column. Where a whole string is compared, key order and spacing matter as much as
 * values, so renaming or moving a field shows up here. The tests share no state and can run in any
 * order.
 */
#include "src/network/records.hpp"

#include <gtest/gtest.h>

namespace zarn::network {
namespace {

// Gives "ok" for accepted input, so that good and bad rows fit in one table.
std::string error_of(const value_reader::ArgResult<RunNetworkDiagnosticsInput>& r) {
  return r ? "ok" : display_text(r.error());
}

TEST(NetworkRecords, SettingsArgument) {
  // Unknown keys are skipped and absent ones keep their defaults, so this input equals a fresh
  // NetworkSettings.
  auto empty = read_network_settings_arg(Json::parse(R"({"unknown":1})").value());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, NetworkSettings{});
  // An explicit null is not the same as an absent key: the field has a default but must hold a
  // string when it is given.
  EXPECT_EQ(display_text(read_network_settings_arg(Json::parse(R"({"proxyUrl":null})").value()).error()), "invalid type: null, expected a string");
  EXPECT_EQ(display_text(read_network_settings_arg(Json::parse(R"({"environment":[{"name":5}]})").value()).error()),
            "invalid type: integer `5`, expected a string");
  auto full = read_network_settings_arg(Json::parse(
      R"({"proxyUrl":"http://p:3128","noProxy":"a,b","caBundle":"/ca.pem","applyProxyToWebview":true,"environment":[{"name":"N","value":"V"}]})").value());
  ASSERT_TRUE(full);
  // Sets all five fields to values other than the defaults and gets the input back unchanged, so a
  // field lost in reading or writing would be noticed.
  EXPECT_EQ(write_network_settings(*full),
            R"({"proxyUrl":"http://p:3128","noProxy":"a,b","caBundle":"/ca.pem","applyProxyToWebview":true,"environment":[{"name":"N","value":"V"}]})");
  // The file form is indented by two spaces, lists defaults as well and ends without a line break.
  EXPECT_EQ(write_network_settings_file(NetworkSettings{}),
            "{\n  \"proxyUrl\": \"\",\n  \"noProxy\": \"\",\n  \"caBundle\": \"\",\n  \"applyProxyToWebview\": false,\n  \"environment\": []\n}");
}

TEST(NetworkRecords, SettingsFile) {
  // Keys may come in any order, may be left out, and a final line break is accepted.
  auto full = read_network_settings_file(
      "{\n  \"environment\": [{\"name\": \"A\", \"value\": \"1\"}],\n  \"proxyUrl\": \"http://p:1\"\n}\n");
  ASSERT_TRUE(full) << display_text(full.error());
  EXPECT_EQ(full->proxy_url, "http://p:1");
  EXPECT_EQ(full->environment, (std::vector<EnvironmentVariable>{{"A", "1"}}));
  EXPECT_EQ(read_network_settings_file(write_network_settings_file(*full)), full);
  // An array is read by position in field order: proxyUrl, then noProxy. Fields past its end keep
  // their defaults.
  auto positional = read_network_settings_file(R"(["http://q:2","a,b"])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->no_proxy, "a,b");
  EXPECT_TRUE(positional->environment.empty());
  EXPECT_EQ(read_network_settings_file("{}"), NetworkSettings{});

  // The column is where the reader stood when it gave up. In the first row null fills columns 13
  // to 16, and 16 is reported. A repeated key is refused at its closing quote, column 24, before
  // its value is read. For environment_object it is 15, the colon, as the map has not been entered
  // yet.
  const struct {
    const char* name;
    const char* text;
    const char* want;
  } cases[] = {
      {"null_text", R"({"proxyUrl":null})", "invalid type: null, expected a string at line 1 column 16"},
      {"repeated_key", R"({"noProxy":"a","noProxy":"b"})", "duplicate field `noProxy` at line 1 column 24"},
      {"trailing", "{} x", "trailing characters at line 1 column 4"},
      {"environment_object", R"({"environment":{}})", "invalid type: map, expected a sequence at line 1 column 15"},
      {"not_a_record", "true", "invalid type: boolean `true`, expected struct NetworkSettings at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_network_settings_file(c.text);
    EXPECT_EQ(r ? "ok" : display_text(r.error()), c.want);
  }
}

TEST(NetworkRecords, DiagnosticsInput) {
  // A target given as an array needs exactly two elements, url and purpose, with one message for
  // too few and another for too many. Purposes are matched by exact case. The last row shows that
  // dadudivUrl may be null, unlike extraTargets.
  const struct {
    const char* name;
    const char* json;
    const char* want;
  } cases[] = {
      {"target_without_purpose", R"({"extraTargets":[{"url":"https://x"}]})", "missing field `purpose`"},
      {"targets_null", R"({"extraTargets":null})", "invalid type: null, expected a sequence"},
      {"purpose_case", R"({"extraTargets":[{"url":"u","purpose":"Dadudiv"}]})",
       "unknown variant `Dadudiv`, expected one of `dadudiv`, `keldraneApi`, `signIn`, `trustgate`, `jobAttachments`, "
       "`logs`, `downloads`, `telemetry`, `other`"},
      {"purpose_number", R"({"extraTargets":[{"url":"u","purpose":3}]})", "invalid type: integer `3`, expected string or map"},
      {"target_short_array", R"({"extraTargets":[["u"]]})", "invalid length 1, expected struct ExtraTarget with 2 elements"},
      {"target_long_array", R"({"extraTargets":[["u","logs","x"]]})", "invalid length 3, expected fewer elements in array"},
      {"not_an_object", "5", "invalid type: integer `5`, expected struct RunNetworkDiagnosticsInput"},
      {"trustgate", R"({"dadudivUrl":null,"extraTargets":[["u","trustgate"]]})", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(read_run_network_diagnostics_input_arg(Json::parse(c.json).value())), c.want);
  }
  // No key is required: an empty object asks for no default targets and no extra ones.
  auto empty = read_run_network_diagnostics_input_arg(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->dadudiv_url);
  EXPECT_FALSE(empty->include_defaults);
  EXPECT_TRUE(empty->extra_targets.empty());
}

TEST(NetworkRecords, WrittenRecordsKeepEveryKey) {
  // The host is cut from the URL without the user name and the port, while the URL itself is kept
  // as given. The detail is free text, yet the problem is tls-handshake-failed here.
  ProbeResult failed = failed_probe_result({"https://user@api.example.test:8443/x", EndpointPurpose::keldrane_api, true},
                                           "no client");
  EXPECT_EQ(write_probe_result(failed),
            R"({"url":"https://user@api.example.test:8443/x","host":"api.example.test","purpose":"keldraneApi","required":true,)"
            R"("proxy":null,"status":"error","problem":"tls-handshake-failed","detail":"no client","addresses":[],)"
            R"("httpStatus":null,"tlsIssuer":null,"clockSkewSeconds":null,"elapsedMs":0})");
  // An IPv6 host keeps its brackets; its own colons are not taken for the start of a port.
  EXPECT_EQ(failed_probe_result({"https://[::1]:8443/", EndpointPurpose::other, false}, "x").host, "[::1]");
  ProbeResult fine;
  fine.url = "https://ok";
  // An absent problem is written as null and its key is not dropped.
  EXPECT_NE(write_probe_result(fine).find(R"("problem":null)"), std::string::npos);

  // Two things block: a finding of severity error, or a failed endpoint that is required. The same
  // failure on an optional endpoint does not.
  EXPECT_TRUE(has_blocking_problem({{Severity::error, "c", {}, {}}}, {}));
  EXPECT_FALSE(has_blocking_problem({}, {failed_probe_result({"https://a", EndpointPurpose::other, false}, "x")}));
  EXPECT_TRUE(has_blocking_problem({}, {failed}));

  // Fields left alone here show their defaults in the text below, among them the platform, so the
  // expected string fits a build for linux x86_64.
  NetworkDiagnosticsReport report;
  report.generated_at = "2026-12-15T07:00:00.250+00:00";
  report.app_version = "1.0.0";
  report.findings = {{Severity::warning, "proxy-env-mixed-case", "HTTPS_PROXY", std::nullopt}};
  EXPECT_EQ(write_network_diagnostics_report(report),
            R"({"generatedAt":"2026-12-15T07:00:00.250+00:00","appVersion":"1.0.0","platform":"linux x86_64",)"
            R"("effectiveProxy":{"httpsProxy":null,"httpProxy":null,"noProxy":null},)"
            R"("systemProxy":{"source":null,"httpProxy":null,"httpsProxy":null,"pacUrl":null,"autoDiscovery":false,"bypass":[]},)"
            R"("findings":[{"severity":"warning","code":"proxy-env-mixed-case","subject":"HTTPS_PROXY","value":null}],)"
            R"("endpoints":[],"applied":[],"inherited":[],"caBundleConfigured":false,"hasBlockingProblem":false,"redacted":false})");
  EXPECT_EQ(write_network_status({"offline", "/offline"}), R"({"status":"offline","url":"/offline"})");

  // With nothing but the path set, the text shows the default of the other fields: absent values
  // as null, lists as [].
  NetworkSettingsState state;
  state.settings_path = "/c/network.json";
  EXPECT_EQ(write_network_settings_state(state),
            R"({"saved":{"proxyUrl":"","noProxy":"","caBundle":"","applyProxyToWebview":false,"environment":[]},)"
            R"("active":{"proxyUrl":"","noProxy":"","caBundle":"","applyProxyToWebview":false,"environment":[]},)"
            R"("inherited":[],"applied":[],"loadError":null,"restartRequired":false,"importable":null,)"
            R"("webviewProxySupported":false,"settingsPath":"/c/network.json"})");
  // The index is null for an error about a field as a whole, and a position in the list for one
  // about a single environment entry.
  EXPECT_EQ(write_network_settings_errors({{"proxyUrl", std::nullopt, "proxy-url-invalid"}, {"environment", 2, "env-name-denied"}}),
            R"([{"field":"proxyUrl","index":null,"code":"proxy-url-invalid"},{"field":"environment","index":2,"code":"env-name-denied"}])");
}

TEST(NetworkRecords, PriorEnvironment) {
  // Listed out of order on purpose of the next check: the writer puts names in alphabetical order,
  // and a variable without a value becomes null.
  const PriorEnvironment prior = {{"NO_PROXY", std::nullopt}, {"HTTPS_PROXY", "http://p"}};
  const std::string text = write_prior_environment(prior);
  EXPECT_EQ(text, R"({"HTTPS_PROXY":"http://p","NO_PROXY":null})");
  EXPECT_EQ(read_prior_environment(text), prior);
  // A repeated name is accepted here, unlike in the settings file, and the later value wins: A
  // goes from "1" to none.
  auto repeated = read_prior_environment(R"({"A":"1","A":null,"B":"2"})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(*repeated, (PriorEnvironment{{"A", std::nullopt}, {"B", "2"}}));
  // A value must be a string or null; a number is refused, and so is text after the closing brace.
  EXPECT_FALSE(read_prior_environment(R"({"A":1})"));
  EXPECT_FALSE(read_prior_environment(R"({"A":"1"} x)"));
}

}  // namespace
}  // namespace zarn::network
