// The records of the console sign-in client's one operation, CreateOAuth2Token, and their
// builders. Members that hold credentials never show in a debug text, set or not. A builder's
// setters replace an earlier value; `build` checks the record's required members in declared
// order and fails at the first missing one with a missing-field error naming it ("<member> was
// not specified but it is required when building <record>"). The input and output builders have
// no required member and never fail.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "sdk/ovx_fernix_types/build_error.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_sdk_lodare::types {

using ovx_fernix_types::BuildError;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

struct CreateOAuth2TokenRequestBody {
  std::string client_id;
  std::string grant_type;
  std::optional<std::string> code;           // never shown
  std::optional<std::string> redirect_uri;
  std::optional<std::string> code_verifier;  // never shown
  std::optional<std::string> refresh_token;  // never shown
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// Required: `client_id`, `grant_type`.
class CreateOAuth2TokenRequestBodyBuilder {
 public:
  CreateOAuth2TokenRequestBodyBuilder& client_id(std::string v) { m_client_id = std::move(v); return *this; }
  CreateOAuth2TokenRequestBodyBuilder& grant_type(std::string v) { m_grant_type = std::move(v); return *this; }
  CreateOAuth2TokenRequestBodyBuilder& code(std::string v) { m_code = std::move(v); return *this; }
  CreateOAuth2TokenRequestBodyBuilder& redirect_uri(std::string v) { m_redirect_uri = std::move(v); return *this; }
  CreateOAuth2TokenRequestBodyBuilder& code_verifier(std::string v) { m_code_verifier = std::move(v); return *this; }
  CreateOAuth2TokenRequestBodyBuilder& refresh_token(std::string v) { m_refresh_token = std::move(v); return *this; }
  // Moves the members out: the builder is empty afterwards.
  [[nodiscard]] std::expected<CreateOAuth2TokenRequestBody, BuildError> build();

 private:
  std::optional<std::string> m_client_id, m_grant_type, m_code, m_redirect_uri, m_code_verifier, m_refresh_token;
};

struct CreateOAuth2TokenInput {
  std::optional<CreateOAuth2TokenRequestBody> token_input;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

class CreateOAuth2TokenInputBuilder {
 public:
  CreateOAuth2TokenInputBuilder& token_input(CreateOAuth2TokenRequestBody v) { m_token_input = std::move(v); return *this; }
  CreateOAuth2TokenInputBuilder& set_token_input(std::optional<CreateOAuth2TokenRequestBody> v) { m_token_input = std::move(v); return *this; }
  // Moves the members out: the builder is empty afterwards.
  [[nodiscard]] CreateOAuth2TokenInput build() { return CreateOAuth2TokenInput{std::exchange(m_token_input, std::nullopt)}; }

 private:
  std::optional<CreateOAuth2TokenRequestBody> m_token_input;
};

// No text form of its own: it never reaches a log.
struct AccessToken {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
};

// Required: `access_key_id`, `secret_access_key`, `session_token`.
class AccessTokenBuilder {
 public:
  AccessTokenBuilder& access_key_id(std::string v) { m_access_key_id = std::move(v); return *this; }
  AccessTokenBuilder& secret_access_key(std::string v) { m_secret_access_key = std::move(v); return *this; }
  AccessTokenBuilder& session_token(std::string v) { m_session_token = std::move(v); return *this; }
  AccessTokenBuilder& set_access_key_id(std::optional<std::string> v) { m_access_key_id = std::move(v); return *this; }
  AccessTokenBuilder& set_secret_access_key(std::optional<std::string> v) { m_secret_access_key = std::move(v); return *this; }
  AccessTokenBuilder& set_session_token(std::optional<std::string> v) { m_session_token = std::move(v); return *this; }
  // Moves the members out: the builder is empty afterwards.
  [[nodiscard]] std::expected<AccessToken, BuildError> build();

 private:
  std::optional<std::string> m_access_key_id, m_secret_access_key, m_session_token;
};

struct CreateOAuth2TokenResponseBody {
  std::optional<AccessToken> access_token;  // never shown
  std::string token_type;
  int32_t expires_in = 0;
  std::string refresh_token;  // never shown
  std::optional<std::string> id_token;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// Required: `token_type`, `expires_in`, `refresh_token`.
class CreateOAuth2TokenResponseBodyBuilder {
 public:
  CreateOAuth2TokenResponseBodyBuilder& access_token(AccessToken v) { m_access_token = std::move(v); return *this; }
  CreateOAuth2TokenResponseBodyBuilder& token_type(std::string v) { m_token_type = std::move(v); return *this; }
  CreateOAuth2TokenResponseBodyBuilder& expires_in(int32_t v) { m_expires_in = v; return *this; }
  CreateOAuth2TokenResponseBodyBuilder& refresh_token(std::string v) { m_refresh_token = std::move(v); return *this; }
  CreateOAuth2TokenResponseBodyBuilder& id_token(std::string v) { m_id_token = std::move(v); return *this; }
  CreateOAuth2TokenResponseBodyBuilder& set_access_token(std::optional<AccessToken> v) { m_access_token = std::move(v); return *this; }
  CreateOAuth2TokenResponseBodyBuilder& set_token_type(std::optional<std::string> v) { m_token_type = std::move(v); return *this; }
  CreateOAuth2TokenResponseBodyBuilder& set_expires_in(std::optional<int32_t> v) { m_expires_in = v; return *this; }
  CreateOAuth2TokenResponseBodyBuilder& set_refresh_token(std::optional<std::string> v) { m_refresh_token = std::move(v); return *this; }
  CreateOAuth2TokenResponseBodyBuilder& set_id_token(std::optional<std::string> v) { m_id_token = std::move(v); return *this; }
  // Moves the members out: the builder is empty afterwards.
  [[nodiscard]] std::expected<CreateOAuth2TokenResponseBody, BuildError> build();

 private:
  std::optional<AccessToken> m_access_token;
  std::optional<std::string> m_token_type;
  std::optional<int32_t> m_expires_in;
  std::optional<std::string> m_refresh_token, m_id_token;
};

struct CreateOAuth2TokenOutput {
  std::optional<CreateOAuth2TokenResponseBody> token_output;
  std::optional<std::string> _request_id;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

class CreateOAuth2TokenOutputBuilder {
 public:
  CreateOAuth2TokenOutputBuilder& token_output(CreateOAuth2TokenResponseBody v) { m_token_output = std::move(v); return *this; }
  CreateOAuth2TokenOutputBuilder& request_id(std::string v) { m_request_id = std::move(v); return *this; }
  CreateOAuth2TokenOutputBuilder& set_token_output(std::optional<CreateOAuth2TokenResponseBody> v) { m_token_output = std::move(v); return *this; }
  CreateOAuth2TokenOutputBuilder& set_request_id(std::optional<std::string> v) { m_request_id = std::move(v); return *this; }
  // Moves the members out: the builder is empty afterwards.
  [[nodiscard]] CreateOAuth2TokenOutput build() {
    return CreateOAuth2TokenOutput{std::exchange(m_token_output, std::nullopt), std::exchange(m_request_id, std::nullopt)};
  }

 private:
  std::optional<CreateOAuth2TokenResponseBody> m_token_output;
  std::optional<std::string> m_request_id;
};

}  // namespace ovx_sdk_lodare::types
