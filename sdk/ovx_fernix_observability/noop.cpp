/*
 * Supplies metric instruments that throw away what they are given, and the meter and provider that
 * hand them out. Nothing here keeps state: a create call ignores its builder, returns a fresh
 * object and lets the builder's name, meter and callback go. Since the objects have no fields to
 * change, calls from several threads need no lock.
 */
#include "sdk/ovx_fernix_observability/noop.hpp"

namespace ovx_fernix_observability {

namespace {

struct NoopHistogram final : Histogram {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("NoopHistogram"); }
  void record(double, const Attributes*, const Context*) const override {}
  // The base class answers false, so without this override callers would go on preparing values
  // that are thrown away.
  bool discards_values() const override { return true; }
};
struct NoopUpDownCounter final : UpDownCounter {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("NoopUpDownCounter"); }
  void add(int64_t, const Attributes*, const Context*) const override {}
};
struct NoopMonotonicCounter final : MonotonicCounter {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("NoopMonotonicCounter"); }
  void add(uint64_t, const Attributes*, const Context*) const override {}
};
// A type without a branch of its own falls through to "u64". That fits the three types used here,
// double, int64_t and uint64_t; a fourth would need its own branch.
template <class T>
constexpr std::string_view value_type_name() {
  if constexpr (std::is_same_v<T, double>) return "f64";
  else if constexpr (std::is_same_v<T, int64_t>) return "i64";
  else return "u64";
}
template <class T>
struct NoopAsyncMeasurement final : AsyncMeasurement<T> {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    // For double the text is NoopAsyncMeasurement(PhantomData<f64>).
    return w.tuple("NoopAsyncMeasurement").value_with([](DiagnosticWriter& v) { return v.write("PhantomData<" + std::string(value_type_name<T>()) + ">"); }).finish();
  }
  void record(T, const Attributes*, const Context*) const override {}
  void stop() const override {}
};

}  // namespace

// Scope and attributes are ignored, so two calls with the same scope give two separate meters.
std::shared_ptr<const Meter> NoopMeterProvider::get_meter(std::string_view, const Attributes*) const {
  return std::make_shared<const NoopMeter>();
}

// Returns a real object instead of null, so a caller can record or stop without checking the
// handle.
std::shared_ptr<const AsyncMeasurement<double>> NoopMeter::create_gauge(AsyncInstrumentBuilder<double>) const {
  return std::make_shared<const NoopAsyncMeasurement<double>>();
}
std::shared_ptr<const UpDownCounter> NoopMeter::create_up_down_counter(InstrumentBuilder) const {
  return std::make_shared<const NoopUpDownCounter>();
}
std::shared_ptr<const AsyncMeasurement<int64_t>> NoopMeter::create_async_up_down_counter(AsyncInstrumentBuilder<int64_t>) const {
  return std::make_shared<const NoopAsyncMeasurement<int64_t>>();
}
std::shared_ptr<const MonotonicCounter> NoopMeter::create_monotonic_counter(InstrumentBuilder) const {
  return std::make_shared<const NoopMonotonicCounter>();
}
std::shared_ptr<const AsyncMeasurement<uint64_t>> NoopMeter::create_async_monotonic_counter(AsyncInstrumentBuilder<uint64_t>) const {
  return std::make_shared<const NoopAsyncMeasurement<uint64_t>>();
}
std::shared_ptr<const Histogram> NoopMeter::create_histogram(InstrumentBuilder) const { return std::make_shared<const NoopHistogram>(); }

}  // namespace ovx_fernix_observability
