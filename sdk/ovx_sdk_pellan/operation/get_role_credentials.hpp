// GetRoleCredentials: the temporary credentials of one role in one account for a single-sign-on
// bearer token; an unsigned GET of "/federation/credentials" whose only authentication is the
// token's header, answered by a JSON object or a JSON error.
#pragma once

#include "sdk/ovx_fernix_types/build_error.hpp"
#include "sdk/ovx_sdk_pellan/client.hpp"
#include "sdk/ovx_sdk_pellan/error.hpp"

namespace ovx_sdk_pellan::operation::get_role_credentials {

using error::GetRoleCredentialsError;
using ovx_sdk_core::client::json_protocol::Decoded;
using ovx_sdk_core::client::json_protocol::Headers;

struct GetRoleCredentialsInput {
  std::optional<std::string> role_name;
  std::optional<std::string> account_id;
  std::optional<std::string> access_token;  // never shown
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

// No text form of its own: it never reaches a log.
struct RoleCredentials {
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  int64_t expiration = 0;  // milliseconds since the Unix epoch; 0 when the answer has none
};

struct GetRoleCredentialsOutput {
  std::optional<RoleCredentials> role_credentials;  // never shown
  std::optional<std::string> _request_id;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

using SendResult = std::expected<GetRoleCredentialsOutput, ovx_sdk_core::client::operation::SendError<GetRoleCredentialsError>>;

[[nodiscard]] const ovx_sdk_core::client::operation::OperationInfo& info();
[[nodiscard]] ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin();
// The request: GET "/federation/credentials?role_name=..&account_id=.." (each required and not
// empty) with the token, when set, as the sensitive header "x-vqz-pellan_bearer_token". A token
// holding a control byte other than TAB is refused, and no error text shows it.
[[nodiscard]] std::expected<ovx_fernix_runtime_api::http::HttpRequest, ovx_fernix_types::BuildError> serialize_get_role_credentials(
    const GetRoleCredentialsInput& input);
// A 200-299 answer's body (empty reads as "{}"); the request id from the headers.
[[nodiscard]] Decoded<GetRoleCredentialsOutput> read_get_role_credentials_response(const Headers& headers, std::string_view body);

class GetRoleCredentialsFluentBuilder {
 public:
  explicit GetRoleCredentialsFluentBuilder(std::shared_ptr<const ovx_sdk_core::client::Handle> handle) : m_handle(std::move(handle)) {}
  GetRoleCredentialsFluentBuilder& role_name(std::string v) { m_input.role_name = std::move(v); return *this; }
  GetRoleCredentialsFluentBuilder& account_id(std::string v) { m_input.account_id = std::move(v); return *this; }
  GetRoleCredentialsFluentBuilder& access_token(std::string v) { m_input.access_token = std::move(v); return *this; }
  GetRoleCredentialsFluentBuilder& config_override(config::Builder o) { m_override.emplace(std::move(o)); return *this; }
  // Consumes what was set: the builder is empty afterwards.
  [[nodiscard]] ovx::runtime::Task<SendResult> send();

 private:
  std::shared_ptr<const ovx_sdk_core::client::Handle> m_handle;
  GetRoleCredentialsInput m_input;
  std::optional<config::Builder> m_override;
};

}  // namespace ovx_sdk_pellan::operation::get_role_credentials
