/*
 * Builds the list of runtime plugins that give a client its baseline components and settings, and
 * holds the checks that guard three of those settings. default_plugins first settles the behavior
 * version, which then decides the connector version, the attempt count, the connect time-out and
 * whether uploads are watched for stalls. The retry, timeout and stalled-stream plugins pair a
 * config layer with a validator, which looks at the bag and components it is handed and so catches
 * a setting that lacks the sleep or time source it relies on. The endpoint resolver for one fixed
 * URL stands apart and shares no state with the rest.
 */
#include "sdk/ovx_fernix_runtime/client/defaults.hpp"

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_async/rt/sleep.hpp"
#include "sdk/ovx_fernix_async/time.hpp"
#include "sdk/ovx_fernix_runtime/client/http/body/content_length_enforcement.hpp"
#include "sdk/ovx_fernix_runtime/client/identity/cache.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/strategy/standard.hpp"
#include "sdk/ovx_fernix_types/stalled_stream_protection.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_fernix_runtime::client::defaults {

using ovx_fernix_runtime_api::client::interceptors::SharedInterceptor;
using ovx_fernix_runtime_api::client::retries::SharedRetryStrategy;
using ovx_fernix_runtime_api::client::runtime_components::SharedConfigValidator;
using ovx_fernix_runtime_api::client::runtime_plugin::Order;
using ovx_fernix_runtime_api::client::runtime_plugin::StaticRuntimePlugin;
using ovx_fernix_types::message_error;
using ovx_fernix_types::retry::RetryConfig;
using ovx_fernix_types::stalled_stream_protection::StalledStreamProtectionConfig;
using ovx_fernix_types::timeout::TimeoutConfig;
using ovx_fernix_types::timeout::TimeoutSetting;

namespace {

// Absent, or hidden by an explicit unset in a newer layer.
template <class T>
bool removed(const ConfigBag& bag) {
  // The validators call this before they dereference load<T>(), which yields null in both cases.
  return bag.load<T>() == nullptr;
}

// A `Defaults` plugin; its builder's name is the origin of what it sets.
SharedRuntimePlugin plugin(RuntimeComponentsBuilder components, std::optional<ovx_fernix_types::Layer> layer) {
  StaticRuntimePlugin p = StaticRuntimePlugin().with_order(Order::defaults).with_runtime_components(std::move(components));
  // Plugins that only supply a component pass nullopt and carry no config. A given layer is frozen
  // as it is attached, so it must be filled completely before this call.
  if (layer) p = std::move(p).with_config(std::move(*layer).freeze());
  return SharedRuntimePlugin::make(std::move(p));
}

// The connector package's caching client (one connector per connect and read time-out pair) for
// the version; only the latest version's stack exists here, so older ones say so each time.
SharedRuntimePlugin http_client_plugin(BehaviorVersion version) {
  namespace log = ovx::base::log;
  using ovx_fernix_http_client::client::BehaviorVersion;
  // Tested newest first, so the first match is the newest connector version not above the
  // client's: a version from v2025_01_17 up to but not including v2025_08_07 gets V2025_01_17, and
  // one before v2024_03_28 falls through to V2023_11_09.
  BehaviorVersion connector_version = version.is_at_least(ovx_fernix_types::BehaviorVersion::v2026_01_12())   ? BehaviorVersion::V2026_01_12
                                      : version.is_at_least(ovx_fernix_types::BehaviorVersion::v2025_08_07()) ? BehaviorVersion::V2025_08_07
                                      : version.is_at_least(ovx_fernix_types::BehaviorVersion::v2025_01_17()) ? BehaviorVersion::V2025_01_17
                                      : version.is_at_least(ovx_fernix_types::BehaviorVersion::v2024_03_28()) ? BehaviorVersion::V2024_03_28
                                                                                                               : BehaviorVersion::V2023_11_09;
  // Only warns: the plugin is still built below with the chosen connector version, so an older
  // behavior version does not stop the client from being set up.
  if (connector_version != BehaviorVersion::V2026_01_12)
    log::write(log::Level::warning, "ovx_fernix_runtime::client::defaults",
               "this behavior version selects a legacy HTTP client stack that is not available in this build; the default "
               "HTTPS client is used instead. Move to BehaviorVersion V2026_01_12 or later to stop this warning",
               {{"behavior_version", ovx_fernix_types::diagnostic_text(version)}});
  if (log::enabled(log::Level::trace, "ovx_fernix_runtime::client::http"))
    log::write(log::Level::trace, "ovx_fernix_runtime::client::http",
               "creating a new default HTTPS client (HTTP: ovx-http, TLS: the platform TLS client)");
  return plugin(std::move(RuntimeComponentsBuilder("default_http_client_plugin")
                              .with_http_client(ovx_fernix_http_client::client::default_http_client(connector_version))),
                std::nullopt);
}

}  // namespace

