// Running several tasks at once inside one task: the first to finish (select_biased, timeout) or
// all of them (join).
//
// The branches run concurrently but never in parallel: they are coroutines of the awaiting task and
// are resumed one at a time by its cell. Branches start in argument order; each runs until it first
// suspends before the next one starts.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "platform/runtime/task.hpp"
#include "platform/runtime/time.hpp"

namespace ovx::runtime {

namespace detail {

// How far the branches of one combinator are, and the coroutine awaiting them.
struct BranchGroup {
  enum class Mode { first, all };
  BranchGroup(Mode m, size_t count) : mode(m), total(count) {}

  // Wakes the awaiting coroutine through its cell, never directly, so that branches woken in the
  // same turn still run before it picks a winner.
  void branch_done() {
    ++finished;
    if (starting || woken || !complete()) return;
    woken = true;
    parent.wake();
  }
  bool complete() const { return mode == Mode::first ? finished > 0 : finished == total; }

  Mode mode;
  size_t total;
  size_t finished = 0;
  bool starting = true;  // the awaiter is still starting branches and checks by itself
  bool woken = false;
  Waker parent;
};

// A coroutine that runs one branch and reports to its group when the branch ends. It stays
// suspended at its end so that the combinator reads the result and then destroys it.
struct BranchDriver {
  struct promise_type {
    BranchGroup* group = nullptr;
    // Every select and join makes one of these per branch: frames like the tasks' own.
    static void* operator new(size_t size) { return allocate_frame(size); }
    static void operator delete(void* p, size_t size) noexcept { free_frame(p, size); }
    BranchDriver get_return_object() { return BranchDriver{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    auto final_suspend() noexcept {
      struct Report {
        bool await_ready() noexcept { return false; }
        void await_suspend(std::coroutine_handle<promise_type> h) noexcept { h.promise().group->branch_done(); }
        void await_resume() noexcept {}
      };
      return Report{};
    }
    void return_void() {}
    void unhandled_exception() noexcept { runtime_fatal("an exception escaped a runtime task"); }
  };

  BranchDriver() = default;
  explicit BranchDriver(std::coroutine_handle<promise_type> h) : handle(h) {}
  BranchDriver(BranchDriver&& o) noexcept : handle(std::exchange(o.handle, {})) {}
  BranchDriver& operator=(BranchDriver&& o) noexcept {
    reset();
    handle = std::exchange(o.handle, {});
    return *this;
  }
  ~BranchDriver() { reset(); }
  void reset() {
    if (handle) std::exchange(handle, {}).destroy();
  }
  bool done() const { return handle && handle.done(); }

  std::coroutine_handle<promise_type> handle;
};

template <class T>
BranchDriver drive_branch(Task<T> task, std::optional<Stored<T>>* out) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(task);
    out->emplace();
  } else {
    out->emplace(co_await std::move(task));
  }
}

// Starts the branches in order and suspends the awaiting coroutine until the group is complete.
template <class... T>
class BranchesAwaiter {
 public:
  BranchesAwaiter(BranchGroup::Mode mode, Task<T>... tasks) : m_group(mode, sizeof...(T)), m_tasks(std::move(tasks)...) {}
  BranchesAwaiter(const BranchesAwaiter&) = delete;
  BranchesAwaiter& operator=(const BranchesAwaiter&) = delete;
  ~BranchesAwaiter() {
    // Losers, and every branch when the awaiting task is cancelled, are destroyed here: that is
    // their cancellation.
    for (BranchDriver& d : m_drivers) d.reset();
    m_group.parent.forget();
  }

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> parent) {
    m_group.parent = Waker::current(parent);
    start<0>();
    m_group.starting = false;
    if (m_group.complete()) return false;
    return true;
  }

  BranchGroup m_group;
  std::tuple<Task<T>...> m_tasks;
  std::tuple<std::optional<Stored<T>>...> m_results;
  std::array<BranchDriver, sizeof...(T)> m_drivers;

 private:
  template <size_t I>
  void start() {
    if constexpr (I < sizeof...(T)) {
      m_drivers[I] = drive_branch(std::move(std::get<I>(m_tasks)), &std::get<I>(m_results));
      m_drivers[I].handle.promise().group = &m_group;
      m_drivers[I].handle.resume();
      // A select stops starting branches once one has finished: later ones never run.
      if (m_group.mode == BranchGroup::Mode::first && m_group.complete()) return;
      start<I + 1>();
    }
  }
};

template <class... T>
struct SelectAwaiter : BranchesAwaiter<T...> {
  using BranchesAwaiter<T...>::BranchesAwaiter;
  std::variant<Stored<T>...> await_resume() { return pick<0>(); }

  template <size_t I>
  std::variant<Stored<T>...> pick() {
    if constexpr (I < sizeof...(T)) {
      if (this->m_drivers[I].done()) return std::variant<Stored<T>...>(std::in_place_index<I>, std::move(*std::get<I>(this->m_results)));
      return pick<I + 1>();
    } else {
      runtime_fatal("a select resumed with no finished branch");
    }
  }
};

template <class... T>
struct JoinAwaiter : BranchesAwaiter<T...> {
  using BranchesAwaiter<T...>::BranchesAwaiter;
  std::tuple<Stored<T>...> await_resume() {
    return std::apply([](auto&... r) { return std::tuple<Stored<T>...>(std::move(*r)...); }, this->m_results);
  }
};

}  // namespace detail

// Runs the branches and completes with the result of the first one to finish, as the variant's
// alternative of its index (a void branch gives std::monostate); the others are destroyed, which
// cancels them. Biased: branches are polled in argument order, so when several finish within the
// same turn of the task (work whose last wake-up came in with its timer's), the earliest argument
// wins. A branch that finishes while starting stops the later ones from starting at all.
// Dropping the select cancels every branch.
template <class... T>
Task<std::variant<Stored<T>...>> select_biased(Task<T>... branches) {
  static_assert(sizeof...(T) >= 2, "a select needs at least two branches");
  co_return co_await detail::SelectAwaiter<T...>(detail::BranchGroup::Mode::first, std::move(branches)...);
}

// Runs every branch and completes when all of them have, with their results in argument order.
// Dropping the join cancels the branches still running.
template <class... T>
Task<std::tuple<Stored<T>...>> join(Task<T>... branches) {
  co_return co_await detail::JoinAwaiter<T...>(detail::BranchGroup::Mode::all, std::move(branches)...);
}

// The error of work that a timeout cut off.
struct TimedOut {
  bool operator==(const TimedOut&) const = default;
};
inline std::string_view display_text(TimedOut) { return "timed out"; }

// Completes with `work`'s result, or TimedOut once `timer` completes first. `work` is polled
// before the timer, so work that finishes in the same turn as the timer counts as finished. On
// timeout the work is destroyed, which cancels it. Dropping the timeout cancels both.
template <class T>
Task<std::expected<Stored<T>, TimedOut>> timeout(Task<void> timer, Task<T> work) {
  auto r = co_await select_biased(std::move(work), std::move(timer));
  if (r.index() == 1) co_return std::unexpected(TimedOut{});
  co_return std::move(std::get<0>(r));
}

// As above with a sleep of `limit` on the current executor, counted from this call.
template <class T>
Task<std::expected<Stored<T>, TimedOut>> timeout(Nanos limit, Task<T> work) {
  return timeout(sleep(limit), std::move(work));
}

}  // namespace ovx::runtime
