// A resolved profile chain turned into providers: one base provider chosen by the base's kind and
// one role hop per role, and the table of sources a profile can name with `credential_source`.
// Neither step reads a file or sends a request.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/ovx_config/assume_role.hpp"
#include "sdk/ovx_config/profile/repr.hpp"
#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_credential_types/provider.hpp"

namespace ovx_config::profile {

using SharedProvider = std::shared_ptr<const ovx_credential_types::CredentialsProvider>;

// A provider that answers one fixed error to every request, where a source cannot be built.
class FailingCredentialsProvider final : public ovx_credential_types::CredentialsProvider {
 public:
  FailingCredentialsProvider(std::string_view name, ovx_credential_types::CredentialsError error)
      : m_name(name), m_error(std::move(error)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write(m_name); }
  ovx_credential_types::ProvideCredentials credentials() const override {
    return ovx_credential_types::ProvideCredentials::ready(std::unexpected(m_error));
  }

 private:
  std::string m_name;
  ovx_credential_types::CredentialsError m_error;
};

// ASCII A-Z lowered; every other byte (non-ASCII included) unchanged.
[[nodiscard]] std::string lowercase_source_name(std::string_view name);

// Source name (lower-cased) to provider; lookups share the providers and whatever state they keep.
using NamedSourceTable = std::map<std::string, SharedProvider, std::less<>>;

// The custom sources, then "Environment", "Zb7InstanceMetadata" and "QcxContainer" where no custom
// source has exactly that name (the built-in provider is then not created), every name lowered.
[[nodiscard]] NamedSourceTable build_named_source_table(const std::map<std::string, SharedProvider>& custom,
                                                        const provider_config::ProviderConfig& config);
// The provider under the lowered name, or null.
[[nodiscard]] SharedProvider lookup_named_source(const NamedSourceTable& table, std::string_view name);

struct ProviderChain {
  SharedProvider base;
  std::vector<assume_role::AssumeRoleProvider> chain;  // in the order the roles are assumed
  // ProviderChain { base: .., chain: [..] }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

// UnknownProvider for a named source the table lacks; TokenProviderConfig for single-sign-on
// settings without account id and role name. Logs the base and each role at debug level
// (target ovx_config::profile::credentials::exec).
[[nodiscard]] std::expected<ProviderChain, ProfileFileError> make_provider_chain(const provider_config::ProviderConfig& config,
                                                                                const ProfileChain& chain,
                                                                                const NamedSourceTable& table);

}  // namespace ovx_config::profile
