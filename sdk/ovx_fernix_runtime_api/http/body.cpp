#include "sdk/ovx_fernix_runtime_api/http/body.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/fatal.hpp"

namespace ovx_fernix_runtime_api::http {

namespace {
class TaskPollContext final : public ovx_fernix_types::body::PollContext {
 public:
  TaskPollContext(std::coroutine_handle<> h, std::shared_ptr<PollOnce::Guard>& guard) : m_handle(h), m_guard(guard) {}
  std::function<void()> waker() const override {
    if (!m_guard) {
      m_guard = std::make_shared<PollOnce::Guard>();
      m_guard->waker = ovx::runtime::detail::Waker::current(m_handle);
    }
    return [g = m_guard] {
      std::lock_guard lock(g->mutex);
      if (g->alive) g->waker.wake();
    };
  }

 private:
  std::coroutine_handle<> m_handle;
  std::shared_ptr<PollOnce::Guard>& m_guard;
};
}  // namespace

PollOnce::~PollOnce() {
  if (!m_guard) return;
  std::lock_guard lock(m_guard->mutex);
  m_guard->alive = false;
  m_guard->waker.forget();
}

bool PollOnce::await_suspend(std::coroutine_handle<> h) {
  TaskPollContext cx(h, m_guard);
  PollFrame poll = m_body.poll_frame(cx);
  if (poll.is_pending()) return true;
  m_result.emplace(std::move(poll));
  return false;
}

ovx::runtime::Task<PollFrame> next_frame(HttpBody& body) {
  for (;;) {
    std::optional<PollFrame> poll = co_await PollOnce(body);
    if (poll) co_return std::move(*poll);
  }
}

ovx::runtime::Task<std::expected<ovx_fernix_types::Bytes, ovx_fernix_types::BoxError>> collect(HttpBody& body, size_t limit) {
  // Most bodies arrive in one chunk: it is kept as it is. A body of announced length goes from its
  // second chunk on into one buffer of that length (up to a bound: the length comes from the
  // peer), each chunk dropped once copied, so a large body is not held twice, as chunks and
  // whole. Chunks of a body of unknown length are kept and copied once at the end. The polls are
  // awaited here rather than through `next_frame`, one task frame less.
  constexpr uint64_t reserve_limit = 16 << 20;
  const std::optional<uint64_t> announced = body.size_hint().upper;
  auto too_large = [limit] { return ovx_fernix_types::message_error("body larger than " + std::to_string(limit) + " bytes"); };
  if (announced && *announced > limit) co_return std::unexpected(too_large());
  std::optional<ovx_fernix_types::Bytes> first;
  std::vector<ovx_fernix_types::Bytes> more;
  std::string joined;
  bool joining = false;
  size_t total = 0;
  for (;;) {
    std::optional<PollFrame> frame = co_await PollOnce(body);
    if (!frame) continue;
    if (frame->is_error()) co_return std::unexpected(frame->error());
    if (frame->is_end()) break;
    if (!frame->value().is_data()) continue;
    ovx_fernix_types::Bytes data = std::move(frame->value()).into_data();
    if (data.size() > limit - total) co_return std::unexpected(too_large());
    total += data.size();
    if (!first && !joining) {
      first = std::move(data);
    } else if (!announced) {
      more.push_back(std::move(data));
    } else {
      if (!joining) {
        joined.reserve(std::max<size_t>(total, static_cast<size_t>(std::min(*announced, reserve_limit))));
        joined.append(first->view());
        first.reset();
        joining = true;
      }
      joined.append(data.view());
    }
  }
  if (joining) co_return ovx_fernix_types::Bytes(std::move(joined));
  if (!first) co_return ovx_fernix_types::Bytes(std::string());
  if (more.empty()) co_return std::move(*first);
  joined.reserve(total);
  joined.append(first->view());
  for (const auto& c : more) joined.append(c.view());
  co_return ovx_fernix_types::Bytes(std::move(joined));
}

TaskBody::~TaskBody() {
  if (m_inflight) m_inflight->abort();
}

ovx::runtime::Task<void> TaskBody::read(ovx::runtime::Task<PollFrame> next, std::shared_ptr<State> state) {
  PollFrame frame = co_await std::move(next);
  std::function<void()> wake;
  {
    std::lock_guard lock(state->mutex);
    state->ready.emplace(std::move(frame));
    wake = state->waker;
  }
  if (wake) wake();
}

PollFrame TaskBody::poll_frame(const PollContext& cx) {
  if (m_ended) return PollFrame::end();
  std::lock_guard lock(m_state->mutex);
  if (m_state->ready) {
    PollFrame frame = std::move(*m_state->ready);
    m_state->ready.reset();
    m_inflight.reset();
    if (!frame.is_ready()) m_ended = true;
    return frame;
  }
  m_state->waker = cx.waker();
  if (!m_inflight) {
    ovx::runtime::Executor* executor = ovx::runtime::Executor::current();
    if (executor == nullptr) ovx::base::fatal("a task-fed body was polled outside a runtime task");
    m_inflight.emplace(executor->spawn(read(m_next(), m_state)));
  }
  return PollFrame::pending();
}

}  // namespace ovx_fernix_runtime_api::http
