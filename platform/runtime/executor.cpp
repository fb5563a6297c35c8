#include "platform/runtime/executor.hpp"

#include <vector>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"

namespace ovx::runtime {
namespace detail {

void runtime_fatal(const char* message) { base::fatal(message); }

namespace {
thread_local TaskCell* t_current_cell = nullptr;
// Set on a Runtime's workers: the executor whose wake-ups a ResumeHere scope may run in place.
thread_local Executor* t_resume_executor = nullptr;
thread_local ResumeHere* t_resume_scope = nullptr;

// Resumes at most this many coroutines of one task before giving other tasks a turn.
constexpr int run_budget = 64;
// Runs at most this many tasks in a row in one ResumeHere scope before the next goes through the
// queue, so that two tasks waking each other cannot keep the worker from its reactor.
constexpr int resume_chain = 16;
}  // namespace

TaskCell::TaskCell(Executor& executor, std::coroutine_handle<> root) : m_executor(executor), m_root(root) {
  m_executor.register_cell(this);
}

TaskCell::~TaskCell() {
  // Reached only when nothing can run the cell any more (its last wake-up and handle are gone), so
  // a root still present belongs to a task that will never be resumed: destroy it here.
  if (m_root) {
    TaskCell* saved = std::exchange(t_current_cell, this);
    const base::log::Span* saved_span = base::log::detail::exchange_current_span(m_span);
    std::exchange(m_root, {}).destroy();
    base::log::detail::exchange_current_span(saved_span);
    t_current_cell = saved;
    m_executor.unregister_cell(this);
  }
}

TaskCell* TaskCell::current() { return t_current_cell; }

void TaskCell::start() {
  {
    std::lock_guard lock(m_mutex);
    m_ready.push_back(m_root);
    m_queued.store(true);
    m_scheduled.store(true);
  }
  if (ResumeHere::take(*this, {})) return;  // spawned from a task: runs right after it
  post_self();
}

void TaskCell::post_self(std::coroutine_handle<> first) {
  if (first) {
    std::lock_guard lock(m_mutex);
    m_ready.push_front(first);  // it was woken before anything queued since
    m_queued.store(true);
  }
  m_executor.post([self = shared_from_this()] {
    ResumeHere here;  // a task this one wakes runs right after it
    self->run();
  });
}

// How a run goes idle without the lock (run(), below): it clears m_scheduled and then looks at
// m_queued and m_cancel again. A wake-up sets m_queued, and a cancel m_cancel, before each sets
// m_scheduled, so one of the two sides sees the other's write: the wake-up finds the cell idle and
// posts it, or the run finds the wake-up and carries on. All sequentially consistent.

void TaskCell::schedule(std::coroutine_handle<> h, const std::atomic<bool>* dropped) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_root) return;
    // Relaxed is enough: whoever sets it then takes this lock (forget) before the frame goes.
    if (dropped && dropped->load(std::memory_order_relaxed)) return;
    if (m_ready.empty() && !m_scheduled.exchange(true)) {
      // A scope that takes the idle cell is handed `h` itself and resumes it first, without the
      // queue: the cell is scheduled, so nothing else runs it meanwhile, and `h` is its only
      // wake-up, so nothing of the task runs before it that could forget it.
      if (ResumeHere::take(*this, h)) return;
      m_ready.push_back(h);
      m_queued.store(true);
    } else {
      m_ready.push_back(h);
      m_queued.store(true);
      if (m_scheduled.exchange(true)) return;  // the cell runs, or is posted, and will find it
    }
  }
  post_self();
}

void TaskCell::forget(std::coroutine_handle<> h) {
  std::lock_guard lock(m_mutex);
  m_ready.erase(h);
  m_queued.store(!m_ready.empty());
}

void TaskCell::cancel() {
  {
    std::lock_guard lock(m_mutex);
    if (!m_root || m_cancel.load()) return;
    m_cancel.store(true);
    if (m_scheduled.exchange(true)) return;
  }
  post_self();
}

