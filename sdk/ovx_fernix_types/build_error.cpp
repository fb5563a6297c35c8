#include "sdk/ovx_fernix_types/build_error.hpp"

namespace ovx_fernix_types {

void SerializationError::display(std::string& out) const {
  if (m_cause) {
    out += "failed to serialize timestamp";
    return;
  }
  out += "Cannot serialize `" + m_union +
         "::Unknown`. Unknown union variants cannot be serialized. This can occur when round-tripping a response from "
         "the server that was not recognized by the SDK. Consider upgrading to the latest version of the SDK.";
}

WriteResult SerializationError::write_diagnostic(DiagnosticWriter& w) const {
  if (m_cause) return w.record("DateTimeFormatError").field("cause", *m_cause).finish();
  return w.record("CannotSerializeUnknownVariant").field("union", m_union).finish();
}

void BuildError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::missing_field: out += std::string(m_field) + " was missing: " + m_details; return;
    case Kind::invalid_field:
      out += "invalid field in input: " + std::string(m_field) + " (details: " + m_details + ")";
      return;
    case Kind::serialization_error: out += "failed to serialize input"; return;
    case Kind::other: out += "error during request construction"; return;
  }
}

WriteResult BuildError::write_diagnostic(DiagnosticWriter& w) const {
  auto kind = [&](DiagnosticWriter& k) -> WriteResult {
    switch (m_kind) {
      case Kind::missing_field: return k.record("MissingField").field("field", m_field).field("details", m_details).finish();
      case Kind::invalid_field: return k.record("InvalidField").field("field", m_field).field("details", m_details).finish();
      case Kind::serialization_error:
        return k.tuple("SerializationError").value_with([&](DiagnosticWriter& v) { return m_source->write_diagnostic(v); }).finish();
      case Kind::other:
        return k.tuple("Other").value_with([&](DiagnosticWriter& v) { return m_source->write_diagnostic(v); }).finish();
    }
    return {};
  };
  return w.record("BuildError").field_with("kind", kind).finish();
}

}  // namespace ovx_fernix_types
