// The four retry classifiers that every generated operation registers, generic over its operation
// error E (E has `type_path`, `code()` and `modeled_retry_kind()`). They run after the client's
// HTTP-status classifier, by priority: clock skew (1), error code (9), modelled as retryable (10),
// transient (20); the last one with an opinion decides. Immutable; shared between calls.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_runtime_api/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime_api/client/retries.hpp"
#include "sdk/ovx_runtime/interceptors.hpp"
#include "sdk/ovx_runtime/request_metadata.hpp"

namespace ovx_sdk_core::client::retries {

using ovx_fernix_runtime_api::client::interceptors::context::InterceptorContext;
using ovx_fernix_runtime_api::client::orchestrator::OrchestratorError;
using ovx_fernix_runtime_api::client::retries::ErrorKind;
using ovx_fernix_runtime_api::client::retries::RetryAction;
using ovx_fernix_runtime_api::client::retries::RetryClassifierPriority;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

inline constexpr std::array<std::string_view, 14> throttling_errors = {
    "Throttling",          "ThrottlingException",     "ThrottledException",          "RequestThrottledException",
    "TooManyRequestsException", "ProvisionedThroughputExceededException", "TransactionInProgressException",
    "RequestLimitExceeded", "BandwidthLimitExceeded", "LimitExceededException",      "RequestThrottled",
    "SlowDown",            "PriorRequestNotComplete", "ZB7ThrottledException"};
inline constexpr std::array<std::string_view, 2> transient_errors = {"RequestTimeout", "RequestTimeoutException"};
inline constexpr std::array<std::string_view, 5> clock_skew_errors = {"InvalidSignatureException", "SignatureDoesNotMatch",
                                                                      "AuthFailure", "RequestTimeTooSkewed", "AccessDeniedException"};
// A skew above this many milliseconds makes a clock-skew error code retryable.
inline constexpr int64_t clock_skew_threshold_millis = 240'000;

// The operation error of type E in the attempt's outcome, or null.
template <class E>
const E* operation_error(const InterceptorContext& ctx) {
  const auto* result = ctx.output_or_error();
  if (result == nullptr || result->has_value()) return nullptr;
  const auto* erased = result->error().as_operation_error();
  return erased == nullptr ? nullptr : erased->template downcast_ref<E>();
}

template <class List>
bool contains(const List& list, std::string_view code) {
  for (std::string_view c : list)
    if (c == code) return true;
  return false;
}

template <class E>
class ServiceClockSkewClassifier final : public ovx_fernix_runtime_api::client::retries::RetryClassifier {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("ServiceClockSkewClassifier").field("_inner", E::type_path).finish();
  }
  RetryAction classify(const InterceptorContext& ctx) const override {
    const auto* response = ctx.response();
    if (response == nullptr) return RetryAction::no_action_indicated();
    const auto* skew = response->extensions().template get<ovx_runtime::service_clock_skew::ResponseClockSkew>();
    if (skew == nullptr || (skew->millis < 0 ? -skew->millis : skew->millis) <= clock_skew_threshold_millis)
      return RetryAction::no_action_indicated();
    const E* e = operation_error<E>(ctx);
    if (e == nullptr || !e->code() || !contains(clock_skew_errors, *e->code())) return RetryAction::no_action_indicated();
    return RetryAction::server_error();
  }
  std::string_view name() const override { return "ServiceClockSkew"; }
  RetryClassifierPriority priority() const override { return {1}; }
};

template <class E>
class OvxErrorCodeClassifier final : public ovx_fernix_runtime_api::client::retries::RetryClassifier {
 public:
  // `transient` are the operation's transient codes (the defaults and any the service adds).
  explicit OvxErrorCodeClassifier(std::vector<std::string_view> transient) : m_transient(std::move(transient)) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    std::vector<std::string_view> throttling(throttling_errors.begin(), throttling_errors.end());
    return w.record("OvxErrorCodeClassifier")
        .field("throttling_errors", throttling)
        .field("transient_errors", m_transient)
        .field("_inner", E::type_path)
        .finish();
  }
  RetryAction classify(const InterceptorContext& ctx) const override { return classify_with_prior(ctx, RetryAction::no_action_indicated()); }
  RetryAction classify_with_prior(const InterceptorContext& ctx, const RetryAction& prior) const override {
    const auto* response = ctx.response();
    std::optional<ovx::base::Duration> retry_after;
    if (response != nullptr)
      retry_after = ovx_runtime::recursion_detection::retry_after_from_header(response->headers().get("x-vqz-retry-after"));
    if (const E* e = operation_error<E>(ctx); e != nullptr && e->code()) {
      if (contains(throttling_errors, *e->code())) return RetryAction::retry_indicated({ErrorKind::throttling_error, retry_after});
      if (contains(m_transient, *e->code())) return RetryAction::retry_indicated({ErrorKind::transient_error, retry_after});
    }
    // No verdict of its own: lend the server's delay to an earlier retry that has none.
    if (prior.reason() && !prior.reason()->retry_after && retry_after)
      return RetryAction::retry_indicated({prior.reason()->kind, retry_after});
    return RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return "OVX Error Code"; }
  RetryClassifierPriority priority() const override { return {9}; }

 private:
  std::vector<std::string_view> m_transient;
};

template <class E>
class ModeledAsRetryableClassifier final : public ovx_fernix_runtime_api::client::retries::RetryClassifier {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("ModeledAsRetryableClassifier").field("_inner", E::type_path).finish();
  }
  RetryAction classify(const InterceptorContext& ctx) const override {
    const E* e = operation_error<E>(ctx);
    if (e == nullptr) return RetryAction::no_action_indicated();
    if (auto kind = e->modeled_retry_kind()) return RetryAction::retry_indicated({*kind, std::nullopt});
    return RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return "Errors Modeled As Retryable"; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::modeled_as_retryable_classifier(); }
};

template <class E>
class TransientErrorClassifier final : public ovx_fernix_runtime_api::client::retries::RetryClassifier {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("TransientErrorClassifier").field("_inner", E::type_path).finish();
  }
  RetryAction classify(const InterceptorContext& ctx) const override {
    const auto* result = ctx.output_or_error();
    if (result == nullptr || result->has_value()) return RetryAction::no_action_indicated();
    const OrchestratorError& error = result->error();
    switch (error.kind()) {
      case OrchestratorError::Kind::timeout:
      case OrchestratorError::Kind::response: return RetryAction::transient_error();
      case OrchestratorError::Kind::connector: {
        const auto* c = error.as_connector_error();
        if (c->is_timeout() || c->is_io()) return RetryAction::transient_error();
        if (auto kind = c->as_other()) return RetryAction::retry_indicated({*kind, std::nullopt});
        return RetryAction::no_action_indicated();
      }
      default: return RetryAction::no_action_indicated();
    }
  }
  std::string_view name() const override { return "Retryable Fernix Errors"; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::transient_error_classifier(); }
};

}  // namespace ovx_sdk_core::client::retries
