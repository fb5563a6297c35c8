/*
 * Turns the timeout settings in the bag into the bound that the header's wrapper applies, and
 * words the error for a bound that ran out.
 */
#include "sdk/ovx_fernix_runtime/client/timeout.hpp"

namespace ovx_fernix_runtime::client::timeout {

namespace {
std::string_view kind_text(TimeoutKind kind) {
  return kind == TimeoutKind::operation ? "operation timeout (all attempts including retries)"
                                        : "operation attempt timeout (single attempt)";
}
}  // namespace

WriteResult write_diagnostic(DiagnosticWriter& w, TimeoutKind kind) {
  return w.write(kind == TimeoutKind::operation ? "Operation" : "OperationAttempt");
}

void MaybeTimeoutError::display(std::string& out) const {
  out += kind_text(m_kind);
  out += " occurred after ";
  out += ovx_fernix_types::diagnostic_text(m_duration);
}

MaybeTimeoutConfig maybe_timeout_config(const RuntimeComponents& components, const ConfigBag& bag, TimeoutKind kind) {
  MaybeTimeoutConfig config{std::nullopt, std::nullopt, kind};
  const auto* timeouts = bag.load<ovx_fernix_types::timeout::TimeoutConfig>();
  if (timeouts == nullptr) return config;
  // Each early return leaves the timeout empty, and the wrapper then hands the work back
  // unchanged. An unset setting has the same effect even though the sleep is already filled in,
  // since both are needed for a bound.
  config.sleep_impl = components.sleep_impl();
  if (!config.sleep_impl) return config;
  const auto& setting = kind == TimeoutKind::operation ? timeouts->operation_timeout : timeouts->operation_attempt_timeout;
  config.timeout = setting.duration();
  return config;
}

}  // namespace ovx_fernix_runtime::client::timeout
