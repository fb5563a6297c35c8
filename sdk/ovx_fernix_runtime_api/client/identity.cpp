#include "sdk/ovx_fernix_runtime_api/client/identity.hpp"

namespace ovx_fernix_runtime_api::client::identity {

WriteResult Identity::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Identity")
      .field_with("data", [&](DiagnosticWriter& d) { return m_data.debug(m_data.value.get(), d); })
      .field_with("expiration",
                  [&](DiagnosticWriter& e) -> WriteResult {
                    if (!m_expiration) return e.write("None");
                    return e.tuple("Some")
                        .value_with([&](DiagnosticWriter& t) {
                          return t.record("SystemTime")
                              .field("tv_sec", m_expiration->unix_seconds())
                              .field("tv_nsec", m_expiration->subsec_nanos())
                              .finish();
                        })
                        .finish();
                  })
      .finish();
}

void IdentityBuildError::display(std::string& out) const {
  out += "missing required field: ";
  out += m_field;
}

WriteResult IdentityBuildError::write_diagnostic(DiagnosticWriter& w) const {
  return w.tuple("MissingRequiredField").value(m_field).finish();
}

std::expected<Identity, IdentityBuildError> IdentityBuilder::build() && {
  if (!m_has_data) return std::unexpected(IdentityBuildError("data"));
  return std::move(m_identity);
}

}  // namespace ovx_fernix_runtime_api::client::identity
