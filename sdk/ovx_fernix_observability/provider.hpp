// The process-wide telemetry provider. It holds the no-op meters; a real metrics back end would
// be installed through the write side of the global lock, which nothing in this system takes.
#pragma once

#include <expected>
#include <memory>

#include "sdk/ovx_fernix_observability/meter.hpp"
#include "sdk/ovx_fernix_types/error.hpp"

namespace ovx_fernix_observability {

class TelemetryProvider {
 public:
  explicit TelemetryProvider(std::shared_ptr<const MeterProvider> meter_provider) : m_meter_provider(std::move(meter_provider)) {}
  [[nodiscard]] const std::shared_ptr<const MeterProvider>& meter_provider() const { return m_meter_provider; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("TelemetryProvider").field_with("meter_provider", [&](DiagnosticWriter& v) { return m_meter_provider->write_diagnostic(v); }).finish();
  }

 private:
  std::shared_ptr<const MeterProvider> m_meter_provider;
};

class GlobalTelemetryProviderError final : public ovx_fernix_types::StdError {
 public:
  void display(std::string& out) const override { out += "GlobalTelemetryProviderError: Failed to get global TelemetryProvider"; }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("GlobalTelemetryProviderError").field("reason", std::string_view("Failed to get global TelemetryProvider")).finish();
  }
};

// The process-wide provider; an error only while the global is being written, never blocking.
[[nodiscard]] std::expected<std::shared_ptr<const TelemetryProvider>, ovx_fernix_types::BoxError> telemetry_provider_global();

}  // namespace ovx_fernix_observability
