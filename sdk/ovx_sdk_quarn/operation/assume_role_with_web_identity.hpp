// AssumeRoleWithWebIdentity: temporary credentials of a role for a web-identity token. Sent
// unsigned: the token in the body is the only proof of identity, and no credentials provider is
// asked.
#pragma once

#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/error.hpp"
#include "sdk/ovx_sdk_quarn/protocol.hpp"

namespace ovx_sdk_quarn::operation::assume_role_with_web_identity {

using error::AssumeRoleWithWebIdentityError;

struct AssumeRoleWithWebIdentityInput {
  std::optional<std::string> role_qrn;
  std::optional<std::string> role_session_name;
  std::optional<std::string> web_identity_token;  // never shown
  std::optional<std::string> provider_id;
  std::optional<std::vector<types::PolicyDescriptorType>> policy_qrns;
  std::optional<std::string> policy;
  std::optional<int32_t> duration_seconds;
  std::optional<int32_t> minimum_session_token_size;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

struct AssumeRoleWithWebIdentityOutput {
  std::optional<types::Credentials> credentials;  // never shown
  std::optional<std::string> subject_from_web_identity_token;
  std::optional<types::AssumedRoleUser> assumed_role_user;
  std::optional<int32_t> packed_policy_size;
  std::optional<std::string> provider;
  std::optional<std::string> audience;
  std::optional<std::string> source_identity;
  std::optional<int32_t> session_token_utilization;
  std::optional<int32_t> session_token_size;
  std::optional<std::string> _request_id;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

using SendResult =
    std::expected<AssumeRoleWithWebIdentityOutput, ovx_sdk_core::client::operation::SendError<AssumeRoleWithWebIdentityError>>;

[[nodiscard]] const ovx_sdk_core::client::operation::OperationInfo& info();
[[nodiscard]] ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin();
[[nodiscard]] std::string serialize_assume_role_with_web_identity_input(const AssumeRoleWithWebIdentityInput& input);
[[nodiscard]] protocol::Decoded<AssumeRoleWithWebIdentityOutput> read_assume_role_with_web_identity_result(const protocol::Headers& headers,
                                                                                                          std::string_view body);

class AssumeRoleWithWebIdentityFluentBuilder {
 public:
  explicit AssumeRoleWithWebIdentityFluentBuilder(std::shared_ptr<const ovx_sdk_core::client::Handle> handle) : m_handle(std::move(handle)) {}
  AssumeRoleWithWebIdentityFluentBuilder& role_qrn(std::string v) { m_input.role_qrn = std::move(v); return *this; }
  AssumeRoleWithWebIdentityFluentBuilder& role_session_name(std::string v) { m_input.role_session_name = std::move(v); return *this; }
  AssumeRoleWithWebIdentityFluentBuilder& web_identity_token(std::string v) { m_input.web_identity_token = std::move(v); return *this; }
  AssumeRoleWithWebIdentityFluentBuilder& set_policy(std::optional<std::string> v) { m_input.policy = std::move(v); return *this; }
  AssumeRoleWithWebIdentityFluentBuilder& set_policy_qrns(std::optional<std::vector<types::PolicyDescriptorType>> v) {
    m_input.policy_qrns = std::move(v);
    return *this;
  }
  AssumeRoleWithWebIdentityFluentBuilder& input(AssumeRoleWithWebIdentityInput v) { m_input = std::move(v); return *this; }
  AssumeRoleWithWebIdentityFluentBuilder& config_override(config::Builder o) { m_override.emplace(std::move(o)); return *this; }
  // Consumes what was set: the builder is empty afterwards.
  [[nodiscard]] ovx::runtime::Task<SendResult> send();

 private:
  std::shared_ptr<const ovx_sdk_core::client::Handle> m_handle;
  AssumeRoleWithWebIdentityInput m_input;
  std::optional<config::Builder> m_override;
};

}  // namespace ovx_sdk_quarn::operation::assume_role_with_web_identity
