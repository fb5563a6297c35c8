// Lazy coroutine tasks and the per-task scheduling cell that every runtime awaitable wakes.
//
// A `Task<T>` is a coroutine that runs nothing until it is awaited by another task or spawned on an
// executor (executor.hpp). Awaiting it runs it inline, in the awaiting task, and yields its value.
// Destroying a task that has not finished cancels it: its frame is destroyed at the suspension
// point, so the destructors of everything it holds run there (a pending timer is cancelled, a
// queued lock request leaves the queue, a granted lock is released). A task is move-only and
// belongs to one owner; it may move between threads while it is not running.
//
// A task must not let an exception escape: one that does is a bug and ends the process through the
// fatal path.
//
// Threads: every spawned task is driven by one `detail::TaskCell`, which resumes the task's
// coroutines one at a time, on whichever worker runs the cell. Wake-ups from other threads go
// through the cell, never by resuming a coroutine directly, so a task can be destroyed safely while
// a wake-up for it is in flight. A reactor completion that wakes a task inside a `ResumeHere`
// scope runs the cell on the spot when the scope closes, rather than queueing it once more.
#pragma once

#include <atomic>
#include <coroutine>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "detail/ready_queue.hpp"

namespace ovx::base::log {
class Span;
}

namespace ovx::runtime {

class Executor;

namespace detail {

using Job = std::move_only_function<void()>;

// The single place where the runtime stops the process on a broken invariant.
[[noreturn]] void runtime_fatal(const char* message);

// Drives one spawned task: holds its root coroutine frame and the queue of its coroutines that were
// woken, and runs them one at a time on the executor.
class TaskCell : public std::enable_shared_from_this<TaskCell> {
 public:
  TaskCell(Executor& executor, std::coroutine_handle<> root);
  ~TaskCell();
  TaskCell(const TaskCell&) = delete;
  TaskCell& operator=(const TaskCell&) = delete;

  // Queues `h` (a coroutine of this task) to be resumed; ignored once the task has ended, or
  // when `dropped` is set, which is read under the cell's lock (see asio_await). Thread-safe.
  void schedule(std::coroutine_handle<> h, const std::atomic<bool>* dropped = nullptr);
  // Drops every queued wake-up of `h`; called by an awaitable whose coroutine is being destroyed.
  void forget(std::coroutine_handle<> h);
  // Asks for the task to be destroyed at its next suspension point. Thread-safe, idempotent.
  void cancel();
  // Runs queued coroutines, `first` (handed over by a ResumeHere scope) before them; the
  // executor calls it from exactly one thread at a time.
  void run(std::coroutine_handle<> first = {});
  // Queues the root coroutine and posts the cell; called once by spawn.
  void start();

  Executor& executor() const { return m_executor; }
  // The cell running on this thread, or null outside a task.
  static TaskCell* current();

 private:
  friend class ResumeHere;
  friend class runtime::Executor;
  // Posts a run of the cell, with `first` (if any) queued ahead of the other wake-ups.
  void post_self(std::coroutine_handle<> first = {});

  Executor& m_executor;
  std::mutex m_mutex;
  std::coroutine_handle<> m_root;  // null once destroyed
  ReadyQueue m_ready;
  // Written under m_mutex, but atomic: a run goes idle without the lock (see executor.cpp), and
  // looks at m_cancel before it resumes a handed-over wake-up. m_queued is !m_ready.empty().
  std::atomic<bool> m_scheduled{false};
  std::atomic<bool> m_queued{false};
  std::atomic<bool> m_cancel{false};
  // The task's current log span while it is suspended: spans follow the task, not the thread.
  const base::log::Span* m_span = nullptr;
  // The executor's list of live cells, guarded by its lock: registering a task allocates nothing.
  TaskCell* m_live_prev = nullptr;
  TaskCell* m_live_next = nullptr;
};

// Opened on a worker thread outside any task: by a completion handler (a socket became ready, a
// timer fired) and around each queued run of a task. The first task woken (or spawned) inside the
// scope is not posted to the executor's queue: the scope runs it when it closes, after the waker
// released its own locks, and a task that one wakes runs next, up to a short chain. That saves a
// trip through the queue (and a look at the reactor) per completed operation and per hand-off
// between tasks, such as a connection's reader passing a response to its request. Off on threads
// that are not workers of a `Runtime` (a ManualExecutor keeps its strict queue order) and inside
// a scope already open.
class ResumeHere {
 public:
  ResumeHere() noexcept;
  ~ResumeHere();
  ResumeHere(const ResumeHere&) = delete;
  ResumeHere& operator=(const ResumeHere&) = delete;

  // A cell that was just scheduled asks whether this thread's open scope takes it; the scope
  // then resumes `first` (its wake-up, if not in its queue) when it runs the cell.
  static bool take(TaskCell& cell, std::coroutine_handle<> first);

 private:
  bool m_open = false;
  std::shared_ptr<TaskCell> m_cell;
  std::coroutine_handle<> m_first;
};

// Wakes one suspended coroutine of one task. Cheap to copy; keeps the cell alive.
class Waker {
 public:
  Waker() = default;
  // The waker for `h`, suspended in the task running on this thread. Awaiting a runtime
  // awaitable outside a task is a bug.
  static Waker current(std::coroutine_handle<> h);

