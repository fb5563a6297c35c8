/*
 * Carries a client's settings from a `Builder` to the plugin lists that its operations run with.
 * `Builder::build` completes the settings for one service descriptor and freezes them into a
 * `Config`; `from_conf` turns that into client plugins, tries them out once and stores both in a
 * `Handle`. For each operation `operation_runtime_plugins` copies the handle's list and adds the
 * operation's plugin and any override. A builder does not know its service until `build` or the
 * override plugin supplies the descriptor, so signing entries are first stored for both schemes
 * and trimmed by `apply_signing`.
 */
#include "sdk/ovx_sdk_core/client/config.hpp"

#include "sdk/ovx_sdk_core/client/behavior_version_default.hpp"

#include <fmt/format.h>

#include "platform/base/fatal.hpp"
#include "sdk/ovx_fernix_observability/provider.hpp"
#include "sdk/ovx_fernix_runtime/client/auth/no_auth.hpp"
#include "sdk/ovx_fernix_runtime/client/defaults.hpp"
#include "sdk/ovx_fernix_runtime/client/http/connection_poisoning.hpp"
#include "sdk/ovx_fernix_runtime/client/identity/cache.hpp"
#include "sdk/ovx_fernix_runtime/client/metrics.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator/auth.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/classifiers.hpp"
#include "sdk/ovx_fernix_types/stalled_stream_protection.hpp"
#include "sdk/ovx_runtime/auth/sigv4.hpp"
#include "sdk/ovx_runtime/auth/sigv4a.hpp"
#include "sdk/ovx_runtime/interceptors.hpp"
#include "sdk/ovx_runtime/user_agent.hpp"
#include "sdk/ovx_runtime/user_agent/interceptor.hpp"
#include "sdk/ovx_runtime/user_agent/metrics.hpp"

namespace ovx_sdk_core::client {

namespace {

namespace api = ovx_fernix_runtime_api::client;
using ovx_fernix_types::ConfigBag;
using ovx_runtime::user_agent::metrics::RuntimeFeature;
using ovx_runtime::user_agent::metrics::SdkFeature;
using ovx_types::endpoint_config::EndpointUrl;
using ovx_types::endpoint_config::UseDualStack;
using ovx_types::endpoint_config::UseFips;

// An empty optional is written as an unset rather than skipped, so passing none to a setter
// replaces the value set before it. Readers of the layer therefore test both the pointer from
// `get` and its `value()`.
template <class T>
void put_or_unset(CloneableLayer& layer, std::optional<T> value) {
  if (value) layer.put(std::move(*value));
  else layer.template unset<T>();
}

// Records the retry mode of a retry configuration that the bag holds.
class RetryModeFeatureTrackerInterceptor final : public api::interceptors::Interceptor {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("RetryModeFeatureTrackerInterceptor"); }
  std::string_view name() const override { return "RetryModeFeatureTrackerInterceptor"; }
  api::interceptors::HookResult read_before_serialization(api::interceptors::BeforeSerializationView&,
                                                          const api::runtime_components::RuntimeComponents&,
                                                          ConfigBag& bag) const override {
    if (const auto* retry = bag.load<ovx_fernix_types::retry::RetryConfig>()) {
      // Any mode other than adaptive is recorded as standard. A bag without a retry configuration
      // gets no mark at all.
      bag.top_layer_mut().append(retry->mode == ovx_fernix_types::retry::RetryMode::adaptive ? RuntimeFeature::retry_mode_adaptive
                                                                                             : RuntimeFeature::retry_mode_standard);
    }
    return {};
  }
  // The bit stands for `read_before_serialization`, the one hook overridden here; the trackers
  // below use bit 0 for `read_before_execution`. Keep the bits in step with the overrides.
  uint32_t overridden_hooks() const override { return api::interceptors::hook_bit(2); }
};

// Records an endpoint URL that the newest layer holding one sets.
class EndpointOverrideFeatureTrackerInterceptor final : public api::interceptors::Interceptor {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("EndpointOverrideFeatureTrackerInterceptor"); }
  std::string_view name() const override { return "EndpointOverrideFeatureTrackerInterceptor"; }
  api::interceptors::HookResult read_before_execution(const api::interceptors::BeforeSerializationView&, ConfigBag& bag) const override {
    // `Builder::build` stores a service-specific URL as the same `EndpointUrl` type, so a URL that
    // came from such a setting is recorded just like one set in code.
    if (bag.load<EndpointUrl>() != nullptr) bag.top_layer_mut().append(SdkFeature::endpoint_override);
    return {};
  }
  uint32_t overridden_hooks() const override { return api::interceptors::hook_bit(0); }
};

