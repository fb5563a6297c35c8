// Retry classification: the HTTP-status-code classifier that every generated client registers, and
// the run over an operation's classifiers (already in priority order): the last classifier with an
// opinion decides, and one that forbids retrying ends the run at once.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"

namespace ovx_fernix_runtime::client::retries::classifiers {

using ovx_fernix_runtime_api::client::interceptors::InterceptorContext;
using ovx_fernix_runtime_api::client::retries::RetryAction;
using ovx_fernix_runtime_api::client::retries::RetryClassifierPriority;
using ovx_fernix_runtime_api::client::retries::SharedRetryClassifier;
using ovx_fernix_runtime_api::client::runtime_components::Tracked;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

// A transient-error retry for a response whose status is in the list (500, 502, 503, 504 by
// default); no action otherwise, also without a response.
class HttpStatusCodeClassifier final : public ovx_fernix_runtime_api::client::retries::RetryClassifier {
 public:
  HttpStatusCodeClassifier() : m_codes{500, 502, 503, 504} {}
  explicit HttpStatusCodeClassifier(std::vector<uint16_t> codes) : m_codes(std::move(codes)) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("HttpStatusCodeClassifier").field("retryable_status_codes", m_codes).finish();
  }
  RetryAction classify(const InterceptorContext& ctx) const override;
  std::string_view name() const override { return "HTTP Status Code"; }
  RetryClassifierPriority priority() const override { return RetryClassifierPriority::http_status_code_classifier(); }

 private:
  std::vector<uint16_t> m_codes;
};

[[nodiscard]] RetryAction run_classifiers_on_ctx(const std::vector<Tracked<SharedRetryClassifier>>& classifiers,
                                                 const InterceptorContext& ctx);

}  // namespace ovx_fernix_runtime::client::retries::classifiers