  void wake() const { m_cell->schedule(m_handle); }
  // Wakes unless `dropped` is set by the time the cell's lock is held: the awaiter of a wake-up
  // that can come after it is gone sets it before forget(), and then this wakes nothing.
  void wake_unless(const std::atomic<bool>& dropped) const { m_cell->schedule(m_handle, &dropped); }
  void forget() const {
    if (m_cell) m_cell->forget(m_handle);
  }
  explicit operator bool() const { return m_cell != nullptr; }
  Executor& executor() const { return m_cell->executor(); }

 private:
  Waker(std::shared_ptr<TaskCell> cell, std::coroutine_handle<> h) : m_cell(std::move(cell)), m_handle(h) {}
  std::shared_ptr<TaskCell> m_cell;
  std::coroutine_handle<> m_handle;
};

// Memory for task frames. A frame is made at every call of a task and freed when it finishes, so
// a request's chain of awaits makes and frees a handful each time: freed frames are kept per
// thread by size and handed out again, sparing the allocator's slower paths. Off under the address
// sanitizer, which must see each frame freed.
#if defined(__SANITIZE_ADDRESS__)
inline void* allocate_frame(size_t size) { return ::operator new(size); }
inline void free_frame(void* p, size_t) noexcept { ::operator delete(p); }
#else
void* allocate_frame(size_t size);
void free_frame(void* p, size_t size) noexcept;
#endif

// The same memory for other small objects that come and go with the awaits or the tasks, such as
// the state an Asio operation shares with its await, and a spawned task's cell and join state.
template <class T>
struct FrameAllocator {
  using value_type = T;
  FrameAllocator() = default;
  template <class U>
  FrameAllocator(const FrameAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(allocate_frame(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { free_frame(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const FrameAllocator<U>&) const noexcept {
    return true;
  }
};

struct ResultBuilt {};

template <class T>
struct TaskResult {
  std::optional<T> value;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  // The coroutine filled `value` through own_result().
  void return_value(ResultBuilt) noexcept {}
  T take() { return std::move(*value); }
};

template <>
struct TaskResult<void> {
  void return_void() {}
  void take() {}
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  using value_type = T;

  struct promise_type : detail::TaskResult<T> {
    std::coroutine_handle<> continuation;
    // Set while the awaiting coroutine runs this task's first steps from inside its await_suspend.
    bool starting = false;
    bool finished_while_starting = false;

    static void* operator new(size_t size) { return detail::allocate_frame(size); }
    static void operator delete(void* p, size_t size) noexcept { detail::free_frame(p, size); }

    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct Final {
        bool await_ready() noexcept { return false; }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
          promise_type& p = h.promise();
          if (p.starting) {
            // Finished without suspending: the awaiter, still on the stack below us, carries on.
            p.finished_while_starting = true;
            return std::noop_coroutine();
          }
          return p.continuation ? p.continuation : std::noop_coroutine();
        }
        void await_resume() noexcept {}
      };
      return Final{};
    }
    void unhandled_exception() noexcept { detail::runtime_fatal("an exception escaped a runtime task"); }
  };

  Task() = default;
  Task(Task&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      m_handle = std::exchange(other.m_handle, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  explicit operator bool() const { return static_cast<bool>(m_handle); }

  // Runs the task inline in the awaiting task. The task is consumed: await it once.
  auto operator co_await() && noexcept {
    struct Awaiter {
      std::coroutine_handle<promise_type> handle;
      bool await_ready() const noexcept { return !handle || handle.done(); }
      // Runs the task's first steps here rather than by symmetric transfer: a task that completes
      // without suspending then returns to the awaiter without a nested resume, so a loop of
      // such awaits does not grow the stack in builds that do not turn the transfer into a tail
      // call. Safe because a task's coroutines are only ever resumed by its one cell.
      bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
        promise_type& p = handle.promise();
        p.continuation = awaiting;
        p.starting = true;
        handle.resume();
        p.starting = false;
        return !p.finished_while_starting;
      }
      T await_resume() {
        if (!handle) detail::runtime_fatal("awaited an empty task");
        return handle.promise().take();
      }
    };
    return Awaiter{m_handle};
  }

  // For the runtime's own drivers: hands over the coroutine frame.
  std::coroutine_handle<promise_type> release() noexcept { return std::exchange(m_handle, {}); }

 private:
  explicit Task(std::coroutine_handle<promise_type> h) : m_handle(h) {}
  void reset() {
    if (m_handle) std::exchange(m_handle, {}).destroy();
  }
  std::coroutine_handle<promise_type> m_handle;
};

// Ends a task that built its result in place through own_result(): `co_return result_built;`.
inline constexpr detail::ResultBuilt result_built{};

namespace detail {
template <class T>
class OwnResult {
 public:
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) {
    static_assert(std::is_same_v<P, typename Task<T>::promise_type>, "own_result<T> awaited outside a Task<T>");
    m_slot = &h.promise().value.emplace();
    return false;
  }
  T& await_resume() const noexcept { return *m_slot; }

 private:
  T* m_slot = nullptr;
};
}  // namespace detail

// Awaited in a `Task<T>`, gives the task's own result, value-initialised where the awaiter takes
// it from. A coroutine that fills it there and ends with `co_return result_built;` spares the move
// of a local into the result (and that local's destruction) that `co_return std::move(local)`
// costs, once for every layer of awaits. Costs no suspension.
template <class T>
detail::OwnResult<T> own_result() noexcept {
  return {};
}

// The value a task of T yields, with void as std::monostate so that it can be stored.
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace ovx::runtime
