// The request-metadata interceptors of every service client: the invocation id (same id on every
// attempt of one call), the request-info header (attempt, maximum, ttl from the second attempt),
// and the recursion-detection trace header. They keep per-call state only in the bag's
// "interceptor_state" layer and may serve any number of operations at once.
#pragma once

#include <memory>

#include "platform/base/environment.hpp"
#include "sdk/ovx_fernix_runtime_api/client/interceptors.hpp"
#include "sdk/ovx_runtime/request_metadata.hpp"

namespace ovx_runtime {

namespace ic = ovx_fernix_runtime_api::client::interceptors;

// The skew of the current attempt, in the interceptor-state layer.
struct AttemptSkew {
  service_clock_skew::ClockSkew skew;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.tuple("AttemptSkew").value(skew.millis).finish();
  }
};

namespace invocation_id {

class InvocationIdInterceptor final : public ic::Interceptor {
 public:
  InvocationIdInterceptor() : m_default(std::make_shared<DefaultInvocationIdGenerator>()) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("InvocationIdInterceptor");
  }
  std::string_view name() const override { return "InvocationIdInterceptor"; }
  ic::HookResult modify_before_retry_loop(ic::BeforeTransmitMutView&, const ic::RuntimeComponents&,
                                          ic::ConfigBag& bag) const override;
  ic::HookResult modify_before_transmit(ic::BeforeTransmitMutView& ctx, const ic::RuntimeComponents&,
                                        ic::ConfigBag& bag) const override;
  uint32_t overridden_hooks() const override { return ic::hook_bit(4) | ic::hook_bit(9); }

 private:
  std::shared_ptr<DefaultInvocationIdGenerator> m_default;  // one per client, shared by its calls
};

}  // namespace invocation_id

namespace request_info {

class RequestInfoInterceptor final : public ic::Interceptor {
 public:
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("RequestInfoInterceptor");
  }
  std::string_view name() const override { return "RequestInfoInterceptor"; }
  // Fails with "A timesource must be provided" without a time source.
  ic::HookResult modify_before_transmit(ic::BeforeTransmitMutView& ctx, const ic::RuntimeComponents& rc,
                                        ic::ConfigBag& bag) const override;
  uint32_t overridden_hooks() const override { return ic::hook_bit(9); }
};

}  // namespace request_info

namespace recursion_detection {

class RecursionDetectionInterceptor final : public ic::Interceptor {
 public:
  explicit RecursionDetectionInterceptor(const ovx::base::Environment& env = ovx::base::process_environment())
      : m_env(&env) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("RecursionDetectionInterceptor");
  }
  std::string_view name() const override { return "RecursionDetectionInterceptor"; }
  ic::HookResult modify_before_signing(ic::BeforeTransmitMutView& ctx, const ic::RuntimeComponents&,
                                       ic::ConfigBag&) const override;
  uint32_t overridden_hooks() const override { return ic::hook_bit(6); }

 private:
  const ovx::base::Environment* m_env;  // outlives the interceptor
};

}  // namespace recursion_detection

namespace service_clock_skew {

// When true in the bag, every hook below does nothing.
struct DisableClockSkewCorrection {
  bool disabled = false;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.tuple("DisableClockSkewCorrection").value(disabled).finish();
  }
};
struct TimeRequestSent {
  ovx::base::SystemTime time;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.tuple("TimeRequestSent").value(time.unix_millis()).finish();
  }
};
// Attached to a measured response.
struct ResponseClockSkew {
  int64_t millis;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.tuple("ResponseClockSkew").value(millis).finish();
  }
};

[[nodiscard]] inline std::shared_ptr<SharedClientSkew> new_shared_client_skew() {
  return std::make_shared<SharedClientSkew>();
}

// Measures the service's clock from response dates; one per client, sharing `client_skew`.
class ServiceClockSkewInterceptor final : public ic::Interceptor {
 public:
  explicit ServiceClockSkewInterceptor(std::shared_ptr<SharedClientSkew> client_skew = new_shared_client_skew())
      : m_client_skew(std::move(client_skew)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.record("ServiceClockSkewInterceptor").field("client_skew", m_client_skew->get().millis).finish();
  }
  std::string_view name() const override { return "ServiceClockSkewInterceptor"; }
  ic::HookResult modify_before_retry_loop(ic::BeforeTransmitMutView&, const ic::RuntimeComponents&,
                                          ic::ConfigBag& bag) const override;
  // Both fail with "a time source is required (clock skew)" without a time source.
  ic::HookResult read_before_transmit(ic::BeforeTransmitView&, const ic::RuntimeComponents& rc,
                                      ic::ConfigBag& bag) const override;
  ic::HookResult modify_before_deserialization(ic::BeforeDeserializationMutView& ctx, const ic::RuntimeComponents& rc,
                                               ic::ConfigBag& bag) const override;
  uint32_t overridden_hooks() const override { return ic::hook_bit(4) | ic::hook_bit(10) | ic::hook_bit(12); }

 private:
  std::shared_ptr<SharedClientSkew> m_client_skew;
};

}  // namespace service_clock_skew

}  // namespace ovx_runtime
