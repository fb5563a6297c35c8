/*
 * Runs asynchronous work on worker threads that share one io_context, and blocking jobs on a
 * separate pool fed from a mutex-guarded queue. A blocking job starts another pool thread only
 * when none is idle and the limit allows. Destruction depends on its order: tasks end while both
 * pools still run, then the blocking threads drain their queue and exit, and the workers stop
 * last.
 */
#include "platform/runtime/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <optional>

#include "platform/runtime/asio_await.hpp"

namespace ovx::runtime {

namespace {
thread_local const Runtime* t_worker_of = nullptr;
}

struct Runtime::Reactor {
  boost::asio::io_context io;
  // Keeps io.run() from returning when there is nothing to do; without it an idle worker would
  // exit.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  explicit Reactor(int concurrency) : io(concurrency), guard(io.get_executor()) {}
};

// A blocking limit of 0 is raised to 1, since otherwise post_blocking would queue jobs that no
// thread ever runs.
Runtime::Runtime(RuntimeOptions options) : m_max_blocking(options.max_blocking_threads == 0 ? 1 : options.max_blocking_threads) {
  size_t workers = options.workers;
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  m_reactor = std::make_unique<Reactor>(static_cast<int>(workers));
  m_workers.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    m_workers.emplace_back([this] {
      t_worker_of = this;
      bind_thread(this, true);
      m_reactor->io.run();
      bind_thread(nullptr);
      t_worker_of = nullptr;
    });
  }
}

Runtime::~Runtime() {
  shutdown_tasks();
  {
    // Set under the mutex so that a pool thread cannot check the flag, miss the notification and
    // then wait forever.
    std::lock_guard lock(m_blocking_mutex);
    m_stopping = true;
  }
  m_blocking_ready.notify_all();
  for (std::thread& t : m_blocking_threads) t.join();
  m_reactor->guard.reset();
  m_reactor->io.stop();
  for (std::thread& t : m_workers) t.join();
}

boost::asio::io_context& Runtime::io_context() { return m_reactor->io; }

bool Runtime::on_worker() const { return t_worker_of == this; }

void Runtime::post(detail::Job job) { boost::asio::post(m_reactor->io, std::move(job)); }

void Runtime::post_blocking(detail::Job job) {
  std::unique_lock lock(m_blocking_mutex);
  m_blocking_jobs.push_back(std::move(job));
  if (m_idle_blocking > 0 || m_blocking_threads.size() >= m_max_blocking) {
    lock.unlock();
    m_blocking_ready.notify_one();
    return;
  }
  m_blocking_threads.emplace_back([this] { blocking_thread_main(); });
}

void Runtime::blocking_thread_main() {
  std::unique_lock lock(m_blocking_mutex);
  for (;;) {
    if (!m_blocking_jobs.empty()) {
      detail::Job job = std::move(m_blocking_jobs.front());
      m_blocking_jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // its captures are released outside the lock
      lock.lock();
      continue;
    }
    // Reached only with an empty queue, so jobs still queued at shutdown run before the thread
    // exits.
    if (m_stopping) return;
    ++m_idle_blocking;
    m_blocking_ready.wait(lock);
    --m_idle_blocking;
  }
}

Task<void> Runtime::sleep_until(Instant deadline) {
  if (now() >= deadline) co_return;
  boost::asio::steady_timer timer(m_reactor->io, deadline);
  co_await asio_await<boost::system::error_code>([&](auto handler) { timer.async_wait(std::move(handler)); },
                                                  [&] { timer.cancel(); });
}

void Runtime::wait_until(const std::atomic<bool>& finished) {
  while (!finished.load(std::memory_order_acquire)) finished.wait(false, std::memory_order_acquire);
}

void Runtime::drive_shutdown(const std::atomic<size_t>& live_tasks) {
  for (size_t n = live_tasks.load(std::memory_order_acquire); n != 0; n = live_tasks.load(std::memory_order_acquire)) {
    // Returns once the count differs from n, so a drop from 3 to 2 loops and waits again; only 0
    // ends it.
    live_tasks.wait(n, std::memory_order_acquire);
  }
}

}  // namespace ovx::runtime
