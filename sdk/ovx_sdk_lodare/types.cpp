/*
 * Turns filled builders into finished records and writes the records' debug text. Each build tests
 * its required members before it moves anything, so a failed build leaves the builder as it was
 * and it can be completed and built again. The write_diagnostic methods decide field by field what
 * a log may show, passing a fixed marker in place of a hidden value.
 */
#include "sdk/ovx_sdk_lodare/types.hpp"

namespace ovx_sdk_lodare::types {

using ovx_fernix_types::sensitive_marker;

std::expected<CreateOAuth2TokenRequestBody, BuildError> CreateOAuth2TokenRequestBodyBuilder::build() {
  constexpr std::string_view record = "CreateOAuth2TokenRequestBody";
  if (!m_client_id) return std::unexpected(BuildError::missing_required("client_id", record));
  if (!m_grant_type) return std::unexpected(BuildError::missing_required("grant_type", record));
  // The values are matched to the record by position. Most are strings, so an order that differs
  // from the struct's declaration would still compile and mix up members.
  return CreateOAuth2TokenRequestBody{std::move(*m_client_id), std::move(*m_grant_type), std::move(m_code), std::move(m_redirect_uri),
                                      std::move(m_code_verifier), std::move(m_refresh_token)};
}

// Also positional: all three members are strings, so the order here must follow the struct.
std::expected<AccessToken, BuildError> AccessTokenBuilder::build() {
  constexpr std::string_view record = "AccessToken";
  if (!m_access_key_id) return std::unexpected(BuildError::missing_required("access_key_id", record));
  if (!m_secret_access_key) return std::unexpected(BuildError::missing_required("secret_access_key", record));
  if (!m_session_token) return std::unexpected(BuildError::missing_required("session_token", record));
  return AccessToken{std::move(*m_access_key_id), std::move(*m_secret_access_key), std::move(*m_session_token)};
}

// access_token is not checked and may stay empty in the result; the response reader is what
// refuses its absence. Testing the optional expires_in tells unset from zero, so a lifetime set to
// 0 is accepted.
std::expected<CreateOAuth2TokenResponseBody, BuildError> CreateOAuth2TokenResponseBodyBuilder::build() {
  constexpr std::string_view record = "CreateOAuth2TokenResponseBody";
  if (!m_token_type) return std::unexpected(BuildError::missing_required("token_type", record));
  if (!m_expires_in) return std::unexpected(BuildError::missing_required("expires_in", record));
  if (!m_refresh_token) return std::unexpected(BuildError::missing_required("refresh_token", record));
  return CreateOAuth2TokenResponseBody{std::move(m_access_token), std::move(*m_token_type), *m_expires_in, std::move(*m_refresh_token),
                                       std::move(m_id_token)};
}

// A new secret member needs the marker here, since a field passed by value is written out.
WriteResult CreateOAuth2TokenRequestBody::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("CreateOAuth2TokenRequestBody")
      .field("client_id", client_id)
      .field("grant_type", grant_type)
      .field("code", sensitive_marker)
      .field("redirect_uri", redirect_uri)
      .field("code_verifier", sensitive_marker)
      .field("refresh_token", sensitive_marker)
      .finish();
}

// The nested body brings its own redaction; an unset one shows as None.
WriteResult CreateOAuth2TokenInput::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("CreateOAuth2TokenInput").field("token_input", token_input).finish();
}

WriteResult CreateOAuth2TokenResponseBody::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("CreateOAuth2TokenResponseBody")
      .field("access_token", sensitive_marker)
      .field("token_type", token_type)
      .field("expires_in", expires_in)
      .field("refresh_token", sensitive_marker)
      .field("id_token", id_token)
      .finish();
}

WriteResult CreateOAuth2TokenOutput::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("CreateOAuth2TokenOutput").field("token_output", token_output).field("_request_id", _request_id).finish();
}

}  // namespace ovx_sdk_lodare::types
