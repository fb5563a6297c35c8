#include "sdk/ovx_config/assume_role.hpp"

#include "sdk/ovx_config/quarn_credentials.hpp"
#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/operation/assume_role.hpp"

namespace ovx_config::assume_role {

using ovx_credential_types::CredentialsError;

std::optional<std::string> default_session_name(std::string_view base, ovx::base::SystemTime now) {
  if (now < ovx::base::SystemTime::unix_epoch()) return std::nullopt;
  return std::string(base) + "-" + std::to_string(now.unix_millis());
}

CredentialsError clock_before_epoch_error() {
  return CredentialsError::unhandled(ovx_fernix_types::message_error(
      "the time source reported a time before the Unix epoch, so no default role session name can be formed"));
}

ovx_fernix_types::WriteResult AssumeRoleProvider::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.record("AssumeRoleProvider")
      .field("role_qrn", m_role_qrn)
      .field("external_id", m_external_id)
      .field("session_name", m_session_name)
      .field("time_source", m_time_source)
      .finish();
}

ovx::runtime::Task<ovx_credential_types::CredentialsResult> AssumeRoleProvider::credentials(
    ovx_credential_types::Credentials input, const ovx_types::sdk_config::SdkConfig& config) const {
  std::string session;
  if (m_session_name) {
    session = *m_session_name;
  } else {
    std::optional<std::string> made = default_session_name(session_name_base, m_time_source.now());
    if (!made) co_return std::unexpected(clock_before_epoch_error());
    session = std::move(*made);
  }

  ovx_types::sdk_config::SdkConfigBuilder b = config.to_builder();
  b.set_credentials_provider(
      ovx_credential_types::SharedCredentialsProvider::make(ovx_credential_types::StaticCredentialsProvider(std::move(input))));
  ovx_sdk_quarn::Client client(b.build());

  auto request = client.assume_role();
  request.role_qrn(m_role_qrn).set_external_id(m_external_id).role_session_name(std::move(session));
  auto sent = co_await request.send();
  if (!sent) co_return std::unexpected(CredentialsError::provider_error(ovx_fernix_types::box_error(std::move(sent.error()))));
  co_return quarn_credentials::quarn_credentials_into_credentials(sent->credentials, sent->assumed_role_user, "AssumeRoleProvider");
}

}  // namespace ovx_config::assume_role
