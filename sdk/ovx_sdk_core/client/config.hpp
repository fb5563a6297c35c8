// What every generated client is built from: the service descriptor (the data that tells the four
// clients apart), the configuration `Builder` filled from the shared `SdkConfig`, the frozen
// `Config`, the shared `Handle`, the client-level plugin list (defaults, the service plugin, the
// caller's configuration, no-auth, metrics, the caller's plugins) and the per-request override.
//
// A `Handle` never changes after `from_conf`, so any number of tasks read it at once. A `Builder`
// belongs to one caller. A client never returns a configuration error: an unusable configuration
// stops the program with its message.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_fernix_async/rt/sleep.hpp"
#include "sdk/ovx_fernix_async/time.hpp"
#include "sdk/ovx_fernix_runtime_api/client/auth.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_plugin.hpp"
#include "sdk/ovx_fernix_types/behavior_version.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"
#include "sdk/ovx_sdk_core/endpoint_params.hpp"
#include "sdk/ovx_types/endpoint_config.hpp"
#include "sdk/ovx_types/sdk_config.hpp"

namespace ovx_sdk_core::client {

using ovx_sdk_core::ParamsForm;

using ovx_fernix_runtime_api::client::auth::AuthSchemeId;
using ovx_fernix_runtime_api::client::auth::AuthSchemeOption;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using ovx_fernix_runtime_api::client::runtime_components::SharedEndpointResolver;
using ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugins;
using ovx_fernix_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
using ovx_fernix_types::CloneableLayer;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::FrozenLayer;
using ovx_fernix_types::WriteResult;

// The fixed data of one generated client. Lives for the program (a constant of the client).
struct ServiceDescriptor {
  std::string_view service_name;          // "Quarn": operation metadata and span names
  std::string_view service_id;            // "quarn": API metadata, retry partition
  std::string_view api_version;           // the client's version in the user agent
  std::string_view signing_name;          // "quarn"
  std::string_view config_layer_name;     // "<package>::config::Config"
  std::string_view override_layer_name;   // "<package>::config::ConfigOverrideRuntimePlugin"
  std::string_view service_layer_name;    // the service plugin's layer
  std::string_view metrics_scope;         // "ovx-sdk-<service>"
  std::string_view endpoint_service_id;   // the service id of the service-specific endpoint setting
  // Options of operations not listed in `auth_overrides`, first preferred.
  std::vector<AuthSchemeId> auth_defaults;
  std::vector<std::pair<std::string_view, std::vector<AuthSchemeId>>> auth_overrides;
  // A new endpoint resolver, already presented to the orchestrator (made once per client).
  SharedEndpointResolver (*make_endpoint_resolver)();
  // The endpoint parameters the service's rules take.
  ParamsForm endpoint_params_form = ParamsForm::with_global_endpoint;
  // Signs with "sigv4a" beside "sigv4": its scheme, its identity resolver and the signing region
  // set are installed only then.
  bool sigv4a = false;
  // The service layer holds a random idempotency-token provider.
  bool idempotency_tokens = false;
  // An override that brings identity resolvers but no cache gets a one-partition cache; otherwise
  // a cache with all the defaults.
  bool override_cache_one_partition = true;
};

class Config;

class Builder {
 public:
  Builder() : m_config(std::string()), m_components("service config") {}
  Builder(Builder&&) noexcept = default;
  Builder& operator=(Builder&&) noexcept = default;

  // The shared configuration's settings this client reads, in the documented order.
  [[nodiscard]] static Builder from_sdk_config(const ovx_types::sdk_config::SdkConfig& config);

