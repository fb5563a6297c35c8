// Time for tasks: the wall clock behind an injectable interface, and sleeps on the executor's
// monotonic timers.
//
// Code whose behaviour depends on the time asks a `TimeSource` for the wall-clock time and waits
// with `sleep`, so tests substitute a `FakeClock` and a `ManualExecutor` and run in milliseconds.
// Wall time (`TimeSource`) may jump when the system clock is set; timers never do: they count the
// executor's monotonic `Instant`.
#pragma once

#include <chrono>
#include <mutex>

#include "platform/base/system_time.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::runtime {

// A source of wall-clock time. Implementations are thread-safe.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual base::SystemTime now() const = 0;
};

// The operating system's wall clock.
class WallClock final : public TimeSource {
 public:
  base::SystemTime now() const override { return base::SystemTime::now(); }
};

// A wall clock and a monotonic clock that move only when told to, together. Thread-safe.
// A ManualExecutor's timers count on its FakeClock's monotonic time.
class FakeClock final : public TimeSource {
 public:
  // Starts at wall time `start` and at an arbitrary fixed monotonic instant.
  explicit FakeClock(base::SystemTime start = base::SystemTime::from_unix(1'767'225'600));  // 2026-01-01
  base::SystemTime now() const override;
  Instant monotonic_now() const;
  // Moves both clocks forward; a negative step is a bug.
  void advance(Nanos step);
  // Sets the wall clock alone, as when the system clock is set; timers are unaffected.
  void set_wall(base::SystemTime time);

 private:
  mutable std::mutex m_mutex;
  base::SystemTime m_wall;
  Instant m_monotonic;
};

// Converts to the timers' duration type; saturates instead of overflowing.
Nanos to_nanos(base::Duration d);

// Completes once the current executor's clock reaches `deadline`. Dropping it cancels the timer.
// Never fails. Must be called from within a task.
Task<void> sleep_until(Instant deadline);
// Completes once `duration` has passed, counted from this call (not from the first await), so a
// sleep made before the work it bounds keeps its deadline. Dropping it cancels the timer. Must be
// called from within a task; a zero or negative duration completes at once.
Task<void> sleep(Nanos duration);
inline Task<void> sleep(base::Duration duration) { return sleep(to_nanos(duration)); }
// The current executor's monotonic time. Must be called from within a task.
Instant monotonic_now();

// Ticks at start, start + period, start + 2 period, ... A consumer that comes late gets the overdue
// tick at once; the ticks it missed meanwhile are skipped, so the next one is back on the schedule
// and a slow consumer never sees a burst.
class Interval {
 public:
  // The first tick is at `start`. A period of zero or less is a bug.
  Interval(Instant start, Nanos period);
  // Completes at the next tick and yields its scheduled instant. Dropping it cancels the wait and
  // leaves the schedule unchanged. Must be awaited from within a task.
  Task<Instant> tick();

 private:
  Instant m_next;
  Nanos m_period;
};

}  // namespace ovx::runtime
