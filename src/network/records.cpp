/*
 * Turns the network records into JSON text and builds some of them back from JSON. The writing
 * helpers each put one value into a Writer owned by the caller, so the functions that return a
 * whole document can nest them after a key or inside an array and take the finished text last.
 * Reading has two routes: command arguments arrive as a parsed Json value and go through member
 * tables handed to value_reader::read, while the settings file and the prior environment are
 * parsed straight from text by a local Reader. On both routes the first error ends the read and is
 * returned in place of a record. The only data shared between calls is constant.
 */
#include "src/network/records.hpp"

#include <array>

#include "platform/base/authority.hpp"
#include "platform/base/json_writer.hpp"
#include "platform/base/json_reader.hpp"
#include "src/value_reader/value_reader.hpp"

namespace zarn::network {
namespace {

using ovx::base::json::Writer;
using value_reader::Defaults;
using value_reader::Member;
using value_reader::flag_into;
using value_reader::invalid_type;
using value_reader::text_into;
using value_reader::Status;

// Shared by the two readers that start from text. Only the message of the JSON error is kept, so
// whatever position it names has to be in that text already.
Error unreadable(const ovx::base::json::Error& error) {
  return Error{.kind = Error::Kind::unreadable_record, .detail = error.text()};
}

// Indexed by the numeric value of EndpointPurpose, so the order must match the enum: sign_in is 2
// and gives "signIn". read_endpoint_purpose searches the same table and casts the index back,
// which means a swapped pair would still round-trip here while the JSON carried the wrong name.
// The array size is fixed, so a text left out compiles and leaves an empty last entry.
constexpr std::array<std::string_view, 9> purpose_texts = {"dadudiv", "keldraneApi", "signIn", "trustgate", "jobAttachments",
                                                           "logs", "downloads", "telemetry", "other"};
// Same positional rule as the purposes, with 24 entries for 24 enumerators: tls_reset is 15 and
// picks "tls-reset". A problem added in the middle of the enum needs its text at the same place
// here.
constexpr std::array<std::string_view, 24> problem_texts = {
    "dns-failed", "connect-timeout", "connect-refused", "network-unreachable", "connect-failed", "proxy-dns-failed",
    "proxy-connect-timeout", "proxy-connect-refused", "proxy-connect-failed", "proxy-scheme-unsupported",
    "proxy-auth-required", "proxy-auth-rejected", "proxy-auth-unsupported", "proxy-denied", "proxy-bad-response",
    "tls-reset", "tls-untrusted", "tls-certificate-time", "tls-handshake-failed", "tls-inspected", "http-failed",
    "unexpected-response", "clock-skew", "timeout"};

std::string_view text_of(Severity s) {
  switch (s) {
    case Severity::error: return "error";
    case Severity::warning: return "warning";
    case Severity::info: return "info";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new severity lacks a case.
  return "info";
}

std::string_view text_of(ProbeStatus s) {
  switch (s) {
    case ProbeStatus::ok: return "ok";
    case ProbeStatus::warning: return "warning";
    case ProbeStatus::error: return "error";
  }
  // The fallback for a value outside the enumerators is "error", so an unknown status does not
  // read as a success.
  return "error";
}

// An array of name and value objects, not one object keyed by name, so the order of the variables
// and any repeated name survive. Like the other helpers it writes a bare value: inside an object
// the caller must have written the key just before.
void write_variables(Writer& w, const std::vector<EnvironmentVariable>& variables) {
  w.begin_array();
  for (const auto& v : variables) w.begin_object().key("name").string(v.name).key("value").string(v.value).end_object();
  w.end_array();
}

void write_texts(Writer& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const auto& t : texts) w.string(t);
  w.end_array();
}

// The single definition of the settings keys, used for the compact form, the indented file and the
// three settings inside the window's state. A key added here also has to be added to both settings
// readers below.
void write_settings(Writer& w, const NetworkSettings& s) {
  w.begin_object();
  w.key("proxyUrl").string(s.proxy_url);
  w.key("noProxy").string(s.no_proxy);
  w.key("caBundle").string(s.ca_bundle);
  w.key("applyProxyToWebview").boolean(s.apply_proxy_to_webview);
  w.key("environment");
  write_variables(w, s.environment);
  w.end_object();
}

template <class T>
void optional_number(Writer& w, const std::optional<T>& n) {
  // Tests presence, not the number: a stored 0 is written as 0 and only an absent value becomes
  // null. Either way exactly one value follows the key the caller wrote.
  if (n) {
    w.integer(*n);
  } else {
    w.null();
  }
}

void write_probe(Writer& w, const ProbeResult& r) {
  w.begin_object();
  w.key("url").string(r.url);
  w.key("host").string(r.host);
  w.key("purpose").string(text_of(r.purpose));
  w.key("required").boolean(r.required);
  w.key("proxy").optional_string(r.proxy);
  w.key("status").string(text_of(r.status));
  w.key("problem");
  // The problem is unwrapped before text_of, since the table lookup needs a real enumerator. A
  // result without a problem still gets its key, with null.
  if (r.problem) {
    w.string(text_of(*r.problem));
  } else {
    w.null();
  }
  w.key("detail").optional_string(r.detail);
  w.key("addresses");
  write_texts(w, r.addresses);
  w.key("httpStatus");
  optional_number(w, r.http_status);
  w.key("tlsIssuer").optional_string(r.tls_issuer);
  w.key("clockSkewSeconds");
  optional_number(w, r.clock_skew_seconds);
  w.key("elapsedMs").unsigned_integer(r.elapsed_ms);
  w.end_object();
}

// Appends to `out` and stops at the first bad element, so after an error `out` may hold the
// variables read before it. An empty array succeeds and adds nothing.
Status read_variables(const Json& value, std::vector<EnvironmentVariable>& out) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  static constexpr Member<EnvironmentVariable> members[] = {
      {"name", true, [](const Json& v, EnvironmentVariable& r) { return text_into(v, r.name); }},
      {"value", true, [](const Json& v, EnvironmentVariable& r) { return text_into(v, r.value); }},
  };
  for (const Json& element : value) {
    auto variable = value_reader::read(element, "EnvironmentVariable", Defaults::all, members);
    if (!variable) return std::unexpected(variable.error());
    out.push_back(std::move(*variable));
  }
  return {};
}

value_reader::ArgResult<ExtraTarget> read_extra_target(const Json& value) {
  static constexpr Member<ExtraTarget> members[] = {
      {"url", false, [](const Json& v, ExtraTarget& r) { return text_into(v, r.url); }},
      {"purpose", false, [](const Json& v, ExtraTarget& r) -> Status {
         // The purpose is parsed into a local first, so a refused text leaves the field at its
         // default and the error passes on unchanged.
         auto purpose = read_endpoint_purpose(v);
         if (!purpose) return std::unexpected(purpose.error());
         r.purpose = *purpose;
         return {};
       }},
  };
  return value_reader::read(value, "ExtraTarget", Defaults::some, members);
}

}  // namespace

