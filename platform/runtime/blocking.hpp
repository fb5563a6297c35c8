// Running a blocking call from a task without stalling the workers.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "platform/runtime/detail/one_shot.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::runtime {

// Runs `fn()` on the current executor's blocking pool and completes with its result. Must be
// called from within a task. Dropping the await before `fn` starts skips it; once started, `fn`
// runs to its end and its result is dropped. `fn` is moved into the pool; anything it borrows must
// outlive it, so prefer moving what it needs into it.
template <class F>
Task<std::invoke_result_t<F>> spawn_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  Executor* executor = Executor::current();
  if (!executor) detail::runtime_fatal("spawn_blocking called outside a runtime task");
  auto result = co_await detail::one_shot<Stored<R>>([&](detail::OneShotSender<Stored<R>> tx) {
    executor->post_blocking([tx = std::move(tx), fn = std::move(fn)]() mutable {
      if (!tx.wanted()) return;
      if constexpr (std::is_void_v<R>) {
        fn();
        tx.send(std::monostate{});
      } else {
        tx.send(fn());
      }
    });
  });
  if (!result) detail::runtime_fatal("the blocking pool dropped a job");
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace ovx::runtime
