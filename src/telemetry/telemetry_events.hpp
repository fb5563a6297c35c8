// The seam between the application and its telemetry client: the operations that logging
// reporters and exit helpers call, behind the one process-wide telemetry lock.
//
// The client installs itself with `install_telemetry`; until then events go nowhere. Every call
// is made through the guard of `lock_telemetry`, which is held only for that call (the exit
// helpers hold it across their whole shutdown wait).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/system_time.hpp"

namespace zarn::telemetry {

class TelemetryEvents {
 public:
  virtual ~TelemetryEvents() = default;
  // An error event; `name` is its type, "error" when absent.
  virtual void record_error_event(std::string message, std::optional<std::string> name) = 0;
  // A log event of type `name` (a level text such as "warn").
  virtual void record_log_event(std::string message, std::string name) = 0;
  // Closes the event channel and blocks until what is queued has been posted, or `bound` has
  // passed. Must not run on an asynchronous runtime worker.
  virtual void shutdown(ovx::base::Duration bound) = 0;
  // True when `shutdown` has nothing to wait for (no sender is running), so an exit may call it
  // without a thread of its own to bound the wait.
  virtual bool shutdown_is_immediate() const { return false; }
  // Turns sending on or off; while off, new events are not sent.
  virtual void set_enabled(bool enabled) { (void)enabled; }
  // The monitor site's session, sent with later events.
  virtual void set_session_id(std::string session_id) { (void)session_id; }
  // The signed-in monitor and its region, sent with later events; then the sign-in event itself.
  virtual void set_dadudiv_id(std::string dadudiv_id) { (void)dadudiv_id; }
  virtual void set_region(std::string region) { (void)region; }

  // The start-up sequence's operations; the seam's default client does nothing with them.
  // Starts the sender once.
  virtual void start() {}
  // Ends buffering: the buffered events are sent when `enabled` and started, else dropped.
  virtual void configure(std::string kcm_version, std::string user_id, bool enabled) {
    (void)kcm_version, (void)user_id, (void)enabled;
  }
  virtual void set_keldrane_version(std::string version) { (void)version; }
  virtual std::string user_type() const { return "customers"; }
  virtual void record_app_start_event() {}
  virtual void record_app_login_event() {}
};

class TelemetryGuard {
 public:
  TelemetryGuard(std::unique_lock<std::mutex> lock, std::shared_ptr<TelemetryEvents> events)
      : m_lock(std::move(lock)), m_events(std::move(events)) {}
  TelemetryEvents* operator->() const { return m_events.get(); }
  TelemetryEvents& operator*() const { return *m_events; }
  // The client itself, for work that may outlive the guard (a shutdown the exit stops waiting for).
  const std::shared_ptr<TelemetryEvents>& shared() const { return m_events; }

 private:
  std::unique_lock<std::mutex> m_lock;
  std::shared_ptr<TelemetryEvents> m_events;
};

// Locks the process-wide telemetry state.
TelemetryGuard lock_telemetry();

// Replaces the process-wide client; null restores the one that drops everything.
void install_telemetry(std::shared_ptr<TelemetryEvents> events);

// Keeps every event, for tests.
class RecordingTelemetry final : public TelemetryEvents {
 public:
  struct Event {
    std::string kind;  // "error" or "log"
    std::string message;
    std::optional<std::string> name;
    bool operator==(const Event&) const = default;
  };
  void record_error_event(std::string message, std::optional<std::string> name) override;
  void record_log_event(std::string message, std::string name) override;
  void shutdown(ovx::base::Duration bound) override;
  void set_enabled(bool enabled) override;

  std::vector<Event> events() const;
  int shutdowns() const;
  // The last value given to set_enabled; none before the first call.
  std::optional<bool> enabled() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
  int m_shutdowns = 0;
  std::optional<bool> m_enabled;
};

}  // namespace zarn::telemetry