CheckResult validate_retry_config(const RuntimeComponentsBuilder& components, const ConfigBag& bag) {
  // Must come first: the next check dereferences the loaded config, which is null here.
  if (removed<RetryConfig>(bag))
    return std::unexpected(message_error("The default retry config was removed, and no other config was put in its place."));
  // max_attempts counts the first try too, so 1 means no retry and no wait between tries. A
  // default of 1 therefore passes without a sleep, a default of 3 does not.
  if (bag.load<RetryConfig>()->max_attempts >= 2 && !components.sleep_impl())
    return std::unexpected(message_error(
        "An async sleep implementation is required for retry to work. Please provide a `sleep_impl` on the config, or disable "
        "retries."));
  return {};
}

CheckResult validate_timeout_config(const RuntimeComponentsBuilder& components, const ConfigBag& bag) {
  if (removed<TimeoutConfig>(bag))
    return std::unexpected(message_error("The default timeout config was removed, and no other config was put in its place."));
  // A missing sleep matters only once some time-out is set, since there is nothing to wait for
  // otherwise.
  if (bag.load<TimeoutConfig>()->has_timeouts() && !components.sleep_impl())
    return std::unexpected(message_error(
        "An async sleep implementation is required for timeouts to work. Please provide a `sleep_impl` on the config, or disable "
        "timeouts."));
  return {};
}

CheckResult validate_stalled_stream_protection_config(const RuntimeComponentsBuilder& components, const ConfigBag& bag) {
  if (removed<StalledStreamProtectionConfig>(bag))
    return std::unexpected(
        message_error("The default stalled stream protection config was removed, and no other config was put in its place."));
  // Leaves before the component checks, so a client that switched the protection off may lack both
  // the sleep and the time source.
  if (!bag.load<StalledStreamProtectionConfig>()->is_enabled()) return {};
  if (!components.sleep_impl())
    return std::unexpected(message_error(
        "An async sleep implementation is required for stalled stream protection to work. Please provide a `sleep_impl` on the "
        "config, or disable stalled stream protection."));
  // Needed besides the sleep because throughput is measured over time: the throughput bodies stamp
  // each poll with this source's time, while the sleep drives their timers.
  if (!components.time_source())
    return std::unexpected(message_error(
        "A time source is required for stalled stream protection to work.Please provide a `time_source` on the config, or "
        "disable stalled stream protection."));
  return {};
}

// Ignores the params and builds the endpoint anew from the stored URL on each call. A URL the
// builder rejects thus shows up here, as a future that is ready with an error, and not in the
// constructor.
ovx_fernix_runtime_api::client::runtime_components::EndpointFuture StaticUriEndpointResolver::resolve(
    const ovx_fernix_types::endpoint::EndpointResolverParams&) const {
  auto endpoint = ovx_fernix_types::endpoint::Endpoint::builder().url(m_url).build();
  if (!endpoint) return ovx_fernix_runtime_api::client::runtime_components::EndpointFuture::ready(std::unexpected(ovx_fernix_types::box_error(std::move(endpoint.error()))));
  return ovx_fernix_runtime_api::client::runtime_components::EndpointFuture::ready(std::move(*endpoint));
}

