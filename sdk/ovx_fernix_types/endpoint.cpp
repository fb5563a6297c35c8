/*
 * Looks up properties by name and writes the diagnostic texts of the endpoint value types, and
 * makes the one check a builder needs before it hands over its endpoint.
 */
#include "sdk/ovx_fernix_types/endpoint.hpp"

namespace ovx_fernix_types::endpoint {

const Document* EndpointAuthScheme::get(std::string_view name) const {
  for (const auto& [key, value] : m_properties)
    if (key == name) return &value;
  return nullptr;
}

WriteResult EndpointAuthScheme::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("EndpointAuthScheme").field("name", m_name).field("properties", m_properties).finish();
}

const Document* Endpoint::property(std::string_view key) const {
  // The map's transparent comparator lets a string_view be looked up without building a string;
  // the returned pointer refers to the stored value and lasts only as long as it.
  auto it = m_properties.find(key);
  return it == m_properties.end() ? nullptr : &it->second;
}

WriteResult Endpoint::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Endpoint")
      .field("url", m_url)
      .field("headers", m_headers)
      .field("properties", m_properties)
      .field("auth_schemes", m_auth_schemes)
      .finish();
}

std::expected<Endpoint, ResolveEndpointError> EndpointBuilder::build() {
  if (m_endpoint.m_url.empty()) return std::unexpected(ResolveEndpointError::message("URL was unset"));
  // Moves the endpoint out, so the builder is spent after a successful build; after the error
  // above it still holds everything it was given.
  return std::move(m_endpoint);
}

WriteResult ResolveEndpointError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("ResolveEndpointError").field("message", m_message).field("source", m_source).finish();
}

WriteResult EndpointResolverParams::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("EndpointResolverParams")
      .field("inner", m_inner)
      .field_with("property", [&](DiagnosticWriter& p) {
        // Keys are written bare, as in TypeId(7), which needs entry_with: entry would hand the
        // string to write_value and quote it.
        auto m = p.map();
        for (const auto& [key, value] : m_property)
          m.entry_with([&](DiagnosticWriter& k) { return k.write("TypeId(" + std::to_string(key.id) + ")"); },
                       [&](DiagnosticWriter& v) { return value.write_diagnostic(v); });
        return m.finish();
      })
      .finish();
}

}  // namespace ovx_fernix_types::endpoint
