// A bounded multi-producer, single-consumer channel.
//
// `channel<T>(capacity)` makes a connected `Sender` (copyable: each copy is a producer) and
// `Receiver` (move-only). Values arrive in the order they were queued; senders waiting for space
// are served in arrival order. The channel closes for the receiver when every sender is gone (it
// still drains what is queued) and for the senders when the receiver is gone (queued values are
// dropped). Thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "detail/wait_list.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::runtime {

// The receiver is gone; carries the value that was not sent.
template <class T>
struct SendError {
  T value;
};

enum class TrySendFailure {
  full,    // the queue holds `capacity` values
  closed,  // the receiver is gone
};

template <class T>
struct TrySendError {
  TrySendFailure failure;
  T value;
};

namespace detail {

template <class T>
struct ChannelState {
  struct SendWaiter : WaitNode {
    std::optional<T>* value = nullptr;
  };

  std::mutex mutex;
  std::deque<T> items;
  size_t capacity;
  size_t senders = 1;
  bool receiver_alive = true;
  WaitList send_waiters;
  Waker receiver;  // set while the receiver waits

  explicit ChannelState(size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  void wake_receiver_locked() {
    if (receiver) std::exchange(receiver, {}).wake();
  }
  // After a value left the queue: moves the first waiting sender's value in.
  void admit_sender_locked() {
    if (WaitNode* n = send_waiters.pop_front()) {
      auto* w = static_cast<SendWaiter*>(n);
      items.push_back(std::move(**w->value));
      w->value->reset();
      w->granted = true;
      w->waker.wake();
    }
  }
};

template <class T>
class SendAwaiter {
 public:
  SendAwaiter(std::shared_ptr<ChannelState<T>> s, T value) : m_state(std::move(s)), m_value(std::move(value)) {
    m_waiter.value = &m_value;
  }
  SendAwaiter(const SendAwaiter&) = delete;
  SendAwaiter& operator=(const SendAwaiter&) = delete;
  ~SendAwaiter() {
    if (!m_waiter.waker) return;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->send_waiters.remove(&m_waiter);
    }
    m_waiter.waker.forget();
  }
  bool await_ready() noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->receiver_alive) return false;
    if (m_state->send_waiters.empty() && m_state->items.size() < m_state->capacity) {
      m_state->items.push_back(std::move(*m_value));
      m_value.reset();
      m_state->wake_receiver_locked();
      return false;
    }
    m_waiter.waker = Waker::current(h);
    m_state->send_waiters.push_back(&m_waiter);
    return true;
  }
  std::expected<void, SendError<T>> await_resume() {
    m_waiter.waker = {};
    if (m_value) return std::unexpected(SendError<T>{std::move(*m_value)});
    return {};
  }

 private:
  std::shared_ptr<ChannelState<T>> m_state;
  std::optional<T> m_value;  // empty once the value is in the queue
  typename ChannelState<T>::SendWaiter m_waiter;
};

template <class T>
class RecvAwaiter {
 public:
  explicit RecvAwaiter(std::shared_ptr<ChannelState<T>> s) : m_state(std::move(s)) {}
  RecvAwaiter(const RecvAwaiter&) = delete;
  RecvAwaiter& operator=(const RecvAwaiter&) = delete;
  ~RecvAwaiter() {
    if (!m_waker) return;
    {
      std::lock_guard lock(m_state->mutex);
      m_state->receiver = {};
    }
    m_waker.forget();
  }
  bool await_ready() noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h) {
    std::lock_guard lock(m_state->mutex);
    if (take_locked()) return false;
    if (m_state->receiver) runtime_fatal("two receives wait on one channel at once");
    m_waker = Waker::current(h);
    m_state->receiver = m_waker;
    return true;
  }
  std::optional<T> await_resume() {
    if (m_waker) {
      m_waker = {};
      std::lock_guard lock(m_state->mutex);
      take_locked();
    }
    return std::move(m_result);
  }

 private:
  // True when the receive is decided: a value taken, or the channel closed and empty.
  bool take_locked() {
    if (!m_state->items.empty()) {
      m_result.emplace(std::move(m_state->items.front()));
      m_state->items.pop_front();
      m_state->admit_sender_locked();
      return true;
    }
    return m_state->senders == 0;
  }
  std::shared_ptr<ChannelState<T>> m_state;
  std::optional<T> m_result;
  Waker m_waker;
};

template <class T>
Task<std::expected<void, SendError<T>>> send_task(std::shared_ptr<ChannelState<T>> s, T value) {
  co_return co_await SendAwaiter<T>(std::move(s), std::move(value));
}

template <class T>
Task<std::optional<T>> recv_task(std::shared_ptr<ChannelState<T>> s) {
  co_return co_await RecvAwaiter<T>(std::move(s));
}

}  // namespace detail

template <class T>
class Receiver;
template <class T>
class Sender;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(size_t capacity);

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : m_state(o.m_state) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(m_state, o.m_state);
    return *this;
  }
  ~Sender() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    if (--m_state->senders == 0) m_state->wake_receiver_locked();
  }

  // Completes once the value is queued, waiting while the queue is full. Errors: SendError with
  // the value when the receiver is gone (also if it goes while this waits). Dropping the wait
  // before the value was queued drops the value; the queue is unchanged.
  Task<std::expected<void, SendError<T>>> send(T value) const { return detail::send_task(m_state, std::move(value)); }
  // Queues the value now if there is room.
  std::expected<void, TrySendError<T>> try_send(T value) const {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->receiver_alive) return std::unexpected(TrySendError<T>{TrySendFailure::closed, std::move(value)});
    if (!m_state->send_waiters.empty() || m_state->items.size() >= m_state->capacity) {
      return std::unexpected(TrySendError<T>{TrySendFailure::full, std::move(value)});
    }
    m_state->items.push_back(std::move(value));
    m_state->wake_receiver_locked();
    return {};
  }
  bool is_closed() const {
    std::lock_guard lock(m_state->mutex);
    return !m_state->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : m_state(std::move(s)) {}
  std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    m_state = std::move(o.m_state);
    return *this;
  }
  ~Receiver() { close(); }

  // Completes with the next value, or nullopt once every sender is gone and the queue is empty.
  // Never fails. Dropping the wait loses no value. One receive at a time.
  Task<std::optional<T>> recv() { return detail::recv_task(m_state); }
  // The next value if one is queued.
  std::optional<T> try_recv() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->items.empty()) return std::nullopt;
    std::optional<T> v(std::move(m_state->items.front()));
    m_state->items.pop_front();
    m_state->admit_sender_locked();
    return v;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : m_state(std::move(s)) {}
  void close() {
    if (!m_state) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(m_state->mutex);
      m_state->receiver_alive = false;
      dropped.swap(m_state->items);
      while (detail::WaitNode* n = m_state->send_waiters.pop_front()) n->waker.wake();
    }
    m_state.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> m_state;
};

// A channel holding at most `capacity` queued values (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ovx::runtime
