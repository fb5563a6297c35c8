// The application's executor: one Boost.Asio io_context run by N worker threads, plus a pool of
// threads for blocking calls.
//
// Tasks, timers, socket and pipe waits all run on the workers; a task may resume on a different
// worker after each suspension. Blocking work (getaddrinfo, file-system walks, waiting on a lock
// file) goes to the blocking pool through spawn_blocking (blocking.hpp), which grows on demand up
// to its limit and queues beyond it.
//
// Destroying the runtime cancels every task still alive and waits for their destructors, then
// waits for running blocking jobs to return, then stops the workers. Destroy it from a thread that
// is not one of its workers or blocking threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/executor.hpp"

namespace ovx::runtime {

struct RuntimeOptions {
  size_t workers = 0;                // 0: the number of cores
  size_t max_blocking_threads = 64;  // threads of the blocking pool, started on demand
};

class Runtime final : public Executor {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime() override;

  size_t worker_count() const { return m_workers.size(); }

  void post(detail::Job job) override;
  void post_blocking(detail::Job job) override;
  Instant now() const override { return std::chrono::steady_clock::now(); }
  Task<void> sleep_until(Instant deadline) override;
  boost::asio::io_context& io_context() override;
  bool on_worker() const override;

 protected:
  void wait_until(const std::atomic<bool>& finished) override;
  void drive_shutdown(const std::atomic<size_t>& live_tasks) override;

 private:
  struct Reactor;
  void blocking_thread_main();

  std::unique_ptr<Reactor> m_reactor;
  std::vector<std::thread> m_workers;

  size_t m_max_blocking;
  std::mutex m_blocking_mutex;
  std::condition_variable m_blocking_ready;
  std::deque<detail::Job> m_blocking_jobs;
  std::vector<std::thread> m_blocking_threads;
  size_t m_idle_blocking = 0;
  bool m_stopping = false;
};

}  // namespace ovx::runtime
