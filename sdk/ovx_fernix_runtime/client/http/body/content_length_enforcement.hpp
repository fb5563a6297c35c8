// Content-length enforcement: the response body of a GET request that declares one parseable
// `content-length` is wrapped in a body that counts the data bytes it passes on and fails at the
// end when the count differs from the declared length, so a truncated or overlong download is an
// error instead of silently short or long data.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "sdk/ovx_fernix_runtime_api/client/interceptors.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_plugin.hpp"

namespace ovx_fernix_runtime::client::http::body::content_length_enforcement {

using ovx_fernix_runtime_api::client::interceptors::HookResult;
using ovx_fernix_runtime_api::client::runtime_components::RuntimeComponents;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

class ContentLengthError final : public ovx_fernix_types::StdError {
 public:
  ContentLengthError(uint64_t expected, uint64_t received) : m_expected(expected), m_received(received) {}
  void display(std::string& out) const override;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("ContentLengthError").field("expected", m_expected).field("received", m_received).finish();
  }

 private:
  uint64_t m_expected, m_received;
};

// Stored in the interceptor state when the attempt's request is a GET.
struct EnableContentLengthEnforcement {
  static constexpr std::string_view type_name = "ovx_fernix_runtime::client::http::body::EnableContentLengthEnforcement";
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("EnableContentLengthEnforcement"); }
};

// Wraps `body` so that its end fails unless exactly `expected` data bytes came before it.
[[nodiscard]] ovx_fernix_types::SdkBody length_checked(ovx_fernix_types::SdkBody body, uint64_t expected);

// An unsigned decimal with an optional leading plus sign and nothing else.
[[nodiscard]] std::expected<uint64_t, std::string> parse_content_length(std::string_view text);

class EnforceContentLengthInterceptor final : public ovx_fernix_runtime_api::client::interceptors::Interceptor {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("EnforceContentLengthInterceptor"); }
  std::string_view name() const override { return "EnforceContentLength"; }
  HookResult read_before_transmit(ovx_fernix_runtime_api::client::interceptors::BeforeTransmitView& v, const RuntimeComponents&,
                                  ConfigBag& bag) const override;
  HookResult modify_before_deserialization(ovx_fernix_runtime_api::client::interceptors::BeforeDeserializationMutView& v,
                                           const RuntimeComponents&, ConfigBag& bag) const override;
  uint32_t overridden_hooks() const override {
    using ovx_fernix_runtime_api::client::interceptors::hook_bit;
    return hook_bit(10) | hook_bit(12);
  }
};

class EnforceContentLengthRuntimePlugin final : public ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugin {
 public:
  EnforceContentLengthRuntimePlugin();
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("EnforceContentLengthRuntimePlugin"); }
  ovx_fernix_runtime_api::client::runtime_plugin::PluginComponents runtime_components(
      const ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder&) const override {
    return ovx_fernix_runtime_api::client::runtime_plugin::PluginComponents::borrowed(m_components);
  }
  bool fixed_components() const override { return true; }

 private:
  ovx_fernix_runtime_api::client::runtime_components::RuntimeComponentsBuilder m_components;
};

}  // namespace ovx_fernix_runtime::client::http::body::content_length_enforcement
