// Reading bodies from a task: awaiting the next frame of a body that may answer "pending" (the task
// suspends until the body wakes it), and collecting a whole body for a parser.
#pragma once

#include <coroutine>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/executor.hpp"
#include "platform/runtime/task.hpp"
#include "sdk/ovx_fernix_types/body.hpp"

namespace ovx_fernix_runtime_api::http {

using ovx_fernix_types::body::HttpBody;
using ovx_fernix_types::body::PollContext;
using ovx_fernix_types::body::PollFrame;
using ovx_fernix_types::body::SizeHint;

// One poll; suspends when the body is pending and answers nothing, so the caller polls again.
// A body may keep the poll's waker and call it late (a timer, another thread): once this
// awaitable is gone such a call does nothing, so it never resumes the caller somewhere else.
class PollOnce {
 public:
  explicit PollOnce(HttpBody& body) : m_body(body) {}
  PollOnce(const PollOnce&) = delete;
  PollOnce& operator=(const PollOnce&) = delete;
  ~PollOnce();
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h);
  std::optional<PollFrame> await_resume() { return std::move(m_result); }

  struct Guard {
    std::mutex mutex;
    bool alive = true;
    ovx::runtime::detail::Waker waker;
  };

 private:
  HttpBody& m_body;
  std::optional<PollFrame> m_result;
  std::shared_ptr<Guard> m_guard;  // made when the body asks for a waker
};

// The next frame, the end, or an error; never pending. Must be awaited inside a task.
[[nodiscard]] ovx::runtime::Task<PollFrame> next_frame(HttpBody& body);

// What `collect` holds at most unless told otherwise: a body is remote input, and no service
// answer that is read whole comes near it.
inline constexpr size_t default_collect_limit = size_t(32) << 20;

// Every data chunk of `body` in one buffer (a body of one chunk as that chunk); the first error
// ends the read. A body of more than `limit` bytes fails with "body larger than {limit} bytes"
// as soon as it passes the limit (an announced length past it fails before any read). Trailers
// are dropped.
[[nodiscard]] ovx::runtime::Task<std::expected<ovx_fernix_types::Bytes, ovx_fernix_types::BoxError>> collect(
    HttpBody& body, size_t limit = default_collect_limit);

// A streaming body fed by a task-based source (a connection's reader): a poll that finds no frame
// starts the source's next read as a task of its own on the current executor and answers pending;
// the read wakes the poller when it has its frame. Dropping the body aborts a read in flight.
class TaskBody final : public HttpBody {
 public:
  // Each call starts one read, which completes with a frame, the end or an error (never pending).
  using Next = std::function<ovx::runtime::Task<PollFrame>()>;
  explicit TaskBody(Next next, SizeHint hint = {}) : m_next(std::move(next)), m_hint(hint), m_state(std::make_shared<State>()) {}
  TaskBody(const TaskBody&) = delete;
  TaskBody& operator=(const TaskBody&) = delete;
  ~TaskBody() override;
  // Must be polled inside a task of an executor.
  PollFrame poll_frame(const PollContext& cx) override;
  bool is_end_stream() const override { return m_ended; }
  SizeHint size_hint() const override { return m_hint; }

 private:
  struct State {
    std::mutex mutex;
    std::optional<PollFrame> ready;
    std::function<void()> waker;
  };
  static ovx::runtime::Task<void> read(ovx::runtime::Task<PollFrame> next, std::shared_ptr<State> state);
  Next m_next;
  SizeHint m_hint;
  std::shared_ptr<State> m_state;
  std::optional<ovx::runtime::JoinHandle<void>> m_inflight;
  bool m_ended = false;
};

}  // namespace ovx_fernix_runtime_api::http
