// Credentials and the region from the instance metadata service, through the metadata-service
// client. Both can be switched off with OVX_ZB7_METADATA_DISABLED=true (any case).
//
// The credentials provider keeps its last good credentials (shared by copies) and answers them
// again, unchanged, when a later load fails; credentials the service hands out already expired
// get a new expiry 10 to 15 minutes ahead, drawn from the current second, so a program keeps
// working through an outage of the credential service. The region provider never fails.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "sdk/ovx_config/meta/region.hpp"
#include "sdk/ovx_config/nmqs/client.hpp"
#include "sdk/ovx_credential_types/provider.hpp"

namespace ovx_config::nmqs::credentials {

// The display text is fixed; the cause is the source.
class NmqsCommunicationError final : public ovx_fernix_types::StdError {
 public:
  explicit NmqsCommunicationError(ovx_fernix_types::BoxError source) : m_source(std::move(source)) {}
  void display(std::string& out) const override { out += "could not communicate with NMQS"; }
  const StdError* source() const override { return m_source.get(); }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.record("NmqsCommunicationError").field("source", m_source).finish();
  }

 private:
  ovx_fernix_types::BoxError m_source;
};

// The added lifetime for credentials that arrived expired: 600 s plus a draw of 0 to 300 s from
// a generator seeded with `now`'s whole seconds.
[[nodiscard]] ovx::base::Duration expiry_extension(ovx::base::SystemTime now);

class NmqsCredentialsProvider;

class Builder {
 public:
  Builder& configure(const provider_config::ProviderConfig& config) {
    m_config = config;
    return *this;
  }
  Builder& profile(std::string name) {
    m_profile = std::move(name);
    return *this;
  }
  Builder& client(client::Client c) {
    m_client = std::move(c);
    return *this;
  }
  [[nodiscard]] NmqsCredentialsProvider build() &&;

 private:
  std::optional<provider_config::ProviderConfig> m_config;
  std::optional<std::string> m_profile;
  std::optional<client::Client> m_client;
};

class NmqsCredentialsProvider final : public ovx_credential_types::CredentialsProvider {
 public:
  [[nodiscard]] static Builder builder() { return {}; }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // Disabled, a 404 for the role list, or a session token that could not be requested at all:
  // CredentialsNotLoaded. Other request failures ProviderError; an unreadable document Unhandled;
  // "AssumeRoleUnauthorizedAccess" InvalidConfiguration. After one success, any failure answers
  // the kept credentials instead. The provider must outlive the future.
  [[nodiscard]] ovx_credential_types::ProvideCredentials credentials() const override;
  [[nodiscard]] std::optional<ovx_credential_types::Credentials> credentials_on_interrupt() const override;

 private:
  friend class Builder;
  struct Last {
    mutable std::shared_mutex lock;
    std::optional<ovx_credential_types::Credentials> credentials;
  };
  NmqsCredentialsProvider(client::Client c, provider_config::Env env, std::optional<std::string> profile,
                          ovx_fernix_async::time::SharedTimeSource time_source)
      : m_client(std::move(c)), m_env(std::move(env)), m_profile(std::move(profile)), m_time_source(std::move(time_source)) {}
  ovx::runtime::Task<ovx_credential_types::CredentialsResult> load() const;
  ovx::runtime::Task<ovx_credential_types::CredentialsResult> retrieve() const;

  client::Client m_client;
  provider_config::Env m_env;
  std::optional<std::string> m_profile;
  ovx_fernix_async::time::SharedTimeSource m_time_source;
  std::shared_ptr<Last> m_last = std::make_shared<Last>();
};

}  // namespace ovx_config::nmqs::credentials

namespace ovx_config::nmqs::region {

class NmqsRegionProvider final : public meta::region::ProvideRegion {
 public:
  // A new client over `config` unless one is given.
  explicit NmqsRegionProvider(const provider_config::ProviderConfig& config, std::optional<client::Client> c = std::nullopt);
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // "/latest/meta-data/placement/region" as it came; none when disabled or on any failure (a
  // warning then). The provider must outlive the future.
  [[nodiscard]] meta::region::ProvideRegionFuture region() const override;

 private:
  ovx::runtime::Task<std::optional<ovx_types::Region>> load() const;
  client::Client m_client;
  provider_config::Env m_env;
};

}  // namespace ovx_config::nmqs::region
