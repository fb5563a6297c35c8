/*
 * Implements the fake clock, task sleeps and the interval on top of the current executor's timers.
 * Sleeps turn a duration into a deadline and leave the waiting to the executor; the interval keeps
 * the next deadline itself. The free functions and tick need a current executor and stop the
 * program without one.
 */
#include "platform/runtime/time.hpp"

#include <limits>

namespace ovx::runtime {

namespace {
Executor& current_executor() {
  Executor* executor = Executor::current();
  if (!executor) detail::runtime_fatal("a runtime timer was used outside a runtime task");
  return *executor;
}

Task<void> sleep_until_on(Executor& executor, Instant deadline) { co_await executor.sleep_until(deadline); }
}  // namespace

FakeClock::FakeClock(base::SystemTime start) : m_wall(start), m_monotonic(Instant{} + std::chrono::hours(1)) {}

base::SystemTime FakeClock::now() const {
  std::lock_guard lock(m_mutex);
  return m_wall;
}

Instant FakeClock::monotonic_now() const {
  std::lock_guard lock(m_mutex);
  return m_monotonic;
}

void FakeClock::advance(Nanos step) {
  if (step.count() < 0) detail::runtime_fatal("a fake clock cannot go back");
  std::lock_guard lock(m_mutex);
  m_monotonic += step;
  m_wall = m_wall.checked_add(base::Duration::nanos(step.count())).value_or(m_wall);
}

void FakeClock::set_wall(base::SystemTime time) {
  std::lock_guard lock(m_mutex);
  m_wall = time;
}

Nanos to_nanos(base::Duration d) { return Nanos(d.total_nanos()); }

Instant monotonic_now() { return current_executor().now(); }

Task<void> sleep_until(Instant deadline) { return current_executor().sleep_until(deadline); }

Task<void> sleep(Nanos duration) {
  Executor& executor = current_executor();
  Instant now = executor.now();
  // Compares before adding, so a huge duration cannot overflow: with 5 ns left before
  // Instant::max(), a sleep of 7 ns gets max as its deadline.
  Instant deadline = duration.count() <= 0 ? now
                     : duration > Instant::max() - now ? Instant::max()
                                                       : now + duration;
  return sleep_until_on(executor, deadline);
}

Interval::Interval(Instant start, Nanos period) : m_next(start), m_period(period) {
  if (period.count() <= 0) detail::runtime_fatal("an interval needs a positive period");
}

Task<Instant> Interval::tick() {
  Executor& executor = current_executor();
  co_await executor.sleep_until(m_next);
  Instant tick = m_next;
  Instant now = executor.now();
  // Changed only after the wait, so a cancelled tick loses nothing. With a 10 s period, a tick due
  // at 20 s and taken at 35 s gives 30 s, which has passed, then 30 + (5 / 10 + 1) * 10 = 40 s.
  m_next += m_period;
  if (m_next <= now) m_next += ((now - m_next) / m_period + 1) * m_period;
  co_return tick;
}

}  // namespace ovx::runtime
