// CreateOAuth2Token: an OAuth 2.0 token request (a refresh token, or an authorisation code with
// its verifier) for temporary credentials, a new refresh token and an id token; a POST of a JSON
// object to "/v1/token". The caller's DPoP scheme, installed through the configuration builder,
// proves the session's key.
#pragma once

#include "sdk/ovx_sdk_lodare/client.hpp"
#include "sdk/ovx_sdk_lodare/error.hpp"
#include "sdk/ovx_sdk_lodare/types.hpp"

namespace ovx_sdk_lodare::operation::create_o_auth2_token {

using error::CreateOAuth2TokenError;
using ovx_sdk_core::client::json_protocol::Decoded;
using ovx_sdk_core::client::json_protocol::Headers;

using types::AccessToken;
using types::AccessTokenBuilder;
using types::CreateOAuth2TokenInput;
using types::CreateOAuth2TokenInputBuilder;
using types::CreateOAuth2TokenOutput;
using types::CreateOAuth2TokenOutputBuilder;
using types::CreateOAuth2TokenRequestBody;
using types::CreateOAuth2TokenRequestBodyBuilder;
using types::CreateOAuth2TokenResponseBody;
using types::CreateOAuth2TokenResponseBodyBuilder;

using SendResult = std::expected<CreateOAuth2TokenOutput, ovx_sdk_core::client::operation::SendError<CreateOAuth2TokenError>>;

[[nodiscard]] const ovx_sdk_core::client::operation::OperationInfo& info();
[[nodiscard]] ovx_sdk_core::client::SharedRuntimePlugin runtime_plugin();
// "{}" without a token input; else "clientId", "grantType", then the set members of "code",
// "redirectUri", "codeVerifier", "refreshToken".
[[nodiscard]] std::string serialize_create_o_auth2_token_body(const CreateOAuth2TokenInput& input);
// A 200-299 answer, read through the records' builders. Every member the caller relies on must be
// there: an answer that the builders refuse, or one without the access token, is "Response was
// invalid" with the build error as its cause, never empty texts that would replace a cached
// refresh token.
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