// The index is not checked, so the value must be a declared enumerator. Values made by
// read_endpoint_purpose satisfy this because they come from an index into the same table.
std::string_view text_of(EndpointPurpose purpose) { return purpose_texts[static_cast<size_t>(purpose)]; }
std::string_view text_of(ProbeProblem problem) { return problem_texts[static_cast<size_t>(problem)]; }

// Builds a result without any probing, so proxy, addresses, HTTP status and issuer stay empty and
// the elapsed time stays 0. The problem is the same whatever went wrong; the actual reason is
// carried by `detail`.
ProbeResult failed_probe_result(const ProbeTarget& target, std::string detail) {
  ProbeResult r;
  r.url = target.url;
  if (const size_t scheme = target.url.find("://"); scheme != std::string::npos) {
    std::string_view rest = std::string_view(target.url).substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto parts = ovx::base::split_authority(rest)) r.host = std::string(parts->host);
  }
  r.purpose = target.purpose;
  r.required = target.required;
  r.status = ProbeStatus::error;
  r.problem = ProbeProblem::tls_handshake_failed;
  r.detail = std::move(detail);
  return r;
}

// A failed endpoint that is not required does not block, nor does a required one that only has a
// warning. Two empty lists give false. The report writer does not call this: it writes the flag
// stored in the report, which therefore has to be set beforehand.
bool has_blocking_problem(const std::vector<EnvironmentFinding>& findings, const std::vector<ProbeResult>& endpoints) {
  for (const auto& f : findings) {
    if (f.severity == Severity::error) return true;
  }
  for (const auto& e : endpoints) {
    if (e.required && e.status == ProbeStatus::error) return true;
  }
  return false;
}

