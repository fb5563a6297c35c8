/*
 * Runs one network check and turns it into a report. run_network_diagnostics fills the gaps in the
 * given world, collects the targets, asks the login-info endpoints for further regions, and only
 * then builds one probe context and probes the final list concurrently. Results arrive in order of
 * completion and are put back in target order by their index. The world and the probe context are
 * const objects behind shared pointers, so the tasks that use them keep them alive. Redaction
 * comes last and works on the finished report.
 */
#include "src/network/diagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "platform/base/encoding.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/runtime/task_set.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"
#include "src/network/lint.hpp"
#include "src/network/settings.hpp"
#include "src/network/system_proxy.hpp"
#include "src/utils/url_utilities.hpp"

namespace zarn::network {

namespace runtime = ovx::runtime;
namespace http = ovx::http;

namespace {

// A region is a bonus to the run, so a bad URL, a failed request, a status from 400 to 599, an
// unreadable body and invalid JSON all end as an empty result rather than an error. The client is
// taken by value so that it lives until the request is over.
runtime::Task<std::optional<std::string>> fetch_login_info_region(std::shared_ptr<const http::Client> client, Url url) {
  auto uri = http::parse_uri(url.text());
  if (!uri) co_return std::nullopt;
  auto response = co_await client->send(http::Request("GET", std::move(*uri)));
  if (!response || (response->status >= 400 && response->status <= 599)) co_return std::nullopt;
  // The body is read with a limit of 1 << 20, which is 1,048,576 bytes.
  auto body = co_await response->body.read_all(1 << 20);
  if (!body) co_return std::nullopt;
  auto json = Json::parse(*body);
  if (!json) co_return std::nullopt;
  co_return region_from_redirect_url(*json);
}

std::shared_ptr<const http::Client> login_info_client(const ovx::base::Environment& env, std::chrono::nanoseconds limit) {
  namespace client = ovx_fernix_http_client::client;
  http::ClientOptions options;
  // The limit is applied twice, once to connecting and once to reading, so a request may take
  // longer than the limit in total. The default of 5 s becomes 5000 ms; a fraction of a
  // millisecond is cut off.
  const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  options.connect_timeout = ovx::base::Duration::millis(limit_ms);
  options.read_timeout = ovx::base::Duration::millis(limit_ms);
  options.tls = std::make_shared<client::tls::TlsLayer>(
      client::tls::build_client_config(client::tls::TlsTrustSettings{}, client::alpn_protocols()));
  options.proxy = client::proxy::proxy_selector(client::proxy::ProxyMatcher::build(client::proxy::ProxySource::environment(), env));
  return std::make_shared<const http::Client>(std::move(options));
}

// Replaces the empty functions of the world and leaves those the caller set. The lambdas capture
// the env pointer and not the world, because the world is moved into its shared object at the end
// and a reference to the parameter would dangle.
std::shared_ptr<const DiagnosticsWorld> with_defaults(DiagnosticsWorld world) {
  const ovx::base::Environment* env = world.env;
  if (!world.build_context) {
    world.build_context = [env](const std::string& version) { return build_probe_tls_config(version, *env); };
  }
  if (!world.probe) {
    world.probe = [](Url url, const ProbeContext& context, ProbeResult& result) {
      return probe_http(std::move(url), context, result);
    };
  }
  if (!world.login_info_region) {
    // One client per run, made on the first login-info request.
    auto client = std::make_shared<std::shared_ptr<const http::Client>>();
    // std::function needs a copyable callable and a once_flag can be neither copied nor moved, so
    // the flag sits behind a shared pointer. Copies of the lambda then share one flag and one
    // client, and lookups that start at the same time still create the client once.
    auto once = std::make_shared<std::once_flag>();
    const auto limit = world.login_info_limit;
    world.login_info_region = [env, client, once, limit](Url url) {
      std::call_once(*once, [&] { *client = login_info_client(*env, limit); });
      return fetch_login_info_region(*client, std::move(url));
    };
  }
  if (!world.system_proxy) {
    world.system_proxy = [env] { return discover_system_proxy(*env); };
  }
  if (!world.snapshot) world.snapshot = [] { return network_state_snapshot(); };
  return std::make_shared<const DiagnosticsWorld>(std::move(world));
}

// "DnsFailed" for "dns-failed".
std::string problem_name(ProbeProblem problem) {
  std::string out;
  bool upper = true;
  for (char c : text_of(problem)) {
    if (c == '-') {
      upper = true;
      continue;
    }
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast to unsigned char.
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

std::string_view status_name(ProbeStatus status) {
  switch (status) {
    case ProbeStatus::ok: return "Ok";
    case ProbeStatus::warning: return "Warning";
    case ProbeStatus::error: return "Error";
  }
  // Reached only by a value that is none of the enumerators; it is then reported as an error.
  return "Error";
}

// Builds the context through spawn_blocking, so that the work does not hold up the executor
// running the coroutine. On failure there is nothing to probe with, so failed receives one result
// for each target, in target order and with the same error text. Since failed is a reference, the
// caller has to keep it alive until this task ends.
runtime::Task<std::optional<ProbeContext>> build_context_on_pool(std::shared_ptr<const DiagnosticsWorld> world,
                                                                 std::vector<DiagnosticTarget> targets,
                                                                 std::vector<ProbeResult>& failed) {
  // The job holds its own reference to the world, whose function and version it uses on another
  // thread.
  auto job = [world] { return world->build_context(world->app_version); };
  auto context = co_await runtime::spawn_blocking(std::move(job));
  if (context) co_return std::move(*context);
  for (const DiagnosticTarget& t : targets) {
    failed.push_back(failed_probe_result(ProbeTarget{t.url.text(), t.purpose, t.required}, display_text(context.error())));
  }
  co_return std::nullopt;
}

}  // namespace

std::vector<DiagnosticTarget> build_run_targets(const RunNetworkDiagnosticsInput& input,
                                                const std::vector<Url>& default_monitors,
                                                const ovx::base::Environment& env) {
  std::vector<DiagnosticTarget> targets;
  if (input.dadudiv_url) {
    if (auto url = parse_absolute_url(*input.dadudiv_url)) {
      auto own = dadudiv_targets(*url, env);
      // When the URL yields no targets of its own, its regional targets are left out too, and the
      // run continues with the defaults and the proposals.
      if (!own.empty()) {
        targets = std::move(own);
        const std::string host = domain_of(*url).value_or("");
        auto regional = regional_service_targets(utils::parse_dadudiv_host(host).region, *url, true, env);
        targets.insert(targets.end(), regional.begin(), regional.end());
      }
    }
  }
  if (input.include_defaults) {
    auto defaults = build_diagnostics_targets(default_monitors, env);
    targets.insert(targets.end(), defaults.begin(), defaults.end());
  }
  const size_t extras = std::min(input.extra_targets.size(), max_extra_targets);
  for (size_t i = 0; i < extras; ++i) {
    if (auto target = is_service_domain_url(input.extra_targets[i])) targets.push_back(std::move(*target));
  }
  // The three sources may name the same endpoint, so duplicates go only after all of them are
  // joined.
  return dedupe_targets(std::move(targets));
}

// Waits for a permit, then runs one probe under the time limit. The index travels with the result
// because the tasks finish in no fixed order. A failure becomes part of the result, so one bad
// endpoint does not stop the others.
runtime::Task<std::pair<size_t, ProbeResult>> probe_target_task(size_t index, DiagnosticTarget target,
                                                                std::shared_ptr<const ProbeContext> context,
                                                                std::shared_ptr<runtime::Semaphore> semaphore,
                                                                std::shared_ptr<const DiagnosticsWorld> world) {
  // The permit is held until the coroutine ends, which is what bounds the number of probes running
  // at once.
  auto permit = co_await semaphore->acquire();
  const runtime::Instant start = runtime::monotonic_now();
  ProbeResult result;
  result.url = target.url.text();
  result.host = target.url.host.value_or("");
  result.purpose = target.purpose;
  result.required = target.required;
  // The probe writes into result while it runs, so result must outlive it. What it wrote before a
  // timeout or failure stays, apart from the fields overwritten below.
  auto probe = world->probe(target.url, *context, result);
  auto outcome = co_await runtime::timeout(world->probe_limit, std::move(probe));
  // Two levels of optional: the outer one is empty when the limit passed, the inner one is empty
  // when the probe reported no failure. In the latter case the status stays as the probe left it,
  // which may be a warning.
  if (!outcome) {
    result.status = ProbeStatus::error;
    result.problem = ProbeProblem::timeout;
    result.detail = fmt::format("No result within {} seconds",
                                std::chrono::duration_cast<std::chrono::seconds>(world->probe_limit).count());
  } else if (*outcome) {
    result.status = ProbeStatus::error;
    result.problem = (*outcome)->problem;
    result.detail = std::move((*outcome)->detail);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(runtime::monotonic_now() - start).count();
  // Clamped before the narrowing cast, so that a very long time stays at 4,294,967,295 ms instead
  // of wrapping round to a small number.
  result.elapsed_ms = static_cast<uint32_t>(std::clamp<int64_t>(elapsed, 0, std::numeric_limits<uint32_t>::max()));
  co_return std::pair<size_t, ProbeResult>(index, std::move(result));
}

runtime::Task<NetworkDiagnosticsReport> run_network_diagnostics(RunNetworkDiagnosticsInput input, bool local,
                                                                std::vector<Url> default_monitors,
                                                                DiagnosticsWorld world_in) {
  std::shared_ptr<const DiagnosticsWorld> world = with_defaults(std::move(world_in));
  const ovx::base::Environment& env = *world->env;
  // Must run on an executor: current() is dereferenced at once, and both task sets below spawn
  // onto it.
  runtime::Executor& executor = *runtime::Executor::current();

  std::vector<DiagnosticTarget> targets = build_run_targets(input, default_monitors, env);

  // Regions named by the login-info endpoints, each once, in byte order.
  std::vector<Url> login_info;
  for (const DiagnosticTarget& t : targets) {
    if (is_login_info_target(t)) login_info.push_back(t.url);
  }
  // These lookups finish before any probe starts, because the regions they name add targets to the
  // list.
  if (!login_info.empty()) {
    runtime::TaskSet<std::optional<std::string>> lookups(executor);
    for (const Url& url : login_info) lookups.spawn(world->login_info_region(url));
    std::vector<std::string> regions;
    while (auto next = co_await lookups.join_next()) {
      // Three levels: next is empty when no task is left, *next when a task was cancelled, and
      // **next when the endpoint named no region.
      if (*next && **next) regions.push_back(std::move(***next));
    }
    // std::unique removes only neighbouring duplicates, so the sort has to come first: b, a, b
    // becomes a, b, b and then a, b.
    std::ranges::sort(regions);
    regions.erase(std::unique(regions.begin(), regions.end()), regions.end());
    for (const std::string& region : regions) {
      auto more = redirect_region_targets(region);
      targets.insert(targets.end(), more.begin(), more.end());
    }
    // A region's targets may already be in the list, from the monitor's own region for example.
    targets = dedupe_targets(std::move(targets));
  }

  NetworkDiagnosticsReport report;
  report.app_version = world->app_version;
  report.system_proxy = co_await world->system_proxy();
  report.findings = lint_proxy_environment(report.system_proxy, env);

  std::vector<ProbeResult> failed;
  // One context serves the whole run. It is built after the target list is final, so a failure is
  // reported for the added regions as well.
  auto context = co_await build_context_on_pool(world, targets, failed);
  if (!context) {
    report.endpoints = std::move(failed);
  } else {
    auto shared = std::make_shared<const ProbeContext>(std::move(*context));
    auto semaphore = std::make_shared<runtime::Semaphore>(max_probes_in_flight);
    runtime::TaskSet<std::pair<size_t, ProbeResult>> probes(executor);
    for (size_t i = 0; i < targets.size(); ++i) probes.spawn(probe_target_task(i, targets[i], shared, semaphore, world));
    std::vector<std::pair<size_t, ProbeResult>> done;
    while (auto next = co_await probes.join_next()) {
      // A probe is cancelled only when the runtime shuts down, and then nobody reads the report.
      if (*next) done.push_back(std::move(**next));
    }
    // Sorts by the index alone, which brings back target order and needs no ordering of
    // ProbeResult.
    std::ranges::sort(done, {}, &std::pair<size_t, ProbeResult>::first);
    for (auto& [i, result] : done) report.endpoints.push_back(std::move(result));
  }

  AppliedNetworkState snapshot = world->snapshot();
  report.has_blocking_problem = has_blocking_problem(report.findings, report.endpoints);
  report.generated_at = generated_at_text(world->clock->now());
  report.effective_proxy = read_proxy_environment(env);
  report.applied = std::move(snapshot.applied);
  report.inherited = std::move(snapshot.inherited);
  report.ca_bundle_configured = !snapshot.active.ca_bundle.empty();
  // Stays after the last assignment to the report: a field filled in later would escape the
  // redaction.
  if (!local) redact_network_report(report);
  co_return report;
}

// A variable that is empty or not valid UTF-8 does not end the search; the next name is tried.
std::optional<std::string> first_set_proxy_variable(std::initializer_list<std::string_view> names,
                                                    const ovx::base::Environment& env) {
  for (std::string_view name : names) {
    auto value = env.get_non_empty(name);
    if (value && ovx::base::is_valid_utf8(*value)) return redact_proxy_url(*value);
  }
  return std::nullopt;
}

// The variable for the protocol wins over ALL_PROXY, and upper case wins over lower case. With
// https_proxy and ALL_PROXY both set, the first field comes from https_proxy and the second from
// ALL_PROXY, unless a variable for plain HTTP is set.
EffectiveProxy read_proxy_environment(const ovx::base::Environment& env) {
  return EffectiveProxy{
      first_set_proxy_variable({"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}, env),
      first_set_proxy_variable({"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}, env),
      first_set_proxy_variable({"NO_PROXY", "no_proxy"}, env),
  };
}

void redact_network_report(NetworkDiagnosticsReport& report) {
  report.inherited.clear();
  report.applied.clear();
  report.effective_proxy.no_proxy.reset();
  report.system_proxy.bypass.clear();
  report.system_proxy.http_proxy.reset();
  report.system_proxy.https_proxy.reset();
  report.system_proxy.pac_url.reset();
  report.system_proxy.auto_discovery = false;
  // Endpoints with one of these problems lose their detail text, while the problem itself stays;
  // other details are kept. A new problem whose detail can name a local address has to be added
  // here.
  constexpr ProbeProblem local_details[] = {
      ProbeProblem::dns_failed,           ProbeProblem::connect_timeout,       ProbeProblem::connect_refused,
      ProbeProblem::network_unreachable,  ProbeProblem::connect_failed,        ProbeProblem::proxy_dns_failed,
      ProbeProblem::proxy_connect_timeout, ProbeProblem::proxy_connect_refused, ProbeProblem::proxy_connect_failed,
      ProbeProblem::tls_reset,            ProbeProblem::tls_inspected,         ProbeProblem::timeout};
  for (ProbeResult& endpoint : report.endpoints) {
    endpoint.addresses.clear();
    if (endpoint.problem && std::ranges::find(local_details, *endpoint.problem) != std::end(local_details)) {
      endpoint.detail.reset();
    }
  }
  for (EnvironmentFinding& finding : report.findings) {
    // Findings are matched by the prefix of their code, and only the value goes, so the reader
    // still learns which problem was found.
    if (finding.code.starts_with("no-proxy-")) finding.value.reset();
  }
  report.redacted = true;
}

std::string generated_at_text(ovx::base::SystemTime now) {
  using ovx::base::FractionDigits;
  const uint32_t nanos = now.subsec_nanos();
  // Picks the coarsest unit that loses nothing. 250,000,000 ns divides by 1,000,000 and prints as
  // .250; 1,500,000 ns divides only by 1,000 and prints as .001500; 1,500 ns needs all nine
  // digits. A time that cannot be formatted gives an empty string.
  const FractionDigits digits = nanos == 0                ? FractionDigits::none
                                : nanos % 1'000'000 == 0 ? FractionDigits::millis
                                : nanos % 1'000 == 0     ? FractionDigits::micros
                                                         : FractionDigits::nanos;
  std::string text = ovx::base::format_rfc3339(now, digits).value_or("");
  if (text.ends_with('Z')) text = text.substr(0, text.size() - 1) + "+00:00";
  return text;
}

// A problem without a detail, as after redaction, still gives a line, which then ends after the
// colon and space.
std::vector<std::string> report_log_lines(const NetworkDiagnosticsReport& report) {
  std::vector<std::string> lines;
  for (const ProbeResult& e : report.endpoints) {
    if (!e.problem) continue;
    lines.push_back(fmt::format("Network check {}: {} Some({}) via {}: {}", e.host, status_name(e.status),
                                problem_name(*e.problem), e.proxy.value_or("direct"), e.detail.value_or("")));
  }
  return lines;
}

}  // namespace zarn::network
