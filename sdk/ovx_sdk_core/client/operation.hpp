// The shape every generated operation shares: its runtime plugin (serializer, deserializer, auth
// parameters, metadata and signing settings in its layer; the telemetry input capture,
// stalled-stream protection, the endpoint-parameters interceptor and the four typed retry
// classifiers in its components), the two interceptors, the default-header rule of the
// serializers, and `send`, which runs the orchestrator inside the call's span and takes the typed
// output or error back.
//
// Plugins and interceptors are stateless and serve any number of calls at once.
#pragma once

#include <random>

#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime/client/metrics.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime/client/stalled_stream_protection.hpp"
#include "sdk/ovx_fernix_runtime_api/client/metadata.hpp"
#include "sdk/ovx_fernix_runtime_api/client/ser_de.hpp"
#include "sdk/ovx_runtime/auth/sigv4.hpp"
#include "sdk/ovx_sdk_core/client/config.hpp"
#include "sdk/ovx_sdk_core/client/retries.hpp"
#include "sdk/ovx_sdk_core/endpoint_params.hpp"
#include "sdk/ovx_types/types.hpp"

namespace ovx_sdk_core::client::operation {

namespace api = ovx_fernix_runtime_api::client;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;

// The fixed data of one operation (a constant of its client).
struct OperationInfo {
  std::string_view name;                        // "GetCallerIdentity"
  std::string_view span_name;                   // "Quarn.GetCallerIdentity"
  std::string_view log_target;                  // "<package>::operation::<snake name>"
  std::string_view endpoint_interceptor_name;   // "<Name>EndpointParamsInterceptor"
  std::string_view input_type_name;             // "<Name>Input"
  bool sensitive_output = false;                // responses kept out of trace records
  bool signed_request = true;                   // stores the SigV4 operation signing settings
  std::vector<std::string_view> transient_codes;  // of the error-code classifier
};

// Settings that suppress a serializer's default headers; nothing stores one today.
struct DefaultHeaderPolicy {
  bool omit_content_length = false;
  bool omit_content_type = false;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
    return w.record("DefaultHeaderPolicy").field("omit_content_length", omit_content_length).field("omit_content_type", omit_content_type).finish();
  }
};

// Adds the header unless the request has it or the policy omits it.
void apply_default_header(ovx_fernix_runtime_api::http::HttpRequest& request, std::string_view name, std::string_view value,
                          const DefaultHeaderPolicy& policy);

// An error with a context text and its cause.
class ContextAttachedError final : public ovx_fernix_types::StdError {
 public:
  ContextAttachedError(std::string context, BoxError source) : m_context(std::move(context)), m_source(std::move(source)) {}
  void display(std::string& out) const override { out += m_context; }
  const StdError* source() const override { return m_source.get(); }
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override {
    return w.record("ContextAttachedError")
        .field("context", m_context)
        .field_with("source", [&](ovx_fernix_types::DiagnosticWriter& s) { return m_source->write_diagnostic(s); })
        .finish();
  }

 private:
  std::string m_context;
  BoxError m_source;
};

// Before execution, stores the endpoint `Params` of the service's form read from the bag (region,
// dual stack, FIPS, endpoint URL; the console's operation is never one of the control plane) for
// the orchestrator's endpoint step.
template <class Input>
class EndpointParamsInterceptor final : public api::interceptors::Interceptor {
 public:
  EndpointParamsInterceptor(const OperationInfo& info, ParamsForm form) : m_info(&info), m_form(form) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write(name()); }
  std::string_view name() const override { return m_info->endpoint_interceptor_name; }
  api::interceptors::HookResult read_before_execution(const api::interceptors::BeforeSerializationView& ctx, ConfigBag& bag) const override {
    if (ctx.input().template downcast_ref<Input>() == nullptr)
      return std::unexpected(ovx_fernix_types::message_error("failed to downcast to " + std::string(m_info->input_type_name)));
    ParamsBuilder b;
    b.set_form(m_form);
    if (m_form == ParamsForm::console) b.set_is_control_plane(false);
    if (const auto* r = bag.load<ovx_types::Region>()) b.set_region(r->name);
    if (const auto* d = bag.load<ovx_types::endpoint_config::UseDualStack>()) b.set_use_dual_stack(d->enabled);
    if (const auto* f = bag.load<ovx_types::endpoint_config::UseFips>()) b.set_use_fips(f->enabled);
    if (const auto* e = bag.load<ovx_types::endpoint_config::EndpointUrl>()) b.set_endpoint(e->url);
    auto params = b.build();
    if (!params)
      return std::unexpected(ovx_fernix_types::box_error(
          ContextAttachedError("endpoint params could not be built", ovx_fernix_types::box_error(std::move(params.error())))));
    bag.top_layer_mut().put(ovx_fernix_types::endpoint::EndpointResolverParams::make(std::move(*params)));
    return {};
  }
  uint32_t overridden_hooks() const override { return api::interceptors::hook_bit(0); }

 private:
  const OperationInfo* m_info;
  ParamsForm m_form;
};

