/*
 * Answers a client's request for one service setting from the environment and the profile
 * sections, once the ignore flag has had its say on the endpoint URL key.
 */
#include "sdk/ovx_config/env_service_config.hpp"

#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_runtime/env_config.hpp"

namespace ovx_config::env_service_config {

ovx_fernix_types::WriteResult EnvServiceConfig::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("EnvServiceConfig")
      .field("env", provider_config::EnvText{*m_env})
      .field("env_config_sections", m_sections)
      .field("ignore_configured_endpoint_urls", m_ignore_configured_endpoint_urls)
      .finish();
}

std::optional<std::string> EnvServiceConfig::load_config(const ovx_types::service_config::ServiceConfigKey& key) const {
  // The test comes before any lookup, so neither a variable nor a profile entry can supply the
  // URL; keys with another variable name pass through whatever the flag says.
  if (m_ignore_configured_endpoint_urls && key.env == "OVX_ENDPOINT_URL") return std::nullopt;
  ovx_runtime::env_config::SettingLookup lookup{key.env, key.profile, key.service_id};
  auto found = ovx_runtime::env_config::load_env_config_value(lookup, *m_env, &m_sections);
  if (!found) return std::nullopt;
  // Only the text half of the found pair is handed on.
  return std::move(found->first);
}

}  // namespace ovx_config::env_service_config
