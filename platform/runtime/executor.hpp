// Executors: where spawned tasks run, what their timers count, and how callers wait for them.
//
// `Executor` is the interface that spawned tasks, timers and blocking work use. Two executors
// implement it: `Runtime` (runtime.hpp), an io_context run by worker threads, and `ManualExecutor`
// (manual_executor.hpp), which runs everything on the calling thread against a fake clock so tests
// are deterministic.
//
// `spawn` starts a task that runs on its own, independent of its caller; its `JoinHandle` awaits
// its result, detaches it or aborts it. Dropping a handle detaches the task (it keeps running); use
// `TaskSet` (task_set.hpp) for a group of tasks that ends with its owner. `block_on` runs a task to
// its end for a synchronous caller that is not a worker of the executor.
//
// When an executor is destroyed, every task still alive on it is cancelled and its destructors run
// before the destructor returns.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "detail/wait_list.hpp"
#include "platform/runtime/task.hpp"

namespace boost::asio {
class io_context;
}

namespace ovx::runtime {

// The monotonic clock that timers count on; a fake clock moves it by hand.
using Instant = std::chrono::steady_clock::time_point;
using Nanos = std::chrono::nanoseconds;

enum class JoinError {
  cancelled,  // the task was aborted, or destroyed with its executor, before it finished
};
std::string_view display_text(JoinError e);

template <class T>
class JoinHandle;

namespace detail {
template <class T>
struct JoinState;
}

class Executor {
 public:
  Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  virtual ~Executor();

  // Runs `job` soon on a worker. Thread-safe.
  virtual void post(detail::Job job) = 0;
  // Runs `job` where it may block (a blocking-pool thread) without stalling the workers.
  virtual void post_blocking(detail::Job job) = 0;
  // The monotonic time the executor's timers count on.
  virtual Instant now() const = 0;
  // Completes once now() >= deadline; never fails. Dropping it cancels the timer.
  virtual Task<void> sleep_until(Instant deadline) = 0;
  // The reactor for sockets, pipes and other descriptors waited on by tasks of this executor.
  virtual boost::asio::io_context& io_context() = 0;
  // Whether the calling thread is one of this executor's workers.
  virtual bool on_worker() const = 0;

  // Starts `task` as an independent task. Thread-safe.
  template <class T>
  JoinHandle<T> spawn(Task<T> task);

  // Runs `task` to its end and returns its value. Called from a worker of this executor it would
  // wait on itself: that is a bug and ends the process.
  template <class T>
  T block_on(Task<T> task);

  // The executor of the task running on this thread, or of the worker this thread is; null
  // elsewhere.
  static Executor* current();

 protected:
  // Blocks until `finished` is true, driving the executor if it needs the caller to.
  virtual void wait_until(const std::atomic<bool>& finished) = 0;
  // Cancels every live task and waits until all of them are gone. Implementations call it first
  // thing in their destructors, while their workers still run.
  void shutdown_tasks();
  // Makes current() answer `executor` on this thread outside tasks (for worker threads);
  // `resume_here` lets completion handlers on it run the task they wake in place (ResumeHere).
  static void bind_thread(Executor* executor, bool resume_here = false);
  size_t live_task_count() const { return m_live.load(std::memory_order_acquire); }
  // Blocks until `live_tasks` is zero, driving the executor if it needs the caller to.
  virtual void drive_shutdown(const std::atomic<size_t>& live_tasks) = 0;

 private:
  friend class detail::TaskCell;
  void register_cell(detail::TaskCell* cell);
  void unregister_cell(detail::TaskCell* cell);

  std::mutex m_cells_mutex;
  detail::TaskCell* m_cells = nullptr;  // the live cells, linked through the cells themselves
  std::atomic<size_t> m_live{0};
  std::atomic<bool> m_shutting_down{false};
};

namespace detail {

template <class T>
struct JoinState {
  std::mutex mutex;
  std::optional<std::expected<Stored<T>, JoinError>> result;  // set once, when the task ends
  std::atomic<bool> finished{false};
  bool blocked_on = false;  // a block_on caller sleeps on `finished`; set before the task starts
  Waker waiter;  // the task awaiting the handle, if any

  void publish(std::expected<Stored<T>, JoinError> r) {
    std::lock_guard lock(mutex);
    result = std::move(r);
    finished.store(true, std::memory_order_release);
    if (blocked_on) finished.notify_all();  // a system call: only for a thread that sleeps on it
    if (waiter) std::exchange(waiter, {}).wake();
  }
};

// Owns a spawned task's body and publishes its value, or `cancelled` when the root frame is
// destroyed without one (also when it is destroyed before it ever ran). It is the root
// coroutine's only parameter, so it lives exactly as long as the frame.
template <class T>
struct Launch {
  Task<T> body;
  std::shared_ptr<JoinState<T>> state;
  std::optional<Stored<T>> value;

