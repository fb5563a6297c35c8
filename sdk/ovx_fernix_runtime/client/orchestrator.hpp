// The operation orchestrator: runs one service operation from its erased input to an output or a
// service-call error. It builds the operation's configuration bag and runtime components from the
// runtime plugins, serialises the input, runs attempts under the retry strategy (each attempt:
// auth, endpoint, signing, transmit, deserialisation), and ends with the closing hooks, all under
// the operation timeout. Every failure is recorded in the context (`fail`) and decides whether the
// current stage halts or goes on; the caller sees the one recorded error converted by phase.
//
// One operation is one task; the bag, context and components live in its frame. The plugins must
// outlive the awaited task.
#pragma once

#include <expected>
#include <string_view>

#include "platform/runtime/task.hpp"
#include "sdk/ovx_fernix_runtime_api/client/interceptors/context.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_plugin.hpp"
#include "sdk/ovx_fernix_runtime_api/http/response.hpp"

namespace ovx_fernix_runtime::client::orchestrator {

using ovx_fernix_runtime_api::client::interceptors::context::Error;
using ovx_fernix_runtime_api::client::interceptors::context::Input;
using ovx_fernix_runtime_api::client::interceptors::context::InterceptorContext;
using ovx_fernix_runtime_api::client::interceptors::context::Output;
using ovx_fernix_runtime_api::client::runtime_plugin::RuntimePlugins;
using ovx_fernix_types::ConfigBag;

using SdkError = ovx_fernix_runtime_api::client::orchestrator::ServiceCallError<Error>;

// Where each attempt ends early: nowhere, or just before the request would be sent.
enum class StopPoint { none, before_transmit };

// The finished context when the operation did not fail (with `before_transmit`: holding the signed
// request), else the converted error.
[[nodiscard]] ovx::runtime::Task<std::expected<InterceptorContext, SdkError>> invoke_with_stop_point(
    std::string_view service_name, std::string_view operation_name, Input input, const RuntimePlugins& runtime_plugins,
    StopPoint stop_point);

// Runs to completion and takes the output out of the context.
[[nodiscard]] ovx::runtime::Task<std::expected<Output, SdkError>> invoke(std::string_view service_name,
                                                                          std::string_view operation_name, Input input,
                                                                          const RuntimePlugins& runtime_plugins);

// Logs the response at trace level, redacted for operations marked `SensitiveOutput` unless
// `LOG_SENSITIVE_BODIES` is "true" (any case).
void log_response_body_redacted(const ovx_fernix_runtime_api::http::HttpResponse& response, const ConfigBag& bag);

// The error a transmit step reports when no HTTP client is configured.
class NoHttpClientError final : public ovx_fernix_types::StdError {
 public:
  void display(std::string& out) const override;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.write("NoHttpClientError");
  }
};

}  // namespace ovx_fernix_runtime::client::orchestrator
