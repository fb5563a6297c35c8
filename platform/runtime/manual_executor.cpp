/*
 * Runs posted jobs, due timers and Asio handlers on whichever thread drives the executor, in a
 * loop that returns to the job queue after any progress. m_mutex guards m_jobs and m_timers, and
 * is released before a job or waker runs, since a job may post or set timers. Once that loop is
 * idle, drive() moves the clock to the next timer, and with no timer left it waits in real time.
 */
#include "platform/runtime/manual_executor.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>

namespace ovx::runtime {

namespace {
thread_local ManualExecutor* t_driving = nullptr;

// How long a stuck block_on waits for work posted from another thread (a child process exiting, a
// descriptor becoming ready) before it gives up.
constexpr auto stuck_limit = std::chrono::seconds(60);

class DrivingScope {
 public:
  explicit DrivingScope(ManualExecutor* executor) : m_saved(std::exchange(t_driving, executor)) {
    if (m_saved == executor) detail::runtime_fatal("a manual executor was driven from inside one of its tasks");
  }
  ~DrivingScope() { t_driving = m_saved; }

 private:
  ManualExecutor* m_saved;
};
}  // namespace

// Lives inside the awaiter, while m_timers holds only a pointer to it, so an unfired entry must
// leave the map before its awaiter dies.
struct ManualExecutor::TimerEntry {
  detail::Waker waker;
  bool fired = false;
};

class ManualExecutor::TimerAwaiter {
 public:
  TimerAwaiter(ManualExecutor& executor, Instant deadline) : m_executor(executor), m_deadline(deadline) {}
  TimerAwaiter(const TimerAwaiter&) = delete;
  TimerAwaiter& operator=(const TimerAwaiter&) = delete;
  ~TimerAwaiter() {
    if (!m_entry.waker) return;
    {
      std::lock_guard lock(m_executor.m_mutex);
      // Firing has already erased the entry, which leaves m_position invalid.
      if (!m_entry.fired) m_executor.m_timers.erase(m_position);
    }
    m_entry.waker.forget();
  }

  bool await_ready() const { return m_executor.now() >= m_deadline; }
  void await_suspend(std::coroutine_handle<> h) {
    m_entry.waker = detail::Waker::current(h);
    std::lock_guard lock(m_executor.m_mutex);
    m_position = m_executor.m_timers.emplace(m_deadline, &m_entry);
  }
  void await_resume() {}

 private:
  ManualExecutor& m_executor;
  Instant m_deadline;
  TimerEntry m_entry;
  std::multimap<Instant, TimerEntry*>::iterator m_position;
};

ManualExecutor::ManualExecutor(base::SystemTime wall_start)
    : m_clock(wall_start), m_io(std::make_unique<boost::asio::io_context>(1)) {}

ManualExecutor::~ManualExecutor() {
  shutdown_tasks();
  // By declaration order m_jobs and m_mutex would be destroyed before m_io; the reset keeps them
  // alive while the io_context discards its handlers.
  m_io.reset();
}

boost::asio::io_context& ManualExecutor::io_context() { return *m_io; }

bool ManualExecutor::on_worker() const { return t_driving == this; }

void ManualExecutor::post(detail::Job job) {
  {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  m_posted.notify_one();
}

void ManualExecutor::post_blocking(detail::Job job) { post(std::move(job)); }

Task<void> ManualExecutor::sleep_until(Instant deadline) { co_await TimerAwaiter(*this, deadline); }

size_t ManualExecutor::pending_timers() const {
  std::lock_guard lock(m_mutex);
  return m_timers.size();
}

bool ManualExecutor::run_one_job() {
  detail::Job job;
  {
    std::lock_guard lock(m_mutex);
    if (m_jobs.empty()) return false;
    job = std::move(m_jobs.front());
    m_jobs.pop_front();
  }
  job();
  return true;
}

size_t ManualExecutor::fire_due_timers() {
  size_t fired = 0;
  Instant now = m_clock.monotonic_now();
  std::unique_lock lock(m_mutex);
  while (!m_timers.empty() && m_timers.begin()->first <= now) {
    TimerEntry* entry = m_timers.begin()->second;
    m_timers.erase(m_timers.begin());
    entry->fired = true;
    // Copied under the lock, because the awaiter holding `entry` may be gone once it is released.
    detail::Waker waker = entry->waker;
    lock.unlock();
    waker.wake();
    ++fired;
    lock.lock();
  }
  return fired;
}

size_t ManualExecutor::run_until_idle() {
  DrivingScope scope(this);
  size_t ran = 0;
  for (;;) {
    if (run_one_job()) {
      ++ran;
      continue;
    }
    if (fire_due_timers() != 0) continue;
    // An io_context that ran out of work stays stopped, and poll() would then run nothing.
    m_io->restart();
    if (m_io->poll() != 0) continue;
    return ran;
  }
}

bool ManualExecutor::advance_to_next_timer() {
  Instant next;
  {
    std::lock_guard lock(m_mutex);
    if (m_timers.empty()) return false;
    next = m_timers.begin()->first;
  }
  Instant now = m_clock.monotonic_now();
  if (next > now) m_clock.advance(next - now);
  run_until_idle();
  return true;
}

// The target is fixed up front. From 0 with a step of 20 and timers at 10 and 30, the clock stops
// at 10, runs what that wakes, then ends at 20 with the second timer still pending.
void ManualExecutor::advance(Nanos step) {
  Instant target = m_clock.monotonic_now() + step;
  run_until_idle();
  for (;;) {
    Instant next;
    {
      std::lock_guard lock(m_mutex);
      if (m_timers.empty() || m_timers.begin()->first > target) break;
      next = m_timers.begin()->first;
    }
    Instant now = m_clock.monotonic_now();
    if (next > now) m_clock.advance(next - now);
    run_until_idle();
  }
  Instant now = m_clock.monotonic_now();
  if (target > now) m_clock.advance(target - now);
  run_until_idle();
}

template <class Done>
void ManualExecutor::drive(Done done) {
  for (;;) {
    run_until_idle();
    if (done()) return;
    if (advance_to_next_timer()) continue;
    // Nothing can happen on this thread; wait for a descriptor or for work posted from outside.
    auto give_up = std::chrono::steady_clock::now() + stuck_limit;
    for (;;) {
      m_io->restart();
      if (m_io->poll() != 0) break;
      std::unique_lock lock(m_mutex);
      // Waiting on m_posted cannot notice a ready descriptor, so the wait is cut to 2 ms and the
      // descriptors are polled again.
      if (m_posted.wait_for(lock, std::chrono::milliseconds(2), [&] { return !m_jobs.empty(); })) break;
      // The deadline is set anew on each outer pass, so only an unbroken wait counts towards it.
      if (std::chrono::steady_clock::now() > give_up) {
        detail::runtime_fatal("a manual executor is stuck: its task can never finish");
      }
    }
  }
}

void ManualExecutor::wait_until(const std::atomic<bool>& finished) {
  // Refuses if this thread drives any manual executor, where DrivingScope refuses only the same
  // one.
  if (t_driving) detail::runtime_fatal("block_on called from inside a task of a manual executor");
  drive([&] { return finished.load(std::memory_order_acquire); });
}

void ManualExecutor::drive_shutdown(const std::atomic<size_t>& live_tasks) {
  drive([&] { return live_tasks.load(std::memory_order_acquire) == 0; });
}

}  // namespace ovx::runtime