// Records metrics through an OpenTelemetry provider when the process-wide one is such.
class ObservabilityFeatureTrackerInterceptor final : public api::interceptors::Interceptor {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("ObservabilityFeatureTrackerInterceptor"); }
  std::string_view name() const override { return "ObservabilityFeatureTrackerInterceptor"; }
  api::interceptors::HookResult read_before_execution(const api::interceptors::BeforeSerializationView&, ConfigBag& bag) const override {
    auto provider = ovx_fernix_observability::telemetry_provider_global();
    // The provider is recognised by its reported name alone. With no global provider, no meter
    // provider or any other name, nothing is recorded.
    if (provider && (*provider)->meter_provider() && (*provider)->meter_provider()->provider_name() == "OvxFernixObservabilityOtelProvider")
      bag.top_layer_mut().append(RuntimeFeature::observability_otel_metrics);
    return {};
  }
  uint32_t overridden_hooks() const override { return api::interceptors::hook_bit(0); }
};

}  // namespace

// Copies the shared settings through the builder's own setters where one exists. An absent region,
// FIPS flag, dual-stack flag, endpoint URL or app name is stored as an explicit unset, while an
// absent retry configuration, identity cache or stalled-stream setting leaves the builder
// untouched.
Builder Builder::from_sdk_config(const ovx_types::sdk_config::SdkConfig& c) {
  Builder b;
  b.set_credentials_provider(c.credentials_provider());
  b.set_region(c.region());
  const auto& region_set = c.sigv4a_signing_region_set();
  put_or_unset(b.m_config, region_set ? std::optional(ovx_types::SigningRegionSet{*region_set}) : std::nullopt);
  // Set even when the shared configuration has no region set, because `put_or_unset` has written
  // an entry either way and `apply_signing` must be able to take it out again.
  b.m_stored_region_set = true;
  b.set_use_fips(c.use_fips());
  b.set_use_dual_stack(c.use_dual_stack());
  // An endpoint URL set in code is the caller's choice. From any other origin (or none recorded) a
  // service-specific setting, asked for at `build` under the descriptor's service id, wins.
  b.set_endpoint_url(c.endpoint_url());
  // Has to come after `set_endpoint_url`, which clears the pending source. If the URL's origin is
  // programmatic the source stays empty, and `build` then keeps that URL without looking further.
  if (c.get_origin("endpoint_url").source() != ovx_types::Origin::Source::programmatic && c.service_config())
    b.m_service_endpoint_source = *c.service_config();
  if (c.retry_config()) b.set_retry_config(*c.retry_config());
  b.set_timeout_config(c.timeout_config());
  b.set_sleep_impl(c.sleep_impl());
  b.set_http_client(c.http_client());
  b.set_time_source(c.time_source());
  // May still be empty here; `build` then asks `default_behavior_version`.
  b.m_behavior_version = c.behavior_version();
  if (const auto& pref = c.auth_scheme_preference()) {
    api::auth::AuthSchemePreference p;
    for (const std::string& id : *pref) p.preference_list.emplace_back(id);
    b.m_config.put(std::move(p));
  } else {
    b.m_config.unset<api::auth::AuthSchemePreference>();
  }
  if (const auto& s = c.stalled_stream_protection_config()) b.m_config.put(*s);
  if (const auto& cache = c.identity_cache()) b.set_identity_cache(*cache);
  put_or_unset(b.m_config, c.disable_clock_skew_correction()
                               ? std::optional(ovx_runtime::service_clock_skew::DisableClockSkewCorrection{*c.disable_clock_skew_correction()})
                               : std::nullopt);
  put_or_unset(b.m_config, c.app_name());
  for (const auto& f : c.framework_metadata()) b.m_config.append(f);
  return b;
}

// Registers one provider under both signing schemes, since the service is not known yet;
// `apply_signing` later drops the SigV4a entry if the service does not use that scheme. Passing
// none changes nothing, so it does not clear a provider set earlier.
Builder& Builder::set_credentials_provider(std::optional<ovx_credential_types::SharedCredentialsProvider> provider) {
  if (provider) {
    m_components.set_identity_resolver(ovx_runtime::auth::sigv4a::scheme_id, provider->as_identity_resolver());
    m_components.set_identity_resolver(ovx_runtime::auth::sigv4::scheme_id, provider->as_identity_resolver());
    m_registered_sigv4a = true;
  }
  return *this;
}

