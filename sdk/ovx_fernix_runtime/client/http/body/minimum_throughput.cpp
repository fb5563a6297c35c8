#include "sdk/ovx_fernix_runtime/client/http/body/minimum_throughput.hpp"

#include <coroutine>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "platform/runtime/combinators.hpp"
#include "sdk/ovx_fernix_types/stalled_stream_protection.hpp"

namespace ovx_fernix_runtime::client::http::body::minimum_throughput {

namespace log = ovx::base::log;
using ovx_fernix_runtime_api::client::orchestrator::ConnectionStatus;
using ovx_fernix_runtime_api::client::orchestrator::ConnectorError;
using ovx_fernix_runtime_api::client::runtime_components::ConnectorFuture;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_types::diagnostic_text;
using ovx_fernix_types::stalled_stream_protection::StalledStreamProtectionConfig;

namespace {
constexpr std::string_view target = "ovx_fernix_runtime::client::http::body::minimum_throughput";

// Every poll of a body traces; the texts are made only when the level is on.
bool trace_on() { return log::enabled(log::Level::trace, target); }
bool debug_on() { return log::enabled(log::Level::debug, target); }
void trace(std::string message) { log::write(log::Level::trace, target, std::move(message)); }
void debug(std::string_view message, std::vector<log::Field> fields = {}) {
  if (debug_on()) log::write(log::Level::debug, target, std::string(message), std::move(fields));
}
}  // namespace

void ThroughputBelowMinimum::display(std::string& out) const {
  out += "minimum throughput was specified at " + m_expected.to_string() + ", but throughput of " + m_actual.to_string() +
         " was observed";
}

UploadThroughput::UploadThroughput(Duration time_window, SystemTime now)
    : m_shared(std::make_shared<Shared>(ThroughputLogs(time_window, now))) {}

void UploadThroughput::push_pending(SystemTime now) const {
  std::lock_guard lock(m_shared->mutex);
  m_shared->logs.push_pending(now);
}
void UploadThroughput::push_bytes_transferred(SystemTime now, uint64_t bytes) const {
  std::lock_guard lock(m_shared->mutex);
  m_shared->logs.push_bytes_transferred(now, bytes);
}
bool UploadThroughput::mark_complete() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->logs.mark_complete();
}
ThroughputReport UploadThroughput::report(SystemTime now) const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->logs.report(now);
}
Duration UploadThroughput::resolution() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->logs.resolution();
}
WriteResult UploadThroughput::write_diagnostic(DiagnosticWriter& w) const {
  std::lock_guard lock(m_shared->mutex);
  return w.record("UploadThroughput").field("logs", m_shared->logs).finish();
}

PollTimer::PollTimer(const SharedAsyncSleep& sleep, Duration d, std::function<void()> waker) : m_state(std::make_shared<State>()) {
  m_state->waker = std::move(waker);
  ovx::runtime::Executor* executor = ovx::runtime::Executor::current();
  if (executor == nullptr) ovx::base::fatal("a throughput timer was started outside a runtime task");
  m_task.emplace(executor->spawn(run(sleep.sleep(d), m_state)));
}

PollTimer::~PollTimer() {
  if (m_task) m_task->abort();
}

bool PollTimer::poll(std::function<void()> waker) {
  std::lock_guard lock(m_state->mutex);
  if (m_state->fired) return true;
  m_state->waker = std::move(waker);
  return false;
}

ovx::runtime::Task<void> PollTimer::run(ovx::runtime::Task<void> sleep, std::shared_ptr<State> state) {
  co_await std::move(sleep);
  std::function<void()> wake;
  {
    std::lock_guard lock(state->mutex);
    state->fired = true;
    wake = state->waker;
  }
  if (wake) wake();
}

DownloadThroughputBody::DownloadThroughputBody(SdkBody inner, MinimumThroughputBodyOptions options, SharedAsyncSleep sleep,
                                               SharedTimeSource time)
    : m_inner(std::move(inner)),
      m_logs(options.check_window, time.now()),
      m_options(options),
      m_sleep(std::move(sleep)),
      m_time(std::move(time)) {}

PollFrame DownloadThroughputBody::poll_frame(const PollContext& cx) {
  SystemTime now = m_time.now();
  PollFrame result = m_inner.poll_frame(cx);
  if (result.is_error() || result.is_end()) return result;
  if (result.is_pending()) {
    if (trace_on()) trace("received poll pending");
    m_logs.push_pending(now);
  } else if (const auto* data = result.value().data_ref()) {
    if (trace_on()) trace("received data: " + std::to_string(data->size()));
    m_logs.push_bytes_transferred(now, data->size());
  } else {
    if (trace_on()) trace("received trailer");
  }

  // A body whose data has all come cannot stall: it needs no timer to be polled again.
  if (result.is_ready() && m_inner.is_end_stream()) {
    m_interval.reset();
    m_grace.reset();
    return result;
  }

  // The interval timer is started by the first poll that has to wait: a reader handed a frame
  // polls again by itself (or pauses on its own account, which is never a stall), so a body whose
  // frames were all there when asked for needs none. A timer started here has not fired yet (its
  // sleep runs as a task of its own, and firing calls the waker it was given), so it is polled
  // from the next poll on: one waker per poll.
  Duration interval = m_logs.resolution();
  if (!m_interval) {
    if (result.is_pending()) m_interval.emplace(m_sleep, interval, cx.waker());
  } else if (m_interval->poll(cx.waker())) {
    if (trace_on()) trace("sleep future triggered—triggering a wakeup");
    m_interval.emplace(m_sleep, interval, cx.waker());
    cx.waker()();
  }

  auto [below, observed] = download_below_minimum(m_logs.report(now), m_options.minimum_throughput);
  if (below) {
    if (!m_grace) {
      debug("entering minimum throughput grace period");
      m_grace.emplace(m_sleep, m_options.grace_period, cx.waker());
      return result;
    }
    if (m_grace->poll(cx.waker())) {
      m_grace.reset();
      return PollFrame::failed(ovx_fernix_types::box_error(ThroughputBelowMinimum(m_options.minimum_throughput, observed)));
    }
    return result;
  }
  if (m_grace) {
    m_grace.reset();
    debug("throughput recovered; exiting grace period");
  }
  return result;
}

