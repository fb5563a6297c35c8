// Operation and attempt timeouts: the bound of the whole call (every attempt and retry wait) and
// of each attempt, from the bag's `TimeoutConfig` and the components' sleep. The work is always
// polled before the sleep, so work that completes in the same turn as the bound runs out wins.
// When the bound runs out first, the work is dropped (cancelled) and the call fails with a timeout
// error whose source is a `MaybeTimeoutError`.
#pragma once

#include <expected>
#include <optional>

#include "platform/runtime/combinators.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"
#include "sdk/ovx_fernix_types/timeout.hpp"

namespace ovx_fernix_runtime::client::timeout {

using ovx::base::Duration;
using ovx_fernix_async::rt::sleep::SharedAsyncSleep;
using ovx_fernix_runtime_api::client::orchestrator::OrchestratorError;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

enum class TimeoutKind { operation, operation_attempt };
WriteResult write_diagnostic(DiagnosticWriter& w, TimeoutKind kind);

class MaybeTimeoutError final : public ovx_fernix_types::StdError {
 public:
  MaybeTimeoutError(TimeoutKind kind, Duration duration) : m_kind(kind), m_duration(duration) {}
  [[nodiscard]] TimeoutKind kind() const { return m_kind; }
  [[nodiscard]] Duration duration() const { return m_duration; }
  // "operation attempt timeout (single attempt) occurred after 2s"
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("MaybeTimeoutError").field("kind", m_kind).field("duration", m_duration).finish();
  }

 private:
  TimeoutKind m_kind;
  Duration m_duration;
};

struct MaybeTimeoutConfig {
  std::optional<SharedAsyncSleep> sleep_impl;
  std::optional<Duration> timeout;
  TimeoutKind timeout_kind;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("MaybeTimeoutConfig").field("sleep_impl", sleep_impl).field("timeout", timeout).field("timeout_kind", timeout_kind).finish();
  }
};

// The bound of `kind` from the bag's newest `TimeoutConfig` (none when it is absent or explicitly
// unset, or the components have no sleep).
[[nodiscard]] MaybeTimeoutConfig maybe_timeout_config(const RuntimeComponents& components, const ConfigBag& bag, TimeoutKind kind);

namespace detail {
template <class T>
ovx::runtime::Task<std::expected<T, OrchestratorError>> bounded(ovx::runtime::Task<std::expected<T, OrchestratorError>> work,
                                                                ovx::runtime::Task<void> sleep, TimeoutKind kind, Duration d) {
  auto result = co_await ovx::runtime::timeout(std::move(sleep), std::move(work));
  if (!result) co_return std::unexpected(OrchestratorError::timeout(ovx_fernix_types::box_error(MaybeTimeoutError(kind, d))));
  co_return std::move(*result);
}
}  // namespace detail

// Wraps `work` in the bound of `config`; without a sleep or a bound the work runs as it is. The
// sleep starts now, before the wrapper is first awaited.
template <class T>
[[nodiscard]] ovx::runtime::Task<std::expected<T, OrchestratorError>> maybe_timeout(
    ovx::runtime::Task<std::expected<T, OrchestratorError>> work, MaybeTimeoutConfig config) {
  if (!config.sleep_impl || !config.timeout) return work;
  ovx::runtime::Task<void> sleep = config.sleep_impl->sleep(*config.timeout);
  return detail::bounded<T>(std::move(work), std::move(sleep), config.timeout_kind, *config.timeout);
}

}  // namespace ovx_fernix_runtime::client::timeout
