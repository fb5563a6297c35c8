// Reading bodies from a task: awaiting the next frame of a body that may answer "pending" (the task
// suspends until the body wakes it), and collecting a whole body for a parser.
#pragma once

#include <coroutine>
#include <expected>

#include "platform/runtime/task.hpp"
#include "sdk/ovx_fernix_types/body.hpp"

namespace ovx_fernix_runtime_api::http {

using ovx_fernix_types::body::HttpBody;
using ovx_fernix_types::body::PollFrame;

// One poll; suspends when the body is pending and answers nothing, so the caller polls again.
class PollOnce {
 public:
  explicit PollOnce(HttpBody& body) : m_body(body) {}
  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> h);
  std::optional<PollFrame> await_resume() { return std::move(m_result); }

 private:
  HttpBody& m_body;
  std::optional<PollFrame> m_result;
};

// The next frame, the end, or an error; never pending. Must be awaited inside a task.
[[nodiscard]] ovx::runtime::Task<PollFrame> next_frame(HttpBody& body);

// Every data chunk of `body`, kept as received and copied into one buffer once at the end; the
// first error ends the read. Trailers are dropped.
[[nodiscard]] ovx::runtime::Task<std::expected<ovx_fernix_types::Bytes, ovx_fernix_types::BoxError>> collect(HttpBody& body);

}  // namespace ovx_fernix_runtime_api::http
