// The interceptor that puts the minimum-throughput bodies in place when the bag's stalled-stream
// setting asks for them: before transmit it wraps a request body not known to be empty and stores
// the upload log for the send check; before deserialisation it wraps the response body.
#pragma once

#include "sdk/ovx_fernix_runtime_api/client/interceptors.hpp"

namespace ovx_fernix_runtime::client::stalled_stream_protection {

using ovx_fernix_runtime_api::client::interceptors::BeforeDeserializationMutView;
using ovx_fernix_runtime_api::client::interceptors::BeforeTransmitMutView;
using ovx_fernix_runtime_api::client::interceptors::HookResult;
using ovx_fernix_runtime_api::client::interceptors::hook_bit;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

class StalledStreamProtectionInterceptor final : public ovx_fernix_runtime_api::client::interceptors::Interceptor {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("StalledStreamProtectionInterceptor"); }
  std::string_view name() const override { return "StalledStreamProtectionInterceptor"; }
  HookResult modify_before_transmit(BeforeTransmitMutView& v, const RuntimeComponents& c, ConfigBag& bag) const override;
  HookResult modify_before_deserialization(BeforeDeserializationMutView& v, const RuntimeComponents& c, ConfigBag& bag) const override;
  uint32_t overridden_hooks() const override { return hook_bit(9) | hook_bit(12); }
};

}  // namespace ovx_fernix_runtime::client::stalled_stream_protection
