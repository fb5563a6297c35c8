/*
 * Hands out permits in arrival order from a state block that the semaphore, its permits and its
 * awaiters share, so it outlives the semaphore while they need it. A queued request has its
 * permits deducted by whoever serves the queue, before it is woken. Returning permits or dropping
 * the front waiter serves the queue again.
 */
#include "platform/runtime/semaphore.hpp"

namespace ovx::runtime {

namespace detail {
struct SemaphoreState {
  std::mutex mutex;
  size_t permits;
  WaitList waiters;

  // Serves the queue's front while its need can be met.
  void grant_waiters() {
    while (WaitNode* front = waiters.front()) {
      auto* w = static_cast<Semaphore::Waiter*>(front);
      // With 3 free and requests for 2, 2 and 1 queued, the first is served, the second stops the
      // loop and the third waits although 1 permit is left.
      if (w->needed > permits) return;
      waiters.pop_front();
      permits -= w->needed;
      w->granted = true;
      w->waker.wake();
    }
  }
  void give_back(size_t n) {
    std::lock_guard lock(mutex);
    permits += n;
    grant_waiters();
  }
};
}  // namespace detail

Semaphore::Semaphore(size_t permits) : m_state(std::make_shared<detail::SemaphoreState>()) { m_state->permits = permits; }

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    if (m_state && m_count) m_state->give_back(m_count);
    m_state = std::move(o.m_state);
    m_count = std::exchange(o.m_count, 0);
  }
  return *this;
}

Semaphore::Permit::~Permit() {
  if (m_state && m_count) m_state->give_back(m_count);
}

Semaphore::AcquireAwaiter::~AcquireAwaiter() {
  // An empty waker means the request never queued, or await_resume already passed its permits to a
  // Permit.
  if (!m_waiter.waker) return;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_waiter.granted) {
      // Added directly because give_back would lock the mutex already held here.
      m_state->permits += m_waiter.needed;
      m_state->grant_waiters();
    } else {
      bool was_front = m_state->waiters.front() == &m_waiter;
      m_state->waiters.remove(&m_waiter);
      if (was_front) m_state->grant_waiters();
    }
  }
  m_waiter.waker.forget();
}

bool Semaphore::AcquireAwaiter::await_suspend(std::coroutine_handle<> h) {
  std::lock_guard lock(m_state->mutex);
  if (m_state->waiters.empty() && m_waiter.needed <= m_state->permits) {
    m_state->permits -= m_waiter.needed;
    return false;
  }
  m_waiter.waker = detail::Waker::current(h);
  m_state->waiters.push_back(&m_waiter);
  return true;
}

std::optional<Semaphore::Permit> Semaphore::try_acquire(size_t n) {
  std::lock_guard lock(m_state->mutex);
  if (!m_state->waiters.empty() || n > m_state->permits) return std::nullopt;
  m_state->permits -= n;
  return Permit(m_state, n);
}

void Semaphore::add_permits(size_t n) { m_state->give_back(n); }

size_t Semaphore::available_permits() const {
  std::lock_guard lock(m_state->mutex);
  // Only a snapshot: another thread may change the count once the lock is released.
  return m_state->permits;
}

}  // namespace ovx::runtime
