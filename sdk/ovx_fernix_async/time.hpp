// Time sources for the SDK. The SDK never reads the clock itself: it asks a shared time source,
// so tests and other runtimes can substitute theirs. Implementations are safe for concurrent use.
#pragma once

#include <memory>

#include "platform/base/system_time.hpp"
#include "platform/runtime/time.hpp"
#include "sdk/ovx_fernix_types/diagnostic.hpp"

namespace ovx_fernix_async::time {

using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

// Slots: the diagnostic text, then `now`.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual ovx::base::SystemTime now() const = 0;
};

// The operating system's wall clock.
class SystemTimeSource final : public TimeSource {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("SystemTimeSource"); }
  ovx::base::SystemTime now() const override { return ovx::base::SystemTime::now(); }
};

// Always the same time (request signers sign with a fixed time).
class StaticTimeSource final : public TimeSource {
 public:
  explicit StaticTimeSource(ovx::base::SystemTime time) : m_time(time) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  ovx::base::SystemTime now() const override { return m_time; }

 private:
  ovx::base::SystemTime m_time;
};

// Serves the runtime's injectable clock (a `FakeClock` in tests) as an SDK time source.
class RuntimeTimeSource final : public TimeSource {
 public:
  explicit RuntimeTimeSource(const ovx::runtime::TimeSource& clock) : m_clock(&clock) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("RuntimeTimeSource"); }
  ovx::base::SystemTime now() const override { return m_clock->now(); }

 private:
  const ovx::runtime::TimeSource* m_clock;  // outlives this source
};

class SharedTimeSource {
 public:
  explicit SharedTimeSource(std::shared_ptr<const TimeSource> source) : m_source(std::move(source)) {}
  template <class T>
  static SharedTimeSource make(T source) {
    return SharedTimeSource(std::make_shared<const T>(std::move(source)));
  }
  [[nodiscard]] ovx::base::SystemTime now() const { return m_source->now(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.tuple("SharedTimeSource").value_with([&](DiagnosticWriter& v) { return m_source->write_diagnostic(v); }).finish();
  }

 private:
  std::shared_ptr<const TimeSource> m_source;
};

[[nodiscard]] SharedTimeSource default_time_source();
[[nodiscard]] inline SharedTimeSource static_time_source(ovx::base::SystemTime time) {
  return SharedTimeSource::make(StaticTimeSource(time));
}

}  // namespace ovx_fernix_async::time