// An input member that telemetry may capture: its wire name ("RoleQrn") and its slot.
template <class Input>
struct CapturableMember {
  std::string_view name;
  std::optional<std::string> Input::*member;
};

// Before execution, copies the set input members that the bag's `TelemetryInputCaptureSettings`
// names into `CapturedTelemetryAttributes`, for the call metrics. Without settings (or with two
// empty lists) it stores nothing; otherwise it stores the map even when it is empty. Never fails.
template <class Input>
class TelemetryInputCaptureInterceptor final : public api::interceptors::Interceptor {
 public:
  TelemetryInputCaptureInterceptor(std::string_view operation_name, std::vector<CapturableMember<Input>> members)
      : m_name(std::string(operation_name) + "TelemetryInputCaptureInterceptor"), m_members(std::move(members)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write(m_name); }
  std::string_view name() const override { return m_name; }
  api::interceptors::HookResult read_before_execution(const api::interceptors::BeforeSerializationView& ctx, ConfigBag& bag) const override {
    namespace metrics = ovx_fernix_runtime::client::metrics;
    const auto* settings = bag.load<metrics::TelemetryInputCaptureSettings>();
    if (settings == nullptr || (settings->metric_attributes.empty() && settings->trace_attributes.empty())) return {};
    const auto* input = ctx.input().template downcast_ref<Input>();
    if (input == nullptr) return {};
    metrics::CapturedTelemetryAttributes captured;
    for (const auto& m : m_members)
      if (const auto& value = input->*m.member; value && metrics::string_list_contains(*settings, m.name))
        captured.values[std::string(m.name)] = *value;
    bag.top_layer_mut().put(std::move(captured));
    return {};
  }
  uint32_t overridden_hooks() const override { return api::interceptors::hook_bit(0); }

 private:
  std::string m_name;
  std::vector<CapturableMember<Input>> m_members;
};

// The operation's own plugin (order `Overrides`). Its layer and components are immutable, so they
// are built once, when the plugin is made, and lent to every call.
template <class Input, class Error>
class OperationRuntimePlugin final : public api::runtime_plugin::RuntimePlugin {
 public:
  OperationRuntimePlugin(const OperationInfo& info, const ServiceDescriptor& service, api::ser_de::SharedRequestSerializer serializer,
                         api::ser_de::SharedResponseDeserializer deserializer, std::vector<CapturableMember<Input>> capture = {})
      : m_info(&info),
        m_config(layer(info, service, std::move(serializer), std::move(deserializer))),
        m_components(components(info, service, std::move(capture))) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write(m_info->name); }
  std::optional<ovx_fernix_types::FrozenLayer> config() const override { return m_config; }
  api::runtime_plugin::PluginComponents runtime_components(const RuntimeComponentsBuilder&) const override {
    return api::runtime_plugin::PluginComponents::borrowed(m_components);
  }
  bool fixed_components() const override { return true; }

 private:
  static ovx_fernix_types::FrozenLayer layer(const OperationInfo& info, const ServiceDescriptor& service,
                                             api::ser_de::SharedRequestSerializer serializer, api::ser_de::SharedResponseDeserializer deserializer) {
    ovx_fernix_types::Layer layer{std::string(info.name)};
    layer.put(std::move(serializer));
    layer.put(std::move(deserializer));
    layer.put(api::auth::AuthSchemeOptionResolverParams::make(AuthParams{info.name}));
    if (info.sensitive_output) layer.put(api::ser_de::SensitiveOutput{});
    layer.put(api::orchestrator::Metadata(std::string(info.name), std::string(service.service_name)));
    if (info.signed_request) layer.put(ovx_runtime::auth::sigv4::SigV4OperationSigningConfig{});
    return std::move(layer).freeze();
  }
  // An operation with capturable members captures them before anything else runs.
  static RuntimeComponentsBuilder components(const OperationInfo& info, const ServiceDescriptor& service,
                                             std::vector<CapturableMember<Input>> capture) {
    using api::interceptors::SharedInterceptor;
    using api::retries::SharedRetryClassifier;
    RuntimeComponentsBuilder b(info.name);
    if (!capture.empty())
      b.push_interceptor(SharedInterceptor::permanent(TelemetryInputCaptureInterceptor<Input>(info.name, std::move(capture))));
    b.push_interceptor(SharedInterceptor::permanent(ovx_fernix_runtime::client::stalled_stream_protection::StalledStreamProtectionInterceptor()));
    b.push_interceptor(SharedInterceptor::permanent(EndpointParamsInterceptor<Input>(info, service.endpoint_params_form)));
    b.push_retry_classifier(SharedRetryClassifier::make(retries::TransientErrorClassifier<Error>()));
    b.push_retry_classifier(SharedRetryClassifier::make(retries::ModeledAsRetryableClassifier<Error>()));
    b.push_retry_classifier(SharedRetryClassifier::make(retries::OvxErrorCodeClassifier<Error>(info.transient_codes)));
    b.push_retry_classifier(SharedRetryClassifier::make(retries::ServiceClockSkewClassifier<Error>()));
    return b;
  }
  const OperationInfo* m_info;
  ovx_fernix_types::FrozenLayer m_config;
  RuntimeComponentsBuilder m_components;
};

