// A value set once, by the first caller whose initialiser succeeds, and shared by all afterwards.
//
// Initialisation is single-flight: while one caller's initialiser runs, the others wait instead
// of running theirs. When that initialiser fails, or its caller is cancelled, the turn passes to
// the next waiter in arrival order, which runs its own initialiser; the failure goes only to the
// caller whose initialiser failed. Once set, the value never changes and reading it takes no lock.
// Thread-safe. The cell must outlive its waiters; the value lives as long as the cell.
#pragma once

#include <atomic>
#include <expected>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "detail/wait_list.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::runtime {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The value, or null while it is not set.
  const T* get() const { return m_ready.load(std::memory_order_acquire) ? &*m_value : nullptr; }

  // Completes with the value: at once if it is set, else after initialising it. `init()` must
  // return a Task<std::expected<T, E>>; it runs only when this caller gets the turn. Errors: the
  // E of this caller's own failed initialiser. Dropping the wait leaves the cell as it was: a
  // running initialiser is destroyed and the turn passes to the next waiter. The returned pointer
  // is never null.
  template <class F>
  auto get_or_try_init(F init) -> Task<std::expected<const T*, typename std::invoke_result_t<F>::value_type::error_type>> {
    using E = typename std::invoke_result_t<F>::value_type::error_type;
    for (;;) {
      if (const T* v = get()) co_return v;
      if (!co_await TurnAwaiter(*this)) continue;  // woken because the value was set
      Turn turn(*this);
      std::expected<T, E> r = co_await init();
      if (!r) co_return std::unexpected(std::move(r.error()));
      turn.fulfil(std::move(*r));
      co_return get();
    }
  }

 private:
  // Completes with true when the caller holds the turn to initialise, false when the value is set.
  class TurnAwaiter {
   public:
    explicit TurnAwaiter(OnceCell& c) : m_cell(c) {}
    TurnAwaiter(const TurnAwaiter&) = delete;
    TurnAwaiter& operator=(const TurnAwaiter&) = delete;
    ~TurnAwaiter() {
      if (!m_node.waker) return;
      {
        std::lock_guard lock(m_cell.m_mutex);
        if (!m_node.granted) {
          m_cell.m_waiters.remove(&m_node);
        } else if (!m_cell.m_ready.load(std::memory_order_relaxed)) {
          m_cell.pass_turn_locked();  // given the turn but cancelled before taking it
        }
      }
      m_node.waker.forget();
    }
    bool await_ready() noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h) {
      std::lock_guard lock(m_cell.m_mutex);
      if (m_cell.m_ready.load(std::memory_order_relaxed)) {
        m_turn = false;
        return false;
      }
      if (!m_cell.m_running) {
        m_cell.m_running = true;
        m_turn = true;
        return false;
      }
      m_node.waker = detail::Waker::current(h);
      m_cell.m_waiters.push_back(&m_node);
      return true;
    }
    bool await_resume() {
      if (m_node.waker) {
        m_node.waker = {};
        std::lock_guard lock(m_cell.m_mutex);
        m_turn = !m_cell.m_ready.load(std::memory_order_relaxed);
      }
      return m_turn;
    }

   private:
    OnceCell& m_cell;
    detail::WaitNode m_node;
    bool m_turn = false;
  };

  // The turn to initialise, held in the initialising caller's frame; passed on unless fulfilled.
  class Turn {
   public:
    explicit Turn(OnceCell& c) : m_cell(&c) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      if (!m_cell) return;
      std::lock_guard lock(m_cell->m_mutex);
      m_cell->pass_turn_locked();
    }
    void fulfil(T value) {
      OnceCell* cell = std::exchange(m_cell, nullptr);
      std::lock_guard lock(cell->m_mutex);
      cell->m_value.emplace(std::move(value));
      cell->m_ready.store(true, std::memory_order_release);
      cell->m_running = false;
      while (detail::WaitNode* n = cell->m_waiters.pop_front()) {
        n->granted = true;
        n->waker.wake();
      }
    }

   private:
    OnceCell* m_cell;
  };

  void pass_turn_locked() {
    if (detail::WaitNode* next = m_waiters.pop_front()) {
      next->granted = true;  // m_running stays true: the turn moves without a gap
      next->waker.wake();
    } else {
      m_running = false;
    }
  }

  std::mutex m_mutex;
  std::optional<T> m_value;
  std::atomic<bool> m_ready{false};
  bool m_running = false;
  detail::WaitList m_waiters;
};

}  // namespace ovx::runtime
