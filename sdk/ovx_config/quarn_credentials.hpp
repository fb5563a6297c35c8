// The security-token service's temporary credentials as the SDK's `Credentials`: its expiration
// as the expiry and, when an assumed-role user is named, the account id taken from the fifth
// ":"-separated part of that user's QRN.
#pragma once

#include <optional>

#include "sdk/ovx_credential_types/provider.hpp"
#include "sdk/ovx_sdk_quarn/types.hpp"

namespace ovx_config::quarn_credentials {

// Unhandled: no credentials ("Quarn credentials must be defined"), an expiration no system time
// can hold, or a QRN of fewer than five parts. `provider_name` lives as long as the program.
[[nodiscard]] ovx_credential_types::CredentialsResult quarn_credentials_into_credentials(
    const std::optional<ovx_sdk_quarn::types::Credentials>& credentials,
    const std::optional<ovx_sdk_quarn::types::AssumedRoleUser>& assumed_role_user, std::string_view provider_name);

}  // namespace ovx_config::quarn_credentials
