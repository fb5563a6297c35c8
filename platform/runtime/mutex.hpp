// An asynchronous mutex: a task waiting for it suspends instead of blocking its worker, so it may
// be held across awaits (a std::mutex never may). Waiters get the lock in arrival order.
// Thread-safe. The mutex must outlive its guards and waiters.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/detail/wait_list.hpp"

namespace ovx::runtime {

class Mutex {
 public:
  // Holds the lock; releases it when destroyed. Move-only.
  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_mutex(std::exchange(o.m_mutex, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_mutex = std::exchange(o.m_mutex, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    // Releases early; further calls do nothing.
    void unlock() {
      if (m_mutex) std::exchange(m_mutex, nullptr)->release();
    }

   private:
    friend class Mutex;
    explicit Guard(Mutex* m) : m_mutex(m) {}
    Mutex* m_mutex;
  };

  class LockAwaiter {
   public:
    explicit LockAwaiter(Mutex& m) : m_mutex(m) {}
    LockAwaiter(const LockAwaiter&) = delete;
    LockAwaiter& operator=(const LockAwaiter&) = delete;
    ~LockAwaiter();
    bool await_ready() noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h);
    Guard await_resume() {
      m_node.waker = {};
      return Guard(&m_mutex);
    }

   private:
    Mutex& m_mutex;
    detail::WaitNode m_node;
  };

  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // `co_await mutex.lock()` completes with a guard once the lock is this task's. Never fails.
  // Dropping the wait while queued leaves the queue; dropping it after the lock was handed over
  // but before the task resumed passes the lock on.
  [[nodiscard]] LockAwaiter lock() { return LockAwaiter(*this); }
  // The lock if it is free and nobody waits for it.
  [[nodiscard]] std::optional<Guard> try_lock();

 private:
  void release();
  void release_locked();

  std::mutex m_state;
  bool m_locked = false;
  detail::WaitList m_waiters;
};

}  // namespace ovx::runtime
