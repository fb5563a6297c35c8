#include "sdk/ovx_fernix_runtime_api/client/auth.hpp"

#include "platform/base/fatal.hpp"

namespace ovx_fernix_runtime_api::client::auth {

void AuthSchemeOptionBuilderError::display(std::string& out) const {
  out += "missing required field: ";
  out += m_field;
}

WriteResult AuthSchemeOptionBuilderError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("AuthSchemeOptionBuilderError")
      .field_with("kind", [&](DiagnosticWriter& k) { return k.tuple("MissingRequiredField").value(m_field).finish(); })
      .finish();
}

std::expected<AuthSchemeOption, AuthSchemeOptionBuilderError> AuthSchemeOptionBuilder::build() {
  if (!m_scheme_id) return std::unexpected(AuthSchemeOptionBuilderError("auth_scheme_id"));
  return AuthSchemeOption(std::move(*m_scheme_id), std::move(m_properties));
}

std::expected<std::vector<AuthSchemeOption>, BoxError> AuthSchemeOptionResolver::resolve_auth_scheme_options_legacy(
    const AuthSchemeOptionResolverParams&) const {
  ovx::base::fatal("not implemented: This method is deprecated, use `resolve_auth_scheme_options_v2` instead.");
}

const ovx_fernix_types::Document* SchemeEndpointConfig::get(std::string_view name) const {
  if (const auto* typed = std::get_if<1>(&m_value)) return (*typed)->get(name);
  if (const auto* element = std::get_if<2>(&m_value)) {
    const auto* object = std::get_if<ovx_fernix_types::Document::Object>(&(*element)->value());
    if (object == nullptr || object->empty()) return nullptr;
    auto it = object->find(std::string(name));
    return it == object->end() ? nullptr : &it->second;
  }
  return nullptr;
}

}  // namespace ovx_fernix_runtime_api::client::auth
