// CreateToken: a new access token for a grant (the system sends the refresh grant), an unsigned
// POST of a JSON object to "/token", answered by a JSON object or a JSON error.
#pragma once

#include "sdk/ovx_sdk_pellanoidc/client.hpp"
#include "sdk/ovx_sdk_pellanoidc/error.hpp"

namespace ovx_sdk_pellanoidc::operation::create_token {

using error::CreateTokenError;
using ovx_sdk_core::client::json_protocol::Decoded;
using ovx_sdk_core::client::json_protocol::Headers;

struct CreateTokenInput {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;  // never shown
  std::optional<std::string> grant_type;
  std::optional<std::string> device_code;
  std::optional<std::string> code;
  std::optional<std::string> refresh_token;  // never shown
  std::optional<std::vector<std::string>> scope;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> code_verifier;  // never shown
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
  CreateTokenFluentBuilder& client_id(std::string v) { m_input.client_id = std::move(v); return *this; }
  CreateTokenFluentBuilder& client_secret(std::string v) { m_input.client_secret = std::move(v); return *this; }
  CreateTokenFluentBuilder& grant_type(std::string v) { m_input.grant_type = std::move(v); return *this; }
  CreateTokenFluentBuilder& refresh_token(std::string v) { m_input.refresh_token = std::move(v); return *this; }
  // Every member at once, for the members this system never sets one by one.
  CreateTokenFluentBuilder& input(CreateTokenInput v) { m_input = std::move(v); return *this; }
  CreateTokenFluentBuilder& config_override(config::Builder o) { m_override.emplace(std::move(o)); return *this; }
  // Consumes what was set: the builder is empty afterwards.
  [[nodiscard]] ovx::runtime::Task<SendResult> send();

 private:
  std::shared_ptr<const ovx_sdk_core::client::Handle> m_handle;
  CreateTokenInput m_input;
  std::optional<config::Builder> m_override;
};

}  // namespace ovx_sdk_pellanoidc::operation::create_token
