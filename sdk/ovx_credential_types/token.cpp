/*
 * Writes the diagnostic texts of a token and of the shared provider handle, putting a redaction
 * marker where the token's text would be.
 */
#include "sdk/ovx_credential_types/token.hpp"

namespace ovx_credential_types {

WriteResult Token::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Token")
      .field("token", ovx_fernix_types::Redacted{})
      .field_with("expiration",
                  [&](DiagnosticWriter& e) -> WriteResult {
                    // Returning early keeps the dereference below for tokens that have an expiry.
                    if (!m_expiration) return e.write("None");
                    return e.tuple("Some").value_with([&](DiagnosticWriter& t) { return ovx_fernix_types::write_system_time(t, *m_expiration); }).finish();
                  })
      .finish();
}

WriteResult SharedTokenProvider::write_diagnostic(DiagnosticWriter& w) const {
  // The inner provider writes its own part.
  return w.tuple("SharedTokenProvider")
      .value_with([&](DiagnosticWriter& p) { return m_provider->write_diagnostic(p); })
      .value(m_partition)
      .finish();
}

}  // namespace ovx_credential_types