PollFrame UploadThroughputBody::poll_frame(const PollContext& cx) {
  SystemTime now = m_time.now();
  PollFrame result = m_inner.poll_frame(cx);
  if (result.is_pending()) {
    if (trace_on()) trace("received poll pending");
    m_upload.push_pending(now);
    return result;
  }
  if (result.is_ready()) {
    if (const auto* data = result.value().data_ref()) {
      if (trace_on()) trace("received data: " + std::to_string(data->size()));
      m_upload.push_bytes_transferred(now, data->size());
      if (m_inner.is_end_stream()) {
        if (trace_on()) trace("stream reported end of stream before poll_frame returned the end; marking the stream complete");
        (void)m_upload.mark_complete();
      }
    }
    return result;
  }
  if (m_upload.mark_complete() && trace_on()) trace(std::string("stream completed: ") + (result.is_end() ? "None" : "Some(Err(" + diagnostic_text(result.error()) + "))"));
  return result;
}

namespace {

// Ticks while the request body is still being sent; answers only when the upload stalled past
// the grace period. A body that is complete stays complete and can no longer stall, so from then on
// the watcher waits without a timer until the send ends and drops it: a small body is usually sent
// whole before the send first waits, and arming and cancelling a tick on every such call cost two
// timer updates and a wake-up of the reactor.
ovx::runtime::Task<ThroughputBelowMinimum> watch_upload(UploadThroughput upload, MinimumThroughputBodyOptions options,
                                                        SharedAsyncSleep sleep, SharedTimeSource time) {
  Duration interval = upload.resolution();
  std::optional<Throughput> stored;
  std::optional<PollTimer> grace;
  for (;;) {
    if (upload.report(time.now()).kind() == ThroughputReport::Kind::complete) {
      grace.reset();
      co_await std::suspend_always{};
    }
    co_await sleep.sleep(interval);
    auto [below, observed] = upload_below_minimum(upload.report(time.now()), options.minimum_throughput);
    if (!below) {
      stored.reset();
      if (grace) {
        debug("upload minimum throughput recovered during grace period");
        grace.reset();
      }
      continue;
    }
    if (!stored) stored = observed;
    if (!grace) {
      if (debug_on())
        debug("upload minimum throughput below configured minimum; starting grace period",
            {{"grace_period", diagnostic_text(options.grace_period)}});
      grace.emplace(sleep, options.grace_period, nullptr);
    }
    if (grace->poll(nullptr)) {
      debug("grace period ended; timing out request");
      co_return ThroughputBelowMinimum(options.minimum_throughput, *stored);
    }
  }
}

ConnectorFuture checked_send(ConnectorFuture send, UploadThroughput upload, MinimumThroughputBodyOptions options, SharedAsyncSleep sleep,
                             SharedTimeSource time) {
  auto watch = watch_upload(std::move(upload), options, std::move(sleep), std::move(time));
  auto finished = co_await ovx::runtime::select_biased(std::move(send), std::move(watch));
  if (finished.index() == 0) co_return std::move(std::get<0>(finished));
  co_return std::unexpected(
      ConnectorError::timeout(ovx_fernix_types::box_error(std::move(std::get<1>(finished))), ConnectionStatus::unknown()));
}

}  // namespace

ConnectorFuture upload_throughput_check(ConnectorFuture send, const ovx_fernix_types::ConfigBag& bag, const RuntimeComponents& components) {
  const auto* config = bag.load<StalledStreamProtectionConfig>();
  if (config == nullptr || !config->is_enabled()) {
    debug("no minimum upload throughput checks");
    return send;
  }
  auto time = components.time_source();
  auto sleep = components.sleep_impl();
  const auto* upload = bag.load<UploadThroughput>();
  if (!time || !sleep || upload == nullptr) return send;
  MinimumThroughputBodyOptions options;
  options.grace_period = config->grace_period;
  if (debug_on()) debug("applying minimum upload throughput check future", {{"options", diagnostic_text(options)}});
  return checked_send(std::move(send), *upload, options, std::move(*sleep), std::move(*time));
}

}  // namespace ovx_fernix_runtime::client::http::body::minimum_throughput
