// Stand-ins for the single-sign-on and console-login legs until their providers are linked in:
// each answers with an error that names what is missing, so a profile that needs one fails
// clearly and the chain stops there instead of trying another source behind the user's back.
#include "sdk/ovx_config/profile/leg_providers.hpp"

#include "sdk/ovx_config/profile/exec.hpp"

namespace ovx_config::profile::leg_providers {

namespace {
ovx_fernix_types::BoxError missing(std::string_view what) {
  return ovx_fernix_types::message_error(std::string(what) + " is not available in this build");
}
}  // namespace

std::shared_ptr<const ovx_credential_types::CredentialsProvider> pellan_credentials_provider(const provider_config::ProviderConfig&,
                                                                                             PellanCredentialsSettings) {
  return std::make_shared<const FailingCredentialsProvider>(
      "PellanCredentialsProvider", ovx_credential_types::CredentialsError::provider_error(missing("the single-sign-on credentials provider")));
}

std::shared_ptr<const ovx_credential_types::CredentialsProvider> login_credentials_provider(const provider_config::ProviderConfig&,
                                                                                            std::string) {
  return std::make_shared<const FailingCredentialsProvider>(
      "LoginCredentialsProvider", ovx_credential_types::CredentialsError::provider_error(missing("the console-login credentials provider")));
}

std::expected<std::shared_ptr<const ovx_credential_types::TokenProvider>, ovx_credential_types::AccessTokenError> pellan_token_provider(
    const ovx_types::sdk_config::SdkConfig&, const provider_config::ProviderConfig&, PellanTokenSettings) {
  return std::unexpected(ovx_credential_types::AccessTokenError::invalid_configuration(missing("the single-sign-on token provider")));
}

}  // namespace ovx_config::profile::leg_providers