  Launch(Task<T> b, std::shared_ptr<JoinState<T>> s) : body(std::move(b)), state(std::move(s)) {}
  Launch(Launch&&) noexcept = default;
  ~Launch() {
    if (!state) return;  // moved from
    // The body's destructors run before a joiner hears that the task ended.
    body = Task<T>();
    if (value) {
      state->publish(std::move(*value));
    } else {
      state->publish(std::unexpected(JoinError::cancelled));
    }
  }
};

// The outermost coroutine of a spawned task. It stays suspended at its end so that the cell, not
// the coroutine, destroys the frame.
struct Root {
  struct promise_type {
    Root get_return_object() { return Root{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    static void* operator new(size_t size) { return allocate_frame(size); }
    static void operator delete(void* p, size_t size) noexcept { free_frame(p, size); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() noexcept { runtime_fatal("an exception escaped a runtime task"); }
  };
  std::coroutine_handle<promise_type> handle;
};

template <class T>
Root run_root(Launch<T> launch) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(launch.body);
    launch.value.emplace();
  } else {
    launch.value.emplace(co_await std::move(launch.body));
  }
}

}  // namespace detail

// Awaits, detaches or aborts one spawned task. Move-only; dropping it detaches the task.
template <class T>
class [[nodiscard]] JoinHandle {
 public:
  JoinHandle() = default;
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;

  // Lets the task run on with nobody awaiting it.
  void detach() && {
    m_state.reset();
    m_cell.reset();
  }
  // Cancels the task at its next suspension point: its destructors run on its executor, and an
  // await of this handle then yields JoinError::cancelled. No effect on a task that has ended.
  void abort() const {
    if (m_cell) m_cell->cancel();
  }
  bool is_finished() const { return m_state && m_state->finished.load(std::memory_order_acquire); }

  // Completes when the task ends: with its value, or JoinError::cancelled if it was aborted.
  // Dropping the await leaves the task running. Await a handle once.
  auto operator co_await() && {
    if (!m_state) detail::runtime_fatal("awaited an empty join handle");
    return detail::SoleWaiter<detail::JoinState<T>, JoinPolicy>(std::move(m_state));
  }

 private:
  struct JoinPolicy {
    static constexpr const char* busy = "two tasks await one join handle";
    static bool ready(const detail::JoinState<T>& s) { return s.result.has_value(); }
    static std::expected<T, JoinError> take(detail::JoinState<T>& s) {
      std::expected<Stored<T>, JoinError> r = std::move(*s.result);
      if constexpr (std::is_void_v<T>) {
        if (!r) return std::unexpected(r.error());
        return {};
      } else {
        return r;
      }
    }
  };
  friend class Executor;
  template <class U>
  friend class TaskSet;
  JoinHandle(std::shared_ptr<detail::JoinState<T>> state, std::shared_ptr<detail::TaskCell> cell)
      : m_state(std::move(state)), m_cell(std::move(cell)) {}
  std::shared_ptr<detail::JoinState<T>> m_state;
  std::shared_ptr<detail::TaskCell> m_cell;
};

template <class T>
JoinHandle<T> Executor::spawn(Task<T> task) {
  auto state = std::allocate_shared<detail::JoinState<T>>(detail::FrameAllocator<detail::JoinState<T>>());
  detail::Root root = detail::run_root(detail::Launch<T>(std::move(task), state));
  auto cell = std::allocate_shared<detail::TaskCell>(detail::FrameAllocator<detail::TaskCell>(), *this, root.handle);
  cell->start();
  return JoinHandle<T>(std::move(state), std::move(cell));
}

template <class T>
T Executor::block_on(Task<T> task) {
  if (on_worker()) detail::runtime_fatal("block_on called from a worker of the same executor");
  auto state = std::allocate_shared<detail::JoinState<T>>(detail::FrameAllocator<detail::JoinState<T>>());
  state->blocked_on = true;
  detail::Root root = detail::run_root(detail::Launch<T>(std::move(task), state));
  auto cell = std::allocate_shared<detail::TaskCell>(detail::FrameAllocator<detail::TaskCell>(), *this, root.handle);
  cell->start();
  cell.reset();
  wait_until(state->finished);
  std::lock_guard lock(state->mutex);
  if (!*state->result) detail::runtime_fatal("a task run by block_on was cancelled");
  if constexpr (!std::is_void_v<T>) return std::move(**state->result);
}

}  // namespace ovx::runtime
