#include "sdk/ovx_types/sdk_config.hpp"

#include <map>

namespace ovx_types::sdk_config {

SdkConfig SdkConfigBuilder::build() const { return SdkConfig(*this); }

Origin SdkConfig::get_origin(std::string_view setting) const {
  auto it = m_settings.m_config_origins.find(std::string(setting));
  return it == m_settings.m_config_origins.end() ? Origin::unknown() : it->second;
}

WriteResult SdkConfig::write_diagnostic(DiagnosticWriter& w) const {
  const SdkConfigBuilder& s = m_settings;
  std::map<std::string_view, Origin> origins(s.m_config_origins.begin(), s.m_config_origins.end());
  return w.record("SdkConfig")
      .field("app_name", s.m_app_name)
      .field("framework_metadata", s.m_framework_metadata)
      .field("auth_scheme_preference", s.m_auth_scheme_preference)
      .field("sigv4a_signing_region_set", s.m_sigv4a_signing_region_set)
      .field("identity_cache", s.m_identity_cache)
      .field("credentials_provider", s.m_credentials_provider)
      .field("token_provider", s.m_token_provider)
      .field("region", s.m_region)
      .field("account_id_endpoint_mode", s.m_account_id_endpoint_mode)
      .field("endpoint_url", s.m_endpoint_url)
      .field("retry_config", s.m_retry_config)
      .field("sleep_impl", s.m_sleep_impl)
      .field("time_source", s.m_time_source)
      .field("timeout_config", s.m_timeout_config)
      .field("stalled_stream_protection_config", s.m_stalled_stream_protection_config)
      .field("http_client", s.m_http_client)
      .field("use_fips", s.m_use_fips)
      .field("use_dual_stack", s.m_use_dual_stack)
      .field("behavior_version", s.m_behavior_version)
      .field("service_config", s.m_service_config)
      .field("config_origins", origins)
      .field("disable_request_compression", s.m_disable_request_compression)
      .field("disable_clock_skew_correction", s.m_disable_clock_skew_correction)
      .field("request_min_compression_size_bytes", s.m_request_min_compression_size_bytes)
      .field("request_checksum_calculation", s.m_request_checksum_calculation)
      .field("response_checksum_validation", s.m_response_checksum_validation)
      .field("protocol", s.m_protocol)
      .finish();
}

}  // namespace ovx_types::sdk_config
