// An intrusive FIFO of waiting awaitables. Not thread-safe: the primitive that owns it guards it
// with its own mutex. A node lives inside its awaitable, in the waiting coroutine's frame.
#pragma once

#include <memory>
#include <mutex>

#include "platform/runtime/task.hpp"

namespace ovx::runtime::detail {

struct WaitNode {
  WaitNode* prev = nullptr;
  WaitNode* next = nullptr;
  bool linked = false;
  bool granted = false;  // what was waited for was handed over before the wake-up
  Waker waker;
};

class WaitList {
 public:
  bool empty() const { return m_head == nullptr; }
  WaitNode* front() const { return m_head; }
  void push_back(WaitNode* n) {
    n->prev = m_tail;
    n->next = nullptr;
    (m_tail ? m_tail->next : m_head) = n;
    m_tail = n;
    n->linked = true;
  }
  void remove(WaitNode* n) {
    if (!n->linked) return;
    (n->prev ? n->prev->next : m_head) = n->next;
    (n->next ? n->next->prev : m_tail) = n->prev;
    n->prev = n->next = nullptr;
    n->linked = false;
  }
  WaitNode* pop_front() {
    WaitNode* n = m_head;
    if (n) remove(n);
    return n;
  }

 private:
  WaitNode* m_head = nullptr;
  WaitNode* m_tail = nullptr;
};

// Awaits a shared state that at most one task waits on at a time (a child's exit, a join). The
// state has `std::mutex mutex` and `Waker waiter`; whoever makes it ready wakes `waiter` under
// `mutex`. Policy::ready(state) and Policy::take(state) are called with the mutex held;
// Policy::busy names the bug of a second waiter.
template <class State, class Policy>
class SoleWaiter {
 public:
  explicit SoleWaiter(std::shared_ptr<State> s) : m_state(std::move(s)) {}
  SoleWaiter(const SoleWaiter&) = delete;
  SoleWaiter& operator=(const SoleWaiter&) = delete;
  ~SoleWaiter() {
    if (!m_waker) return;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->waiter = {};
    }
    m_waker.forget();
  }
  bool await_ready() noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    std::lock_guard lock(m_state->mutex);
    if (Policy::ready(*m_state)) return false;
    if (m_state->waiter) runtime_fatal(Policy::busy);
    m_waker = Waker::current(h);
    m_state->waiter = m_waker;
    return true;
  }
  auto await_resume() {
    m_waker = {};
    std::lock_guard lock(m_state->mutex);
    return Policy::take(*m_state);
  }

 private:
  std::shared_ptr<State> m_state;
  Waker m_waker;
};

}  // namespace ovx::runtime::detail
