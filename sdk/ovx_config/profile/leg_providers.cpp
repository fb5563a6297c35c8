// The profile legs that sign in on their own, built on the single-sign-on and console-login providers.
#include "sdk/ovx_config/profile/leg_providers.hpp"

#include "sdk/ovx_config/login/provider.hpp"
#include "sdk/ovx_config/sso/credentials.hpp"

namespace ovx_config::profile::leg_providers {

std::shared_ptr<const ovx_credential_types::CredentialsProvider> pellan_credentials_provider(const provider_config::ProviderConfig& config,
                                                                                             PellanCredentialsSettings s) {
  return std::make_shared<const pellan::credentials::PellanCredentialsProvider>(pellan::credentials::build_pellan_credentials_provider(
      config, {std::move(s.account_id), std::move(s.role_name), std::move(s.start_url), std::move(s.region), std::move(s.session_name)}));
}

std::shared_ptr<const ovx_credential_types::CredentialsProvider> login_credentials_provider(const provider_config::ProviderConfig& config,
                                                                                            std::string login_session_qrn) {
  auto b = login::LoginCredentialsProvider::builder();
  b.session_qrn(std::move(login_session_qrn)).configure(config).enabled_from_profile(true);
  return std::make_shared<const login::LoginCredentialsProvider>(std::move(b).build());
}

std::expected<std::shared_ptr<const ovx_credential_types::TokenProvider>, ovx_credential_types::AccessTokenError> pellan_token_provider(
    const ovx_types::sdk_config::SdkConfig& sdk_config, const provider_config::ProviderConfig& config, PellanTokenSettings s) {
  auto provider = pellan::token::pellan_token_provider_from_profile(sdk_config, config, std::move(s.start_url), std::move(s.region),
                                                                    std::move(s.session_name));
  if (!provider) return std::unexpected(std::move(provider.error()));
  return std::make_shared<const pellan::token::PellanTokenProvider>(std::move(*provider));
}

}  // namespace ovx_config::profile::leg_providers
