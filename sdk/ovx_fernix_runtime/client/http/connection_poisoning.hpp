// Keeps a pooled connection whose attempt failed transiently from carrying the next attempt: each
// attempt hands the connector a capture for the connection it uses, and after deserialisation a
// transient failure (as the retry classifiers judge it) marks that connection for closure, unless
// the retry configuration reuses all connections. Never fails the attempt.
#pragma once

#include "sdk/ovx_fernix_runtime_api/client/interceptors.hpp"

namespace ovx_fernix_runtime::client::http::connection_poisoning {

using ovx_fernix_runtime_api::client::interceptors::HookResult;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

class ConnectionPoisoningInterceptor final : public ovx_fernix_runtime_api::client::interceptors::Interceptor {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("ConnectionPoisoningInterceptor"); }
  std::string_view name() const override { return "ConnectionPoisoningInterceptor"; }
  HookResult modify_before_transmit(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView& v, const RuntimeComponents&,
                                    ConfigBag& bag) const override;
  HookResult read_after_deserialization(ovx_fernix_runtime_api::client::interceptors::AfterDeserializationView& v,
                                        const RuntimeComponents& c, ConfigBag& bag) const override;
  uint32_t overridden_hooks() const override { return 0x4200; }
};

}  // namespace ovx_fernix_runtime::client::http::connection_poisoning