// Drops the SigV4a resolver and the signing region set when the service does not sign with SigV4a.
// The flags limit this to entries the builder has marked as its own, and clearing them makes a
// second call do nothing. `build` runs it for a client and `with_signing` for an override.
void Builder::apply_signing(const ServiceDescriptor& service) {
  if (!service.sigv4a) {
    if (m_registered_sigv4a) m_components.remove_identity_resolver(ovx_runtime::auth::sigv4a::scheme_id);
    if (m_stored_region_set) m_config.remove<ovx_types::SigningRegionSet>();
  }
  m_registered_sigv4a = m_stored_region_set = false;
}

// Merges instead of replacing: a field that is unset in the new configuration takes the stored
// value. With a connect timeout of 3 s and a read timeout of 5 s stored, a new configuration that
// sets only a read timeout of 1 s ends as connect 3 s and read 1 s. Passing none keeps what is
// stored.
Builder& Builder::set_timeout_config(std::optional<ovx_fernix_types::timeout::TimeoutConfig> t) {
  if (!t) return *this;
  // `get` can find an entry that holds no value, so both are checked before the stored
  // configuration is used as the base.
  if (const auto* stored = m_config.get<ovx_fernix_types::timeout::TimeoutConfig>(); stored && stored->value()) {
    const auto& base = *stored->value();
    auto fill = [](ovx_fernix_types::timeout::TimeoutSetting& field, const ovx_fernix_types::timeout::TimeoutSetting& from) {
      if (field.is_unset()) field = from;
    };
    fill(t->connect_timeout, base.connect_timeout);
    fill(t->read_timeout, base.read_timeout);
    fill(t->operation_timeout, base.operation_timeout);
    fill(t->operation_attempt_timeout, base.operation_attempt_timeout);
  }
  m_config.put(std::move(*t));
  return *this;
}

Builder& Builder::set_region(std::optional<ovx_types::Region> region) {
  put_or_unset(m_config, std::move(region));
  return *this;
}
Builder& Builder::set_use_fips(std::optional<bool> v) {
  put_or_unset(m_config, v ? std::optional(UseFips{*v}) : std::nullopt);
  return *this;
}
Builder& Builder::set_use_dual_stack(std::optional<bool> v) {
  put_or_unset(m_config, v ? std::optional(UseDualStack{*v}) : std::nullopt);
  return *this;
}
Builder& Builder::set_endpoint_url(std::optional<std::string> url) {
  // Any call, even with none, ends the service-specific lookup that `from_sdk_config` may have
  // prepared; otherwise `build` could overwrite the URL given here.
  m_service_endpoint_source.reset();
  put_or_unset(m_config, url ? std::optional(EndpointUrl{std::move(*url)}) : std::nullopt);
  return *this;
}
Builder& Builder::set_retry_config(ovx_fernix_types::retry::RetryConfig config) {
  m_config.put(std::move(config));
  return *this;
}
Builder& Builder::set_http_client(std::optional<api::runtime_components::SharedHttpClient> client) {
  m_components.set_http_client(std::move(client));
  return *this;
}
Builder& Builder::set_time_source(std::optional<ovx_fernix_async::time::SharedTimeSource> source) {
  m_components.set_time_source(std::move(source));
  return *this;
}
Builder& Builder::set_sleep_impl(std::optional<ovx_fernix_async::rt::sleep::SharedAsyncSleep> sleep) {
  m_components.set_sleep_impl(std::move(sleep));
  return *this;
}
Builder& Builder::set_identity_cache(api::runtime_components::SharedIdentityCache cache) {
  m_components.set_identity_cache(std::move(cache));
  return *this;
}

