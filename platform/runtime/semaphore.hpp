// A counting semaphore whose permits can be taken several at a time.
//
// Waiters are served in arrival order: a waiter that needs more permits than are free blocks the
// ones behind it, so a large request is never starved by small ones. Permits are owned: a `Permit`
// keeps the semaphore's state alive, returns its permits when destroyed, and can instead be
// forgotten, which removes its permits from the semaphore for good (add_permits puts some back).
// Thread-safe; permits may outlive the Semaphore object.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "detail/wait_list.hpp"

namespace ovx::runtime {

namespace detail {
struct SemaphoreState;
}

class Semaphore {
 public:
  // Holds `count()` permits. Move-only.
  class Permit {
   public:
    Permit(Permit&& o) noexcept : m_state(std::move(o.m_state)), m_count(std::exchange(o.m_count, 0)) {}
    Permit& operator=(Permit&& o) noexcept;
    ~Permit();
    size_t count() const { return m_count; }
    // Drops the permits without returning them.
    void forget() && {
      m_state.reset();
      m_count = 0;
    }

   private:
    friend class Semaphore;
    Permit(std::shared_ptr<detail::SemaphoreState> s, size_t n) : m_state(std::move(s)), m_count(n) {}
    std::shared_ptr<detail::SemaphoreState> m_state;
    size_t m_count;
  };

  struct Waiter : detail::WaitNode {
    size_t needed = 0;
  };

  class AcquireAwaiter {
   public:
    AcquireAwaiter(std::shared_ptr<detail::SemaphoreState> s, size_t n) : m_state(std::move(s)) { m_waiter.needed = n; }
    AcquireAwaiter(const AcquireAwaiter&) = delete;
    AcquireAwaiter& operator=(const AcquireAwaiter&) = delete;
    ~AcquireAwaiter();
    bool await_ready() noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h);
    Permit await_resume() {
      m_waiter.waker = {};
      return Permit(m_state, m_waiter.needed);
    }

   private:
    std::shared_ptr<detail::SemaphoreState> m_state;
    Waiter m_waiter;
  };

  explicit Semaphore(size_t permits);

  // `co_await sem.acquire(n)` completes with a permit of n once n permits are free and every
  // earlier waiter has been served. Never fails; n = 0 completes at once. Dropping the wait while
  // queued leaves the queue (which may let the waiters behind it in); dropping it after the
  // permits were handed over returns them.
  [[nodiscard]] AcquireAwaiter acquire(size_t n = 1) { return AcquireAwaiter(m_state, n); }
  // n permits now, if they are free and nobody waits.
  [[nodiscard]] std::optional<Permit> try_acquire(size_t n = 1);
  // Adds permits, serving waiters that they satisfy.
  void add_permits(size_t n);
  size_t available_permits() const;

 private:
  std::shared_ptr<detail::SemaphoreState> m_state;
};

}  // namespace ovx::runtime
