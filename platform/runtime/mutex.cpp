#include "platform/runtime/mutex.hpp"

namespace ovx::runtime {

Mutex::LockAwaiter::~LockAwaiter() {
  if (!m_node.waker) return;  // never queued, or resumed with the lock
  {
    std::lock_guard lock(m_mutex.m_state);
    if (m_node.granted) {
      m_mutex.release_locked();
    } else {
      m_mutex.m_waiters.remove(&m_node);
      // The holder may then give the lock back without looking at the queue.
      if (m_mutex.m_waiters.empty()) m_mutex.m_word.store(held, std::memory_order_relaxed);
    }
  }
  m_node.waker.forget();
}

bool Mutex::LockAwaiter::await_suspend(std::coroutine_handle<> h) {
  std::lock_guard lock(m_mutex.m_state);
  uint8_t word = m_mutex.m_word.load(std::memory_order_relaxed);
  for (;;) {
    // Freed since await_ready looked: take it after all.
    if (word == free && m_mutex.m_word.compare_exchange_weak(word, held, std::memory_order_acquire)) return false;
    // Held: announce a waiter, so that its holder hands it on here rather than freeing it.
    if (word == queued) break;
    if (word == held && m_mutex.m_word.compare_exchange_weak(word, queued, std::memory_order_relaxed)) break;
  }
  m_node.waker = detail::Waker::current(h);
  m_mutex.m_waiters.push_back(&m_node);
  return true;
}

std::optional<Mutex::Guard> Mutex::try_lock() {
  if (!take_free()) return std::nullopt;
  return Guard(this);
}

void Mutex::release() {
  uint8_t expected = held;
  if (m_word.compare_exchange_strong(expected, free, std::memory_order_release, std::memory_order_relaxed)) return;
  std::lock_guard lock(m_state);
  release_locked();
}

void Mutex::release_locked() {
  if (detail::WaitNode* next = m_waiters.pop_front()) {
    // The lock passes on without ever being free; the next waiter's holding is ordered after
    // ours by the queue's lock and the wake-up.
    m_word.store(m_waiters.empty() ? held : queued, std::memory_order_relaxed);
    next->granted = true;
    next->waker.wake();
  } else {
    m_word.store(free, std::memory_order_release);
  }
}

}  // namespace ovx::runtime