std::vector<SharedRuntimePlugin> default_plugins(const DefaultPluginParams& params) {
  // An unset version counts as the latest, so it also turns on the version-dependent settings
  // below.
  BehaviorVersion version = params.behavior_version.value_or(BehaviorVersion::latest());
  std::vector<SharedRuntimePlugin> out;
  out.push_back(http_client_plugin(version));

  out.push_back(plugin(std::move(RuntimeComponentsBuilder("default_identity_cache_plugin")
                                     .with_identity_cache(identity::LazyCacheBuilder().build())),
                       std::nullopt));

  // Guards the two dereferences of the name below. It is fatal because the returned vector has no
  // way to carry an error.
  if (!params.retry_partition_name) ovx::base::fatal("retry partition name is required");
  {
    RuntimeComponentsBuilder b("default_retry_config_plugin");
    b.set_retry_strategy(SharedRetryStrategy::make(retries::StandardRetryStrategy()));
    b.push_config_validator(SharedConfigValidator::base_client_config_fn(validate_retry_config));
    // The same name feeds this interceptor's token bucket and the partition put in the layer
    // below. Keep them equal, or readers of the config would see another partition than the one
    // the bucket was made for.
    b.push_interceptor(SharedInterceptor::permanent(retries::TokenBucketProvider(retries::RetryPartition(*params.retry_partition_name))));
    RetryConfig retry;
    // Three tries, so at most two retries, need both a generated client and the latest version. A
    // hand-built client on the latest version gets 1, as does a generated client on an older one.
    retry.max_attempts = params.is_generated_client && version.is_at_least(BehaviorVersion::latest()) ? 3 : 1;
    ovx_fernix_types::Layer layer("default_retry_config");
    layer.put(retry);
    layer.put(retries::RetryPartition(*params.retry_partition_name));
    out.push_back(plugin(std::move(b), std::move(layer)));
  }

  // Supplies the sleep that all three validators ask for; the time source after it is asked for by
  // the stalled-stream validator alone.
  out.push_back(plugin(std::move(RuntimeComponentsBuilder("default_sleep_impl_plugin")
                                     .with_sleep_impl(ovx_fernix_async::rt::sleep::default_async_sleep())),
                       std::nullopt));
  out.push_back(plugin(std::move(RuntimeComponentsBuilder("default_time_source_plugin")
                                     .with_time_source(ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::SystemTimeSource()))),
                       std::nullopt));
  {
    RuntimeComponentsBuilder b("default_timeout_config_plugin");
    b.push_config_validator(SharedConfigValidator::base_client_config_fn(validate_timeout_config));
    // A config goes into the layer even when the version enables nothing, because
    // validate_timeout_config takes an absent one for an error.
    TimeoutConfig timeouts = TimeoutConfig::disabled();
    if (version.is_at_least(BehaviorVersion::latest())) {
      timeouts = TimeoutConfig();
      // 3.1 seconds to connect, the one time-out given a value here.
      timeouts.connect_timeout = TimeoutSetting::set(ovx::base::Duration::millis(3100));
    }
    ovx_fernix_types::Layer layer("default_timeout_config");
    layer.put(timeouts);
    out.push_back(plugin(std::move(b), std::move(layer)));
  }
  out.push_back(SharedRuntimePlugin::make(http::body::content_length_enforcement::EnforceContentLengthRuntimePlugin()));
  {
    RuntimeComponentsBuilder b("default_stalled_stream_protection_config_plugin");
    b.push_config_validator(SharedConfigValidator::base_client_config_fn(validate_stalled_stream_protection_config));
    StalledStreamProtectionConfig config;
    // Only the upload side depends on the version; the other fields keep the values the config is
    // constructed with.
    config.upload_enabled = version.is_at_least(BehaviorVersion::v2024_03_28());
    ovx_fernix_types::Layer layer("default_stalled_stream_protection_config");
    layer.put(config);
    out.push_back(plugin(std::move(b), std::move(layer)));
  }
  return out;
}

}  // namespace ovx_fernix_runtime::client::defaults