// Consumes the builder. Every change to `m_config` must come before the copy near the end, because
// the frozen layer is taken from it there and would miss a later entry.
Config Builder::build(const ServiceDescriptor& service) && {
  apply_signing(service);
  if (!m_behavior_version) m_behavior_version = default_behavior_version();
  if (m_service_endpoint_source) {
    const ovx_types::service_config::ServiceConfigKey key{std::string(service.endpoint_service_id), "endpoint_url",
                                                          "OVX_ENDPOINT_URL"};
    // A URL found for this service replaces the shared one; if the lookup finds none, the shared
    // URL, or its unset entry, stays in place.
    if (std::optional<std::string> url = (*m_service_endpoint_source)->load_config(key)) m_config.put(EndpointUrl{std::move(*url)});
    m_service_endpoint_source.reset();
  }
  if (!m_components.time_source())
    m_components.set_time_source(ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::SystemTimeSource()));
  m_config.put(ovx_runtime::user_agent::ApiMetadata{std::string(service.service_id), service.api_version});
  m_config.put(ovx_types::SigningName{std::string(service.signing_name)});
  // The signing region starts as the client's region, so a region named "eu-west-1" gives a
  // signing region "eu-west-1". Without a region no signing region is stored.
  if (const auto* region = m_config.get<ovx_types::Region>(); region && region->value())
    m_config.put(ovx_types::SigningRegion{region->value()->name});
  // The frozen copy carries the client's name; the cloneable layer keeps its empty one.
  ovx_fernix_types::Layer copy = m_config.clone().into_layer();
  copy.set_name(std::string(service.config_layer_name));
  return Config(std::move(copy).freeze(), std::move(m_config), std::move(m_components),
                std::move(m_plugins), m_behavior_version, service);
}

// Written out by hand because the cloneable layer is copied through `clone()`. A member added to
// `Config` must be listed here too, or copies will get its default instead of its value;
// `from_conf` relies on such a copy for the handle.
Config::Config(const Config& other)
    : m_config(other.m_config),
      m_cloneable(other.m_cloneable.clone()),
      m_components(other.m_components),
      m_plugins(other.m_plugins),
      m_behavior_version(other.m_behavior_version),
      m_service(other.m_service) {}

namespace {

FrozenLayer service_layer(const ServiceDescriptor& service) {
  ovx_fernix_types::Layer layer(std::string(service.service_layer_name));
  if (service.idempotency_tokens) layer.put(ovx_runtime::idempotency_token::IdempotencyTokenProvider::random());
  layer.put(ovx_fernix_runtime::client::orchestrator::auth::AuthSchemeAndEndpointOrchestrationV2{});
  return std::move(layer).freeze();
}

// The feature trackers append their marks in hooks that run before signing, which is when
// `UserAgentInterceptor` collects them. Two trackers can therefore be pushed after it without
// their marks missing the header.
RuntimeComponentsBuilder service_components(const ServiceDescriptor& service) {
  using api::interceptors::SharedInterceptor;
  RuntimeComponentsBuilder c("ServiceRuntimePlugin");
  c.set_auth_scheme_option_resolver(api::auth::SharedAuthSchemeOptionResolver::make(DefaultAuthSchemeResolver(service)));
  c.set_endpoint_resolver(service.make_endpoint_resolver());
  c.push_interceptor(SharedInterceptor::permanent(ovx_fernix_runtime::client::http::connection_poisoning::ConnectionPoisoningInterceptor()));
  c.push_retry_classifier(api::retries::SharedRetryClassifier::make(ovx_fernix_runtime::client::retries::classifiers::HttpStatusCodeClassifier()));
  c.push_interceptor(SharedInterceptor::permanent(RetryModeFeatureTrackerInterceptor()));
  c.push_interceptor(SharedInterceptor::make(ovx_runtime::service_clock_skew::ServiceClockSkewInterceptor()));
  c.push_interceptor(SharedInterceptor::make(ovx_runtime::request_info::RequestInfoInterceptor()));
  c.push_interceptor(SharedInterceptor::make(ovx_runtime::user_agent::interceptor::UserAgentInterceptor()));
  c.push_interceptor(SharedInterceptor::make(ovx_runtime::invocation_id::InvocationIdInterceptor()));
  c.push_interceptor(SharedInterceptor::permanent(ovx_runtime::recursion_detection::RecursionDetectionInterceptor()));
  c.push_auth_scheme(api::auth::SharedAuthScheme::make(ovx_runtime::auth::sigv4::SigV4AuthScheme()));
  // Depends on the same descriptor flag as `apply_signing`, so a service without SigV4a gets
  // neither the scheme nor the resolver that the builder registered for it.
  if (service.sigv4a) c.push_auth_scheme(api::auth::SharedAuthScheme::make(ovx_runtime::auth::sigv4a::SigV4aAuthScheme()));
  c.push_interceptor(SharedInterceptor::permanent(EndpointOverrideFeatureTrackerInterceptor()));
  c.push_interceptor(SharedInterceptor::permanent(ObservabilityFeatureTrackerInterceptor()));
  return c;
}

// The override's layer (with its own signing region when it sets a region) under the override's
// name; its components get an identity cache of their own when they bring resolvers but no cache.
FrozenLayer override_layer(CloneableLayer layer, const ServiceDescriptor& service) {
  // An override does not pass through `Builder::build`, so the signing region is derived again
  // here. Without this, an override that changes the region from "a" to "b" would bring no signing
  // region to match, and the client's "a" would be the only one stored.
  if (const auto* region = layer.get<ovx_types::Region>(); region && region->value())
    layer.put(ovx_types::SigningRegion{region->value()->name});
  ovx_fernix_types::Layer plain = std::move(layer).into_layer();
  plain.set_name(std::string(service.override_layer_name));
  return std::move(plain).freeze();
}

RuntimeComponentsBuilder override_components(RuntimeComponentsBuilder components, const ServiceDescriptor& service) {
  const auto& resolvers = components.identity_resolvers();
  // Applies only when the override brings its own credentials or other identity resolvers. The
  // cache is built along with the plugin, so it is new for each operation that passes such an
  // override; an override without resolvers adds no cache.
  if (resolvers && !resolvers->empty() && !components.identity_cache()) {
    ovx_fernix_runtime::client::identity::LazyCacheBuilder cache;
    if (service.override_cache_one_partition) cache.max_partitions(1);
    components.set_identity_cache(cache.build());
  }
  return components;
}

}  // namespace

