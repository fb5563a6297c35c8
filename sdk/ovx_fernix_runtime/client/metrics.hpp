// The operation's telemetry instruments and what feeds them: the call metrics interceptor times
// the call and each attempt; the bytes interceptor wraps request and response bodies in counting
// bodies that record their count into the size histograms when they are dropped. The metrics
// runtime plugin makes the instruments once per client configuration from the process-wide
// telemetry provider and registers both interceptors.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/ovx_fernix_async/time.hpp"
#include "sdk/ovx_fernix_observability/meter.hpp"
#include "sdk/ovx_fernix_observability/provider.hpp"
#include "sdk/ovx_fernix_runtime_api/client/connection.hpp"
#include "sdk/ovx_fernix_runtime_api/client/metadata.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_plugin.hpp"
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

// Input members an operation captured for telemetry, by member name, as text.
struct CapturedTelemetryAttributes {
  std::map<std::string, std::string> values;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("CapturedTelemetryAttributes").field("values", values).finish(); }
};
// Which input members an operation may capture for telemetry: a member named in either list is
// captured; the call metrics add those named in the first list to their attributes. Nothing in
// the SDK stores one: a caller or plugin puts it into the configuration.
struct TelemetryInputCaptureSettings {
  std::vector<std::string> metric_attributes;
  std::vector<std::string> trace_attributes;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("TelemetryInputCaptureSettings")
        .field("metric_attributes", metric_attributes)
        .field("trace_attributes", trace_attributes)
        .finish();
  }
};
// True when `name` equals an entry of either list, byte for byte.
[[nodiscard]] bool string_list_contains(const TelemetryInputCaptureSettings& settings, std::string_view name);

// "rpc.service" and "rpc.method" of the bag's operation metadata, then the captured attributes
// named in the first list of names; empty without metadata.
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

// Per-operation timing state, in the bag's top layer.
struct MeasurementsContainer {
  ovx::base::SystemTime call_start;
  uint32_t attempts = 0;
  ovx::base::SystemTime attempt_start;
  std::optional<ovx_fernix_runtime_api::client::connection::CaptureHttpAttemptTelemetry> attempt_capture;
  // The operation's attributes, read from the bag at their first use and shared by the later ones.
  std::shared_ptr<const ovx_fernix_observability::Attributes> attributes;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("MeasurementsContainer")
        .field("call_start", call_start)
        .field("attempts", attempts)
        .field("attempt_start", attempt_start)
        .field("attempt_capture", attempt_capture)
        .finish();
  }
};

class MetricsInterceptor final : public ovx_fernix_runtime_api::client::interceptors::Interceptor {
 public:
  explicit MetricsInterceptor(ovx_fernix_async::time::SharedTimeSource time_source) : m_time_source(std::move(time_source)) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("MetricsInterceptor").field("time_source", m_time_source).finish();
  }
  std::string_view name() const override { return "MetricsInterceptor"; }
  HookResult read_before_execution(const ovx_fernix_runtime_api::client::interceptors::BeforeSerializationView&, ConfigBag& bag) const override;
  HookResult read_before_attempt(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitView&, const RuntimeComponents&,
                                 ConfigBag& bag) const override;
  HookResult modify_before_transmit(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView& v, const RuntimeComponents&,
                                    ConfigBag& bag) const override;
  HookResult read_before_transmit(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitView& v, const RuntimeComponents&,
                                  ConfigBag& bag) const override;
  HookResult read_after_attempt(ovx_fernix_runtime_api::client::interceptors::FinalizerView& v, const RuntimeComponents&,
                                ConfigBag& bag) const override;
  HookResult read_after_execution(ovx_fernix_runtime_api::client::interceptors::FinalizerView& v, const RuntimeComponents&,
                                  ConfigBag& bag) const override;
  uint32_t overridden_hooks() const override { return 0x50621; }

 private:
  ovx_fernix_async::time::SharedTimeSource m_time_source;
};

// Makes the operation's instruments and registers the two metrics interceptors.
class MetricsRuntimePlugin final : public ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  MetricsRuntimePlugin(std::string_view scope, ovx_fernix_async::time::SharedTimeSource time_source,
                       std::optional<ovx_fernix_runtime_api::client::orchestrator::Metadata> metadata);
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  ovx_fernix_runtime_api::client::runtime_plugin::Order order() const override {
    return ovx_fernix_runtime_api::client::runtime_plugin::Order::overrides;
  }
  std::optional<ovx_fernix_types::FrozenLayer> config() const override;
  ovx_fernix_runtime_api::client::runtime_plugin::PluginComponents runtime_components(
      const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder&) const override;
  bool fixed_components() const override { return true; }

 private:
  // The layer made for a provider, kept while the global provider stays the same one: the
  // plugin's configuration is applied on every operation, and its instruments are made once.
  struct Made {
    std::mutex mutex;
    std::shared_ptr<const ovx_fernix_observability::TelemetryProvider> provider;
    std::optional<ovx_fernix_types::FrozenLayer> layer;
  };
  std::string_view m_scope;
  ovx_fernix_async::time::SharedTimeSource m_time_source;
  std::optional<ovx_fernix_runtime_api::client::orchestrator::Metadata> m_metadata;
  ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder m_components;
  std::shared_ptr<Made> m_made = std::make_shared<Made>();
};

class MetricsRuntimePluginBuilder {
 public:
  MetricsRuntimePluginBuilder& scope(std::string_view s) {
    m_scope = s;
    return *this;
  }
  MetricsRuntimePluginBuilder& time_source(ovx_fernix_async::time::SharedTimeSource t) {
    m_time_source = std::move(t);
    return *this;
  }
  MetricsRuntimePluginBuilder& metadata(ovx_fernix_runtime_api::client::orchestrator::Metadata m) {
    m_metadata = std::move(m);
    return *this;
  }
  // Errors: "Scope is required for MetricsRuntimePlugin." without a scope. A missing time source
  // becomes the wall clock.
  [[nodiscard]] std::expected<MetricsRuntimePlugin, ovx_fernix_types::BoxError> build() const;

 private:
  std::optional<std::string_view> m_scope;
  std::optional<ovx_fernix_async::time::SharedTimeSource> m_time_source;
  std::optional<ovx_fernix_runtime_api::client::orchestrator::Metadata> m_metadata;
};

}  // namespace ovx_fernix_runtime::client::metrics
