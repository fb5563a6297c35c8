/*
 * Turns the text of a credentials JSON document into typed results or a CredentialsDocumentError.
 * Both document parsers run for_each_document_member with a lambda that sorts top-level members
 * into local optional slots through name_is and store. Only after the walk has succeeded do they
 * check which slots were filled, in a fixed order, and convert the expiration. A JSON fault
 * anywhere in the object is therefore reported ahead of a missing field. The service form returns
 * texts that may still view the input, while the process form returns built Credentials.
 */
#include "sdk/ovx_config/json_credentials.hpp"

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_types/date_time.hpp"
#include "sdk/ovx_config/json_members.hpp"
#include "sdk/ovx_sdk_core/json.hpp"

namespace ovx_config::json_credentials {

namespace {

using ovx_fernix_json::Token;
using ovx_fernix_json::TokenResult;
using Kind = Token::Kind;

// Exact length, then byte by byte with ASCII letters folded.
bool name_is(std::string_view name, std::string_view wanted) {
  // Settles the length first, so the loop can index both views with the same i; "Token" cannot
  // match the front of "TokenType".
  if (name.size() != wanted.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // Folds only A to Z and leaves other bytes as they are, so the result does not depend on the
    // locale.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(name[i]) != fold(wanted[i])) return false;
  }
  return true;
}

using Stream = ovx_sdk_core::json::TokenStream;

// A string member's decoded text into its slot (none: the member is not one of ours). A later
// member of the same slot replaces the earlier.
std::expected<void, CredentialsDocumentError> store(std::optional<MaybeOwned>* slot, const Token& value) {
  // Returns before decoding, so a bad escape in the string of an unrecognised member does not fail
  // the document here.
  if (slot == nullptr) return {};
  auto text = value.text.to_unescaped();
  if (!text) return std::unexpected(CredentialsDocumentError::json_error(ovx_fernix_types::box_error(std::move(text.error()))));
  slot->emplace(std::move(*text));
  return {};
}

// Integers in range, and floats that are whole numbers in range (so 1.0 is 1).
std::expected<int32_t, ovx_fernix_types::TryFromNumberError> to_i32(const ovx_fernix_types::Number& n) {
  using ovx_fernix_types::TryFromNumberError;
  // Integer kinds leave the range check to number_to; only floats need the whole-number test
  // below.
  if (n.kind() != ovx_fernix_types::Number::Kind::float_) return ovx_fernix_types::number_to<int32_t>(n);
  double f = n.as_float();
  // The range test must come first: casting a NaN or an out-of-range double to int64_t is
  // undefined, and NaN fails both comparisons. Then 1.0 survives the round trip through int64_t
  // and gives 1, while 1.5 comes back as 1.0 and is refused.
  if (f >= -2147483648.0 && f <= 2147483647.0 && f == static_cast<double>(static_cast<int64_t>(f))) return static_cast<int32_t>(f);
  return std::unexpected(TryFromNumberError(TryFromNumberError::Kind::float_to_integer_lossy_conversion, 0, 0, f));
}

}  // namespace

// Dereferences m_cause only for the two kinds whose factories take a cause; missing_field and
// other store a null one, so a new case must not assume it is set.
void CredentialsDocumentError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::json_error:
      out += "invalid JSON in response: ";
      m_cause->display(out);
      return;
    case Kind::missing_field:
      out += "Expected field `";
      out += m_field;
      out += "` in response but it was missing";
      return;
    case Kind::invalid_field:
      out += "Invalid field in response: `";
      out += m_field;
      out += "`. ";
      m_cause->display(out);
      return;
    case Kind::other: out += m_text; return;
  }
}

ovx_fernix_types::WriteResult CredentialsDocumentError::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  switch (m_kind) {
    case Kind::json_error: return w.tuple("JsonError").value(m_cause).finish();
    case Kind::missing_field: return w.tuple("MissingField").value(m_field).finish();
    case Kind::invalid_field: return w.record("InvalidField").field("field", m_field).field("err", m_cause).finish();
    case Kind::other: return w.tuple("Other").value(m_text).finish();
  }
  // Reached only if m_kind holds no declared enumerator, since each case above returns.
  return w.write("");
}

