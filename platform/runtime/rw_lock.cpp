/*
 * Grants read or write access in arrival order, with the holder counts and the queue guarded by
 * m_state. A request takes access at once or queues; a release, or a wait dropped at the front,
 * then serves the queue again. Access is recorded before the waiter is woken, so a newcomer cannot
 * slip in between.
 */
#include "platform/runtime/rw_lock.hpp"

namespace ovx::runtime {

bool RwLock::free_for(Access a) const { return a == Access::read ? !m_writer : !m_writer && m_readers == 0; }

void RwLock::take(Access a) {
  if (a == Access::read) {
    ++m_readers;
  } else {
    m_writer = true;
  }
}

bool RwLock::enqueue(Waiter& w, std::coroutine_handle<> h) {
  std::lock_guard lock(m_state);
  if (m_waiters.empty() && free_for(w.access)) {
    take(w.access);
    return false;
  }
  w.waker = detail::Waker::current(h);
  m_waiters.push_back(&w);
  return true;
}

void RwLock::abandon(Waiter& w) {
  {
    std::lock_guard lock(m_state);
    // Access was handed over but the coroutine never resumed to build its guard, so it is given
    // back here.
    if (w.granted) {
      release_locked(w.access);
    } else {
      bool was_front = m_waiters.front() == &w;
      m_waiters.remove(&w);
      // With a reader active and a writer then a reader queued, dropping the writer lets that
      // reader in now.
      if (was_front) grant_waiters();
    }
  }
  w.waker.forget();
}

// Hands access to the queue's front in order: a run of readers together, or one writer.
void RwLock::grant_waiters() {
  while (detail::WaitNode* front = m_waiters.front()) {
    auto* w = static_cast<Waiter*>(front);
    if (!free_for(w->access)) return;
    m_waiters.pop_front();
    take(w->access);
    w->granted = true;
    w->waker.wake();
    if (w->access == Access::write) return;
  }
}

void RwLock::release(Access a) {
  std::lock_guard lock(m_state);
  release_locked(a);
}

void RwLock::release_locked(Access a) {
  if (a == Access::read) {
    --m_readers;
  } else {
    m_writer = false;
  }
  grant_waiters();
}

std::optional<RwLock::ReadGuard> RwLock::try_read() {
  std::lock_guard lock(m_state);
  if (!m_waiters.empty() || !free_for(Access::read)) return std::nullopt;
  take(Access::read);
  return ReadGuard(this);
}

std::optional<RwLock::WriteGuard> RwLock::try_write() {
  std::lock_guard lock(m_state);
  if (!m_waiters.empty() || !free_for(Access::write)) return std::nullopt;
  take(Access::write);
  return WriteGuard(this);
}

}  // namespace ovx::runtime
