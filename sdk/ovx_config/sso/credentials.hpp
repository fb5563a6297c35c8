// Role credentials for a single-sign-on profile: a bearer access token exchanged for the
// credentials of one role in one account through the portal's GetRoleCredentials.
//
// The token comes from the session's `PellanTokenProvider` (cached, reloaded and refreshed there)
// when the profile names a pellan-session, and otherwise (the legacy form) from the cache file
// keyed by the start URL, read at every call and used as read: no expiry check, no refresh, no
// write. Every call that obtains a token makes exactly one GetRoleCredentials request with a
// client of its own (the configured region, no identity cache). The provider keeps no credentials
// and holds no lock; it is immutable and may be called concurrently from any task. Nothing is
// logged here.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_config/sso/token.hpp"
#include "sdk/ovx_credential_types/provider.hpp"

namespace ovx_config::pellan::credentials {

// What the profile chain hands over: `pellan_account_id`, `pellan_role_name`, and the start URL and
// region of the profile (legacy) or of its pellan-session section, whose name is `session_name`.
struct PellanProviderConfig {
  std::string account_id;
  std::string role_name;
  std::string start_url;
  ovx_types::Region region;
  std::optional<std::string> session_name;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

class PellanCredentialsProvider final : public ovx_credential_types::CredentialsProvider {
 public:
  // Credentials with provider name "Pellan", the configured account id, the answer's expiry, and
  // the mark CredentialsPellan. Errors: ProviderError carrying the token provider's error (as an
  // AccessTokenError of kind ProviderError), the legacy cache file's CachedPellanTokenError, or
  // the call's SdkError; Unhandled "Pellan did not return credentials", "no access key id in
  // response", "no secret key in response". The future may outlive the provider.
  [[nodiscard]] ovx_credential_types::ProvideCredentials credentials() const override;
  // PellanCredentialsProvider { fs: .., env: .., pellan_provider_config: .., sdk_config: ..,
  // token_provider: .., time_source: .. }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

  struct State {
    provider_config::Fs fs;
    provider_config::Env env;
    PellanProviderConfig pellan_provider_config;
    ovx_types::sdk_config::SdkConfig sdk_config;
    std::optional<token::PellanTokenProvider> token_provider;
    ovx_fernix_async::time::SharedTimeSource time_source;
  };

 private:
  friend PellanCredentialsProvider build_pellan_credentials_provider(const provider_config::ProviderConfig&, PellanProviderConfig);
  explicit PellanCredentialsProvider(std::shared_ptr<const State> state) : m_state(std::move(state)) {}
  std::shared_ptr<const State> m_state;
};

// The constructor; cannot fail. With a session name the provider builds the session's token
// provider from the configuration's client configuration, `env` and `fs`.
[[nodiscard]] PellanCredentialsProvider build_pellan_credentials_provider(const provider_config::ProviderConfig& provider_config,
                                                                          PellanProviderConfig config);

}  // namespace ovx_config::pellan::credentials
