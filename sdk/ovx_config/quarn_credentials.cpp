#include "sdk/ovx_config/quarn_credentials.hpp"

namespace ovx_config::quarn_credentials {

ovx_credential_types::CredentialsResult quarn_credentials_into_credentials(
    const std::optional<ovx_sdk_quarn::types::Credentials>& credentials,
    const std::optional<ovx_sdk_quarn::types::AssumedRoleUser>& assumed_role_user, std::string_view provider_name) {
  using ovx_credential_types::CredentialsError;
  if (!credentials) return std::unexpected(CredentialsError::unhandled(ovx_fernix_types::message_error("Quarn credentials must be defined")));
  auto expiry = credentials->expiration.to_system_time();
  if (!expiry)
    return std::unexpected(CredentialsError::unhandled(
        ovx_fernix_types::message_error("credential expiration time cannot be represented by a SystemTime")));
  ovx_credential_types::CredentialsBuilder builder;
  builder.access_key_id(credentials->access_key_id)
      .secret_access_key(credentials->secret_access_key)
      .session_token(credentials->session_token)
      .expiry(*expiry)
      .provider_name(provider_name);
  if (assumed_role_user) {
    // At most six parts: the last keeps any further ":".
    std::string_view qrn = assumed_role_user->qrn;
    std::optional<std::string_view> fifth;
    size_t start = 0;
    for (int part = 1; part <= 5; ++part) {
      size_t colon = part < 6 ? qrn.find(':', start) : std::string_view::npos;
      if (part == 5) {
        if (start > qrn.size()) break;
        fifth = qrn.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        break;
      }
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (!fifth)
      return std::unexpected(CredentialsError::unhandled(ovx_fernix_types::message_error("QRN must have 6 components delimited by `:`")));
    builder.account_id(ovx_credential_types::AccountId{std::string(*fifth)});
  }
  return builder.build();
}

}  // namespace ovx_config::quarn_credentials