std::string write_network_settings(const NetworkSettings& settings) {
  Writer w;
  write_settings(w, settings);
  return w.take();
}

std::string write_network_settings_file(const NetworkSettings& settings) {
  Writer w(Writer::Style::pretty);
  write_settings(w, settings);
  return w.take();
}

std::string write_network_settings_state(const NetworkSettingsState& s) {
  Writer w;
  w.begin_object();
  w.key("saved");
  write_settings(w, s.saved);
  w.key("active");
  write_settings(w, s.active);
  w.key("inherited");
  write_variables(w, s.inherited);
  w.key("applied");
  write_texts(w, s.applied);
  w.key("loadError").optional_string(s.load_error);
  w.key("restartRequired").boolean(s.restart_required);
  w.key("importable");
  // Absent settings become null, which a reader can tell apart from settings whose fields are all
  // empty.
  if (s.importable) {
    write_settings(w, *s.importable);
  } else {
    w.null();
  }
  w.key("webviewProxySupported").boolean(s.webview_proxy_supported);
  w.key("settingsPath").string(s.settings_path);
  w.end_object();
  return w.take();
}

std::string write_network_settings_errors(const std::vector<NetworkSettingsError>& errors) {
  Writer w;
  w.begin_array();
  for (const auto& e : errors) {
    w.begin_object().key("field").string(e.field).key("index");
    // The index is null for an error that carries none; index 0 is a real position and is written
    // as 0.
    optional_number(w, e.index);
    w.key("code").string(e.code).end_object();
  }
  w.end_array();
  return w.take();
}

std::string write_probe_result(const ProbeResult& result) {
  Writer w;
  write_probe(w, result);
  return w.take();
}

// Copies the report as it stands: findings and endpoints keep their vector order, and nothing is
// computed or altered. That includes `redacted`, which is only a flag in the output and does not
// change how the other values are written.
std::string write_network_diagnostics_report(const NetworkDiagnosticsReport& r) {
  Writer w;
  w.begin_object();
  w.key("generatedAt").string(r.generated_at);
  w.key("appVersion").string(r.app_version);
  w.key("platform").string(r.platform);
  w.key("effectiveProxy").begin_object();
  w.key("httpsProxy").optional_string(r.effective_proxy.https_proxy);
  w.key("httpProxy").optional_string(r.effective_proxy.http_proxy);
  w.key("noProxy").optional_string(r.effective_proxy.no_proxy);
  w.end_object();
  w.key("systemProxy").begin_object();
  w.key("source").optional_string(r.system_proxy.source);
  w.key("httpProxy").optional_string(r.system_proxy.http_proxy);
  w.key("httpsProxy").optional_string(r.system_proxy.https_proxy);
  w.key("pacUrl").optional_string(r.system_proxy.pac_url);
  w.key("autoDiscovery").boolean(r.system_proxy.auto_discovery);
  w.key("bypass");
  write_texts(w, r.system_proxy.bypass);
  w.end_object();
  w.key("findings").begin_array();
  for (const auto& f : r.findings) write_environment_finding(f, w);
  w.end_array();
  w.key("endpoints").begin_array();
  for (const auto& e : r.endpoints) write_probe(w, e);
  w.end_array();
  w.key("applied");
  write_texts(w, r.applied);
  w.key("inherited");
  write_variables(w, r.inherited);
  w.key("caBundleConfigured").boolean(r.ca_bundle_configured);
  w.key("hasBlockingProblem").boolean(r.has_blocking_problem);
  w.key("redacted").boolean(r.redacted);
  w.end_object();
  return w.take();
}

