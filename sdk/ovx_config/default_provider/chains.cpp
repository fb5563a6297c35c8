#include "sdk/ovx_config/default_provider/chains.hpp"

namespace ovx_config::default_provider::chains {

ovx::runtime::Task<std::optional<ovx_types::Region>> default_region_chain(const provider_config::ProviderConfig&) {
  co_return std::nullopt;
}

std::optional<ovx_credential_types::SharedCredentialsProvider> default_credentials_chain(
    const provider_config::ProviderConfig&) {
  return std::nullopt;
}

std::optional<ovx_credential_types::SharedTokenProvider> default_token_chain(const provider_config::ProviderConfig&) {
  return std::nullopt;
}

}  // namespace ovx_config::default_provider::chains
