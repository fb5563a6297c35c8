// The metrics interface the SDK measures its calls through: a meter provider hands out meters,
// meters create instruments, instruments receive values. Every handle is shared and callable from
// several threads at once. Attributes and contexts are only passed on to the back end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_observability {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

struct Attributes {
  std::vector<std::pair<std::string, std::string>> entries;
};
struct Context {};

class Histogram {
 public:
  virtual ~Histogram() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  virtual void record(double value, const Attributes* attributes, const Context* context) const = 0;
  // True when `record` keeps nothing: a caller may then skip building the value and attributes.
  [[nodiscard]] virtual bool discards_values() const { return false; }
};
class UpDownCounter {
 public:
  virtual ~UpDownCounter() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  virtual void add(int64_t value, const Attributes* attributes, const Context* context) const = 0;
};
class MonotonicCounter {
 public:
  virtual ~MonotonicCounter() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  virtual void add(uint64_t value, const Attributes* attributes, const Context* context) const = 0;
};
template <class T>
class AsyncMeasurement {
 public:
  virtual ~AsyncMeasurement() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  virtual void record(T value, const Attributes* attributes, const Context* context) const = 0;
  virtual void stop() const = 0;
};

class Meter;

// What an instrument is called; an asynchronous one also carries the callback that receives its
// measurement handle.
struct InstrumentBuilder {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> units;
  std::shared_ptr<const Meter> meter;
};
template <class T>
struct AsyncInstrumentBuilder {
  InstrumentBuilder instrument;
  std::shared_ptr<const std::function<void(const AsyncMeasurement<T>&)>> callback;
};

// Slots after the diagnostic text, in this order.
class Meter {
 public:
  virtual ~Meter() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual std::shared_ptr<const AsyncMeasurement<double>> create_gauge(AsyncInstrumentBuilder<double> b) const = 0;
  [[nodiscard]] virtual std::shared_ptr<const UpDownCounter> create_up_down_counter(InstrumentBuilder b) const = 0;
  [[nodiscard]] virtual std::shared_ptr<const AsyncMeasurement<int64_t>> create_async_up_down_counter(
      AsyncInstrumentBuilder<int64_t> b) const = 0;
  [[nodiscard]] virtual std::shared_ptr<const MonotonicCounter> create_monotonic_counter(InstrumentBuilder b) const = 0;
  [[nodiscard]] virtual std::shared_ptr<const AsyncMeasurement<uint64_t>> create_async_monotonic_counter(
      AsyncInstrumentBuilder<uint64_t> b) const = 0;
  [[nodiscard]] virtual std::shared_ptr<const Histogram> create_histogram(InstrumentBuilder b) const = 0;
};

// The histogram builder's build step: the builder's meter makes the histogram.
[[nodiscard]] inline std::shared_ptr<const Histogram> build_histogram(InstrumentBuilder b) {
  auto meter = b.meter;
  return meter->create_histogram(std::move(b));
}

class MeterProvider {
 public:
  virtual ~MeterProvider() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual std::shared_ptr<const Meter> get_meter(std::string_view scope, const Attributes* attributes) const = 0;
  [[nodiscard]] virtual std::string_view provider_name() const = 0;
};

}  // namespace ovx_fernix_observability
