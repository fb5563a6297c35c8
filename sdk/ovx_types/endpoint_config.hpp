// The endpoint settings a client's configuration layer carries for its endpoint rules: the FIPS
// and dual-stack switches and an explicit endpoint URL. Plain values.
#pragma once

#include <string>
#include <string_view>

#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_types::endpoint_config {

struct UseFips {
  static constexpr std::string_view type_name = "ovx_types::endpoint_config::UseFips";
  bool enabled = false;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.tuple("UseFips").value(enabled).finish();
  }
};
struct UseDualStack {
  static constexpr std::string_view type_name = "ovx_types::endpoint_config::UseDualStack";
  bool enabled = false;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.tuple("UseDualStack").value(enabled).finish();
  }
};
struct EndpointUrl {
  static constexpr std::string_view type_name = "ovx_types::endpoint_config::EndpointUrl";
  std::string url;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.tuple("EndpointUrl").value(url).finish();
  }
};

}  // namespace ovx_types::endpoint_config
