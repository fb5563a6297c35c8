// The meters this system installs: every instrument discards its values, and an asynchronous
// instrument's callback is dropped without ever being called.
#pragma once

#include "sdk/ovx_fernix_observability/meter.hpp"

namespace ovx_fernix_observability {

// Has no fields, and its meters hold no reference back to it, so a meter stays usable after the
// provider is gone.
class NoopMeterProvider final : public MeterProvider {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("NoopMeterProvider"); }
  std::shared_ptr<const Meter> get_meter(std::string_view scope, const Attributes* attributes) const override;
  // The view refers to a string literal and so remains valid beyond the provider's lifetime.
  std::string_view provider_name() const override { return "noop"; }
};

// Takes builders by value and stores nothing from them. An instrument therefore doesn't keep alive
// the meter that made it, which rules out a reference cycle through the builder's meter pointer.
class NoopMeter final : public Meter {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("NoopMeter"); }
  std::shared_ptr<const AsyncMeasurement<double>> create_gauge(AsyncInstrumentBuilder<double> b) const override;
  std::shared_ptr<const UpDownCounter> create_up_down_counter(InstrumentBuilder b) const override;
  std::shared_ptr<const AsyncMeasurement<int64_t>> create_async_up_down_counter(AsyncInstrumentBuilder<int64_t> b) const override;
  std::shared_ptr<const MonotonicCounter> create_monotonic_counter(InstrumentBuilder b) const override;
  std::shared_ptr<const AsyncMeasurement<uint64_t>> create_async_monotonic_counter(AsyncInstrumentBuilder<uint64_t> b) const override;
  std::shared_ptr<const Histogram> create_histogram(InstrumentBuilder b) const override;
};

}  // namespace ovx_fernix_observability
