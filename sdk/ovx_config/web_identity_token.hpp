// Role credentials for a web-identity token that another party keeps in a file: every load settles
// its settings (from OVX_WEB_IDENTITY_TOKEN_FILE, OVX_ROLE_QRN and OVX_ROLE_SESSION_NAME, or a
// fixed configuration), reads the whole file, and exchanges the token through the security-token
// service's AssumeRoleWithWebIdentity. Nothing is kept between loads: a replaced token file takes
// effect at the next one. The token lives only inside a load and is never logged.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/types.hpp"

namespace ovx_config::web_identity_token {

struct StaticConfiguration {
  std::filesystem::path web_identity_token_file;
  std::string role_qrn;
  std::string session_name;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

class WebIdentityTokenCredentialsProvider;

class Builder {
 public:
  Builder& configure(const provider_config::ProviderConfig& config) {
    m_config = config;
    return *this;
  }
  Builder& static_configuration(StaticConfiguration config) {
    m_static = std::move(config);
    return *this;
  }
  Builder& policy(std::optional<std::string> p) {
    m_policy = std::move(p);
    return *this;
  }
  Builder& policy_qrns(std::optional<std::vector<ovx_sdk_quarn::types::PolicyDescriptorType>> p) {
    m_policy_qrns = std::move(p);
    return *this;
  }
  // Where the security-token client sends its calls; its endpoint rules decide unless set. Tests
  // point it at a loopback fake.
  Builder& endpoint_url(std::string url) {
    m_endpoint_url = std::move(url);
    return *this;
  }
  [[nodiscard]] WebIdentityTokenCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> m_config;
  std::optional<StaticConfiguration> m_static;
  std::optional<std::string> m_policy;
  std::optional<std::vector<ovx_sdk_quarn::types::PolicyDescriptorType>> m_policy_qrns;
  std::optional<std::string> m_endpoint_url;
};

class WebIdentityTokenCredentialsProvider final : public ovx_credential_types::CredentialsProvider {
 public:
  [[nodiscard]] static Builder builder() { return {}; }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // A missing token-file or role variable: CredentialsNotLoaded. An unreadable file ProviderError,
  // one that is not UTF-8 Unhandled; any failure of the call ProviderError (after one warning).
  // The provider must outlive the future.
  [[nodiscard]] ovx_credential_types::ProvideCredentials credentials() const override;

 private:
  friend class Builder;
  using Source = std::variant<provider_config::Env, StaticConfiguration>;
  WebIdentityTokenCredentialsProvider(Source source, ovx_fernix_async::time::SharedTimeSource time_source, provider_config::Fs fs,
                                      ovx_sdk_quarn::Client client, std::optional<std::string> policy,
                                      std::optional<std::vector<ovx_sdk_quarn::types::PolicyDescriptorType>> policy_qrns)
      : m_source(std::move(source)), m_time_source(std::move(time_source)), m_fs(std::move(fs)), m_client(std::move(client)),
        m_policy(std::move(policy)), m_policy_qrns(std::move(policy_qrns)) {}
  ovx::runtime::Task<ovx_credential_types::CredentialsResult> load() const;

  Source m_source;
  ovx_fernix_async::time::SharedTimeSource m_time_source;
  provider_config::Fs m_fs;
  ovx_sdk_quarn::Client m_client;
  std::optional<std::string> m_policy;
  std::optional<std::vector<ovx_sdk_quarn::types::PolicyDescriptorType>> m_policy_qrns;
};

}  // namespace ovx_config::web_identity_token
