// The minimum-throughput checks that stalled-stream protection puts around a transfer: a download
// body that fails with `ThroughputBelowMinimum` once its throughput has stayed below the minimum
// for the grace period, an upload body that only records into a log shared with the check around
// the HTTP send, and that check, which ends the send with a timeout-kind connector error.
//
// A stall of the user (a reader that stops polling a download, a request body whose own source is
// slow) is never a violation. Timers are the client's sleeps; a fired interval timer wakes the
// body's task so that a stalled transfer is polled again and can fail.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/executor.hpp"
#include "sdk/ovx_fernix_async/rt/sleep.hpp"
#include "sdk/ovx_fernix_async/time.hpp"
#include "sdk/ovx_fernix_runtime/client/http/body/throughput.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"
#include "sdk/ovx_fernix_types/body.hpp"

namespace ovx_fernix_runtime::client::http::body::minimum_throughput {

using ovx_fernix_async::rt::sleep::SharedAsyncSleep;
using ovx_fernix_async::time::SharedTimeSource;
using ovx_fernix_types::SdkBody;
using ovx_fernix_types::body::PollContext;
using ovx_fernix_types::body::PollFrame;
using ovx_fernix_types::body::SizeHint;

class ThroughputBelowMinimum final : public ovx_fernix_types::StdError {
 public:
  ThroughputBelowMinimum(Throughput expected, Throughput actual) : m_expected(expected), m_actual(actual) {}
  [[nodiscard]] Throughput expected() const { return m_expected; }
  [[nodiscard]] Throughput actual() const { return m_actual; }
  // "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed"
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("ThroughputBelowMinimum").field("expected", m_expected).field("actual", m_actual).finish();
  }

 private:
  Throughput m_expected;
  Throughput m_actual;
};

struct MinimumThroughputBodyOptions {
  Throughput minimum_throughput = Throughput(1, Duration::seconds(1));
  Duration grace_period = Duration::seconds(5);
  Duration check_window = Duration::seconds(1);
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("MinimumThroughputBodyOptions")
        .field("minimum_throughput", minimum_throughput)
        .field("grace_period", grace_period)
        .field("check_window", check_window)
        .finish();
  }
};

// The upload log, shared by the request body (polled by the connection) and the send check.
class UploadThroughput {
 public:
  UploadThroughput(Duration time_window, SystemTime now);
  void push_pending(SystemTime now) const;
  void push_bytes_transferred(SystemTime now, uint64_t bytes) const;
  [[nodiscard]] bool mark_complete() const;
  [[nodiscard]] ThroughputReport report(SystemTime now) const;
  [[nodiscard]] Duration resolution() const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  struct Shared {
    explicit Shared(ThroughputLogs l) : logs(l) {}
    mutable std::mutex mutex;
    ThroughputLogs logs;
  };
  std::shared_ptr<Shared> m_shared;
};

// A sleep run as a task of its own, for bodies that are polled rather than awaited: it wakes the
// last poller when it fires. Dropping it cancels the sleep.
class PollTimer {
 public:
  PollTimer(const SharedAsyncSleep& sleep, Duration d, std::function<void()> waker);
  ~PollTimer();
  PollTimer(const PollTimer&) = delete;
  PollTimer& operator=(const PollTimer&) = delete;
  // Whether it has fired; keeps `waker` for the wake-up otherwise.
  bool poll(std::function<void()> waker);

 private:
  struct State {
    std::mutex mutex;
    bool fired = false;
    std::function<void()> waker;
  };
  static ovx::runtime::Task<void> run(ovx::runtime::Task<void> sleep, std::shared_ptr<State> state);
  std::shared_ptr<State> m_state;
  std::optional<ovx::runtime::JoinHandle<void>> m_task;
};

// A response body that fails with `ThroughputBelowMinimum` when its download stalls.
class DownloadThroughputBody final : public ovx_fernix_types::body::HttpBody {
 public:
  DownloadThroughputBody(SdkBody inner, MinimumThroughputBodyOptions options, SharedAsyncSleep sleep, SharedTimeSource time);
  PollFrame poll_frame(const PollContext& cx) override;
  bool is_end_stream() const override { return m_inner.is_end_stream(); }
  SizeHint size_hint() const override { return m_inner.size_hint(); }

 private:
  SdkBody m_inner;
  ThroughputLogs m_logs;
  MinimumThroughputBodyOptions m_options;
  SharedAsyncSleep m_sleep;
  SharedTimeSource m_time;
  std::optional<PollTimer> m_interval;
  std::optional<PollTimer> m_grace;
};

// A request body that records what each poll yields into the shared upload log.
class UploadThroughputBody final : public ovx_fernix_types::body::HttpBody {
 public:
  UploadThroughputBody(SdkBody inner, SharedTimeSource time, UploadThroughput upload)
      : m_inner(std::move(inner)), m_time(std::move(time)), m_upload(std::move(upload)) {}
  PollFrame poll_frame(const PollContext& cx) override;
  bool is_end_stream() const override { return m_inner.is_end_stream(); }
  SizeHint size_hint() const override { return m_inner.size_hint(); }

 private:
  SdkBody m_inner;
  SharedTimeSource m_time;
  UploadThroughput m_upload;
};

// The send of one attempt, checked against the bag's stalled-stream setting and the upload log
// the interceptor stored; without both the send is returned unchanged.
[[nodiscard]] ovx_fernix_runtime_api::client::runtime_components::ConnectorFuture upload_throughput_check(
    ovx_fernix_runtime_api::client::runtime_components::ConnectorFuture send, const ovx_fernix_types::ConfigBag& bag,
    const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents& components);

}  // namespace ovx_fernix_runtime::client::http::body::minimum_throughput
