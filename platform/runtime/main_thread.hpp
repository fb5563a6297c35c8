// The hand-off to the host's main thread (the GTK main loop), where all user-interface work runs.
//
// The host implements `MainThread::post` with its own loop (an idle source for GTK); tests
// use `PumpedMainThread`, whose queue runs when the test pumps it. Tasks reach the main thread
// with `run_on_main` and await the result.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

#include "detail/one_shot.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::runtime {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs `fn` on the main thread later, in posting order. Thread-safe. A host that is shutting
  // down may drop `fn` without running it.
  virtual void post(std::move_only_function<void()> fn) = 0;
};

// Runs `fn()` on the main thread and completes with its result. Must be awaited from within a
// task. Dropping the await before the main thread picks `fn` up skips it; once started, `fn` runs
// to its end and its result is dropped. A host that drops `fn` unrun leaves nothing to return:
// that ends the process, since only a host shutting down does it and no task should still wait.
template <class F>
Task<std::invoke_result_t<F>> run_on_main(MainThread& main, F fn) {
  auto post = [&main](std::move_only_function<void()> job) { main.post(std::move(job)); };
  return detail::run_posted(post, std::move(fn), "the main thread dropped a function posted to it");
}

// The main thread's loop has ended and dropped the function unrun.
struct MainThreadStopped {
  bool operator==(const MainThreadStopped&) const = default;
};

// As run_on_main, for a main thread that can stop: a function dropped unrun completes the await
// with MainThreadStopped instead of ending the process.
template <class F>
Task<std::expected<std::invoke_result_t<F>, MainThreadStopped>> try_run_on_main(MainThread& main, F fn) {
  auto post = [&main](std::move_only_function<void()> job) { main.post(std::move(job)); };
  auto result = co_await detail::run_posted_unless_dropped(post, std::move(fn));
  if (!result) co_return std::unexpected(MainThreadStopped{});
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    co_return std::expected<void, MainThreadStopped>();
  } else {
    co_return std::move(*result);
  }
}

// A main thread for tests: posted functions wait in a queue until pump() runs them.
class PumpedMainThread final : public MainThread {
 public:
  void post(std::move_only_function<void()> fn) override;
  // Runs every queued function, including those queued while pumping, on the calling thread.
  // Returns how many ran.
  size_t pump();
  size_t pending() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<std::move_only_function<void()>> m_queue;
};

}  // namespace ovx::runtime
