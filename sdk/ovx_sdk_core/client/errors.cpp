#include "sdk/ovx_sdk_core/client/errors.hpp"

namespace ovx_sdk_core::client::errors {

void MetadataError::display(std::string& out) const {
  out += "Error";
  if (m_meta.code()) out += " code=" + *m_meta.code();
  if (m_meta.message()) out += " message=" + *m_meta.message();
  if (const auto& extras = m_meta.extras())
    for (const auto& [k, v] : *extras) out += " " + k + "=" + v;
}

void Unhandled::display(std::string& out) const {
  out += "unhandled error";
  if (meta.code()) out += " (" + *meta.code() + ")";
}

WriteResult Unhandled::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Unhandled")
      .field_with("source", [&](DiagnosticWriter& s) { return source->write_diagnostic(s); })
      .field("meta", meta)
      .finish();
}

}  // namespace ovx_sdk_core::client::errors
