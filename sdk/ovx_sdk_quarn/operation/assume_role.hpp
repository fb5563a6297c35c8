// AssumeRole: temporary credentials of a role for a request signed with the caller's own.
#pragma once

#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/error.hpp"
#include "sdk/ovx_sdk_quarn/protocol.hpp"

namespace ovx_sdk_quarn::operation::assume_role {

using error::AssumeRoleError;

struct AssumeRoleInput {
  std::optional<std::string> role_qrn;
  std::optional<std::string> role_session_name;
  std::optional<std::vector<types::PolicyDescriptorType>> policy_qrns;
  std::optional<std::string> policy;
  std::optional<int32_t> duration_seconds;
  std::optional<std::vector<types::Tag>> tags;
  std::optional<std::vector<std::string>> transitive_tag_keys;
  std::optional<std::string> external_id;
  std::optional<std::string> serial_number;
  std::optional<std::string> token_code;  // never shown
  std::optional<std::string> source_identity;
  std::optional<std::vector<types::ProvidedContext>> provided_contexts;
  std::optional<int32_t> minimum_session_token_size;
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
  AssumeRoleFluentBuilder& role_qrn(std::string v) { m_input.role_qrn = std::move(v); return *this; }
  AssumeRoleFluentBuilder& role_session_name(std::string v) { m_input.role_session_name = std::move(v); return *this; }
  AssumeRoleFluentBuilder& set_external_id(std::optional<std::string> v) { m_input.external_id = std::move(v); return *this; }
  // Every member at once, for the members this system never sets one by one.
  AssumeRoleFluentBuilder& input(AssumeRoleInput v) { m_input = std::move(v); return *this; }
  AssumeRoleFluentBuilder& config_override(config::Builder o) { m_override.emplace(std::move(o)); return *this; }
  // Consumes what was set: the builder is empty afterwards.
  [[nodiscard]] ovx::runtime::Task<SendResult> send();

 private:
  std::shared_ptr<const ovx_sdk_core::client::Handle> m_handle;
  AssumeRoleInput m_input;
  std::optional<config::Builder> m_override;
};

}  // namespace ovx_sdk_quarn::operation::assume_role
