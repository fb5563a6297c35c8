// A fair asynchronous reader-writer lock. Any number of readers or one writer hold it at a time;
// requests are served in arrival order, so a waiting writer blocks the readers that come after it
// (writers never starve) and the readers queued behind one writer get the lock together when it
// leaves. Thread-safe. The lock must outlive its guards and waiters.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "detail/wait_list.hpp"

namespace ovx::runtime {

class RwLock {
 public:
  enum class Access { read, write };

  // Holds read or write access; releases it when destroyed. Move-only.
  template <Access A>
  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_lock(std::exchange(o.m_lock, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_lock = std::exchange(o.m_lock, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (m_lock) std::exchange(m_lock, nullptr)->release(A);
    }

   private:
    friend class RwLock;
    explicit Guard(RwLock* l) : m_lock(l) {}
    RwLock* m_lock;
  };
  using ReadGuard = Guard<Access::read>;
  using WriteGuard = Guard<Access::write>;

  struct Waiter : detail::WaitNode {
    Access access;
  };

  template <Access A>
  class Awaiter {
   public:
    explicit Awaiter(RwLock& l) : m_lock(l) { m_waiter.access = A; }
    Awaiter(const Awaiter&) = delete;
    Awaiter& operator=(const Awaiter&) = delete;
    ~Awaiter() {
      if (m_waiter.waker) m_lock.abandon(m_waiter);
    }
    bool await_ready() noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) { return m_lock.enqueue(m_waiter, h); }
    Guard<A> await_resume() {
      m_waiter.waker = {};
      return Guard<A>(&m_lock);
    }

   private:
    RwLock& m_lock;
    Waiter m_waiter;
  };

  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  // `co_await lock.read()` / `co_await lock.write()` complete with a guard once access is granted.
  // Never fail. Dropping the wait while queued leaves the queue (which may let the readers behind
  // a dropped writer in); dropping it after access was handed over releases that access.
  [[nodiscard]] Awaiter<Access::read> read() { return Awaiter<Access::read>(*this); }
  [[nodiscard]] Awaiter<Access::write> write() { return Awaiter<Access::write>(*this); }
  // Access now, if it is free and nobody waits.
  [[nodiscard]] std::optional<ReadGuard> try_read();
  [[nodiscard]] std::optional<WriteGuard> try_write();

 private:
  bool enqueue(Waiter& w, std::coroutine_handle<> h);
  void abandon(Waiter& w);
  bool free_for(Access a) const;
  void take(Access a);
  void release(Access a);
  void release_locked(Access a);
  void grant_waiters();

  std::mutex m_state;
  size_t m_readers = 0;
  bool m_writer = false;
  detail::WaitList m_waiters;
};

}  // namespace ovx::runtime
