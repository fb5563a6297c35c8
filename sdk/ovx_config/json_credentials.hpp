// The credentials JSON document that the metadata service, container endpoints and credential
// processes answer, in its service form (`parse_json_credentials`) and its stricter process form
// with a version number (`parse_credential_process_output`). Pure functions of the text: no input
// or output, no state; one debug event for process credentials without an expiry.
//
// Member names match without regard to ASCII case and only at their exact length; a recognised
// member whose value has another kind is skipped like an unknown one. Skipped values are never
// decoded, and nesting is counted, never recursed into (at most 512 levels in a skipped value).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/system_time.hpp"
#include "sdk/ovx_credential_types/credentials.hpp"
#include "sdk/ovx_fernix_json/deserialize.hpp"

namespace ovx_config::json_credentials {

using ovx_fernix_types::MaybeOwned;

class CredentialsDocumentError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind { json_error, missing_field, invalid_field, other };
  static CredentialsDocumentError json_error(ovx_fernix_types::BoxError cause) { return {Kind::json_error, {}, std::move(cause), {}}; }
  static CredentialsDocumentError missing_field(std::string_view field) { return {Kind::missing_field, field, nullptr, {}}; }
  static CredentialsDocumentError invalid_field(std::string_view field, ovx_fernix_types::BoxError cause) {
    return {Kind::invalid_field, field, std::move(cause), {}};
  }
  static CredentialsDocumentError other(std::string text) { return {Kind::other, {}, nullptr, std::move(text)}; }

  [[nodiscard]] Kind kind() const { return m_kind; }
  [[nodiscard]] std::string_view field() const { return m_field; }
  // The cause's text is part of the display; no source is reported.
  void display(std::string& out) const override;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;

 private:
  CredentialsDocumentError(Kind k, std::string_view field, ovx_fernix_types::BoxError cause, std::string text)
      : m_kind(k), m_field(field), m_cause(std::move(cause)), m_text(std::move(text)) {}
  Kind m_kind;
  std::string_view m_field;  // a fixed member name
  ovx_fernix_types::BoxError m_cause;
  std::string m_text;
};

struct RefreshableCredentials {
  MaybeOwned access_key_id;
  MaybeOwned secret_access_key;
  MaybeOwned session_token;
  std::optional<MaybeOwned> account_id;
  ovx::base::SystemTime expiration;
};
struct ErrorCodeDocument {
  MaybeOwned code;
  MaybeOwned message;
};
// Texts view the input unless they held escapes: the document lives no longer than the input.
using CredentialsDocument = std::variant<RefreshableCredentials, ErrorCodeDocument>;

[[nodiscard]] std::expected<CredentialsDocument, CredentialsDocumentError> parse_json_credentials(std::string_view text);

// Provider name "CredentialProcess"; `profile_account_id` unless the document has "AccountId".
[[nodiscard]] std::expected<ovx_credential_types::Credentials, CredentialsDocumentError> parse_credential_process_output(
    std::string_view text, std::optional<std::string_view> profile_account_id);

// Walks one top-level object, handing the visitor each member's decoded name and value token
// (before the value is skipped); a visitor error ends the walk.
using MemberVisitor =
    std::function<std::expected<void, CredentialsDocumentError>(std::string_view name, const ovx_fernix_json::Token& value)>;
[[nodiscard]] std::expected<void, CredentialsDocumentError> for_each_document_member(std::string_view document,
                                                                                     const MemberVisitor& visitor);

// An RFC 3339 date-time with "Z" or a numeric offset, as the UTC instant.
[[nodiscard]] std::expected<ovx::base::SystemTime, CredentialsDocumentError> parse_rfc3339_expiration(std::string_view text);

}  // namespace ovx_config::json_credentials
