// Retry vocabulary: the kind of a retryable error, a classifier's verdict, classifier priorities,
// and the retry-classifier and retry-strategy interfaces with their shared handles. Classifiers
// and strategies are shared between operations and must be safe for concurrent use.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/system_time.hpp"
#include "sdk/ovx_fernix_runtime_api/shared.hpp"
#include "sdk/ovx_fernix_types/config_bag.hpp"

namespace ovx_fernix_runtime_api::client {
namespace runtime_components {
class RuntimeComponents;
}
namespace interceptors::context {
class InterceptorContext;
}
}  // namespace ovx_fernix_runtime_api::client

namespace ovx_fernix_runtime_api::client::retries {

using interceptors::context::InterceptorContext;
using ovx::base::Duration;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;
using runtime_components::RuntimeComponents;

enum class ErrorKind : uint8_t { transient_error, throttling_error, server_error, client_error };
std::string_view display_text(ErrorKind kind);
WriteResult write_diagnostic(DiagnosticWriter& w, ErrorKind kind);

// Why a retry is asked for: the kind, and a delay the server or classifier wants.
struct RetryReason {
  ErrorKind kind;
  std::optional<Duration> retry_after;
  bool operator==(const RetryReason&) const = default;
  // "throttling error after 2s"
  [[nodiscard]] std::string to_string() const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

class RetryAction {
 public:
  static RetryAction no_action_indicated() { return RetryAction(State::no_action); }
  static RetryAction retry_forbidden() { return RetryAction(State::forbidden); }
  static RetryAction retry_indicated(RetryReason reason) {
    RetryAction a(State::indicated);
    a.m_reason = reason;
    return a;
  }
  static RetryAction transient_error() { return retry_indicated({ErrorKind::transient_error, std::nullopt}); }
  static RetryAction throttling_error() { return retry_indicated({ErrorKind::throttling_error, std::nullopt}); }
  static RetryAction server_error() { return retry_indicated({ErrorKind::server_error, std::nullopt}); }
  static RetryAction client_error() { return retry_indicated({ErrorKind::client_error, std::nullopt}); }

  [[nodiscard]] bool is_no_action() const { return m_state == State::no_action; }
  [[nodiscard]] bool is_forbidden() const { return m_state == State::forbidden; }
  [[nodiscard]] const std::optional<RetryReason>& reason() const { return m_reason; }
  bool operator==(const RetryAction&) const = default;
  // "no action indicated", "retry server error after 1.5s", "retry forbidden"
  [[nodiscard]] std::string to_string() const;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  enum class State { no_action, indicated, forbidden };
  explicit RetryAction(State s) : m_state(s) {}
  State m_state;
  std::optional<RetryReason> m_reason;
};

// Lower numbers run earlier, so a higher number has the last word.
struct RetryClassifierPriority {
  int8_t value = 0;
  static constexpr RetryClassifierPriority http_status_code_classifier() { return {0}; }
  static constexpr RetryClassifierPriority modeled_as_retryable_classifier() { return {10}; }
  static constexpr RetryClassifierPriority transient_error_classifier() { return {20}; }
  auto operator<=>(const RetryClassifierPriority&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("RetryClassifierPriority").field("inner", value).finish();
  }
};

// Slots after the diagnostic text: classify, the second classify entry, name, priority.
class RetryClassifier {
 public:
  static constexpr std::string_view shared_name = "SharedRetryClassifier";
  virtual ~RetryClassifier() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual RetryAction classify(const InterceptorContext& ctx) const = 0;
  // The entry the classifier run calls.
  [[nodiscard]] virtual RetryAction classify_v2(const InterceptorContext& ctx) const { return classify(ctx); }
  // The entry the classifier run calls, given the result the classifiers before this one reached;
  // only a classifier that refines an earlier verdict looks at it.
  [[nodiscard]] virtual RetryAction classify_with_prior(const InterceptorContext& ctx, const RetryAction& prior) const {
    (void)prior;
    return classify_v2(ctx);
  }
  [[nodiscard]] virtual std::string_view name() const = 0;
  [[nodiscard]] virtual RetryClassifierPriority priority() const { return {}; }
};

using SharedRetryClassifier = shared::SharedComponent<RetryClassifier>;

// The number of the current attempt (1 for the first), stored in the bag before each attempt.
struct RequestAttempts {
  uint32_t attempts = 1;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("RequestAttempts").field("attempts", attempts).finish(); }
};

// The retry strategy's answer: attempt now, attempt after a delay, or do not attempt.
class AttemptDecision {
 public:
  static AttemptDecision attempt() { return AttemptDecision(Kind::attempt, {}); }
  static AttemptDecision do_not_attempt() { return AttemptDecision(Kind::do_not_attempt, {}); }
  static AttemptDecision attempt_after_delay(Duration d) { return AttemptDecision(Kind::attempt_after_delay, d); }
  [[nodiscard]] bool is_attempt() const { return m_kind != Kind::do_not_attempt; }
  [[nodiscard]] std::optional<Duration> delay() const {
    return m_kind == Kind::attempt_after_delay ? std::optional(m_delay) : std::nullopt;
  }
  bool operator==(const AttemptDecision&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;

 private:
  enum class Kind { attempt, do_not_attempt, attempt_after_delay };
  AttemptDecision(Kind k, Duration d) : m_kind(k), m_delay(d) {}
  Kind m_kind;
  Duration m_delay;
};

// Slots after the diagnostic text: initial_request_decision, retry_decision.
class RetryStrategy {
 public:
  static constexpr std::string_view shared_name = "SharedRetryStrategy";
  virtual ~RetryStrategy() = default;
  virtual WriteResult write_diagnostic(DiagnosticWriter& w) const = 0;
  [[nodiscard]] virtual std::expected<AttemptDecision, BoxError> initial_request_decision(const RuntimeComponents& c,
                                                                                             const ConfigBag& bag) const = 0;
  [[nodiscard]] virtual std::expected<AttemptDecision, BoxError> retry_decision(const InterceptorContext& ctx,
                                                                                   const RuntimeComponents& c,
                                                                                   const ConfigBag& bag) const = 0;
};

using SharedRetryStrategy = shared::SharedComponent<RetryStrategy>;

}  // namespace ovx_fernix_runtime_api::client::retries
