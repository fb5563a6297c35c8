// AssumeRoleWithWebIdentity: temporary credentials of a role for a web-identity token. Sent
// unsigned: the token in the body is the only proof of identity, and no credentials provider is
// asked.
#pragma once

#include "platform/base/secret.hpp"
#include "sdk/ovx_sdk_core/client/input_members.hpp"
#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/error.hpp"
#include "sdk/ovx_sdk_quarn/protocol.hpp"

namespace ovx_sdk_quarn::operation::assume_role_with_web_identity {

using error::AssumeRoleWithWebIdentityError;

// The members of AssumeRoleWithWebIdentityInput, in declared order. The token is kept in wiping
// storage, so that none of the copies the builders make and drop leaves it in a freed block.
#define OVX_ASSUME_ROLE_WITH_WEB_IDENTITY_INPUT_MEMBERS(X)         \
  X(role_qrn, std::string)                                         \
  X(role_session_name, std::string)                                \
  X(web_identity_token, ovx::base::WipingString) /* never shown */ \
  X(provider_id, std::string)                                      \
  X(policy_qrns, std::vector<types::PolicyDescriptorType>)         \
  X(policy, std::string)                                           \
  X(duration_seconds, int32_t)                                     \
  X(minimum_session_token_size, int32_t)

struct AssumeRoleWithWebIdentityInput {
  OVX_ASSUME_ROLE_WITH_WEB_IDENTITY_INPUT_MEMBERS(OVX_INPUT_MEMBER)
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

// The input's slots, each set or cleared by its setters; `build` copies them into an input and
// checks nothing.
class AssumeRoleWithWebIdentityInputBuilder {
 public:
#define OVX_SETTERS(name, Type) OVX_INPUT_SETTERS(AssumeRoleWithWebIdentityInputBuilder, m_slots, name, Type)
  OVX_ASSUME_ROLE_WITH_WEB_IDENTITY_INPUT_MEMBERS(OVX_SETTERS)
#undef OVX_SETTERS
  [[nodiscard]] AssumeRoleWithWebIdentityInput build() const { return m_slots; }

 private:
  friend class AssumeRoleWithWebIdentityFluentBuilder;
  AssumeRoleWithWebIdentityInput m_slots;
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
  // The input builder's setters, each changing `inner`.
#define OVX_SETTERS(name, Type) OVX_INPUT_SETTERS(AssumeRoleWithWebIdentityFluentBuilder, m_inner.m_slots, name, Type)
  OVX_ASSUME_ROLE_WITH_WEB_IDENTITY_INPUT_MEMBERS(OVX_SETTERS)
#undef OVX_SETTERS
  AssumeRoleWithWebIdentityFluentBuilder& config_override(config::Builder o) { m_override.emplace(std::move(o)); return *this; }
  // Consumes what was set: the builder is empty afterwards.
  [[nodiscard]] ovx::runtime::Task<SendResult> send();

 private:
  std::shared_ptr<const ovx_sdk_core::client::Handle> m_handle;
  AssumeRoleWithWebIdentityInputBuilder m_inner;
  std::optional<config::Builder> m_override;
};

}  // namespace ovx_sdk_quarn::operation::assume_role_with_web_identity
