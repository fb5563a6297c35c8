// Provider chains: ordered lists of credentials, region or bearer-token providers asked one after
// another until one answers.
//
// A credentials or token chain moves on only when a member says it is not set up here (the
// not-loaded kind); any other error ends the walk with that error, so a broken configuration is
// never hidden by a later source. A chain in which every member declined answers not-loaded with
// the list of attempts. A region chain never fails: the first region found wins, else none.
//
// Chains are immutable once assembled and may be walked by any number of tasks at once; members
// are asked strictly one at a time. A chain must outlive the futures it hands out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/ovx_config/meta/region.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_credential_types/token.hpp"

namespace ovx_config::meta {

// The cause of a chain's final not-loaded error: every member that declined, with its error.
// Text: "no providers were configured in the chain" when empty, else "no credentials found in
// chain. Attempted:" and per attempt a line break, two blanks, the name, ": " and the error with
// each of its causes after ": ".
template <class E>
class BasicProviderChainError final : public ovx_fernix_types::StdError {
 public:
  struct Attempt {
    std::string name;
    E error;
  };
  explicit BasicProviderChainError(std::vector<Attempt> attempts) : m_attempts(std::move(attempts)) {}
  [[nodiscard]] const std::vector<Attempt>& attempts() const { return m_attempts; }
  void display(std::string& out) const override;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

 private:
  std::vector<Attempt> m_attempts;
};
using ProviderChainError = BasicProviderChainError<ovx_credential_types::CredentialsError>;
using TokenProviderChainError = BasicProviderChainError<ovx_credential_types::AccessTokenError>;

namespace credentials::chain {

class CredentialsProviderChain final : public ovx_credential_types::CredentialsProvider {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<const ovx_credential_types::CredentialsProvider>>;
  CredentialsProviderChain() = default;
  [[nodiscard]] static CredentialsProviderChain first_try(std::string name,
                                                          std::shared_ptr<const ovx_credential_types::CredentialsProvider> p);
  [[nodiscard]] CredentialsProviderChain or_else(std::string name,
                                                 std::shared_ptr<const ovx_credential_types::CredentialsProvider> p) &&;
  [[nodiscard]] const std::vector<Entry>& providers() const { return m_providers; }

  // CredentialsProviderChain { providers: ["Environment", ...] }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // The walk (debug span "credentials_provider_chain" per member, target
  // ovx_config::meta::credentials::chain).
  [[nodiscard]] ovx_credential_types::ProvideCredentials credentials() const override;
  // The first member's fallback credentials, in order; never waits.
  [[nodiscard]] std::optional<ovx_credential_types::Credentials> credentials_on_interrupt() const override;

 private:
  ovx::runtime::Task<ovx_credential_types::CredentialsResult> walk() const;
  std::vector<Entry> m_providers;
};

}  // namespace credentials::chain

namespace region {

class RegionProviderChain final : public ProvideRegion {
 public:
  RegionProviderChain() = default;
  [[nodiscard]] static RegionProviderChain first_try(std::shared_ptr<const ProvideRegion> p);
  [[nodiscard]] RegionProviderChain or_else(std::shared_ptr<const ProvideRegion> p) &&;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // The first region a member yields (debug span "region_provider_chain" per member, target
  // ovx_config::meta::region); none at once for an empty chain.
  [[nodiscard]] ProvideRegionFuture region() const override;

 private:
  ovx::runtime::Task<std::optional<Region>> walk() const;
  std::vector<std::shared_ptr<const ProvideRegion>> m_providers;
};

}  // namespace region

namespace token {

class TokenProviderChain final : public ovx_credential_types::TokenProvider {
 public:
  using Entry = std::pair<std::string, std::shared_ptr<const ovx_credential_types::TokenProvider>>;
  [[nodiscard]] static TokenProviderChain first_try(std::string name, std::shared_ptr<const ovx_credential_types::TokenProvider> p);
  [[nodiscard]] TokenProviderChain or_else(std::string name, std::shared_ptr<const ovx_credential_types::TokenProvider> p) &&;
  // TokenProviderChain { providers: ["Profile"] }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  // The walk (debug span "token_provider_chain" per member, target ovx_config::meta::token).
  [[nodiscard]] ovx_credential_types::ProvideToken provide_token() const override;

 private:
  ovx::runtime::Task<ovx_credential_types::TokenResult> walk() const;
  std::vector<Entry> m_providers;
};

}  // namespace token

}  // namespace ovx_config::meta
