// The profile legs that sign in on their own: single sign-on (a `pellan_session` or
// `pellan_start_url` profile), console login (a `login_session` profile) and the single-sign-on
// bearer token of the profile token provider. The profile chain builds them only through these
// factories; their providers live beside this directory, in sdk/ovx_config/sso and
// sdk/ovx_config/login.
//
// Each factory is called once per profile provider, when its chain is built (at the first
// request), with settings the profile chain has already checked. None reads a file or calls a
// service while it builds: the providers do that when they are asked. A factory that cannot build
// its provider says so through the provider's answers (or, for the token, its error), never by
// stopping the process.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_credential_types/token.hpp"
#include "sdk/ovx_types/sdk_config.hpp"

namespace ovx_config::profile::leg_providers {

// A single-sign-on base that resolves credentials: both the account id and the role name are set.
struct PellanCredentialsSettings {
  std::string account_id;                   // `pellan_account_id`
  std::string role_name;                    // `pellan_role_name`
  std::string start_url;                    // `pellan_start_url` (of the profile, or of its pellan-session section)
  ovx_types::Region region;                 // `pellan_region` (likewise)
  std::optional<std::string> session_name;  // `pellan_session`; none for the legacy form by start URL
};

// The single-sign-on credentials provider of a profile's base; it records the mark
// CredentialsPellan on what it returns. `config` is the profile provider's configuration (its
// parsed profile set already loaded; `provider_config_client_config(config)` gives the client
// configuration of its portal and OIDC calls).
[[nodiscard]] std::shared_ptr<const ovx_credential_types::CredentialsProvider> pellan_credentials_provider(
    const provider_config::ProviderConfig& config, PellanCredentialsSettings settings);

// The console-login credentials provider of a `login_session` base, built with
// `enabled_from_profile` set (it records CredentialsProfileLogin).
[[nodiscard]] std::shared_ptr<const ovx_credential_types::CredentialsProvider> login_credentials_provider(
    const provider_config::ProviderConfig& config, std::string login_session_qrn);

// What the profile token provider hands to the single-sign-on token provider.
struct PellanTokenSettings {
  std::optional<std::string> session_name;  // `pellan_session`; none when the profile gives only a start URL
  std::string start_url;
  ovx_types::Region region;
};

// The single-sign-on token provider of a profile whose base is single sign-on. `sdk_config` is
// `provider_config_client_config(config)`; the environment and file system are `config`'s. An
// error (for example a base without a session name, which has no token cache) is the profile
// token provider's answer, once to the first request and as its substitute afterwards.
[[nodiscard]] std::expected<std::shared_ptr<const ovx_credential_types::TokenProvider>, ovx_credential_types::AccessTokenError>
pellan_token_provider(const ovx_types::sdk_config::SdkConfig& sdk_config, const provider_config::ProviderConfig& config,
                      PellanTokenSettings settings);

}  // namespace ovx_config::profile::leg_providers
