// The builder of the shared configuration: one in-place setter (`set_...`) and one chaining setter
// per setting, the origin table, and the configuration's deep copy. Shared components are
// reference-counted handles: the builder and every configuration made from it hold the same one.
// Used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_credential_types/token.hpp"
#include "sdk/ovx_fernix_async/rt/sleep.hpp"
#include "sdk/ovx_fernix_async/time.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"
#include "sdk/ovx_fernix_types/behavior_version.hpp"
#include "sdk/ovx_fernix_types/checksum_config.hpp"
#include "sdk/ovx_fernix_types/stalled_stream_protection.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"
#include "sdk/ovx_types/service_config.hpp"
#include "sdk/ovx_types/types.hpp"

namespace ovx_types::sdk_config {

class SdkConfig;

#define OVX_SDK_CONFIG_SETTINGS(X)                                                              \
  X(app_name, AppName)                                                                          \
  X(auth_scheme_preference, std::vector<std::string>)                                           \
  X(sigv4a_signing_region_set, std::string)                                                     \
  X(identity_cache, ovx_fernix_runtime_api::client::runtime_components::SharedIdentityCache)    \
  X(credentials_provider, ovx_credential_types::SharedCredentialsProvider)                      \
  X(region, Region)                                                                             \
  X(account_id_endpoint_mode, AccountIdEndpointMode)                                            \
  X(endpoint_url, std::string)                                                                  \
  X(retry_config, ovx_fernix_types::retry::RetryConfig)                                         \
  X(sleep_impl, ovx_fernix_async::rt::sleep::SharedAsyncSleep)                                  \
  X(time_source, ovx_fernix_async::time::SharedTimeSource)                                      \
  X(timeout_config, ovx_fernix_types::timeout::TimeoutConfig)                                   \
  X(http_client, ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient)          \
  X(stalled_stream_protection_config,                                                           \
    ovx_fernix_types::stalled_stream_protection::StalledStreamProtectionConfig)                 \
  X(behavior_version, ovx_fernix_types::BehaviorVersion)                                        \
  X(use_fips, bool)                                                                             \
  X(use_dual_stack, bool)                                                                       \
  X(disable_request_compression, bool)                                                          \
  X(disable_clock_skew_correction, bool)                                                        \
  X(request_min_compression_size_bytes, uint32_t)                                               \
  X(request_checksum_calculation, ovx_fernix_types::RequestChecksumCalculation)                 \
  X(response_checksum_validation, ovx_fernix_types::ResponseChecksumValidation)                 \
  X(token_provider, ovx_credential_types::SharedTokenProvider)                                  \
  X(service_config, service_config::SharedServiceConfig)                                        \
  X(protocol, protocol::SharedClientProtocol)

class SdkConfigBuilder {
 public:
#define OVX_SETTER(name, type)                                   \
  SdkConfigBuilder& set_##name(std::optional<type> value) {      \
    m_##name = std::move(value);                                 \
    return *this;                                                \
  }                                                              \
  SdkConfigBuilder name(type value) && {                         \
    m_##name = std::move(value);                                 \
    return std::move(*this);                                     \
  }
  OVX_SDK_CONFIG_SETTINGS(OVX_SETTER)
#undef OVX_SETTER

  SdkConfigBuilder& set_framework_metadata(std::vector<FrameworkMetadata> v) {
    m_framework_metadata = std::move(v);
    return *this;
  }
  // Records where a setting came from, replacing an older entry for that name.
  SdkConfigBuilder& insert_origin(std::string_view setting, Origin origin) {
    m_config_origins.insert_or_assign(std::string(setting), origin);
    return *this;
  }
  [[nodiscard]] SdkConfig build() const;

 private:
  friend class SdkConfig;
#define OVX_FIELD(name, type) std::optional<type> m_##name;
  OVX_SDK_CONFIG_SETTINGS(OVX_FIELD)
#undef OVX_FIELD
  std::vector<FrameworkMetadata> m_framework_metadata;
  std::unordered_map<std::string, Origin> m_config_origins;
};

class SdkConfig {
 public:
#define OVX_GETTER(name, type) \
  [[nodiscard]] const std::optional<type>& name() const { return m_settings.m_##name; }
  OVX_SDK_CONFIG_SETTINGS(OVX_GETTER)
#undef OVX_GETTER
  [[nodiscard]] const std::vector<FrameworkMetadata>& framework_metadata() const { return m_settings.m_framework_metadata; }
  // `Unknown` when nothing was recorded for the setting.
  [[nodiscard]] Origin get_origin(std::string_view setting) const;
  // A builder holding a copy of this configuration, for callers that adjust a copy.
  [[nodiscard]] SdkConfigBuilder to_builder() const { return m_settings; }
  // SdkConfig { app_name: .., framework_metadata: .., ..., protocol: .. }: every field, the
  // origins sorted by setting name.
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  friend class SdkConfigBuilder;
  explicit SdkConfig(SdkConfigBuilder settings) : m_settings(std::move(settings)) {}
  SdkConfigBuilder m_settings;
};

}  // namespace ovx_types::sdk_config
