// An intrusive FIFO of waiting awaitables. Not thread-safe: the primitive that owns it guards it
// with its own mutex. A node lives inside its awaitable, in the waiting coroutine's frame.
#pragma once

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

}  // namespace ovx::runtime::detail
