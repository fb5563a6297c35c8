/*
 * Follows the no-op metrics path from the global provider through a meter to its instruments,
 * using the diagnostic text to tell which implementation answered.
 */
#include <gtest/gtest.h>

#include "sdk/ovx_fernix_observability/noop.hpp"
#include "sdk/ovx_fernix_observability/provider.hpp"

namespace ovx_fernix_observability {
namespace {

TEST(TelemetryProvider, GlobalHoldsTheNoopMeters) {
  auto a = telemetry_provider_global().value();
  auto b = telemetry_provider_global().value();
  // Compares the pointers, so both calls must return the same object.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->meter_provider()->provider_name(), "noop");
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*a), "TelemetryProvider { meter_provider: NoopMeterProvider }");

  auto meter = a->meter_provider()->get_meter("scope", nullptr);
  // The builder carries the meter because build_histogram calls back through it; a null meter
  // would be dereferenced there.
  auto histogram = build_histogram(InstrumentBuilder{"duration", "a duration", "s", meter});
  histogram->record(1.5, nullptr, nullptr);
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*histogram), "NoopHistogram");
  // Captured by reference below, so it would turn true if creating, recording to or stopping the
  // gauge ran the callback.
  bool called = false;
  auto callback = std::make_shared<const std::function<void(const AsyncMeasurement<double>&)>>(
      [&called](const AsyncMeasurement<double>&) { called = true; });
  auto gauge = meter->create_gauge(AsyncInstrumentBuilder<double>{InstrumentBuilder{"g", {}, {}, meter}, callback});
  gauge->record(2.0, nullptr, nullptr);
  gauge->stop();
  EXPECT_FALSE(called);
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*gauge), "NoopAsyncMeasurement(PhantomData<f64>)");
  meter->create_monotonic_counter(InstrumentBuilder{"c", {}, {}, meter})->add(1, nullptr, nullptr);
  // A negative step needs this counter, as the monotonic one takes an unsigned value.
  meter->create_up_down_counter(InstrumentBuilder{"u", {}, {}, meter})->add(-1, nullptr, nullptr);

  EXPECT_EQ(GlobalTelemetryProviderError().to_string(), "GlobalTelemetryProviderError: Failed to get global TelemetryProvider");
}

}  // namespace
}  // namespace ovx_fernix_observability