ServiceRuntimePlugin::ServiceRuntimePlugin(const ServiceDescriptor& service)
    : LayerPlugin(service_layer(service), service_components(service)) {}

WriteResult ServiceRuntimePlugin::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("ServiceRuntimePlugin").field("config", m_config).field("runtime_components", m_components).finish();
}

// Delegates so that `with_signing` has finished before the base class takes the layer and the
// components out of the builder.
ConfigOverrideRuntimePlugin::ConfigOverrideRuntimePlugin(Builder o, const ServiceDescriptor& service)
    : ConfigOverrideRuntimePlugin(with_signing(std::move(o), service), service, 0) {}

Builder ConfigOverrideRuntimePlugin::with_signing(Builder o, const ServiceDescriptor& service) {
  o.apply_signing(service);
  return o;
}

// The unused `int` only tells this constructor from the public one. The two moves take different
// members of `o`, so neither disturbs the other. The builder's own runtime plugins are not taken
// here; `operation_runtime_plugins` adds them separately.
ConfigOverrideRuntimePlugin::ConfigOverrideRuntimePlugin(Builder&& o, const ServiceDescriptor& service, int)
    : LayerPlugin(override_layer(std::move(o.m_config), service), override_components(std::move(o.m_components), service)) {}

WriteResult ConfigOverrideRuntimePlugin::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("ConfigOverrideRuntimePlugin").field("config", m_config).field("components", m_components).finish();
}

WriteResult DefaultAuthSchemeResolver::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("DefaultAuthSchemeResolver")
      .field("service_defaults", m_service->auth_defaults)
      .field_with("operation_overrides",
                  [&](DiagnosticWriter& m) {
                    auto map = m.map();
                    for (const auto& [name, ids] : m_service->auth_overrides) map.entry(name, ids);
                    return map.finish();
                  })
      .finish();
}

// Answers with the service's default schemes unless the operation has an entry of its own. Such an
// entry replaces the defaults as a whole and is not added to them, so an empty list there yields
// no options. The ids are copied into the result, and parameters of another type give an error
// instead of the defaults.
api::auth::AuthSchemeOptionsFuture DefaultAuthSchemeResolver::resolve_auth_scheme_options_v2(
    const api::auth::AuthSchemeOptionResolverParams& params, const ConfigBag&, const api::runtime_components::RuntimeComponents&) const {
  using Out = std::expected<std::vector<AuthSchemeOption>, ovx_fernix_types::BoxError>;
  const AuthParams* p = params.get<AuthParams>();
  if (p == nullptr)
    return api::auth::AuthSchemeOptionsFuture::ready(Out(std::unexpected(ovx_fernix_types::message_error("params of expected type was not present"))));
  const std::vector<AuthSchemeId>* ids = &m_service->auth_defaults;
  for (const auto& [name, list] : m_service->auth_overrides)
    if (name == p->operation_name) ids = &list;
  std::vector<AuthSchemeOption> options(ids->begin(), ids->end());
  return api::auth::AuthSchemeOptionsFuture::ready(Out(std::move(options)));
}