std::expected<void, CredentialsDocumentError> for_each_document_member(std::string_view document, const MemberVisitor& visitor) {
  constexpr json_members::MemberWalk how{.start_fault_is_json_error = true, .refuse_trailing_tokens = true};
  return json_members::walk_members<CredentialsDocumentError>(
      document, how,
      [&](std::string_view name, const Token& value, Stream&) -> std::expected<json_members::ValueUse, CredentialsDocumentError> {
        // The visitor has seen only the value's first token, which for an object or array is its
        // opening one. Answering skipped leaves the walk to step over the whole value, so a
        // visitor here cannot read into nested data.
        if (auto visited = visitor(name, value); !visited) return std::unexpected(std::move(visited.error()));
        return json_members::ValueUse::skipped;
      });
}

std::expected<CredentialsDocument, CredentialsDocumentError> parse_json_credentials(std::string_view text) {
  std::optional<MaybeOwned> code, message, access_key_id, secret, token, expiration, account_id;
  std::string_view raw_code;
  auto visited = for_each_document_member(text, [&](std::string_view name, const Token& value) -> std::expected<void, CredentialsDocumentError> {
    // A null or numeric value leaves its slot untouched, so "Token": null ends up reported as a
    // missing field, not as a wrong type.
    if (value.kind != Kind::value_string) return {};
    std::optional<MaybeOwned>* slot = nullptr;
    // Keeps the undecoded text beside the decoded slot, because the success test below compares
    // the spelling in the document. With Code given twice, both hold the later one.
    if (name_is(name, "Code")) slot = &code, raw_code = value.text.text;
    else if (name_is(name, "Message")) slot = &message;
    else if (name_is(name, "AccessKeyId")) slot = &access_key_id;
    else if (name_is(name, "SecretAccessKey")) slot = &secret;
    else if (name_is(name, "Token") || name_is(name, "SessionToken")) slot = &token;
    else if (name_is(name, "Expiration") || name_is(name, "ExpiresAt")) slot = &expiration;
    else if (name_is(name, "AccountId")) slot = &account_id;
    return store(slot, value);
  });
  if (!visited) return std::unexpected(std::move(visited.error()));
  // Only a code written as exactly "Success", without escapes, means credentials.
  if (code && raw_code != "Success")
    return ErrorCodeDocument{std::move(*code), message ? std::move(*message) : MaybeOwned(std::string_view("no message"))};
  // Reached with the code "Success" and also with no string Code at all. The value is compared
  // case-sensitively, unlike the names: "success" has already returned as an ErrorCodeDocument. Of
  // several absent fields only the first in this order is reported, and under its first name, so a
  // document lacking SessionToken is told about Token.
  if (!access_key_id) return std::unexpected(CredentialsDocumentError::missing_field("AccessKeyId"));
  if (!secret) return std::unexpected(CredentialsDocumentError::missing_field("SecretAccessKey"));
  if (!token) return std::unexpected(CredentialsDocumentError::missing_field("Token"));
  if (!expiration) return std::unexpected(CredentialsDocumentError::missing_field("Expiration"));
  // Uses the plain rfc3339 format, whereas the process form goes through parse_rfc3339_expiration
  // and its rfc3339_with_offset.
  auto parsed = ovx_fernix_types::DateTime::from_str(expiration->view(), ovx_fernix_types::TimestampFormat::rfc3339);
  if (!parsed)
    return std::unexpected(CredentialsDocumentError::invalid_field("Expiration", ovx_fernix_types::box_error(std::move(parsed.error()))));
  auto instant = parsed->to_system_time();
  // A date that parses but does not fit SystemTime becomes an other error with fixed text; the
  // conversion's own error is dropped here, while parse_rfc3339_expiration keeps it as the cause.
  if (!instant) return std::unexpected(CredentialsDocumentError::other("credential expiration time cannot be represented by a SystemTime"));
  return RefreshableCredentials{std::move(*access_key_id), std::move(*secret), std::move(*token), std::move(account_id), *instant};
}

