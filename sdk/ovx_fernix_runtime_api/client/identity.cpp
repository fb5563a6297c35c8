/*
 * Finishes the builder and prints identities and the build error as diagnostic text, each stored
 * value through the printing function kept beside it.
 */
#include "sdk/ovx_fernix_runtime_api/client/identity.hpp"

namespace ovx_fernix_runtime_api::client::identity {

WriteResult Identity::write_diagnostic(DiagnosticWriter& w) const {
  auto record = w.record("Identity");
  record
      .field_with("data", [&](DiagnosticWriter& d) { return m_data.debug(m_data.value.get(), d); })
      .field("expiration", m_expiration);
  // Properties are keyed by type, not by name, so they are numbered in the map's iteration order,
  // which is unspecified: property_0 need not be the first one added.
  size_t index = 0;
  for (const auto& [key, value] : m_properties) {
    std::string name = "property_" + std::to_string(index++);
    record.field_with(name, [&](DiagnosticWriter& p) { return value.debug(value.value.get(), p); });
  }
  return record.finish();
}

void IdentityBuildError::display(std::string& out) const {
  out += "missing required field: ";
  out += m_field;
}

WriteResult IdentityBuildError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("BuildError")
      .field_with("kind", [&](DiagnosticWriter& k) { return k.tuple("MissingRequiredField").value(m_field).finish(); })
      .finish();
}

std::expected<Identity, IdentityBuildError> IdentityBuilder::build() && {
  // Only the data is required; an expiration never set stays nullopt.
  if (!m_has_data) return std::unexpected(IdentityBuildError("data"));
  return std::move(m_identity);
}

}  // namespace ovx_fernix_runtime_api::client::identity