// Builds the client's plugin list in a fixed order: general defaults, the client's own settings,
// the service's parts, no-auth, metrics and last the caller's plugins. Keep that order when adding
// one, so that the caller's plugins still follow everything the SDK supplies.
RuntimePlugins base_client_runtime_plugins(Config conf) {
  const ServiceDescriptor& service = conf.service();
  std::vector<SharedRuntimePlugin> caller_plugins = conf.runtime_plugins();
  std::string partition(service.service_id);
  // A service id "Foo" in region "eu-west-1" gives the retry partition "Foo-eu-west-1"; without a
  // region it is just "Foo".
  if (const auto* region = conf.config()->get<ovx_types::Region>(); region && region->value()) partition += "-" + region->value()->name;
  // `Builder::build` has already tried the compiled-in default, so a version missing here means
  // that neither the caller nor the build option gave one.
  if (!conf.behavior_version())
    ovx::base::fatal(
        "Invalid client configuration: A behavior major version must be set when sending a request or constructing a client. "
        "You must set it during client construction or by enabling the OVX_BEHAVIOR_VERSION_LATEST build option.");
  RuntimePlugins plugins;
  ovx_fernix_runtime::client::defaults::DefaultPluginParams params;
  params.retry_partition_name = std::move(partition);
  params.behavior_version = conf.behavior_version();
  params.is_generated_client = true;
  for (auto& p : ovx_fernix_runtime::client::defaults::default_plugins(params)) plugins.with_client_plugin(std::move(p));
  plugins.with_client_plugin(ovx_fernix_runtime_api::client::runtime_plugin::StaticRuntimePlugin()
                                 .with_config(conf.config())
                                 .with_runtime_components(conf.runtime_components()));
  plugins.with_client_plugin(ServiceRuntimePlugin(service));
  plugins.with_client_plugin(ovx_fernix_runtime::client::auth::no_auth::NoAuthRuntimePlugin());
  // `Builder::build` installs a time source when none is set, so the system clock below serves
  // only a configuration whose components still hold none.
  auto time_source = conf.runtime_components().time_source();
  auto metrics = ovx_fernix_runtime::client::metrics::MetricsRuntimePluginBuilder()
                     .scope(service.metrics_scope)
                     .time_source(time_source ? time_source->value
                                              : ovx_fernix_async::time::SharedTimeSource::make(ovx_fernix_async::time::SystemTimeSource()))
                     .build();
  if (!metrics) ovx::base::fatal("All required fields have been set");
  plugins.with_client_plugin(std::move(*metrics));
  for (auto& p : caller_plugins) plugins.with_client_plugin(std::move(p));
  return plugins;
}

std::shared_ptr<const Handle> from_conf(Config conf) {
  // Copied first because `conf` is moved into the plugin list on the next line, while the handle
  // needs the configuration later, for example for the service descriptor of an override.
  Config kept = conf;
  RuntimePlugins plugins = base_client_runtime_plugins(std::move(conf));
  ConfigBag bag;
  // A trial run: the bag and the merged components are dropped on return, and only the
  // configuration and the plugin list are kept. Its purpose is to stop the program at
  // construction, not at the first request, when the plugins fail to apply or the base check
  // fails.
  auto merged = plugins.apply_client_configuration(bag);
  if (!merged) ovx::base::fatal(fmt::format("Invalid client configuration: {}", merged.error()->to_string()));
  if (auto checked = merged->check_base_config(bag); !checked)
    ovx::base::fatal(fmt::format("Invalid client configuration: {}", checked.error()->to_string()));
  return std::make_shared<const Handle>(Handle{std::move(kept), std::move(plugins)});
}

RuntimePlugins operation_runtime_plugins(const Handle& handle, SharedRuntimePlugin operation, std::optional<Builder> config_override) {
  // Works on a copy, so the plugins of one operation never reach the shared handle or another
  // operation.
  RuntimePlugins plugins = handle.runtime_plugins;
  plugins.with_operation_plugin(std::move(operation));
  if (config_override) {
    // The override's own plugins are read before the builder is moved into
    // `ConfigOverrideRuntimePlugin`, and they come ahead of its settings in the list.
    for (const auto& p : config_override->runtime_plugins()) plugins.with_operation_plugin(p);
    plugins.with_operation_plugin(ConfigOverrideRuntimePlugin(std::move(*config_override), handle.conf.service()));
  }
  return plugins;
}

}  // namespace ovx_sdk_core::client
