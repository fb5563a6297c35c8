// The per-service settings source that the shared configuration hands to every client: the
// environment, the parsed profile files and the ignore-configured-endpoint-URLs flag. Immutable;
// shared read-only by all clients built from one shared configuration.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/environment.hpp"
#include "sdk/ovx_runtime/env_config/normalize.hpp"
#include "sdk/ovx_types/service_config.hpp"

namespace ovx_config::env_service_config {

using Env = std::shared_ptr<const ovx::base::Environment>;

class EnvServiceConfig final : public ovx_types::service_config::LoadServiceConfig {
 public:
  EnvServiceConfig(Env env, ovx_runtime::env_config::EnvConfigSections sections, bool ignore_configured_endpoint_urls)
      : m_env(std::move(env)),
        m_sections(std::move(sections)),
        m_ignore_configured_endpoint_urls(ignore_configured_endpoint_urls) {}

  [[nodiscard]] const ovx_runtime::env_config::EnvConfigSections& env_config_sections() const { return m_sections; }
  [[nodiscard]] bool ignore_configured_endpoint_urls() const { return m_ignore_configured_endpoint_urls; }

  // EnvServiceConfig { env: Env(..), env_config_sections: .., ignore_configured_endpoint_urls: .. }
  // (the environment's values are never shown).
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // Service-specific variable and `services` entry first, then the generic forms. With the flag
  // set, every form of the endpoint URL (a key whose variable is `OVX_ENDPOINT_URL`) is none.
  std::optional<std::string> load_config(const ovx_types::service_config::ServiceConfigKey& key) const override;

 private:
  Env m_env;
  ovx_runtime::env_config::EnvConfigSections m_sections;
  bool m_ignore_configured_endpoint_urls;
};

}  // namespace ovx_config::env_service_config