  // Registers the provider for "sigv4a", then for "sigv4" (a service that does not sign with
  // "sigv4a" drops that one at `build` or when the builder becomes an override); none changes
  // nothing.
  Builder& set_credentials_provider(std::optional<ovx_credential_types::SharedCredentialsProvider> provider);
  // Fields of `t` left unset take those of the stored timeout configuration.
  Builder& set_timeout_config(std::optional<ovx_fernix_types::timeout::TimeoutConfig> t);
  // An absent value is stored as explicitly unset, hiding older layers.
  Builder& set_region(std::optional<ovx_types::Region> region);
  Builder& set_use_fips(std::optional<bool> v);
  Builder& set_use_dual_stack(std::optional<bool> v);
  Builder& set_endpoint_url(std::optional<std::string> url);
  Builder& set_retry_config(ovx_fernix_types::retry::RetryConfig config);
  Builder& set_http_client(std::optional<ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient> client);
  Builder& set_time_source(std::optional<ovx_fernix_async::time::SharedTimeSource> source);
  Builder& set_sleep_impl(std::optional<ovx_fernix_async::rt::sleep::SharedAsyncSleep> sleep);
  Builder& set_identity_cache(ovx_fernix_runtime_api::client::runtime_components::SharedIdentityCache cache);
  // The caller's own auth-option resolver: applied after the service plugin's, so it wins.
  Builder& set_auth_scheme_option_resolver(ovx_fernix_runtime_api::client::auth::SharedAuthSchemeOptionResolver resolver) {
    m_components.set_auth_scheme_option_resolver(std::move(resolver));
    return *this;
  }
  // A further auth scheme (a caller's "dpop", say); one of the same id is replaced.
  Builder& push_auth_scheme(ovx_fernix_runtime_api::client::auth::SharedAuthScheme scheme) {
    m_components.push_auth_scheme(std::move(scheme));
    return *this;
  }
  Builder& set_behavior_version(std::optional<ovx_fernix_types::BehaviorVersion> version) {
    m_behavior_version = version;
    return *this;
  }
  Builder& push_runtime_plugin(SharedRuntimePlugin plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
  }

  [[nodiscard]] const std::vector<SharedRuntimePlugin>& runtime_plugins() const { return m_plugins; }
  [[nodiscard]] const CloneableLayer& layer() const { return m_config; }
  [[nodiscard]] CloneableLayer& layer_mut() { return m_config; }
  [[nodiscard]] const RuntimeComponentsBuilder& components() const { return m_components; }
  [[nodiscard]] RuntimeComponentsBuilder& components_mut() { return m_components; }

  // Adds the wall clock when no time source is set, the API metadata, the signing name and, for a
  // set region, the signing region; freezes a copy of the layer under the descriptor's name.
  // The service-specific endpoint URL that `from_sdk_config` left to ask for (the service id is
  // the descriptor's) replaces the shared one when the shared configuration has one for it.
  [[nodiscard]] Config build(const ServiceDescriptor& service) &&;

 private:
  friend class Config;
  friend class ConfigOverrideRuntimePlugin;
  // Drops what only a "sigv4a" service reads when the service does not sign with it.
  void apply_signing(const ServiceDescriptor& service);
  CloneableLayer m_config;
  // What this builder stored for "sigv4a" before the service was known: the provider's resolver,
  // and the shared configuration's region set (none: stored as explicitly unset).
  bool m_registered_sigv4a = false;
  bool m_stored_region_set = false;
  // Set by `from_sdk_config` when the shared endpoint URL was not set in code and the shared
  // configuration can answer service settings; an endpoint URL set on the builder clears it.
  std::optional<ovx_types::service_config::SharedServiceConfig> m_service_endpoint_source;
  RuntimeComponentsBuilder m_components;
  std::vector<SharedRuntimePlugin> m_plugins;
  std::optional<ovx_fernix_types::BehaviorVersion> m_behavior_version;
};

class Config {
 public:
  Config(const Config& other);
  Config(Config&&) noexcept = default;
  [[nodiscard]] const FrozenLayer& config() const { return m_config; }
  [[nodiscard]] const RuntimeComponentsBuilder& runtime_components() const { return m_components; }
  [[nodiscard]] const std::vector<SharedRuntimePlugin>& runtime_plugins() const { return m_plugins; }
  [[nodiscard]] const std::optional<ovx_fernix_types::BehaviorVersion>& behavior_version() const { return m_behavior_version; }
  [[nodiscard]] const ServiceDescriptor& service() const { return *m_service; }