// Writes into the caller's Writer instead of returning text, so the report can place findings
// directly in its open array.
void write_environment_finding(const EnvironmentFinding& f, Writer& w) {
  w.begin_object().key("severity").string(text_of(f.severity)).key("code").string(f.code);
  w.key("subject").optional_string(f.subject).key("value").optional_string(f.value).end_object();
}

std::string write_network_status(const NetworkStatus& status) {
  Writer w;
  w.begin_object().key("status").string(status.status).key("url").string(status.url).end_object();
  return w.take();
}

value_reader::ArgResult<EndpointPurpose> read_endpoint_purpose(const Json& value) {
  // This check also guards the dereference of string_if on the next line.
  if (!value.is_string()) return std::unexpected(invalid_type(value, "string or map"));
  const std::string& text = *value.string_if();
  // The match is exact and case-sensitive: "signIn" is found at 2 and becomes sign_in, while
  // "signin" falls through to the error.
  for (size_t i = 0; i < purpose_texts.size(); ++i) {
    if (purpose_texts[i] == text) return static_cast<EndpointPurpose>(i);
  }
  // Lists the accepted names from the table, so the message follows it when a purpose is added.
  // The first name gets only a backtick in front and later ones a comma as well, giving "one of
  // `dadudiv`, `keldraneApi`, ...".
  std::string expected;
  for (std::string_view p : purpose_texts) expected += (expected.empty() ? "`" : ", `") + std::string(p) + "`";
  return std::unexpected(value_reader::Error{
      .kind = value_reader::Error::Kind::unknown_variant, .subject = text, .expected = "one of " + expected});
}

value_reader::ArgResult<NetworkSettings> read_network_settings_arg(const Json& value) {
  using R = NetworkSettings;
  // The lambdas capture nothing, which lets the table be a compile-time constant; each gets the
  // record to fill as its second parameter.
  static constexpr Member<R> members[] = {
      {"proxyUrl", true, [](const Json& v, R& r) { return text_into(v, r.proxy_url); }},
      {"noProxy", true, [](const Json& v, R& r) { return text_into(v, r.no_proxy); }},
      {"caBundle", true, [](const Json& v, R& r) { return text_into(v, r.ca_bundle); }},
      {"applyProxyToWebview", true, [](const Json& v, R& r) { return flag_into(v, r.apply_proxy_to_webview); }},
      {"environment", true, [](const Json& v, R& r) { return read_variables(v, r.environment); }},
  };
  return value_reader::read(value, "NetworkSettings", Defaults::all, members);
}