void TaskCell::run(std::coroutine_handle<> first) {
  TaskCell* saved = std::exchange(t_current_cell, this);
  for (int turn = 0;; ++turn) {
    // A wake-up handed over by a scope resumes without a look at the queue, unless the task
    // was cancelled since (then it is destroyed below, that wake-up with it).
    std::coroutine_handle<> next = std::exchange(first, {});
    std::coroutine_handle<> doomed;
    if (next && m_cancel.load()) next = {};
    if (!next && turn != run_budget && m_root && !m_root.done() && !m_queued.load() && !m_cancel.load()) {
      // Nothing to do: idle without the lock, unless a wake-up or cancel came meanwhile.
      m_scheduled.store(false);
      if ((!m_queued.load() && !m_cancel.load()) || m_scheduled.exchange(true)) {
        t_current_cell = saved;
        return;
      }
    }
    if (!next) {
      std::lock_guard lock(m_mutex);
      if (m_root && (m_cancel.load() || m_root.done())) {
        doomed = std::exchange(m_root, {});
        m_ready.clear();
        m_queued.store(false);
      } else if (m_ready.empty() || !m_root || turn == run_budget) {
        if (turn == run_budget && m_root && !m_ready.empty()) break;  // still scheduled: post again
        m_scheduled.store(false);
        t_current_cell = saved;
        return;
      } else {
        next = m_ready.pop_front();
        m_queued.store(!m_ready.empty());
      }
    }
    // The task's spans are current while its coroutines run (or its frame is destroyed).
    const base::log::Span* saved_span = base::log::detail::exchange_current_span(m_span);
    if (doomed) {
      // Destructors of the task's awaitables call forget(), so the lock must be free here.
      doomed.destroy();
      m_span = base::log::detail::exchange_current_span(saved_span);
      m_executor.unregister_cell(this);
      continue;
    }
    next.resume();
    m_span = base::log::detail::exchange_current_span(saved_span);
  }
  t_current_cell = saved;
  post_self();
}

ResumeHere::ResumeHere() noexcept {
  if (!t_resume_executor || t_resume_scope || t_current_cell) return;
  t_resume_scope = this;
  m_open = true;
}

ResumeHere::~ResumeHere() {
  if (!m_open) return;
  // Each cell taken is ours to run: it was marked scheduled and posted nowhere. While it runs the
  // scope stays open, so a task it wakes in turn runs next.
  for (int chained = 0; m_cell; ++chained) {
    std::shared_ptr<TaskCell> cell = std::exchange(m_cell, {});
    std::coroutine_handle<> first = std::exchange(m_first, {});
    if (chained == resume_chain) {
      t_resume_scope = nullptr;
      cell->post_self(first);
      return;
    }
    cell->run(first);
  }
  t_resume_scope = nullptr;
}

bool ResumeHere::take(TaskCell& cell, std::coroutine_handle<> first) {
  ResumeHere* scope = t_resume_scope;
  if (!scope || scope->m_cell || &cell.executor() != t_resume_executor) return false;
  scope->m_cell = cell.shared_from_this();
  scope->m_first = first;
  return true;
}

Waker Waker::current(std::coroutine_handle<> h) {
  TaskCell* cell = TaskCell::current();
  if (!cell) runtime_fatal("a runtime awaitable was awaited outside a runtime task");
  return Waker(cell->shared_from_this(), h);
}

}  // namespace detail

std::string_view display_text(JoinError e) {
  switch (e) {
    case JoinError::cancelled:
      return "task was cancelled";
  }
  return "unknown join error";
}

Executor::~Executor() = default;

namespace {
thread_local Executor* t_thread_executor = nullptr;
}

void Executor::bind_thread(Executor* executor, bool resume_here) {
  t_thread_executor = executor;
  detail::t_resume_executor = resume_here ? executor : nullptr;
}

Executor* Executor::current() {
  if (detail::TaskCell* cell = detail::TaskCell::current()) return &cell->executor();
  return t_thread_executor;
}

void Executor::register_cell(detail::TaskCell* cell) {
  std::lock_guard lock(m_cells_mutex);
  cell->m_live_next = m_cells;
  if (m_cells) m_cells->m_live_prev = cell;
  m_cells = cell;
  m_live.fetch_add(1, std::memory_order_relaxed);
}

void Executor::unregister_cell(detail::TaskCell* cell) {
  {
    std::lock_guard lock(m_cells_mutex);
    if (cell->m_live_prev) {
      cell->m_live_prev->m_live_next = cell->m_live_next;
    } else {
      m_cells = cell->m_live_next;
    }
    if (cell->m_live_next) cell->m_live_next->m_live_prev = cell->m_live_prev;
    cell->m_live_prev = cell->m_live_next = nullptr;
  }
  m_live.fetch_sub(1, std::memory_order_release);
  // Only a shutdown waits on the count; a notification costs a system call.
  if (m_shutting_down.load(std::memory_order_acquire)) m_live.notify_all();
}

void Executor::shutdown_tasks() {
  m_shutting_down.store(true, std::memory_order_release);
  // Cancelling may wake further tasks that were only referenced by the ones being destroyed;
  // repeat until none is left.
  while (m_live.load(std::memory_order_acquire) != 0) {
    std::vector<std::shared_ptr<detail::TaskCell>> cells;
    {
      std::lock_guard lock(m_cells_mutex);
      for (detail::TaskCell* cell = m_cells; cell != nullptr; cell = cell->m_live_next) {
        if (auto strong = cell->weak_from_this().lock()) cells.push_back(std::move(strong));
      }
    }
    for (auto& cell : cells) cell->cancel();
    cells.clear();
    drive_shutdown(m_live);
  }
}

}  // namespace ovx::runtime
