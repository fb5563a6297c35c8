// A group of spawned tasks of one result type, joined in the order they finish.
//
// Tasks spawned into a set run independently on the set's executor, like any spawned task.
// Destroying the set aborts the tasks still running (they are cancelled at their next suspension
// point on their executor; the destructor does not wait for that). Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "detail/wait_list.hpp"
#include "platform/runtime/executor.hpp"

namespace ovx::runtime {

namespace detail {

template <class T>
struct TaskSetState {
  std::mutex mutex;
  std::deque<std::expected<T, JoinError>> finished;
  std::unordered_map<uint64_t, std::shared_ptr<TaskCell>> running;
  Waker waiter;

  void finish(uint64_t id, std::expected<T, JoinError> r) {
    std::shared_ptr<TaskCell> cell;  // released outside the lock
    std::lock_guard lock(mutex);
    if (auto it = running.find(id); it != running.end()) {
      cell = std::move(it->second);
      running.erase(it);
    }
    finished.push_back(std::move(r));
    if (waiter) std::exchange(waiter, {}).wake();
  }
};

// Owns a member's body and reports its end to the set, as Launch does for a spawned task.
template <class T>
struct Member {
  Task<T> body;
  std::shared_ptr<TaskSetState<T>> state;
  uint64_t id;
  std::optional<Stored<T>> value;

  Member(Task<T> b, std::shared_ptr<TaskSetState<T>> s, uint64_t i) : body(std::move(b)), state(std::move(s)), id(i) {}
  Member(Member&&) noexcept = default;
  ~Member() {
    if (!state) return;
    body = Task<T>();
    if (!value) {
      state->finish(id, std::unexpected(JoinError::cancelled));
    } else if constexpr (std::is_void_v<T>) {
      state->finish(id, {});
    } else {
      state->finish(id, std::move(*value));
    }
  }
};

template <class T>
Task<void> run_member(Member<T> member) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(member.body);
    member.value.emplace();
  } else {
    member.value.emplace(co_await std::move(member.body));
  }
}

template <class T>
struct JoinNextPolicy {
  static constexpr const char* busy = "two join_next calls wait on one task set at once";
  static bool ready(const TaskSetState<T>& s) { return !s.finished.empty() || s.running.empty(); }
  static std::optional<std::expected<T, JoinError>> take(TaskSetState<T>& s) {
    if (s.finished.empty()) return std::nullopt;
    std::optional<std::expected<T, JoinError>> r(std::move(s.finished.front()));
    s.finished.pop_front();
    return r;
  }
};

template <class T>
Task<std::optional<std::expected<T, JoinError>>> join_next_task(std::shared_ptr<TaskSetState<T>> s) {
  co_return co_await SoleWaiter<TaskSetState<T>, JoinNextPolicy<T>>(std::move(s));
}

}  // namespace detail

template <class T>
class TaskSet {
 public:
  explicit TaskSet(Executor& executor) : m_executor(executor) {}
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;
  ~TaskSet() { abort_all(); }

  void spawn(Task<T> task) {
    // Registered under the lock so that a task finishing at once on another worker finds itself.
    std::lock_guard lock(m_state->mutex);
    uint64_t id = m_next_id++;
    JoinHandle<void> handle = m_executor.spawn(detail::run_member(detail::Member<T>(std::move(task), m_state, id)));
    m_state->running.emplace(id, handle.m_cell);
    std::move(handle).detach();
  }

  // Completes with the result of the next task to finish (JoinError::cancelled for an aborted
  // one), or nullopt when no task is running and every result was taken. Never fails. Dropping
  // the wait loses no result. One join_next at a time.
  Task<std::optional<std::expected<T, JoinError>>> join_next() { return detail::join_next_task(m_state); }

  // Aborts every running task; their results (JoinError::cancelled) still come out of join_next.
  void abort_all() {
    std::vector<std::shared_ptr<detail::TaskCell>> cells;
    {
      std::lock_guard lock(m_state->mutex);
      for (auto& [id, cell] : m_state->running) cells.push_back(cell);
    }
    for (auto& cell : cells) cell->cancel();
  }

  // Tasks running plus results not yet taken.
  size_t size() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->running.size() + m_state->finished.size();
  }
  bool empty() const { return size() == 0; }

 private:
  Executor& m_executor;
  std::shared_ptr<detail::TaskSetState<T>> m_state = std::make_shared<detail::TaskSetState<T>>();
  uint64_t m_next_id = 0;
};

}  // namespace ovx::runtime
