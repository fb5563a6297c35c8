// Awaiting one Boost.Asio asynchronous operation from a task.
//
//   auto [ec, n] = co_await asio_await<boost::system::error_code, size_t>(
//       [&](auto handler) { socket.async_read_some(buffer, std::move(handler)); },
//       [&] { socket.cancel(); });
//
// Completes when the operation's handler runs, yielding the handler's arguments as a tuple. The io
// object must belong to the executor's io_context (Executor::io_context()). Dropping the await (the
// task is destroyed) calls `cancel`, which must stop the operation from touching its buffers; the
// handler still runs later, with the results dropped. The io object and the buffers must outlive
// the await, which they do when they live in the awaiting task.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/runtime/task.hpp"

namespace ovx::runtime {

namespace detail {
template <class... Results>
struct AsioWaitState {
  std::mutex mutex;
  bool abandoned = false;
  std::optional<std::tuple<Results...>> results;
  Waker waker;
};
}  // namespace detail

template <class... Results, class Initiate, class Cancel>
auto asio_await(Initiate initiate, Cancel cancel) {
  struct Awaiter {
    Initiate initiate;
    Cancel cancel;
    std::shared_ptr<detail::AsioWaitState<Results...>> state = std::make_shared<detail::AsioWaitState<Results...>>();
    detail::Waker waker;

    Awaiter(Initiate i, Cancel c) : initiate(std::move(i)), cancel(std::move(c)) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter() {
      if (!waker) return;
      {
        std::lock_guard lock(state->mutex);
        state->abandoned = true;
      }
      cancel();
      waker.forget();
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      waker = detail::Waker::current(h);
      state->waker = waker;
      initiate([s = state](Results... results) {
        detail::ResumeHere here;  // closes after the lock: the woken task may run right here
        std::lock_guard lock(s->mutex);
        if (s->abandoned) return;
        s->results.emplace(std::move(results)...);
        s->waker.wake();
      });
    }
    std::tuple<Results...> await_resume() {
      std::lock_guard lock(state->mutex);
      waker = {};
      return std::move(*state->results);
    }
  };
  return Awaiter(std::move(initiate), std::move(cancel));
}

}  // namespace ovx::runtime