// Both failures name the field "Expiration", whatever member the caller took the text from.
std::expected<ovx::base::SystemTime, CredentialsDocumentError> parse_rfc3339_expiration(std::string_view text) {
  auto parsed = ovx_fernix_types::DateTime::from_str(text, ovx_fernix_types::TimestampFormat::rfc3339_with_offset);
  if (!parsed)
    return std::unexpected(CredentialsDocumentError::invalid_field("Expiration", ovx_fernix_types::box_error(std::move(parsed.error()))));
  auto instant = parsed->to_system_time();
  if (!instant)
    return std::unexpected(CredentialsDocumentError::invalid_field("Expiration", ovx_fernix_types::box_error(std::move(instant.error()))));
  return *instant;
}

std::expected<ovx_credential_types::Credentials, CredentialsDocumentError> parse_credential_process_output(
    std::string_view text, std::optional<std::string_view> profile_account_id) {
  std::optional<MaybeOwned> access_key_id, secret, token, expiration, account_id;
  // Seeded before the walk so that a string AccountId in the document replaces it through store,
  // even an empty one. An AccountId of another kind leaves the profile's value in place.
  if (profile_account_id) account_id.emplace(*profile_account_id);
  std::optional<int32_t> version;
  auto visited = for_each_document_member(text, [&](std::string_view name, const Token& value) -> std::expected<void, CredentialsDocumentError> {
    // Version counts only as a number: the string "1" falls through to a null slot below and later
    // shows as a missing Version. A number that to_i32 refuses, such as 1.5, ends the walk at
    // once, whereas 2 is stored and refused after it.
    if (value.kind == Kind::value_number) {
      if (!name_is(name, "Version")) return {};
      auto v = to_i32(value.number);
      if (!v) return std::unexpected(CredentialsDocumentError::invalid_field("Version", ovx_fernix_types::box_error(std::move(v.error()))));
      version = *v;
      return {};
    }
    if (value.kind != Kind::value_string) return {};
    std::optional<MaybeOwned>* slot = nullptr;
    if (name_is(name, "AccessKeyId")) slot = &access_key_id;
    else if (name_is(name, "SecretAccessKey")) slot = &secret;
    else if (name_is(name, "SessionToken")) slot = &token;
    else if (name_is(name, "Expiration")) slot = &expiration;
    else if (name_is(name, "AccountId")) slot = &account_id;
    return store(slot, value);
  });
  if (!visited) return std::unexpected(std::move(visited.error()));
  // The version is judged before the keys, so a document with version 2 and no AccessKeyId gets
  // the version error.
  if (!version) return std::unexpected(CredentialsDocumentError::missing_field("Version"));
  if (*version != 1)
    return std::unexpected(CredentialsDocumentError::invalid_field(
        "version", ovx_fernix_types::message_error("unknown version number: " + std::to_string(*version))));
  if (!access_key_id) return std::unexpected(CredentialsDocumentError::missing_field("AccessKeyId"));
  if (!secret) return std::unexpected(CredentialsDocumentError::missing_field("SecretAccessKey"));
  // Expiration may be absent here, unlike in the service form, and then expiry stays empty; one
  // that is present but does not parse still fails the whole call.
  std::optional<ovx::base::SystemTime> expiry;
  if (expiration) {
    auto parsed = parse_rfc3339_expiration(expiration->view());
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    expiry = *parsed;
  } else {
    OVX_LOG_DEBUG("ovx_config::credential_process",
                  "no expiration provided for credentials provider credentials. these credentials will never be refreshed.");
  }
  ovx_credential_types::CredentialsBuilder builder;
  builder.access_key_id(access_key_id->view()).secret_access_key(secret->view()).provider_name("CredentialProcess").expiry(expiry);
  // The session token is optional in this form, and the builder is told of it only when the
  // document had one.
  if (token) builder.session_token(token->view());
  if (account_id) builder.account_id(ovx_credential_types::AccountId{std::string(account_id->view())});
  return builder.build();
}

}  // namespace ovx_config::json_credentials
