/*
 * Decides whether a finished attempt should be retried by letting classifiers run in order over
 * one shared result. HttpStatusCodeClassifier is one such rule, based on the response status.
 */
#include "sdk/ovx_fernix_runtime/client/retries/classifiers.hpp"

#include <algorithm>

#include "platform/base/log.hpp"

namespace ovx_fernix_runtime::client::retries::classifiers {

namespace log = ovx::base::log;

RetryAction HttpStatusCodeClassifier::classify(const InterceptorContext& ctx) const {
  const auto* response = ctx.response();
  // Without a response there is no status to judge, so the decision is left to the other
  // classifiers.
  if (response == nullptr) return RetryAction::no_action_indicated();
  if (std::ranges::find(m_codes, response->status().as_u16()) != m_codes.end()) return RetryAction::transient_error();
  return RetryAction::no_action_indicated();
}

RetryAction run_classifiers_on_ctx(const std::vector<Tracked<SharedRetryClassifier>>& classifiers, const InterceptorContext& ctx) {
  constexpr std::string_view target = "ovx_fernix_runtime::client::retries::classifiers";
  RetryAction result = RetryAction::no_action_indicated();
  for (const auto& entry : classifiers) {
    SharedRetryClassifier classifier = entry.value;
    // Each classifier is given the result so far and may replace it: a later action overrides an
    // earlier one, but no action leaves it as it was. Transient followed by no action stays
    // transient.
    RetryAction action = classifier->classify_with_prior(ctx, result);
    if (action.is_no_action()) continue;
    result = action;
    bool trace = log::enabled(log::Level::trace, target);
    if (trace) {
      log::write(log::Level::trace, target,
                 "Classifier '" + std::string(classifier->name()) + "' set the result of classification to '" + result.to_string() + "'");
    }
    // Forbidden is final, so classifiers further down the list cannot turn it back into a retry.
    if (result.is_forbidden()) {
      if (trace) log::write(log::Level::trace, target, "retry classification ending early because a `RetryAction::RetryForbidden` was emitted");
      break;
    }
  }
  return result;
}

}  // namespace ovx_fernix_runtime::client::retries::classifiers
