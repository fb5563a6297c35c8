// A deterministic executor for tests: everything runs on the thread that drives it, and timers
// count on a FakeClock that moves only when the test says so.
//
// Nothing runs until the test calls run_until_idle(), advance() or block_on(). Work runs in the
// order it became ready; timers fire in deadline order (equal deadlines in the order they were
// set). Blocking jobs run inline, on the driving thread. Descriptor waits (pipes, sockets) are real
// and are polled while driving.
//
// block_on() drives until the task ends; when nothing is ready it moves the clock to the next
// timer, so a test of a 30-second timeout takes no real time. A task that can never finish (no work,
// no timer, no descriptor wait, nothing posted from outside) is a bug in the test and stops the
// process.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/runtime/executor.hpp"
#include "platform/runtime/time.hpp"

namespace ovx::runtime {

class ManualExecutor final : public Executor {
 public:
  explicit ManualExecutor(base::SystemTime wall_start = base::SystemTime::from_unix(1'767'225'600));
  ~ManualExecutor() override;

  FakeClock& clock() { return m_clock; }

  // Runs posted jobs, fires due timers and polls descriptor waits until nothing is ready.
  // Returns the number of jobs run. Must not be called from inside a task.
  size_t run_until_idle();
  // Moves the clock forward by `step`, stopping at each timer on the way so that work woken by an
  // earlier timer runs (and may set new timers) before later ones fire.
  void advance(Nanos step);
  // Moves the clock to the earliest pending timer and runs what it wakes; false if none.
  bool advance_to_next_timer();
  // Timers set and neither fired nor cancelled.
  size_t pending_timers() const;
  // Tasks spawned and not yet ended.
  size_t live_tasks() const { return live_task_count(); }

  void post(detail::Job job) override;
  void post_blocking(detail::Job job) override;
  Instant now() const override { return m_clock.monotonic_now(); }
  Task<void> sleep_until(Instant deadline) override;
  boost::asio::io_context& io_context() override;
  bool on_worker() const override;

 protected:
  void wait_until(const std::atomic<bool>& finished) override;
  void drive_shutdown(const std::atomic<size_t>& live_tasks) override;

 private:
  struct TimerEntry;
  class TimerAwaiter;
  // Runs until `done()` or stuck; moves the clock to the next timer when idle.
  template <class Done>
  void drive(Done done);
  bool run_one_job();
  size_t fire_due_timers();

  FakeClock m_clock;
  std::unique_ptr<boost::asio::io_context> m_io;
  mutable std::mutex m_mutex;
  std::condition_variable m_posted;
  std::deque<detail::Job> m_jobs;
  std::multimap<Instant, TimerEntry*> m_timers;
};

}  // namespace ovx::runtime
