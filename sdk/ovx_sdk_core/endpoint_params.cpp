#include "sdk/ovx_sdk_core/endpoint_params.hpp"

#include "sdk/ovx_sdk_core/endpoint_lib/partition.hpp"

namespace ovx_sdk_core {

WriteResult Params::write_diagnostic(DiagnosticWriter& w) const {
  auto r = w.record("Params");
  if (form == ParamsForm::console) {
    return r.field("use_dual_stack", use_dual_stack)
        .field("use_fips", use_fips)
        .field("endpoint", endpoint)
        .field("region", region)
        .field("is_control_plane", is_control_plane)
        .field("is_o_auth_endpoint", is_o_auth_endpoint)
        .finish();
  }
  r.field("region", region).field("use_dual_stack", use_dual_stack).field("use_fips", use_fips).field("endpoint", endpoint);
  if (form == ParamsForm::with_global_endpoint) r.field("use_global_endpoint", use_global_endpoint);
  return r.finish();
}

void InvalidParams::display(std::string& out) const {
  if (m_kind == Kind::missing_field) {
    out += "a required field was missing: `" + m_field + "`";
  } else {
    out += "invalid value for field: `" + m_field + "` - " + m_message;
  }
}

WriteResult InvalidParams::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("InvalidParams")
      .field("field", m_field)
      .field_with("kind",
                  [&](DiagnosticWriter& k) {
                    if (m_kind == Kind::missing_field) return k.write("MissingField");
                    return k.record("InvalidValue").field("message", m_message).finish();
                  })
      .finish();
}

std::expected<Params, InvalidParams> ParamsBuilder::build() const {
  Params p = m_params;
  p.use_dual_stack = m_dual_stack.value_or(false);
  p.use_fips = m_fips.value_or(false);
  p.use_global_endpoint = m_global.value_or(false);
  endpoint_lib::RuleDiagnostics diagnostics;
  if (p.region && !endpoint_lib::check_host_label(*p.region, true, diagnostics))
    return std::unexpected(InvalidParams::invalid_value("region", "must be a valid host label"));
  // An empty custom endpoint would become a request without a host: refuse it as configuration.
  if (p.endpoint && p.endpoint->empty())
    return std::unexpected(InvalidParams::invalid_value("endpoint", "a custom endpoint URL must not be empty"));
  return p;
}

}  // namespace ovx_sdk_core
