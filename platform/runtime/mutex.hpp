// An asynchronous mutex: a task waiting for it suspends instead of blocking its worker, so it may
// be held across awaits (a std::mutex never may). Waiters get the lock in arrival order.
// Thread-safe. The mutex must outlive its guards and waiters.
//
// A lock nobody else wants costs one compare-exchange to take and one to give back; the queue's
// lock is taken only when a task has to wait, or finds or leaves waiters.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "detail/wait_list.hpp"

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
    bool await_ready() noexcept { return m_mutex.take_free(); }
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
  // What `m_word` says. `queued` is set and cleared under m_state only, so a holder that finds it
  // hands the lock on there; free and held change hands by compare-exchange.
  enum Word : uint8_t {
    free,    // nobody holds the lock
    held,    // one task holds it and nobody waits
    queued,  // one task holds it and the others wait in m_waiters
  };
  bool take_free() {
    uint8_t expected = free;
    return m_word.compare_exchange_strong(expected, held, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void release();
  void release_locked();

  std::atomic<uint8_t> m_word{free};
  std::mutex m_state;  // guards m_waiters and the queued state
  detail::WaitList m_waiters;
};

}  // namespace ovx::runtime
