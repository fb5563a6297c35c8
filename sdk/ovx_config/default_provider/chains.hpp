// The default region, credentials and token chains: what `ConfigLoader::load` uses when the loader
// was given no region, credentials provider or token provider of its own, and what a command
// builds directly for a named profile.
//
// Region: the environment, the selected profile (following `source_profile`), the instance
// metadata service. Credentials: "Environment", "Profile", "WebIdentityToken", "QcxContainer",
// "Zb7InstanceMetadata", asked in that order. Token: "Profile" alone. Building reads no file and
// sends no request, except that a builder without a region runs the region chain first.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/task.hpp"
#include "sdk/ovx_config/meta/chains.hpp"
#include "sdk/ovx_config/profile/credentials.hpp"
#include "sdk/ovx_config/profile/token.hpp"
#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_credential_types/token.hpp"

namespace ovx_config::default_provider {

namespace region {

class DefaultRegionChain final : public meta::region::ProvideRegion {
 public:
  explicit DefaultRegionChain(meta::region::RegionProviderChain chain) : m_chain(std::move(chain)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  [[nodiscard]] meta::region::ProvideRegionFuture region() const override { return m_chain.region(); }

 private:
  meta::region::RegionProviderChain m_chain;
};

class Builder {
 public:
  // The environment provider reads `config`'s environment; the profile and metadata region
  // providers are built from copies of it (their profile name untouched).
  Builder& configure(const provider_config::ProviderConfig& config) {
    m_config = config;
    return *this;
  }
  Builder& profile_name(std::string name) {
    m_profile_name = std::move(name);
    return *this;
  }
  [[nodiscard]] DefaultRegionChain build() const;

 private:
  std::optional<provider_config::ProviderConfig> m_config;
  std::optional<std::string> m_profile_name;
};

}  // namespace region

// What the credentials and token chain builders share: the configuration (also handed to the
// region chain), a profile name for the profile provider and the profile region lookup, and an
// optional fixed region that spares the region chain.
template <class ProfileBuilder>
class ChainBuilderBase {
 public:
  void set_profile_name(std::string name) {
    m_profile.profile_name(name);
    m_region_chain.profile_name(std::move(name));
  }
  void set_configuration(const provider_config::ProviderConfig& config) {
    m_region_chain.configure(config);
    m_config = config;
  }
  void set_fixed_region(std::optional<ovx_types::Region> region) { m_region = std::move(region); }

 protected:
  // The fixed region, else the region chain's answer (possibly none).
  [[nodiscard]] ovx::runtime::Task<std::optional<ovx_types::Region>> resolve_region() const {
    if (m_region) co_return *m_region;
    region::DefaultRegionChain chain = m_region_chain.build();
    auto asked = chain.region();
    co_return co_await asked;
  }
  // The configuration every source is built from; the profile builder is configured with it.
  provider_config::ProviderConfig settle(std::optional<ovx_types::Region> region) {
    provider_config::ProviderConfig config =
        provider_config::provider_config_with_region(m_config.value_or(provider_config::new_provider_config()), std::move(region));
    m_profile.configure(config);
    return config;
  }
  ProfileBuilder m_profile;

 private:
  std::optional<provider_config::ProviderConfig> m_config;
  std::optional<std::optional<ovx_types::Region>> m_region;
  region::Builder m_region_chain;
};

namespace credentials {

class DefaultCredentialsChain final : public ovx_credential_types::CredentialsProvider {
 public:
  explicit DefaultCredentialsChain(meta::credentials::chain::CredentialsProviderChain chain) : m_chain(std::move(chain)) {}
  // DefaultCredentialsChain { provider_chain: CredentialsProviderChain { providers: [..] } }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // The chain's walk inside the debug span "default_credentials_chain"
  // (target ovx_config::default_provider::credentials). The chain must outlive the future.
  [[nodiscard]] ovx_credential_types::ProvideCredentials credentials() const override;
  [[nodiscard]] std::optional<ovx_credential_types::Credentials> credentials_on_interrupt() const override {
    return m_chain.credentials_on_interrupt();
  }

 private:
  ovx::runtime::Task<ovx_credential_types::CredentialsResult> walk() const;
  meta::credentials::chain::CredentialsProviderChain m_chain;
};

class Builder : ChainBuilderBase<profile::credentials::Builder> {
 public:
  // Names the profile of the profile credentials provider and of the profile region lookup; the
  // web-identity, container and metadata sources are built from the configuration alone.
  Builder& profile_name(std::string name) {
    set_profile_name(std::move(name));
    return *this;
  }
  // Replaces an earlier configuration; the profile name stays.
  Builder& configure(const provider_config::ProviderConfig& config) {
    set_configuration(config);
    return *this;
  }
  // A fixed region (none included): the region chain is not run.
  Builder& set_region(std::optional<ovx_types::Region> region) {
    set_fixed_region(std::move(region));
    return *this;
  }
  // Runs the region chain when no region was given; then builds every source. The builder must
  // outlive the task.
  [[nodiscard]] ovx::runtime::Task<DefaultCredentialsChain> build() &&;
  // The same with the region already known (the loader's case); never suspends, so it is plain.
  [[nodiscard]] DefaultCredentialsChain build_with_region(std::optional<ovx_types::Region> region) &&;
};

}  // namespace credentials

namespace token {

class DefaultTokenChain final : public ovx_credential_types::TokenProvider {
 public:
  explicit DefaultTokenChain(meta::token::TokenProviderChain chain) : m_chain(std::move(chain)) {}
  // DefaultTokenChain { provider_chain: TokenProviderChain { providers: ["Profile"] } }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  [[nodiscard]] ovx_credential_types::ProvideToken provide_token() const override { return m_chain.provide_token(); }

 private:
  meta::token::TokenProviderChain m_chain;
};

class Builder : ChainBuilderBase<profile::token::Builder> {
 public:
  Builder& profile_name(std::string name) {
    set_profile_name(std::move(name));
    return *this;
  }
  Builder& configure(const provider_config::ProviderConfig& config) {
    set_configuration(config);
    return *this;
  }
  Builder& token_builder_region(std::optional<ovx_types::Region> region) {
    set_fixed_region(std::move(region));
    return *this;
  }
  [[nodiscard]] ovx::runtime::Task<DefaultTokenChain> build() &&;
  [[nodiscard]] DefaultTokenChain build_with_region(std::optional<ovx_types::Region> region) &&;
};

}  // namespace token

namespace chains {

// Asked by `load` when the loader has no region.
[[nodiscard]] ovx::runtime::Task<std::optional<ovx_types::Region>> default_region_chain(
    const provider_config::ProviderConfig& config);
// Built by `load` from its provider configuration when the loader has no credentials provider
// and was not told to have none. When the configuration holds no region, the build runs a region
// chain of its own. The configuration must outlive the task.
[[nodiscard]] ovx::runtime::Task<std::optional<ovx_credential_types::SharedCredentialsProvider>> default_credentials_chain(
    const provider_config::ProviderConfig& config);
// Built by `load` the same way when the loader has no token provider.
[[nodiscard]] ovx::runtime::Task<std::optional<ovx_credential_types::SharedTokenProvider>> default_token_chain(
    const provider_config::ProviderConfig& config);

}  // namespace chains

}  // namespace ovx_config::default_provider
