/*
 * Judges from a call's interceptor context whether a failed attempt should be retried, and with
 * what error kind and delay. Three of the classifiers take the operation's error from
 * `operation_error` and question it through the `OperationErrorAccess` functions; the transient
 * one looks at the orchestrator's own error kinds instead. A classifier that finds nothing of its
 * concern answers `no_action_indicated`.
 */
#include "sdk/ovx_sdk_core/client/retries.hpp"

#include "sdk/ovx_runtime/interceptors.hpp"
#include "sdk/ovx_runtime/request_metadata.hpp"

namespace ovx_sdk_core::client::retries {

namespace {
template <class List>
bool listed(const List& list, std::string_view code) {
  for (std::string_view c : list)
    if (c == code) return true;
  return false;
}
}  // namespace

// Gives null in three cases: no result yet, a successful result, or a failure that is not an
// operation error, such as a timeout. The pointer reaches into the context and must not outlive
// it.
const ovx_fernix_types::TypeErasedError* operation_error(const InterceptorContext& ctx) {
  const auto* result = ctx.output_or_error();
  if (result == nullptr || result->has_value()) return nullptr;
  return result->error().as_operation_error();
}

namespace erased {

WriteResult ServiceClockSkewClassifier::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("ServiceClockSkewClassifier").field("_inner", m_error->type_path).finish();
}

RetryAction ServiceClockSkewClassifier::classify(const InterceptorContext& ctx) const {
  const auto* response = ctx.response();
  if (response == nullptr) return RetryAction::no_action_indicated();
  const auto* skew = response->extensions().get<ovx_runtime::service_clock_skew::ResponseClockSkew>();
  // The size of the skew counts in either direction, and it must exceed the threshold: a skew
  // exactly equal to it gives no action.
  if (skew == nullptr || (skew->millis < 0 ? -skew->millis : skew->millis) <= clock_skew_threshold_millis)
    return RetryAction::no_action_indicated();
  const auto* e = operation_error(ctx);
  if (e == nullptr) return RetryAction::no_action_indicated();
  const auto code = m_error->code(*e);
  // A large skew alone is not enough; the service must also have answered with one of the clock
  // skew codes.
  if (!code || !listed(clock_skew_errors, *code)) return RetryAction::no_action_indicated();
  return RetryAction::server_error();
}

WriteResult OvxErrorCodeClassifier::write_diagnostic(DiagnosticWriter& w) const {
  std::vector<std::string_view> throttling(throttling_errors.begin(), throttling_errors.end());
  return w.record("OvxErrorCodeClassifier")
      .field("throttling_errors", throttling)
      .field("transient_errors", m_transient)
      .field("_inner", m_error->type_path)
      .finish();
}

RetryAction OvxErrorCodeClassifier::classify_with_prior(const InterceptorContext& ctx, const RetryAction& prior) const {
  const auto* response = ctx.response();
  std::optional<ovx::base::Duration> retry_after;
  if (response != nullptr)
    retry_after = ovx_runtime::recursion_detection::retry_after_from_header(response->headers().get("x-vqz-retry-after"));
  if (const auto* e = operation_error(ctx))
    if (const auto code = m_error->code(*e)) {
      // Throttling is tested first, so a code present in both lists is reported as throttling.
      if (listed(throttling_errors, *code)) return RetryAction::retry_indicated({ErrorKind::throttling_error, retry_after});
      if (listed(m_transient, *code)) return RetryAction::retry_indicated({ErrorKind::transient_error, retry_after});
    }
  // No verdict of its own: lend the server's delay to an earlier retry that has none.
  if (prior.reason() && !prior.reason()->retry_after && retry_after) return RetryAction::retry_indicated({prior.reason()->kind, retry_after});
  return RetryAction::no_action_indicated();
}

WriteResult ModeledAsRetryableClassifier::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("ModeledAsRetryableClassifier").field("_inner", m_error->type_path).finish();
}

RetryAction ModeledAsRetryableClassifier::classify(const InterceptorContext& ctx) const {
  const auto* e = operation_error(ctx);
  if (e == nullptr) return RetryAction::no_action_indicated();
  // No delay is given here; `OvxErrorCodeClassifier` can supply the server's delay when it
  // receives this verdict as `prior`.
  if (auto kind = m_error->modeled_retry_kind(*e)) return RetryAction::retry_indicated({*kind, std::nullopt});
  return RetryAction::no_action_indicated();
}

WriteResult TransientErrorClassifier::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("TransientErrorClassifier").field("_inner", m_type_path).finish();
}

RetryAction TransientErrorClassifier::classify(const InterceptorContext& ctx) const {
  const auto* result = ctx.output_or_error();
  if (result == nullptr || result->has_value()) return RetryAction::no_action_indicated();
  const OrchestratorError& error = result->error();
  switch (error.kind()) {
    // Timeouts and response failures count as transient without a look at their cause.
    case OrchestratorError::Kind::timeout:
    case OrchestratorError::Kind::response: return RetryAction::transient_error();
    case OrchestratorError::Kind::connector: {
      const auto* c = error.as_connector_error();
      // Timeout and I/O failures are settled before `as_other`, whose kind, if present, is passed
      // on unchanged.
      if (c->is_timeout() || c->is_io()) return RetryAction::transient_error();
      if (auto kind = c->as_other()) return RetryAction::retry_indicated({*kind, std::nullopt});
      return RetryAction::no_action_indicated();
    }
    // Operation errors end here too; the other classifiers judge them by code or modeled kind.
    default: return RetryAction::no_action_indicated();
  }
}

}  // namespace erased

}  // namespace ovx_sdk_core::client::retries
