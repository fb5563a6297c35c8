// The shared configuration loader: the one way the application obtains the `SdkConfig` every
// service client is built from.
//
// A loader is created for a behaviour version, given any overrides, and consumed by `load`, which
// resolves every setting in a fixed order: an override set here, else the environment variable,
// else the selected profile's key, else the default. The profile files are read and parsed once
// per load (once per provider configuration). Invalid values from the environment or a profile
// are logged and ignored, except the retry settings: those fail the load with the setting's text.
// `load` is one task on the caller's executor; it starts no threads or tasks.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/task.hpp"
#include "sdk/ovx_config/meta/region.hpp"
#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_credential_types/token.hpp"
#include "sdk/ovx_fernix_types/stalled_stream_protection.hpp"
#include "sdk/ovx_types/sdk_config.hpp"

namespace ovx_config::loader {

using ovx_fernix_types::BehaviorVersion;
using ovx_types::sdk_config::SdkConfig;

// A load that cannot complete: retry settings from the environment or a profile that cannot be
// used. The text is the setting error's own text, each cause's text after ": ", then the error's
// diagnostic text in parentheses.
class LoadError final : public ovx_fernix_types::StdError {
 public:
  explicit LoadError(ovx_fernix_types::BoxError cause);
  void display(std::string& out) const override { out += m_text; }
  const StdError* source() const override { return m_cause.get(); }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

 private:
  std::string m_text;
  ovx_fernix_types::BoxError m_cause;
};

class ConfigLoader {
 public:
  explicit ConfigLoader(std::optional<BehaviorVersion> version) : m_behavior_version(version) {}

  // Each setter consumes the loader and returns it with the override set.
#define OVX_LOADER_OVERRIDE(name, type) \
  ConfigLoader name(type value) && {    \
    m_##name = std::move(value);        \
    return std::move(*this);            \
  }
  // Used only when no provider configuration is given.
  OVX_LOADER_OVERRIDE(env, provider_config::Env)
  OVX_LOADER_OVERRIDE(fs, provider_config::Fs)
  // Replaces the configuration built from time source, sleep, environment and file system.
  OVX_LOADER_OVERRIDE(provider_config, provider_config::ProviderConfig)
  // Replaces the config-then-credentials file list.
  OVX_LOADER_OVERRIDE(profile_files, std::vector<provider_config::ProfileFile>)
  // Beats `OVX_PROFILE`.
  OVX_LOADER_OVERRIDE(profile_name, std::string)
  OVX_LOADER_OVERRIDE(token_provider, ovx_credential_types::SharedTokenProvider)
  // Asked instead of the default region chain.
  OVX_LOADER_OVERRIDE(region_provider, meta::region::SharedRegionProvider)
  OVX_LOADER_OVERRIDE(app_name, ovx_types::AppName)
  // Also skips the ignore-configured-endpoint-URLs lookup.
  OVX_LOADER_OVERRIDE(endpoint_url, std::string)
  OVX_LOADER_OVERRIDE(retry_config, ovx_fernix_types::retry::RetryConfig)
  // Merged with the defaults: each unset field takes the default's value.
  OVX_LOADER_OVERRIDE(timeout_config, ovx_fernix_types::timeout::TimeoutConfig)
  OVX_LOADER_OVERRIDE(stalled_stream_protection_config,
                      ovx_fernix_types::stalled_stream_protection::StalledStreamProtectionConfig)
  OVX_LOADER_OVERRIDE(identity_cache, ovx_fernix_runtime_api::client::runtime_components::SharedIdentityCache)
  OVX_LOADER_OVERRIDE(sleep_impl, ovx_fernix_async::rt::sleep::SharedAsyncSleep)
  OVX_LOADER_OVERRIDE(time_source, ovx_fernix_async::time::SharedTimeSource)
  OVX_LOADER_OVERRIDE(http_client, ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient)
  OVX_LOADER_OVERRIDE(use_fips, bool)
  OVX_LOADER_OVERRIDE(use_dual_stack, bool)
  OVX_LOADER_OVERRIDE(disable_request_compression, bool)
  OVX_LOADER_OVERRIDE(disable_clock_skew_correction, bool)
  OVX_LOADER_OVERRIDE(request_min_compression_size_bytes, uint32_t)
  OVX_LOADER_OVERRIDE(request_checksum_calculation, ovx_fernix_types::RequestChecksumCalculation)
  OVX_LOADER_OVERRIDE(response_checksum_validation, ovx_fernix_types::ResponseChecksumValidation)
  OVX_LOADER_OVERRIDE(account_id_endpoint_mode, ovx_types::AccountIdEndpointMode)
  OVX_LOADER_OVERRIDE(auth_scheme_preference, std::vector<std::string>)
  // Region names separated by commas.
  OVX_LOADER_OVERRIDE(sigv4a_signing_region_set, std::string)
  OVX_LOADER_OVERRIDE(protocol, ovx_types::protocol::SharedClientProtocol)
#undef OVX_LOADER_OVERRIDE

