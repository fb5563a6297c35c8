/*
 * Keeps posted functions in a mutex-guarded queue and runs them in order on whichever thread
 * pumps.
 */
#include "platform/runtime/main_thread.hpp"

namespace ovx::runtime {

void PumpedMainThread::post(std::move_only_function<void()> fn) {
  std::lock_guard lock(m_mutex);
  m_queue.push_back(std::move(fn));
}

size_t PumpedMainThread::pump() {
  size_t ran = 0;
  for (;;) {
    std::move_only_function<void()> fn;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) return ran;
      fn = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // The lock is released by now, so `fn` may call post() without deadlocking.
    fn();
    ++ran;
  }
}

size_t PumpedMainThread::pending() const {
  std::lock_guard lock(m_mutex);
  return m_queue.size();
}

}  // namespace ovx::runtime
