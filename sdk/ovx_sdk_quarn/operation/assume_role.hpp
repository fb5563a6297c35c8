// AssumeRole: temporary credentials of a role for a request signed with the caller's own.
#pragma once

#include "sdk/ovx_sdk_core/client/input_members.hpp"
#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/error.hpp"
#include "sdk/ovx_sdk_quarn/protocol.hpp"

namespace ovx_sdk_quarn::operation::assume_role {

using error::AssumeRoleError;

// The members of AssumeRoleInput, in declared order.
#define OVX_ASSUME_ROLE_INPUT_MEMBERS(X)                  \
  X(role_qrn, std::string)                               \
  X(role_session_name, std::string)                      \
  X(policy_qrns, std::vector<types::PolicyDescriptorType>) \
  X(policy, std::string)                                 \
  X(duration_seconds, int32_t)                           \
  X(tags, std::vector<types::Tag>)                       \
  X(transitive_tag_keys, std::vector<std::string>)       \
  X(external_id, std::string)                            \
  X(serial_number, std::string)                          \
  X(token_code, std::string) /* never shown */           \
  X(source_identity, std::string)                        \
  X(provided_contexts, std::vector<types::ProvidedContext>) \
  X(minimum_session_token_size, int32_t)

struct AssumeRoleInput {
  OVX_ASSUME_ROLE_INPUT_MEMBERS(OVX_INPUT_MEMBER)
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

struct AssumeRoleOutput {
  std::optional<types::Credentials> credentials;  // never shown
  std::optional<types::AssumedRoleUser> assumed_role_user;
  std::optional<int32_t> packed_policy_size;
  std::optional<std::string> source_identity;
  std::optional<int32_t> session_token_utilization;
  std::optional<int32_t> session_token_size;
  std::optional<std::string> _request_id;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

using SendResult = std::expected<AssumeRoleOutput, ovx_sdk_core::client::operation::SendError<AssumeRoleError>>;

[[nodiscard]] const ovx_sdk_core::client::operation::OperationInfo& info();
[[nodiscard]] ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin();
// The form body; never fails.
[[nodiscard]] std::string serialize_assume_role_input(const AssumeRoleInput& input);
[[nodiscard]] protocol::Decoded<AssumeRoleOutput> read_assume_role_result(const protocol::Headers& headers, std::string_view body);

class AssumeRoleFluentBuilder {
 public:
  explicit AssumeRoleFluentBuilder(std::shared_ptr<const ovx_sdk_core::client::Handle> handle) : m_handle(std::move(handle)) {}
#define OVX_SETTERS(name, Type) OVX_INPUT_SETTERS(AssumeRoleFluentBuilder, m_input, name, Type)
  OVX_ASSUME_ROLE_INPUT_MEMBERS(OVX_SETTERS)
#undef OVX_SETTERS
  AssumeRoleFluentBuilder& config_override(config::Builder o) { m_override.emplace(std::move(o)); return *this; }
  // Consumes what was set: the builder is empty afterwards.
  [[nodiscard]] ovx::runtime::Task<SendResult> send();

 private:
  std::shared_ptr<const ovx_sdk_core::client::Handle> m_handle;
  AssumeRoleInput m_input;
  std::optional<config::Builder> m_override;
};

}  // namespace ovx_sdk_quarn::operation::assume_role