  // A fixed region, wrapped in a region provider.
  ConfigLoader region(std::optional<ovx_types::Region> region) &&;
  // Replaces the default credentials chain.
  ConfigLoader credentials_provider(ovx_credential_types::SharedCredentialsProvider provider) &&;
  // Plain credentials, wrapped in a new shared provider (with its own identity-cache partition).
  ConfigLoader credentials_provider(ovx_credential_types::Credentials credentials) &&;
  // The configuration gets no credentials provider at all.
  ConfigLoader no_credentials() &&;
  ConfigLoader framework_metadata(std::vector<ovx_types::FrameworkMetadata> entries) &&;

  // Consumes the loader. Suspends only while reading profile files and running the chains.
  [[nodiscard]] ovx::runtime::Task<std::expected<SdkConfig, LoadError>> load() &&;

 private:
  friend ovx::runtime::Task<std::expected<SdkConfig, LoadError>> load_config(ConfigLoader loader);

  std::optional<BehaviorVersion> m_behavior_version;
  std::optional<provider_config::Env> m_env;
  std::optional<provider_config::Fs> m_fs;
  std::optional<provider_config::ProviderConfig> m_provider_config;
  std::optional<std::vector<provider_config::ProfileFile>> m_profile_files;
  std::optional<std::string> m_profile_name;
  // Not set: the default chain; set to none: no credentials provider.
  std::optional<std::optional<ovx_credential_types::SharedCredentialsProvider>> m_credentials_provider;
  std::optional<ovx_credential_types::SharedTokenProvider> m_token_provider;
  std::optional<meta::region::SharedRegionProvider> m_region_provider;
  std::optional<ovx_types::AppName> m_app_name;
  std::optional<std::string> m_endpoint_url;
  std::optional<ovx_fernix_types::retry::RetryConfig> m_retry_config;
  std::optional<ovx_fernix_types::timeout::TimeoutConfig> m_timeout_config;
  std::optional<ovx_fernix_types::stalled_stream_protection::StalledStreamProtectionConfig> m_stalled_stream_protection_config;
  std::optional<ovx_fernix_runtime_api::client::runtime_components::SharedIdentityCache> m_identity_cache;
  std::optional<ovx_fernix_async::rt::sleep::SharedAsyncSleep> m_sleep_impl;
  std::optional<ovx_fernix_async::time::SharedTimeSource> m_time_source;
  std::optional<ovx_fernix_runtime_api::client::runtime_components::SharedHttpClient> m_http_client;
  std::optional<bool> m_use_fips, m_use_dual_stack, m_disable_request_compression, m_disable_clock_skew_correction;
  std::optional<uint32_t> m_request_min_compression_size_bytes;
  std::optional<ovx_fernix_types::RequestChecksumCalculation> m_request_checksum_calculation;
  std::optional<ovx_fernix_types::ResponseChecksumValidation> m_response_checksum_validation;
  std::optional<ovx_types::AccountIdEndpointMode> m_account_id_endpoint_mode;
  std::optional<std::vector<std::string>> m_auth_scheme_preference;
  std::optional<std::string> m_sigv4a_signing_region_set;
  std::vector<ovx_types::FrameworkMetadata> m_framework_metadata;
  std::optional<ovx_types::protocol::SharedClientProtocol> m_protocol;
};

// A loader with every override unset.
[[nodiscard]] inline ConfigLoader new_config_loader(BehaviorVersion version) { return ConfigLoader(version); }

}  // namespace ovx_config::loader
