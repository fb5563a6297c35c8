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
    }
  }
  m_node.waker.forget();
}

bool Mutex::LockAwaiter::await_suspend(std::coroutine_handle<> h) {
  std::lock_guard lock(m_mutex.m_state);
  if (!m_mutex.m_locked && m_mutex.m_waiters.empty()) {
    m_mutex.m_locked = true;
    return false;
  }
  m_node.waker = detail::Waker::current(h);
  m_mutex.m_waiters.push_back(&m_node);
  return true;
}

std::optional<Mutex::Guard> Mutex::try_lock() {
  std::lock_guard lock(m_state);
  if (m_locked || !m_waiters.empty()) return std::nullopt;
  m_locked = true;
  return Guard(this);
}

void Mutex::release() {
  std::lock_guard lock(m_state);
  release_locked();
}

void Mutex::release_locked() {
  if (detail::WaitNode* next = m_waiters.pop_front()) {
    next->granted = true;  // the lock passes on without ever being free
    next->waker.wake();
  } else {
    m_locked = false;
  }
}

}  // namespace ovx::runtime
