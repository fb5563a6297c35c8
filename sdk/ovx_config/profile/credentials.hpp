// The credentials of the selected profile of the shared configuration files: the base source of
// the profile's chain, then each role assumption with the credentials of the step before.
//
// The profile files are read, the chain resolved and its providers built once per provider, at
// the first request, and the outcome is kept for the provider's life (a failure included; later
// changes to the files are not seen). A failed build is handed out once and then answered with
// "profile file credentials provider initialization error already taken" (Unhandled); a build
// that found nothing to load (a missing profile, a token-only single-sign-on profile) answers its
// not-loaded error to every request, so the default chain moves on each time. Credentials are not
// cached here: every request runs the base source and every hop again.
//
// Copies share one configuration and one inner cell; requests may run from many tasks at once.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/ovx_config/profile/builder.hpp"
#include "sdk/ovx_config/profile/error_taking_once_cell.hpp"
#include "sdk/ovx_config/profile/exec.hpp"

namespace ovx_config::profile::credentials {

class ProfileFileCredentialsProvider;

class Builder : public ProfileBuilderSettings<Builder> {
 public:
  // Serves `credential_source = <name>` in place of a built-in source of exactly that name.
  Builder& with_custom_provider(std::string name, SharedProvider provider) {
    m_custom.insert_or_assign(std::move(name), std::move(provider));
    return *this;
  }
  // Reads no file, starts no request; creates the built-in named sources.
  [[nodiscard]] ProfileFileCredentialsProvider build() const;

 private:
  std::map<std::string, SharedProvider> m_custom;
};

class ProfileFileCredentialsProvider final : public ovx_credential_types::CredentialsProvider {
 public:
  [[nodiscard]] static Builder builder() { return {}; }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // Returns (first request of a build that failed, else every request):
  // - no profile defined, or the selected one holds no credential information: CredentialsNotLoaded without a cause;
  // - a missing selected or source profile, single-sign-on settings without region or start URL,
  //   or a token-only single-sign-on profile: CredentialsNotLoaded with the resolution error's text;
  // - any other load, resolution or build failure: InvalidConfiguration "ProfileFile provider
  //   could not be built: ..." (then the taken error);
  // - a failed base source or hop: ProviderError with that error as cause (after a warning);
  // - else the last step's credentials with the mark CredentialsProfile appended.
  // The provider must outlive the future.
  [[nodiscard]] ovx_credential_types::ProvideCredentials credentials() const override;
  [[nodiscard]] const provider_config::ProviderConfig& provider_config() const { return m_shared->config; }

 private:
  friend class Builder;
  struct Shared {
    provider_config::ProviderConfig config;
    NamedSourceTable named_sources;
  };
  // No chain: nothing to load here.
  struct ChainProvider {
    std::optional<std::shared_ptr<const ProviderChain>> chain;
  };
  using Cell = ErrorTakingOnceCell<ChainProvider, ovx_credential_types::CredentialsError>;
  explicit ProfileFileCredentialsProvider(std::shared_ptr<const Shared> shared) : m_shared(std::move(shared)) {}
  ovx::runtime::Task<ovx_credential_types::CredentialsResult> load() const;
  ovx::runtime::Task<std::expected<ChainProvider, ovx_credential_types::CredentialsError>> build_chain() const;

  std::shared_ptr<const Shared> m_shared;
  std::shared_ptr<Cell> m_inner = std::make_shared<Cell>();
};

}  // namespace ovx_config::profile::credentials
