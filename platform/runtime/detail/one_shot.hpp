// A value delivered once, from any thread, to the one task that awaits it.
//
// The awaiting side starts the work in await_suspend by handing a `OneShotSender` to whatever will
// produce the value (the main thread, a blocking-pool thread). If the awaiting task is destroyed
// first, the sender sees `wanted() == false` and the value, if one still comes, is dropped.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/runtime/task.hpp"

namespace ovx::runtime::detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool abandoned = false;  // the awaiter is gone
  bool closed = false;     // every sender is gone, with or without a value
  Waker waker;
};

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<OneShotState<T>> state) : m_guard(std::make_shared<Guard>(std::move(state))) {}

  // False once the awaiting task is gone: the producer may skip its work.
  bool wanted() const {
    std::lock_guard lock(m_guard->state->mutex);
    return !m_guard->state->abandoned;
  }
  void send(T value) const {
    OneShotState<T>& s = *m_guard->state;
    std::lock_guard lock(s.mutex);
    if (s.abandoned || s.value || s.closed) return;
    s.value.emplace(std::move(value));
    s.closed = true;
    s.waker.wake();
  }

 private:
  // Copies of a sender share one guard; the last one to go wakes an awaiter that got nothing.
  struct Guard {
    std::shared_ptr<OneShotState<T>> state;
    explicit Guard(std::shared_ptr<OneShotState<T>> s) : state(std::move(s)) {}
    ~Guard() {
      std::lock_guard lock(state->mutex);
      if (state->closed || state->abandoned) return;
      state->closed = true;
      state->waker.wake();
    }
  };
  std::shared_ptr<Guard> m_guard;
};

// Awaits the value; `start(OneShotSender<T>)` launches the producer. Yields an empty optional if
// every sender was dropped without sending.
template <class T, class Start>
class OneShotAwaiter {
 public:
  explicit OneShotAwaiter(Start start) : m_start(std::move(start)) {}
  OneShotAwaiter(const OneShotAwaiter&) = delete;
  OneShotAwaiter& operator=(const OneShotAwaiter&) = delete;
  ~OneShotAwaiter() {
    if (!m_waker) return;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->abandoned = true;
    }
    m_waker.forget();
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    m_waker = Waker::current(h);
    m_state->waker = m_waker;
    m_start(OneShotSender<T>(m_state));
  }
  std::optional<T> await_resume() {
    std::lock_guard lock(m_state->mutex);
    m_waker = {};
    return std::move(m_state->value);
  }

 private:
  Start m_start;
  std::shared_ptr<OneShotState<T>> m_state = std::make_shared<OneShotState<T>>();
  Waker m_waker;
};

template <class T, class Start>
OneShotAwaiter<T, Start> one_shot(Start start) {
  return OneShotAwaiter<T, Start>(std::move(start));
}

// Hands `fn` to `post` (which runs a job elsewhere: the main thread, the blocking pool) and
// completes with fn's result, or with nothing when the job was dropped unrun. The job skips `fn`
// if the awaiting task is gone by the time it runs.
template <class Post, class F>
Task<std::optional<Stored<std::invoke_result_t<F>>>> run_posted_unless_dropped(Post post, F fn) {
  using R = std::invoke_result_t<F>;
  co_return co_await one_shot<Stored<R>>([&](OneShotSender<Stored<R>> tx) {
    post([tx = std::move(tx), fn = std::move(fn)]() mutable {
      if (!tx.wanted()) return;
      if constexpr (std::is_void_v<R>) {
        fn();
        tx.send(std::monostate{});
      } else {
        tx.send(fn());
      }
    });
  });
}

// As run_posted_unless_dropped; a job dropped unrun ends the process with `dropped`, since
// nothing can be returned.
template <class Post, class F>
Task<std::invoke_result_t<F>> run_posted(Post post, F fn, const char* dropped) {
  auto result = co_await run_posted_unless_dropped(std::move(post), std::move(fn));
  if (!result) runtime_fatal(dropped);
  if constexpr (!std::is_void_v<std::invoke_result_t<F>>) co_return std::move(*result);
}

}  // namespace ovx::runtime::detail