// Parses the text directly instead of going through a Json value. The settings are returned only
// after both the structure and the end of the text were accepted, so a caller never sees a
// half-filled record.
std::expected<NetworkSettings, Error> read_network_settings_file(std::string_view text) {
  using ovx::base::json::Reader;
  using ovx::base::json::Result;
  auto read_text = [](Reader& in, std::string& out) -> Result<void> {
    auto t = in.read_string();
    if (!t) return std::unexpected(t.error());
    out = std::move(*t);
    return {};
  };
  auto read_variable = [&read_text](Reader& in, std::vector<EnvironmentVariable>& out) -> Result<void> {
    EnvironmentVariable v;
    // The index passed to the callback is the position in the name list, so 0 is "name" and 1 is
    // "value". The variable is appended only once the whole element was read.
    auto seen = in.read_struct("EnvironmentVariable", {"name", "value"},
                               [&](Reader& m, size_t i) { return read_text(m, i == 0 ? v.name : v.value); });
    if (!seen) return std::unexpected(seen.error());
    out.push_back(std::move(v));
    return {};
  };
  Reader reader(text);
  NetworkSettings s;
  auto seen = reader.read_struct(
      "NetworkSettings", {"proxyUrl", "noProxy", "caBundle", "applyProxyToWebview", "environment"},
      [&](Reader& in, size_t i) -> Result<void> {
        // The case numbers follow the order of the key list above: 0 is "proxyUrl", 3 is
        // "applyProxyToWebview", and the default is 4, "environment". Reordering the list without
        // the cases would put texts into the wrong fields.
        switch (i) {
          case 0: return read_text(in, s.proxy_url);
          case 1: return read_text(in, s.no_proxy);
          case 2: return read_text(in, s.ca_bundle);
          case 3: {
            auto flag = in.read_bool();
            if (!flag) return std::unexpected(flag.error());
            s.apply_proxy_to_webview = *flag;
            return {};
          }
          default: return in.read_seq("a sequence", [&](Reader& e) { return read_variable(e, s.environment); });
        }
      });
  if (!seen) return std::unexpected(unreadable(seen.error()));
  // Reading the structure stops at its end, so this separate step is what refuses text left after
  // the value.
  if (auto end = reader.finish(); !end) return std::unexpected(unreadable(end.error()));
  return s;
}

value_reader::ArgResult<RunNetworkDiagnosticsInput> read_run_network_diagnostics_input_arg(const Json& value) {
  using R = RunNetworkDiagnosticsInput;
  static constexpr Member<R> members[] = {
      {"dadudivUrl", true, [](const Json& v, R& r) -> Status {
         // An explicit null leaves the optional empty. Any text that is accepted fills it, and
         // since the text goes into a local first, a refused value leaves the optional empty too.
         if (v.is_null()) return {};
         std::string url;
         if (auto t = text_into(v, url); !t) return t;
         r.dadudiv_url = std::move(url);
         return {};
       }},
      {"includeDefaults", true, [](const Json& v, R& r) { return flag_into(v, r.include_defaults); }},
      {"extraTargets", true, [](const Json& v, R& r) -> Status {
         if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
         for (const Json& element : v) {
           auto target = read_extra_target(element);
           if (!target) return std::unexpected(target.error());
           r.extra_targets.push_back(std::move(*target));
         }
         return {};
       }},
  };
  return value_reader::read(value, "RunNetworkDiagnosticsInput", Defaults::all, members);
}

// The map iterates in ascending name order, so equal maps give identical text. A variable that was
// unset is written as null, which keeps it distinct from one set to an empty string.
std::string write_prior_environment(const PriorEnvironment& prior) {
  Writer w;
  w.begin_object();
  for (const auto& [name, value] : prior) w.key(name).optional_string(value);
  w.end_object();
  return w.take();
}

std::expected<PriorEnvironment, Error> read_prior_environment(std::string_view text) {
  using ovx::base::json::Reader;
  Reader reader(text);
  PriorEnvironment out;
  auto read = reader.read_map("a map", [&out](Reader& r, std::string name) -> ovx::base::json::Result<void> {
    // Null becomes an empty optional, the inverse of the writer: {"A":null,"B":""} reads back as A
    // unset and B set to an empty text.
    auto value = r.read_optional_string();
    if (!value) return std::unexpected(value.error());
    out[std::move(name)] = std::move(*value);  // in text order, so a repeated name keeps its later value
    return {};
  });
  if (!read) return std::unexpected(unreadable(read.error()));
  if (auto end = reader.finish(); !end) return std::unexpected(unreadable(end.error()));
  return out;
}

}  // namespace zarn::network
