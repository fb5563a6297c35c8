// The default region, credentials and token chains: what `ConfigLoader::load` uses when the loader
// was given no region, credentials provider or token provider of its own.
//
// The chains are not assembled yet (the profile's sources and single sign-on tokens are missing;
// the environment, web-identity, container and metadata sources exist beside this file). Until
// they are, each chain has no member and answers none, so a load without overrides gives a
// configuration without region, credentials provider or token provider.
#pragma once

#include <optional>

#include "platform/runtime/task.hpp"
#include "sdk/ovx_config/provider_config.hpp"
#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_credential_types/token.hpp"

namespace ovx_config::default_provider::chains {

// Asked by `load` when the loader has no region.
[[nodiscard]] ovx::runtime::Task<std::optional<ovx_types::Region>> default_region_chain(
    const provider_config::ProviderConfig& config);
// Built by `load` from its provider configuration (region already resolved) when the loader
// has no credentials provider and was not told to have none.
[[nodiscard]] std::optional<ovx_credential_types::SharedCredentialsProvider> default_credentials_chain(
    const provider_config::ProviderConfig& config);
// Built by `load` the same way when the loader has no token provider.
[[nodiscard]] std::optional<ovx_credential_types::SharedTokenProvider> default_token_chain(
    const provider_config::ProviderConfig& config);

}  // namespace ovx_config::default_provider::chains
