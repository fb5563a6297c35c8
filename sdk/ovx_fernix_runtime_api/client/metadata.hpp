// The names of the operation being run and of its service, stored in the bag by the generated
// client; telemetry uses them as attributes.
#pragma once

#include <string>
#include <string_view>

#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_runtime_api::client::orchestrator {

class Metadata {
 public:
  static constexpr std::string_view type_name = "ovx_fernix_runtime_api::client::orchestrator::Metadata";
  Metadata(std::string operation, std::string service) : m_operation(std::move(operation)), m_service(std::move(service)) {}
  [[nodiscard]] const std::string& name() const { return m_operation; }
  [[nodiscard]] const std::string& service() const { return m_service; }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.record("Metadata").field("operation", m_operation).field("service", m_service).finish();
  }

 private:
  std::string m_operation;
  std::string m_service;
};

}  // namespace ovx_fernix_runtime_api::client::orchestrator
