/*
 * Puts the user agent on each request in two steps that share the configuration bag. After
 * serialisation the first hook builds the record from the environment, API metadata, application
 * name and frameworks, and stores it in the bag's top layer. Before signing, the second hook loads
 * that record, adds the feature marks and connector metadata of the moment, and appends the result
 * to two headers. The second hook depends on the record and fails without it, but never changes
 * it, so attempts can repeat.
 */
#include "sdk/ovx_runtime/user_agent/interceptor.hpp"

#include <algorithm>
#include <bitset>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"
#include "sdk/ovx_runtime/user_agent/metrics.hpp"

namespace ovx_runtime::user_agent::interceptor {

namespace {
constexpr std::string_view log_target = "ovx_runtime::user_agent::interceptor";
using Error = UserAgentInterceptorError;
ic::HookResult fail(Error e) { return std::unexpected(ovx_fernix_types::box_error(std::move(e))); }

// The configured entries from the earliest added to the latest, repeats skipped, at most ten.
void add_frameworks(const ic::ConfigBag& bag, std::vector<FrameworkMetadata>& out) {
  auto newest_first = bag.load_list<FrameworkMetadata>();
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    // Tested before the limit, so a repeat that arrives when ten are held neither warns nor ends
    // the walk.
    if (std::ranges::find(out, **it) != out.end()) continue;
    if (out.size() == max_framework_metadata) {
      OVX_LOG_WARN(log_target,
                   "More than {} unique framework metadata entries were configured; only the first {} will be included "
                   "in the user agent.",
                   max_framework_metadata, max_framework_metadata);
      // Ends the walk at the first entry that does not fit, which keeps it to one warning per
      // call.
      return;
    }
    out.push_back(**it);
  }
}

// Runtime marks, then SDK marks, newest first; then credential marks, earliest first. Each metric
// once.
void add_metrics(const ic::ConfigBag& bag, BusinessMetrics& out) {
  out.metrics.reserve(out.metrics.size() + 16);
  std::bitset<business_metric_count> seen;
  auto take = [&](BusinessMetric m) {
    // `test` throws for a number of 98 or more, so `metric_of` must stay below
    // `business_metric_count`.
    if (seen.test(m.number)) return false;
    seen.set(m.number);
    return true;
  };
  bag.for_each_in_list<metrics::RuntimeFeature>([&](const metrics::RuntimeFeature& f) {
    if (BusinessMetric m = metrics::metric_of(f); take(m)) out.metrics.push_back(m);
  });
  bag.for_each_in_list<metrics::SdkFeature>([&](const metrics::SdkFeature& f) {
    if (BusinessMetric m = metrics::metric_of(f); take(m)) out.metrics.push_back(m);
  });
  // Remembers where the credential marks begin, so that the reversal leaves the runtime and SDK
  // marks in place.
  const size_t credential_start = out.metrics.size();
  bag.for_each_in_list<ovx_credential_types::CredentialFeature>([&](const ovx_credential_types::CredentialFeature& f) {
    if (BusinessMetric m = metrics::metric_of(f); take(m)) out.metrics.push_back(m);
  });
  // Repeats were dropped while walking newest first, so a repeated mark keeps its newest position.
  // A walk of 31, 39, 31 collects 31, 39 and ends as 39, 31.
  std::reverse(out.metrics.begin() + static_cast<std::ptrdiff_t>(credential_start), out.metrics.end());
}
}  // namespace

void UserAgentInterceptorError::display(std::string& out) const {
  switch (kind) {
    case Kind::MissingApiMetadata:
      out += "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. This is a bug. Please "
             "file an issue.";
      break;
    case Kind::InvalidHeaderValue:
      out += "OvxUserAgent generated an invalid HTTP header value. This is a bug. Please file an issue.";
      break;
    case Kind::InvalidMetadataValue:
      out += "OvxUserAgent generated an invalid metadata value. This is a bug. Please file an issue.";
      break;
  }
}

WriteResult UserAgentInterceptorError::write_diagnostic(DiagnosticWriter& w) const {
  // Indexed by the value of `kind`, so the names must keep the order of the enumerators.
  constexpr std::string_view names[] = {"MissingApiMetadata", "InvalidHeaderValue", "InvalidMetadataValue"};
  std::string_view name = names[static_cast<size_t>(kind)];
  if (!m_source) return w.write(name);
  return w.tuple(name).value(m_source).finish();
}

ic::HookResult UserAgentInterceptor::read_after_serialization(ic::BeforeTransmitView&, const ic::RuntimeComponents&,
                                                              ic::ConfigBag& bag) const {
  // A record already in the bag wins whole: neither the application name nor the frameworks are
  // merged into it. This also makes a second call leave the first call's record alone.
  if (bag.load<OvxUserAgent>()) return {};
  const auto* api = bag.load<ApiMetadata>();
  if (!api) return fail(Error(Error::Kind::MissingApiMetadata));
  OvxUserAgent ua = user_agent_from_environment(*m_env, *api);
  if (const auto* app = bag.load<AppName>()) ua.app_name = *app;
  add_frameworks(bag, ua.framework_metadata);
  // Stored only once complete, so the failure above leaves the bag unchanged.
  bag.top_layer_mut().put(std::move(ua));
  return {};
}

ic::HookResult UserAgentInterceptor::modify_before_signing(ic::BeforeTransmitMutView& ctx, const ic::RuntimeComponents& rc,
                                                           ic::ConfigBag& bag) const {
  const auto* stored = bag.load<OvxUserAgent>();
  if (!stored) return fail(Error(Error::Kind::MissingApiMetadata));
  // Works on a copy, since the marks are collected again on each attempt and would pile up in the
  // stored record.
  BusinessMetrics metrics = stored->business_metrics;
  add_metrics(bag, metrics);
  std::optional<AdditionalMetadata> connector_md;
  // Both the client and its metadata are optional; if either is absent, the value has no connector
  // part.
  if (auto client = rc.http_client())
    if (auto connector = (*client)->metadata()) {
      auto md = AdditionalMetadata::create(connector->to_string());
      // Returns before any header is written, with the character-rule error itself rather than one
      // of this interceptor's kinds.
      if (!md) return std::unexpected(ovx_fernix_types::box_error(md.error()));
      connector_md = std::move(*md);
    }
  // The span points at the local `connector_md`, which outlives the call, so neither the metadata
  // nor the stored record is copied into a new user agent.
  std::string value = user_agent_header_value(*stored, metrics, connector_md ? std::span(&*connector_md, 1) : std::span<const AdditionalMetadata>());
  auto& headers = ctx.request_mut().headers_mut();
  // Both headers carry the same value, and a value that fails the first writes neither.
  auto first = headers.append(ovx_fernix_runtime_api::http::StaticName("user-agent"), value);
  // The header error travels along as the source, which the diagnostic text shows beside the
  // kind's name.
  if (!first) return fail(Error(Error::Kind::InvalidHeaderValue, ovx_fernix_types::box_error(std::move(first.error()))));
  // The text can be moved out now because this is its last use; the append above still needed it
  // intact. Appending keeps a value that the request already had under this name.
  if (!headers.append(ovx_fernix_runtime_api::http::StaticName("x-vqz-user-agent"), ovx_fernix_runtime_api::http::HeaderValue{std::move(value), false}))
    ovx::base::fatal("a value valid for one header is valid for the other");
  return {};
}

}  // namespace ovx_runtime::user_agent::interceptor
