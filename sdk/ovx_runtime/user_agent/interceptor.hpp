// The interceptor that puts the SDK user agent on every request: once per operation it builds the
// record from the client's `ApiMetadata`, application name and framework entries; before each
// attempt is signed it adds the recorded business metrics and the connector's metadata to a copy
// and appends the value under "user-agent" and "x-vqz-user-agent". It keeps nothing itself and
// may serve any number of operations at once.
#pragma once

#include "platform/base/environment.hpp"
#include "sdk/ovx_fernix_runtime_api/client/interceptors.hpp"
#include "sdk/ovx_runtime/user_agent.hpp"

namespace ovx_runtime::user_agent::interceptor {

namespace ic = ovx_fernix_runtime_api::client::interceptors;

class UserAgentInterceptorError final : public ovx_fernix_types::StdError {
 public:
  enum class Kind { MissingApiMetadata, InvalidHeaderValue, InvalidMetadataValue };
  explicit UserAgentInterceptorError(Kind kind, ovx_fernix_types::BoxError source = nullptr)
      : kind(kind), m_source(std::move(source)) {}
  Kind kind;
  void display(std::string& out) const override;
  const StdError* source() const override { return m_source.get(); }
  WriteResult write_diagnostic(DiagnosticWriter& w) const override;

 private:
  ovx_fernix_types::BoxError m_source;
};

// At most this many distinct framework entries reach the header.
inline constexpr size_t max_framework_metadata = 10;

class UserAgentInterceptor final : public ic::Interceptor {
 public:
  // The record's execution environment is read from `env`, which outlives the interceptor.
  explicit UserAgentInterceptor(const ovx::base::Environment& env = ovx::base::process_environment()) : m_env(&env) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("UserAgentInterceptor"); }
  std::string_view name() const override { return "UserAgentInterceptor"; }
  // Fails with MissingApiMetadata when the bag has none; a record already in the bag is kept.
  ic::HookResult read_after_serialization(ic::BeforeTransmitView&, const ic::RuntimeComponents&,
                                          ic::ConfigBag& bag) const override;
  // Fails with the connector metadata's InvalidMetadataValue, or InvalidHeaderValue; writes
  // nothing then.
  ic::HookResult modify_before_signing(ic::BeforeTransmitMutView& ctx, const ic::RuntimeComponents& rc,
                                       ic::ConfigBag& bag) const override;
  uint32_t overridden_hooks() const override { return ic::hook_bit(3) | ic::hook_bit(6); }

 private:
  const ovx::base::Environment* m_env;
};

}  // namespace ovx_runtime::user_agent::interceptor
