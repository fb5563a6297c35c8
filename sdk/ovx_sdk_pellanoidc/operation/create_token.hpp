// CreateToken: a new access token for a grant (the system sends the refresh grant), an unsigned
// POST of a JSON object to "/token", answered by a JSON object or a JSON error.
#pragma once

#include "sdk/ovx_sdk_core/client/input_members.hpp"
#include "sdk/ovx_sdk_pellanoidc/client.hpp"
#include "sdk/ovx_sdk_pellanoidc/error.hpp"

namespace ovx_sdk_pellanoidc::operation::create_token {

using error::CreateTokenError;
using ovx_sdk_core::client::json_protocol::Decoded;
using ovx_sdk_core::client::json_protocol::Headers;

// The members of CreateTokenInput, in declared order.
#define OVX_CREATE_TOKEN_INPUT_MEMBERS(X)          \
  X(client_id, std::string)                       \
  X(client_secret, std::string) /* never shown */ \
  X(grant_type, std::string)                      \
  X(device_code, std::string)                     \
  X(code, std::string)                            \
  X(refresh_token, std::string) /* never shown */ \
  X(scope, std::vector<std::string>)              \
  X(redirect_uri, std::string)                    \
  X(code_verifier, std::string) /* never shown */

struct CreateTokenInput {
  OVX_CREATE_TOKEN_INPUT_MEMBERS(OVX_INPUT_MEMBER)
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

struct CreateTokenOutput {
  std::optional<std::string> access_token;  // never shown
  std::optional<std::string> token_type;
  int32_t expires_in = 0;
  std::optional<std::string> refresh_token;  // never shown
  std::optional<std::string> id_token;       // never shown
  std::optional<std::string> _request_id;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

using SendResult = std::expected<CreateTokenOutput, ovx_sdk_core::client::operation::SendError<CreateTokenError>>;

[[nodiscard]] const ovx_sdk_core::client::operation::OperationInfo& info();
[[nodiscard]] ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin();
// The JSON body: the set members in the order "clientId", "clientSecret", "code",
// "codeVerifier", "deviceCode", "grantType", "redirectUri", "refreshToken", "scope".
[[nodiscard]] std::string serialize_create_token_body(const CreateTokenInput& input);
// A 200-299 answer's body (empty reads as "{}"); the request id from the headers.
[[nodiscard]] Decoded<CreateTokenOutput> deserialize_create_token_output(const Headers& headers, std::string_view body);

class CreateTokenFluentBuilder {
 public:
  explicit CreateTokenFluentBuilder(std::shared_ptr<const ovx_sdk_core::client::Handle> handle) : m_handle(std::move(handle)) {}
#define OVX_SETTERS(name, Type) OVX_INPUT_SETTERS(CreateTokenFluentBuilder, m_input, name, Type)
  OVX_CREATE_TOKEN_INPUT_MEMBERS(OVX_SETTERS)
#undef OVX_SETTERS
  CreateTokenFluentBuilder& config_override(config::Builder o) { m_override.emplace(std::move(o)); return *this; }
  // Consumes what was set: the builder is empty afterwards.
  [[nodiscard]] ovx::runtime::Task<SendResult> send();

 private:
  std::shared_ptr<const ovx_sdk_core::client::Handle> m_handle;
  CreateTokenInput m_input;
  std::optional<config::Builder> m_override;
};

}  // namespace ovx_sdk_pellanoidc::operation::create_token
