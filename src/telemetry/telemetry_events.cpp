#include "src/telemetry/telemetry_events.hpp"

namespace zarn::telemetry {
namespace {

class DroppingTelemetry final : public TelemetryEvents {
 public:
  void record_error_event(std::string, std::optional<std::string>) override {}
  void record_log_event(std::string, std::string) override {}
  void shutdown(ovx::base::Duration) override {}
};

struct State {
  std::mutex lock;  // the telemetry lock; also guards `events`
  std::shared_ptr<TelemetryEvents> events = std::make_shared<DroppingTelemetry>();
};

State& state() {
  static State* s = new State;  // outlives static destruction: exit paths may still record
  return *s;
}

}  // namespace

TelemetryGuard lock_telemetry() {
  State& s = state();
  // Locked before `events` is read, because `install_telemetry` may be replacing the pointer. The
  // lock then moves into the guard, and a second `lock_telemetry` on the same thread while that
  // guard lives would deadlock: the mutex is not recursive.
  std::unique_lock lock(s.lock);
  return TelemetryGuard(std::move(lock), s.events);
}

void install_telemetry(std::shared_ptr<TelemetryEvents> events) {
  State& s = state();
  std::lock_guard lock(s.lock);
  // If this drops the last reference to the previous client, its destructor runs here with the
  // lock held, so that destructor must not call `lock_telemetry`.
  s.events = events ? std::move(events) : std::make_shared<DroppingTelemetry>();
}

void RecordingTelemetry::record_error_event(std::string message, std::optional<std::string> name) {
  std::lock_guard lock(m_mutex);
  m_events.push_back({"error", std::move(message), std::move(name)});
}

void RecordingTelemetry::record_log_event(std::string message, std::string name) {
  std::lock_guard lock(m_mutex);
  m_events.push_back({"log", std::move(message), std::move(name)});
}

void RecordingTelemetry::shutdown(ovx::base::Duration) {
  std::lock_guard lock(m_mutex);
  ++m_shutdowns;
}

void RecordingTelemetry::set_enabled(bool enabled) {
  std::lock_guard lock(m_mutex);
  m_enabled = enabled;
}

std::optional<bool> RecordingTelemetry::enabled() const {
  std::lock_guard lock(m_mutex);
  return m_enabled;
}

// Returns a copy, so the caller can walk it while other threads go on recording.
std::vector<RecordingTelemetry::Event> RecordingTelemetry::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

int RecordingTelemetry::shutdowns() const {
  std::lock_guard lock(m_mutex);
  return m_shutdowns;
}

}  // namespace zarn::telemetry