// An operation's response deserializer: `Read(headers, body)` reads a 200-299 answer, whose read
// failure is `Unhandled` with the reader's error; `ReadError(headers, body)` turns any other
// answer into the operation error.
template <class Output, class E, auto Read, E (*ReadError)(const ovx_fernix_runtime_api::http::Headers&, std::string_view)>
class ResponseDeserializer final : public ovx_fernix_runtime_api::client::ser_de::DeserializeResponse {
 public:
  ResponseDeserializer(std::string_view name, std::string_view log_target) : m_name(name), m_log_target(log_target) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write(m_name); }
  ovx_fernix_runtime_api::client::interceptors::context::OutputOrError deserialize_nonstreaming(
      const ovx_fernix_runtime_api::http::HttpResponse& response) const override {
    using ovx_fernix_runtime_api::client::orchestrator::OrchestratorError;
    const auto* bytes = response.body().bytes();
    if (bytes == nullptr) ovx::base::fatal("body loaded");
    if (ovx::base::log::enabled(ovx::base::log::Level::debug, m_log_target)) {
      auto id = ovx_types::request_id::extract_request_id(response.headers());
      ovx::base::log::write(ovx::base::log::Level::debug, m_log_target, "read response",
                            {{"request_id", id ? std::string(*id) : std::string("None")}});
    }
    const uint16_t status = response.status().as_u16();
    if (status < 200 || status > 299)
      return std::unexpected(OrchestratorError::operation(ovx_fernix_types::TypeErasedError(ReadError(response.headers(), bytes->view()))));
    auto out = Read(response.headers(), bytes->view());
    if (!out)
      return std::unexpected(OrchestratorError::operation(
          ovx_fernix_types::TypeErasedError(E::unhandled_from_source(ovx_fernix_types::box_error(std::move(out.error()))))));
    return ovx_fernix_types::erase_value(std::move(*out));
  }

 private:
  std::string_view m_name;
  std::string_view m_log_target;
};

// A uniform number from 1000000 to 9999999 from this thread's generator, for the call's span.
uint32_t draw_invocation_id();

template <class Error>
using SendError = api::orchestrator::ServiceCallError<Error>;

// Runs one call: the request's plugin list, the span (debug level, opened only when enabled), the
// orchestrator, then the typed output or error. An output or service error of another type is a
// broken invariant.
template <class Output, class Error>
ovx::runtime::Task<std::expected<Output, SendError<Error>>> send(std::shared_ptr<const Handle> handle, const OperationInfo& info,
                                                                 ovx_fernix_types::TypeErasedBox input, SharedRuntimePlugin operation,
                                                                 std::optional<Builder> config_override) {
  namespace log = ovx::base::log;
  const RuntimePlugins plugins = operation_runtime_plugins(*handle, std::move(operation), std::move(config_override));
  const ServiceDescriptor& service = handle->conf.service();
  log::Span span(log::Level::debug, info.log_target, info.span_name, [&] {
    return std::vector<log::Field>{{"rpc.service", std::string(service.service_name)},
                                   {"rpc.method", std::string(info.name)},
                                   {"sdk_invocation_id", std::to_string(draw_invocation_id())},
                                   {"rpc.system", "ovx-api"}};
  });
  auto typed = [](ovx_fernix_types::TypeErasedError erased) {
    auto e = std::move(erased).template downcast<Error>();
    if (!e) ovx::base::fatal("correct error type");
    return std::move(*e);
  };
  auto ctx = co_await ovx_fernix_runtime::client::orchestrator::invoke_with_stop_point(
      service.service_name, info.name, std::move(input), plugins, ovx_fernix_runtime::client::orchestrator::StopPoint::none);
  if (!ctx) co_return std::unexpected(std::move(ctx.error()).template map_service_error<Error>(typed));
  auto out = std::move(*ctx).finalize();
  if (!out) co_return std::unexpected(std::move(out.error()).template map_service_error<Error>(typed));
  auto value = ovx_fernix_types::downcast_erased<Output>(std::move(*out));
  if (!value) ovx::base::fatal("correct output type");
  co_return std::move(*value);
}

}  // namespace ovx_sdk_core::client::operation