 private:
  friend class Builder;
  Config(FrozenLayer config, CloneableLayer cloneable, RuntimeComponentsBuilder components, std::vector<SharedRuntimePlugin> plugins,
         std::optional<ovx_fernix_types::BehaviorVersion> version, const ServiceDescriptor& service)
      : m_config(std::move(config)),
        m_cloneable(std::move(cloneable)),
        m_components(std::move(components)),
        m_plugins(std::move(plugins)),
        m_behavior_version(version),
        m_service(&service) {}
  FrozenLayer m_config;
  CloneableLayer m_cloneable;
  RuntimeComponentsBuilder m_components;
  std::vector<SharedRuntimePlugin> m_plugins;
  std::optional<ovx_fernix_types::BehaviorVersion> m_behavior_version;
  const ServiceDescriptor* m_service;
};

struct Handle {
  Config conf;
  RuntimePlugins runtime_plugins;
};

// The client-level plugins of `conf`, in application order. Stops the program without a behaviour
// version.
[[nodiscard]] RuntimePlugins base_client_runtime_plugins(Config conf);

// Builds the plugin list, validates the merged client configuration once (a failure stops the
// program with "Invalid client configuration: {err}") and returns the shared handle.
[[nodiscard]] std::shared_ptr<const Handle> from_conf(Config conf);

// The plugin list of one request: the handle's lists, the operation's plugin, then an override's
// plugins and its `ConfigOverrideRuntimePlugin`.
[[nodiscard]] RuntimePlugins operation_runtime_plugins(const Handle& handle, SharedRuntimePlugin operation,
                                                       std::optional<Builder> config_override);

// A plugin of one frozen layer and a components builder that it lends.
class LayerPlugin : public ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  std::optional<FrozenLayer> config() const override { return m_config; }
  ovx_fernix_runtime_api::client::runtime_plugin::PluginComponents runtime_components(const RuntimeComponentsBuilder&) const override {
    return ovx_fernix_runtime_api::client::runtime_plugin::PluginComponents::borrowed(m_components);
  }
  bool fixed_components() const override { return true; }

 protected:
  LayerPlugin(FrozenLayer config, RuntimeComponentsBuilder components) : m_config(std::move(config)), m_components(std::move(components)) {}
  FrozenLayer m_config;
  RuntimeComponentsBuilder m_components;
};

// The service plugin: the orchestration marker in its layer and the service's fixed components.
class ServiceRuntimePlugin final : public LayerPlugin {
 public:
  explicit ServiceRuntimePlugin(const ServiceDescriptor& service);
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  ovx_fernix_runtime_api::client::runtime_plugin::Order order() const override {
    return ovx_fernix_runtime_api::client::runtime_plugin::Order::defaults;
  }
};

// A per-request configuration on top of the client's.
class ConfigOverrideRuntimePlugin final : public LayerPlugin {
 public:
  ConfigOverrideRuntimePlugin(Builder config_override, const ServiceDescriptor& service);
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  // The override with the service's signing settings applied.
  static Builder with_signing(Builder o, const ServiceDescriptor& service);
  ConfigOverrideRuntimePlugin(Builder&& signed_override, const ServiceDescriptor& service, int);
};

// The auth options by operation name, from the descriptor's table.
class DefaultAuthSchemeResolver final : public ovx_fernix_runtime_api::client::auth::AuthSchemeOptionResolver {
 public:
  explicit DefaultAuthSchemeResolver(const ServiceDescriptor& service) : m_service(&service) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  ovx_fernix_runtime_api::client::auth::AuthSchemeOptionsFuture resolve_auth_scheme_options_v2(
      const ovx_fernix_runtime_api::client::auth::AuthSchemeOptionResolverParams& params, const ovx_fernix_types::ConfigBag& bag,
      const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents& components) const override;

 private:
  const ServiceDescriptor* m_service;
};

// The auth resolver's parameters: the operation's name.
struct AuthParams {
  std::string_view operation_name;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("Params").field("operation_name", operation_name).finish(); }
};

}  // namespace ovx_sdk_core::client
