// GetCallerIdentity: whose credentials sign the request. No input; the user id, account and
// resource name of the caller.
#pragma once

#include "sdk/ovx_sdk_quarn/client.hpp"
#include "sdk/ovx_sdk_quarn/error.hpp"
#include "sdk/ovx_sdk_quarn/protocol.hpp"

namespace ovx_sdk_quarn::operation::get_caller_identity {

using error::GetCallerIdentityError;

struct GetCallerIdentityInput {
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const { return w.write("GetCallerIdentityInput"); }
};

struct GetCallerIdentityOutput {
  std::optional<std::string> user_id;
  std::optional<std::string> account;
  std::optional<std::string> qrn;
  std::optional<std::string> _request_id;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.record("GetCallerIdentityOutput")
        .field("user_id", user_id)
        .field("account", account)
        .field("qrn", qrn)
        .field("_request_id", _request_id)
        .finish();
  }
};

using SendResult = std::expected<GetCallerIdentityOutput, ovx_sdk_core::client::operation::SendError<GetCallerIdentityError>>;

[[nodiscard]] const ovx_sdk_core::client::operation::OperationInfo& info();
// The operation's runtime plugin, made afresh per call.
[[nodiscard]] ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin();
[[nodiscard]] protocol::Decoded<GetCallerIdentityOutput> read_get_caller_identity_result(const protocol::Headers& headers,
                                                                                          std::string_view body);

class GetCallerIdentityFluentBuilder {
 public:
  explicit GetCallerIdentityFluentBuilder(std::shared_ptr<const ovx_sdk_core::client::Handle> handle) : m_handle(std::move(handle)) {}
  GetCallerIdentityFluentBuilder& config_override(config::Builder o) {
    m_override.emplace(std::move(o));
    return *this;
  }
  // Consumes what was set (the builder is empty afterwards); the call holds the client's handle
  // until it resolves.
  [[nodiscard]] ovx::runtime::Task<SendResult> send();

 private:
  std::shared_ptr<const ovx_sdk_core::client::Handle> m_handle;
  std::optional<config::Builder> m_override;
};

}  // namespace ovx_sdk_quarn::operation::get_caller_identity
