// The queue of a task's woken coroutines. A task rarely has more than one or two wake-ups queued at
// once, so the first few handles live in the queue itself and only a longer queue takes memory
// (which it then keeps, as a deque would not). Not synchronised: its cell's lock guards it.
#pragma once

#include <algorithm>
#include <coroutine>
#include <cstddef>
#include <memory>

namespace ovx::runtime::detail {

class ReadyQueue {
 public:
  ReadyQueue() = default;
  ReadyQueue(const ReadyQueue&) = delete;
  ReadyQueue& operator=(const ReadyQueue&) = delete;

  bool empty() const noexcept { return m_size == 0; }
  size_t size() const noexcept { return m_size; }

  void push_back(std::coroutine_handle<> h) {
    if (m_size == m_capacity) grow();
    slots()[(m_head + m_size) & (m_capacity - 1)] = h;
    ++m_size;
  }
  void push_front(std::coroutine_handle<> h) {
    if (m_size == m_capacity) grow();
    m_head = (m_head + m_capacity - 1) & (m_capacity - 1);
    slots()[m_head] = h;
    ++m_size;
  }
  // The queue must not be empty.
  std::coroutine_handle<> pop_front() noexcept {
    std::coroutine_handle<> h = slots()[m_head];
    m_head = (m_head + 1) & (m_capacity - 1);
    --m_size;
    return h;
  }
  void clear() noexcept { m_head = m_size = 0; }
  // Removes every entry equal to `h`, keeping the others in order.
  void erase(std::coroutine_handle<> h) noexcept {
    std::coroutine_handle<>* s = slots();
    size_t kept = 0;
    for (size_t i = 0; i < m_size; ++i) {
      std::coroutine_handle<> e = s[(m_head + i) & (m_capacity - 1)];
      if (e != h) s[(m_head + kept++) & (m_capacity - 1)] = e;
    }
    m_size = kept;
  }

 private:
  static constexpr size_t inline_capacity = 4;  // a power of two, as every capacity is

  std::coroutine_handle<>* slots() noexcept { return m_spilled ? m_spilled.get() : m_inline; }

  // Doubles the room, the entries moved to its start in order.
  void grow() {
    auto bigger = std::make_unique<std::coroutine_handle<>[]>(m_capacity * 2);
    std::coroutine_handle<>* s = slots();
    for (size_t i = 0; i < m_size; ++i) bigger[i] = s[(m_head + i) & (m_capacity - 1)];
    m_spilled = std::move(bigger);
    m_capacity *= 2;
    m_head = 0;
  }

  std::coroutine_handle<> m_inline[inline_capacity];
  std::unique_ptr<std::coroutine_handle<>[]> m_spilled;
  size_t m_capacity = inline_capacity;
  size_t m_head = 0;
  size_t m_size = 0;
};

}  // namespace ovx::runtime::detail
