// The operation's telemetry instruments and the interceptor that records how many body bytes each
// attempt transfers: request and response bodies are wrapped in counting bodies that record their
// count into the size histograms when they are dropped.
#pragma once

#include <memory>

#include "sdk/ovx_fernix_observability/meter.hpp"
#include "sdk/ovx_fernix_runtime_api/client/interceptors.hpp"

namespace ovx_fernix_runtime::client::metrics {

using ovx_fernix_runtime_api::client::interceptors::HookResult;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

struct OperationTelemetry {
  static constexpr std::string_view type_name = "ovx_fernix_runtime::client::metrics::OperationTelemetry";
  std::shared_ptr<const ovx_fernix_observability::Histogram> operation_duration;
  std::shared_ptr<const ovx_fernix_observability::Histogram> attempt_duration;
  std::shared_ptr<const ovx_fernix_observability::Histogram> connection_acquisition_duration;
  std::shared_ptr<const ovx_fernix_observability::Histogram> request_body_size;
  std::shared_ptr<const ovx_fernix_observability::Histogram> response_body_size;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// "rpc.service" and "rpc.method" of the bag's operation metadata; empty without metadata.
[[nodiscard]] ovx_fernix_observability::Attributes operation_attributes(const ConfigBag& bag);

// Wraps `body` so that dropping it records the data bytes that passed through into `histogram`.
[[nodiscard]] ovx_fernix_types::SdkBody byte_counting(ovx_fernix_types::SdkBody body,
                                                      std::shared_ptr<const ovx_fernix_observability::Histogram> histogram,
                                                      ovx_fernix_observability::Attributes attributes);

class TelemetryBytesInterceptor final : public ovx_fernix_runtime_api::client::interceptors::Interceptor {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("TelemetryBytesInterceptor"); }
  std::string_view name() const override { return "TelemetryBytesInterceptor"; }
  HookResult modify_before_transmit(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView& v, const RuntimeComponents&,
                                    ConfigBag& bag) const override;
  HookResult modify_before_deserialization(ovx_fernix_runtime_api::client::interceptors::BeforeDeserializationMutView& v,
                                           const RuntimeComponents&, ConfigBag& bag) const override;
  uint32_t overridden_hooks() const override {
    using ovx_fernix_runtime_api::client::interceptors::hook_bit;
    return hook_bit(9) | hook_bit(12);
  }
};

}  // namespace ovx_fernix_runtime::client::metrics
