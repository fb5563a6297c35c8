// Letting other tasks run from inside a task that never has to wait.
#pragma once

#include <coroutine>

#include "platform/runtime/executor.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::http::detail {

// Suspends the task and resumes it from the executor's queue, behind what is already waiting
// there: a task that never waits (its reads all find bytes, its writes all complete at once)
// gives the tasks it woke their turn, and the timers that bound it their chance to fire.
struct Yield {
  runtime::Executor* executor;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    executor->post([waker = runtime::detail::Waker::current(h)] { waker.wake(); });
  }
  void await_resume() const noexcept {}
};

}  // namespace ovx::http::detail
