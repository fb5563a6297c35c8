// Awaiting one Boost.Asio operation with an optional deadline on the executor's monotonic clock.
//
// Like runtime::asio_await, and in addition: when the deadline passes before the operation's
// handler runs, `cancel` is called (from the timer's thread) and the await completes once the
// cancelled operation reports back, with `timed_out` set. The timer and the operation are both
// started before the task suspends, so no expiry can slip in between. Dropping the await calls
// `cancel` and stops the timer.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "platform/http/stream.hpp"
#include "platform/runtime/executor.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::http::detail {



template <class... Results>
struct DeadlineWaitState {
  std::mutex mutex;
  bool abandoned = false;
  bool timed_out = false;
  std::optional<std::tuple<Results...>> results;
  std::optional<boost::asio::steady_timer> timer;
  runtime::detail::Waker waker;
};

template <class... Results>
struct DeadlineResult {
  std::tuple<Results...> results;
  bool timed_out = false;
};

template <class... Results, class Initiate, class Cancel>
auto asio_await_until(Deadline deadline, Initiate initiate, Cancel cancel) {
  using State = DeadlineWaitState<Results...>;
  struct Awaiter {
    Deadline deadline;
    Initiate initiate;
    Cancel cancel;
    std::shared_ptr<State> state = std::make_shared<State>();
    runtime::detail::Waker waker;

    Awaiter(Deadline d, Initiate i, Cancel c) : deadline(d), initiate(std::move(i)), cancel(std::move(c)) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter() {
      if (!waker) return;
      {
        std::lock_guard lock(state->mutex);
        state->abandoned = true;
        if (state->timer) state->timer->cancel();
      }
      cancel();
      waker.forget();
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      waker = runtime::detail::Waker::current(h);
      state->waker = waker;
      if (deadline) {
        std::lock_guard lock(state->mutex);
        state->timer.emplace(waker.executor().io_context(), *deadline);
        // The handler holds the cancel function by value and calls it only while the awaiter
        // still waits, so it never touches an io object that is gone.
        state->timer->async_wait([s = state, c = cancel](boost::system::error_code ec) mutable {
          if (ec) return;
          std::lock_guard lock(s->mutex);
          if (s->abandoned || s->results) return;
          s->timed_out = true;
          c();
        });
      }
      initiate([s = state](Results... results) {
        std::lock_guard lock(s->mutex);
        if (s->timer) s->timer->cancel();
        if (s->abandoned) return;
        s->results.emplace(std::move(results)...);
        s->waker.wake();
      });
    }
    DeadlineResult<Results...> await_resume() {
      std::lock_guard lock(state->mutex);
      waker = {};
      return {std::move(*state->results), state->timed_out};
    }
  };
  return Awaiter(deadline, std::move(initiate), std::move(cancel));
}

}  // namespace ovx::http::detail
