// CreateOAuth2Token: an OAuth 2.0 token request (a refresh token, or an authorisation code with
// its verifier) for temporary credentials, a new refresh token and an id token; a POST of a JSON
// object to "/v1/token". The caller's DPoP scheme, installed through the configuration builder,
// proves the session's key.
#pragma once

#include "sdk/ovx_fernix_types/build_error.hpp"
#include "sdk/ovx_sdk_lodare/client.hpp"
#include "sdk/ovx_sdk_lodare/error.hpp"

namespace ovx_sdk_lodare::operation::create_o_auth2_token {

using error::CreateOAuth2TokenError;
using ovx_sdk_core::client::json_protocol::Decoded;
using ovx_sdk_core::client::json_protocol::Headers;

struct CreateOAuth2TokenRequestBody {
  std::string client_id;
  std::string grant_type;
  std::optional<std::string> code;           // never shown
  std::optional<std::string> redirect_uri;
  std::optional<std::string> code_verifier;  // never shown
  std::optional<std::string> refresh_token;  // never shown
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

// Every member settable one by one (a setter replaces an earlier value); `build` refuses a body
// without `client_id` or `grant_type`, checked in that order.
class CreateOAuth2TokenRequestBodyBuilder {
 public:
  CreateOAuth2TokenRequestBodyBuilder& client_id(std::string v) { m_client_id = std::move(v); return *this; }
  CreateOAuth2TokenRequestBodyBuilder& grant_type(std::string v) { m_grant_type = std::move(v); return *this; }
  CreateOAuth2TokenRequestBodyBuilder& code(std::string v) { m_code = std::move(v); return *this; }
  CreateOAuth2TokenRequestBodyBuilder& redirect_uri(std::string v) { m_redirect_uri = std::move(v); return *this; }
  CreateOAuth2TokenRequestBodyBuilder& code_verifier(std::string v) { m_code_verifier = std::move(v); return *this; }
  CreateOAuth2TokenRequestBodyBuilder& refresh_token(std::string v) { m_refresh_token = std::move(v); return *this; }
  // The missing-field error names the member: "client_id was not specified but it is required
  // when building CreateOAuth2TokenRequestBody".
  // Moves the members out: the builder is empty afterwards.
  [[nodiscard]] std::expected<CreateOAuth2TokenRequestBody, ovx_fernix_types::BuildError> build();

 private:
  std::optional<std::string> m_client_id, m_grant_type, m_code, m_redirect_uri, m_code_verifier, m_refresh_token;
};

struct CreateOAuth2TokenInput {
  std::optional<CreateOAuth2TokenRequestBody> token_input;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

// No text form of its own: it never reaches a log.
struct AccessToken {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
};

struct CreateOAuth2TokenResponseBody {
  std::optional<AccessToken> access_token;  // never shown; always set in a read answer
  std::string token_type;
  int32_t expires_in = 0;
  std::string refresh_token;  // never shown
  std::optional<std::string> id_token;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

struct CreateOAuth2TokenOutput {
  std::optional<CreateOAuth2TokenResponseBody> token_output;  // always set in a read answer
  std::optional<std::string> _request_id;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const;
};

using SendResult = std::expected<CreateOAuth2TokenOutput, ovx_sdk_core::client::operation::SendError<CreateOAuth2TokenError>>;

[[nodiscard]] const ovx_sdk_core::client::operation::OperationInfo& info();
[[nodiscard]] ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin();
// "{}" without a token input; else "clientId", "grantType", then the set members of "code",
// "redirectUri", "codeVerifier", "refreshToken".
[[nodiscard]] std::string serialize_create_o_auth2_token_body(const CreateOAuth2TokenInput& input);
// A 200-299 answer. Every member the caller relies on must be there: an answer without the access
// token (or one of its three keys), the token type, the lifetime or the refresh token is
// "Response was invalid", never empty texts that would replace a cached refresh token.
[[nodiscard]] Decoded<CreateOAuth2TokenOutput> read_create_o_auth2_token_response(const Headers& headers, std::string_view body);

class CreateOAuth2TokenFluentBuilder {
 public:
  explicit CreateOAuth2TokenFluentBuilder(std::shared_ptr<const ovx_sdk_core::client::Handle> handle) : m_handle(std::move(handle)) {}
  CreateOAuth2TokenFluentBuilder& token_input(CreateOAuth2TokenRequestBody v) { m_input.token_input = std::move(v); return *this; }
  CreateOAuth2TokenFluentBuilder& config_override(config::Builder o) { m_override.emplace(std::move(o)); return *this; }
  // Consumes what was set: the builder is empty afterwards.
  [[nodiscard]] ovx::runtime::Task<SendResult> send();

 private:
  std::shared_ptr<const ovx_sdk_core::client::Handle> m_handle;
  CreateOAuth2TokenInput m_input;
  std::optional<config::Builder> m_override;
};

}  // namespace ovx_sdk_lodare::operation::create_o_auth2_token
