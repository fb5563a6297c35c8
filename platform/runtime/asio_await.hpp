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

#include <atomic>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/runtime/task.hpp"

namespace ovx::runtime {

namespace detail {
// Shared by one await and the handler of its operation, which runs even after the await is gone.
// The handler wakes the task only under the task's cell lock, and reads `abandoned` there: a
// dropped await sets it before it takes that lock to forget its wake-up, so a late handler either
// wakes before the wake-up is forgotten or not at all. No lock of its own is needed, and the
// results are read after the wake-up, which the cell lock orders after their writing.
template <class... Results>
struct AsioWaitState {
  std::atomic<bool> abandoned{false};
  std::optional<std::tuple<Results...>> results;
  Waker waker;

  // Starts the operation for the task suspended at `h`: `initiate` is handed the handler, which
  // keeps the results and wakes the task. The state comes from the frame cache: one is made for
  // every wait, and freed when the wait and the handler are over.
  template <class Initiate>
  static std::shared_ptr<AsioWaitState> start(std::coroutine_handle<> h, Initiate& initiate) {
    auto state = std::allocate_shared<AsioWaitState>(FrameAllocator<AsioWaitState>());
    state->waker = Waker::current(h);
    initiate([s = state](Results... r) {
      ResumeHere here;  // the woken task may run right here, once the handler is done
      s->results.emplace(std::move(r)...);
      s->waker.wake_unless(s->abandoned);
    });
    return state;
  }

  // The wait is dropped while the operation may still run: `cancel` must stop it from touching
  // its buffers, and the handler, which still runs, wakes nobody.
  template <class Cancel>
  void abandon(Cancel& cancel) {
    abandoned.store(true, std::memory_order_relaxed);
    cancel();
    waker.forget();
  }
};
}  // namespace detail

template <class... Results, class Initiate, class Cancel>
auto asio_await(Initiate initiate, Cancel cancel) {
  using State = detail::AsioWaitState<Results...>;
  struct Awaiter {
    Initiate initiate;
    Cancel cancel;
    std::shared_ptr<State> state;  // while the operation runs

    Awaiter(Initiate i, Cancel c) : initiate(std::move(i)), cancel(std::move(c)) {}
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter() {
      if (state) state->abandon(cancel);
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { state = State::start(h, initiate); }
    std::tuple<Results...> await_resume() {
      std::shared_ptr<State> done = std::move(state);
      return std::move(*done->results);
    }
  };
  return Awaiter(std::move(initiate), std::move(cancel));
}

}  // namespace ovx::runtime
