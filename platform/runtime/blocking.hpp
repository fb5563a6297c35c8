// Running a blocking call from a task without stalling the workers.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "detail/one_shot.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::runtime {

// Runs `fn()` on the current executor's blocking pool and completes with its result. Must be
// awaited from within a task. Dropping the await before `fn` starts skips it; once started, `fn`
// runs to its end and its result is dropped. `fn` is moved into the pool; anything it borrows must
// outlive it, so prefer moving what it needs into it.
template <class F>
Task<std::invoke_result_t<F>> spawn_blocking(F fn) {
  auto post = [](detail::Job job) {
    Executor* executor = Executor::current();
    if (!executor) detail::runtime_fatal("spawn_blocking awaited outside a runtime task");
    executor->post_blocking(std::move(job));
  };
  return detail::run_posted(post, std::move(fn), "the blocking pool dropped a job");
}

}  // namespace ovx::runtime
