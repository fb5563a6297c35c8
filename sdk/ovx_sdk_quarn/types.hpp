// The records of the security-token client's inputs and outputs. `Credentials` is this client's
// own record of temporary credentials (not the shared one of the credential providers); its
// debug form never shows the secret or the token.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sdk/ovx_fernix_types/build_error.hpp"
#include "sdk/ovx_fernix_types/date_time.hpp"

namespace ovx_sdk_quarn::types {

using ovx_fernix_types::DateTime;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

// A fixed text, so debug output shows neither a hidden value nor its length, nor whether it was
// empty.
inline constexpr std::string_view redacted = "*** Sensitive Data Redacted ***";

// No field is optional, so a reader of a finished record needs no presence checks; the builder is
// where a missing field is detected.
struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  DateTime expiration;
  // The access key id is written in clear, while the two redacted fields pass the marker and not
  // their value. A new secret field needs the same treatment here.
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("Credentials")
        .field("access_key_id", access_key_id)
        .field("secret_access_key", redacted)
        .field("session_token", redacted)
        .field("expiration", expiration)
        .finish();
  }
};

// Setters return the builder for chaining, and a repeated call replaces the earlier value. build()
// is const, so the builder keeps its values afterwards.
class CredentialsBuilder {
 public:
  CredentialsBuilder& access_key_id(std::string v) { m_access_key_id = std::move(v); return *this; }
  CredentialsBuilder& secret_access_key(std::string v) { m_secret_access_key = std::move(v); return *this; }
  CredentialsBuilder& session_token(std::string v) { m_session_token = std::move(v); return *this; }
  CredentialsBuilder& expiration(DateTime v) { m_expiration = v; return *this; }
  // Fails naming the first unset field in declared order.
  [[nodiscard]] std::expected<Credentials, ovx_fernix_types::BuildError> build() const;

 private:
  // Optionals keep "not set" apart from "set to an empty string".
  std::optional<std::string> m_access_key_id, m_secret_access_key, m_session_token;
  std::optional<DateTime> m_expiration;
};

// Both members are plain strings, so an absent value cannot be told from an empty one.
struct AssumedRoleUser {
  std::string assumed_role_id;
  std::string qrn;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("AssumedRoleUser").field("assumed_role_id", assumed_role_id).field("qrn", qrn).finish();
  }
};

// An entry whose qrn is unset adds nothing to the form body.
struct PolicyDescriptorType {
  std::optional<std::string> qrn;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("PolicyDescriptorType").field("qrn", qrn).finish(); }
};

// Empty strings still count as values: the form writes "Key=" and "Value=" for them.
struct Tag {
  std::string key;
  std::string value;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("Tag").field("key", key).field("value", value).finish(); }
};

// Each member may be unset independently of the other.
struct ProvidedContext {
  std::optional<std::string> provider_qrn;
  std::optional<std::string> context_assertion;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("ProvidedContext").field("provider_qrn", provider_qrn).field("context_assertion", context_assertion).finish();
  }
};

}  // namespace ovx_sdk_quarn::types
