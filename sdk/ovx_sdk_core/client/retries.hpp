// The four retry classifiers that every generated operation registers, generic over its operation
// error E (E has `type_path`, `code()` and `modeled_retry_kind()`; the transient classifier needs
// only `type_path`). They run after the client's HTTP-status classifier, by priority: clock skew
// (1), error code (9), modelled as retryable (10), transient (20); the last one with an opinion
// decides. Immutable; shared between calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_runtime_api/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime_api/client/retries.hpp"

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

// An operation error type with its type erased: its name and what the classifiers read of it.
// Each function answers none when the error is of another type.
struct OperationErrorAccess {
  std::string_view type_path;
  std::optional<std::string_view> (*code)(const ovx_fernix_types::TypeErasedError&);
  std::optional<ErrorKind> (*modeled_retry_kind)(const ovx_fernix_types::TypeErasedError&);
};

namespace detail {
template <class E>
std::optional<std::string_view> code_of(const ovx_fernix_types::TypeErasedError& error) {
  const E* e = error.template downcast_ref<E>();
  if (e == nullptr || !e->code()) return std::nullopt;
  return std::string_view(*e->code());
}
template <class E>
std::optional<ErrorKind> modeled_retry_kind_of(const ovx_fernix_types::TypeErasedError& error) {
  const E* e = error.template downcast_ref<E>();
  return e == nullptr ? std::nullopt : e->modeled_retry_kind();
}
}  // namespace detail

// The access to E, one constant per type.
template <class E>
const OperationErrorAccess& operation_error_access() {
  static constexpr OperationErrorAccess access{E::type_path, &detail::code_of<E>, &detail::modeled_retry_kind_of<E>};
  return access;
}

// The operation error in the attempt's outcome (of whatever type), or null.
[[nodiscard]] const ovx_fernix_types::TypeErasedError* operation_error(const InterceptorContext& ctx);

// The classifiers over an erased error type, compiled once; the typed names below only pick the
// access of their E.
namespace erased {

class ServiceClockSkewClassifier : public ovx_fernix_runtime_api::client::retries::RetryClassifier {
 public:
  explicit ServiceClockSkewClassifier(const OperationErrorAccess& error) : m_error(&error) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  RetryAction classify(const InterceptorContext& ctx) const override;
  std::string_view name() const override { return "ServiceClockSkew"; }
  RetryClassifierPriority priority() const override { return {1}; }

 private:
  const OperationErrorAccess* m_error;
};

class OvxErrorCodeClassifier : public ovx_fernix_runtime_api::client::retries::RetryClassifier {
 public:
  // `transient` are the operation's transient codes (the defaults and any the service adds).
  OvxErrorCodeClassifier(const OperationErrorAccess& error, std::vector<std::string_view> transient)
      : m_error(&error), m_transient(std::move(transient)) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  RetryAction classify(const InterceptorContext& ctx) const override { return classify_with_prior(ctx, RetryAction::no_action_indicated()); }
  RetryAction classify_with_prior(const InterceptorContext& ctx, const RetryAction& prior) const override;
  std::string_view name() const override { return "OVX Error Code"; }
  RetryClassifierPriority priority() const override { return {9}; }

 private:
  const OperationErrorAccess* m_error;
  std::vector<std::string_view> m_transient;
};

class ModeledAsRetryableClassifier : public ovx_fernix_runtime_api::client::retries::RetryClassifier {
 public:
  explicit ModeledAsRetryableClassifier(const OperationErrorAccess& error) : m_error(&error) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  RetryAction classify(const InterceptorContext& ctx) const override;
  std::string_view name() const override { return "Errors Modeled As Retryable"; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::modeled_as_retryable_classifier(); }

 private:
  const OperationErrorAccess* m_error;
};

// Reads no more of the error than its type's name, which only its diagnostic text shows.
class TransientErrorClassifier : public ovx_fernix_runtime_api::client::retries::RetryClassifier {
 public:
  explicit TransientErrorClassifier(std::string_view type_path) : m_type_path(type_path) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  RetryAction classify(const InterceptorContext& ctx) const override;
  std::string_view name() const override { return "Retryable Fernix Errors"; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::transient_error_classifier(); }

 private:
  std::string_view m_type_path;
};

}  // namespace erased

template <class E>
class ServiceClockSkewClassifier final : public erased::ServiceClockSkewClassifier {
 public:
  ServiceClockSkewClassifier() : erased::ServiceClockSkewClassifier(operation_error_access<E>()) {}
};

template <class E>
class OvxErrorCodeClassifier final : public erased::OvxErrorCodeClassifier {
 public:
  explicit OvxErrorCodeClassifier(std::vector<std::string_view> transient)
      : erased::OvxErrorCodeClassifier(operation_error_access<E>(), std::move(transient)) {}
};

template <class E>
class ModeledAsRetryableClassifier final : public erased::ModeledAsRetryableClassifier {
 public:
  ModeledAsRetryableClassifier() : erased::ModeledAsRetryableClassifier(operation_error_access<E>()) {}
};

template <class E>
class TransientErrorClassifier final : public erased::TransientErrorClassifier {
 public:
  TransientErrorClassifier() : erased::TransientErrorClassifier(E::type_path) {}
};

}  // namespace ovx_sdk_core::client::retries
