// The default runtime plugins every client starts from: HTTP client, identity cache, retry strategy and
// settings, sleep, time source, timeout settings, content-length enforcement and stalled-stream
// protection, chosen by behavior version. All are of order `Defaults`, so a client's own plugins
// override them. Also the static-URL endpoint resolver the hand-built operations use.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sdk/ovx_fernix_runtime_api/client/runtime_plugin.hpp"
#include "sdk/ovx_fernix_types/behavior_version.hpp"

namespace ovx_fernix_runtime::client::defaults {

using ovx_fernix_runtime_api::client::runtime_components::CheckResult;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder;
using ovx_fernix_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
using ovx_fernix_types::BehaviorVersion;
using ovx_fernix_types::ConfigBag;

struct DefaultPluginParams {
  std::optional<std::string> retry_partition_name;  // required
  bool is_generated_client = false;
  std::optional<BehaviorVersion> behavior_version;  // none: the latest
};

// The present default plugins, in application order.
[[nodiscard]] std::vector<SharedRuntimePlugin> default_plugins(const DefaultPluginParams& params);

// The base checks the retry, timeout and stalled-stream plugins register.
[[nodiscard]] CheckResult validate_retry_config(const RuntimeComponentsBuilder& components, const ConfigBag& bag);
[[nodiscard]] CheckResult validate_timeout_config(const RuntimeComponentsBuilder& components, const ConfigBag& bag);
[[nodiscard]] CheckResult validate_stalled_stream_protection_config(const RuntimeComponentsBuilder& components, const ConfigBag& bag);

// Resolves every request to one URL, at once.
class StaticUriEndpointResolver final : public ovx_fernix_runtime_api::client::runtime_components::EndpointResolver {
 public:
  explicit StaticUriEndpointResolver(std::string url) : m_url(std::move(url)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.record("StaticUriEndpointResolver").field("endpoint", m_url).finish();
  }
  ovx_fernix_runtime_api::client::runtime_components::EndpointFuture resolve(
      const ovx_fernix_types::endpoint::EndpointResolverParams& params) const override;

 private:
  std::string m_url;
};

}  // namespace ovx_fernix_runtime::client::defaults
