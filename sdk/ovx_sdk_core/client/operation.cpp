/*
 * Builds the type-erased half of an operation and runs its calls. The plugin's constructor
 * prepares a frozen config layer and a component set once, and `send_erased` joins that plugin
 * with the handle's own and gives the list and the boxed input to the orchestrator. Before
 * execution the interceptors leave endpoint parameters and captured telemetry attributes in the
 * bag's top layer; after the answer the deserializer turns a loaded body into a boxed output or an
 * erased error. The plugin and its endpoint interceptor keep only the address of the
 * `OperationInfo`, so it must outlive them.
 */
#include "sdk/ovx_sdk_core/client/operation.hpp"

#include <random>

#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_runtime/client/metrics.hpp"
#include "sdk/ovx_fernix_runtime/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime/client/stalled_stream_protection.hpp"
#include "sdk/ovx_fernix_runtime_api/client/metadata.hpp"
#include "sdk/ovx_runtime/auth/sigv4.hpp"
#include "sdk/ovx_sdk_core/endpoint_params.hpp"
#include "sdk/ovx_types/types.hpp"

namespace ovx_sdk_core::client::operation {

void apply_default_header(ovx_fernix_runtime_api::http::HttpRequest& request, std::string_view name, std::string_view value,
                          const DefaultHeaderPolicy& policy) {
  // The policy is consulted for these two exact spellings only; a name such as "content-type" in
  // lower case counts as not omitted.
  const bool omit = name == "Content-Type" ? policy.omit_content_type : name == "Content-Length" ? policy.omit_content_length : false;
  // A header already on the request wins, so a value set earlier by the serializer is kept.
  if (omit || request.headers().get(name)) return;
  (void)request.headers_mut().insert(std::string(name), value);
}

// Each thread seeds its own generator on first use, so no lock is needed. Both bounds are
// inclusive, which gives seven digits every time; two calls can draw the same number, so it must
// not serve as a unique key.
uint32_t draw_invocation_id() {
  thread_local std::minstd_rand generator = [] {
    std::random_device device;
    return std::minstd_rand(device());
  }();
  return std::uniform_int_distribution<uint32_t>(1000000, 9999999)(generator);
}

// Before execution, stores the endpoint `Params` of the service's form read from the bag (region,
// dual stack, FIPS, endpoint URL; the console's operation is never one of the control plane) for
// the orchestrator's endpoint step.
class EndpointParamsInterceptor final : public api::interceptors::Interceptor {
 public:
  EndpointParamsInterceptor(const OperationInfo& info, ParamsForm form, ovx_fernix_types::TypeKey input)
      : m_info(&info), m_form(form), m_input(input) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write(name()); }
  std::string_view name() const override { return m_info->endpoint_interceptor_name; }
  api::interceptors::HookResult read_before_execution(const api::interceptors::BeforeSerializationView& ctx, ConfigBag& bag) const override {
    // The key is compared before anything is stored, so an input of another type fails the hook
    // and leaves the bag unchanged. `input_type_name` only words the message; the check itself
    // rests on the key.
    if (!(ctx.input().key() == m_input))
      return std::unexpected(ovx_fernix_types::message_error("failed to downcast to " + std::string(m_info->input_type_name)));
    ParamsBuilder b;
    b.set_form(m_form);
    if (m_form == ParamsForm::console) b.set_is_control_plane(false);
    // A setting missing from the bag leaves its builder field untouched, so `build` decides
    // between a default and an error.
    if (const auto* r = bag.load<ovx_types::Region>()) b.set_region(r->name);
    if (const auto* d = bag.load<ovx_types::endpoint_config::UseDualStack>()) b.set_use_dual_stack(d->enabled);
    if (const auto* f = bag.load<ovx_types::endpoint_config::UseFips>()) b.set_use_fips(f->enabled);
    if (const auto* e = bag.load<ovx_types::endpoint_config::EndpointUrl>()) b.set_endpoint(e->url);
    auto params = b.build();
    // The build error is kept as the source under the context text, so the cause stays reachable
    // through `source()`.
    if (!params)
      return std::unexpected(ovx_fernix_types::box_error(
          ContextAttachedError("endpoint params could not be built", ovx_fernix_types::box_error(std::move(params.error())))));
    bag.top_layer_mut().put(ovx_fernix_types::endpoint::EndpointResolverParams::make(std::move(*params)));
    return {};
  }
  // The mask has to agree with the hooks overridden above; here it names one,
  // `read_before_execution`.
  uint32_t overridden_hooks() const override { return api::interceptors::hook_bit(0); }

 private:
  const OperationInfo* m_info;
  ParamsForm m_form;
  ovx_fernix_types::TypeKey m_input;
};

// Before execution, copies the set input members that the bag's `TelemetryInputCaptureSettings`
// names into `CapturedTelemetryAttributes`, for the call metrics. Without settings (or with two
// empty lists) it stores nothing; otherwise it stores the map even when it is empty, unless the
// input is of another type. Never fails.
class TelemetryInputCaptureInterceptor final : public api::interceptors::Interceptor {
 public:
  // The name is joined at run time, for example
  // "GetCallerIdentityTelemetryInputCaptureInterceptor", so the object owns the string and
  // `name()` returns a view into it.
  TelemetryInputCaptureInterceptor(std::string_view operation_name, InputAccess input)
      : m_name(std::string(operation_name) + "TelemetryInputCaptureInterceptor"), m_input(std::move(input)) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override { return w.write(m_name); }
  std::string_view name() const override { return m_name; }
  api::interceptors::HookResult read_before_execution(const api::interceptors::BeforeSerializationView& ctx, ConfigBag& bag) const override {
    namespace metrics = ovx_fernix_runtime::client::metrics;
    const auto* settings = bag.load<metrics::TelemetryInputCaptureSettings>();
    if (settings == nullptr || (settings->metric_attributes.empty() && settings->trace_attributes.empty())) return {};
    const ovx_fernix_types::TypeErasedBox& input = ctx.input();
    // This check must come before the loop, because the member readers downcast the box to the
    // input type without checking it themselves. Unlike the endpoint interceptor, a mismatch here
    // lets the call go on: telemetry does not fail a request.
    if (!(input.key() == m_input.key)) return {};
    metrics::CapturedTelemetryAttributes captured;
    // `value` refers to the optional inside the input box, so nothing is copied until a member is
    // both set and named in the settings. Unset members get no entry, not an empty one.
    for (const auto& m : m_input.capture)
      if (const auto& value = m.value(input); value && metrics::string_list_contains(*settings, m.name))
        captured.values[std::string(m.name)] = *value;
    bag.top_layer_mut().put(std::move(captured));
    return {};
  }
  uint32_t overridden_hooks() const override { return api::interceptors::hook_bit(0); }

 private:
  std::string m_name;
  InputAccess m_input;
};

namespace {

ovx_fernix_types::FrozenLayer operation_layer(const OperationInfo& info, const ServiceDescriptor& service,
                                              api::ser_de::SharedRequestSerializer serializer, api::ser_de::SharedResponseDeserializer deserializer) {
  ovx_fernix_types::Layer layer{std::string(info.name)};
  layer.put(std::move(serializer));
  layer.put(std::move(deserializer));
  layer.put(api::auth::AuthSchemeOptionResolverParams::make(AuthParams{info.name}));
  // The marker is stored only for a sensitive output; for other operations the layer has no such
  // entry at all. The signing settings below follow the same pattern.
  if (info.sensitive_output) layer.put(api::ser_de::SensitiveOutput{});
  layer.put(api::orchestrator::Metadata(std::string(info.name), std::string(service.service_name)));
  if (info.signed_request) layer.put(ovx_runtime::auth::sigv4::SigV4OperationSigningConfig{});
  return std::move(layer).freeze();
}

// An operation with capturable members captures them before anything else runs.
RuntimeComponentsBuilder operation_components(const OperationInfo& info, const ServiceDescriptor& service, InputAccess input,
                                              const retries::OperationErrorAccess& error) {
  using api::interceptors::SharedInterceptor;
  using api::retries::SharedRetryClassifier;
  RuntimeComponentsBuilder b(info.name);
  // The key is copied out first because `input` may be moved into the capture interceptor on the
  // next line, while the endpoint interceptor still needs the key afterwards.
  const ovx_fernix_types::TypeKey input_key = input.key;
  if (!input.capture.empty()) b.push_interceptor(SharedInterceptor::permanent(TelemetryInputCaptureInterceptor(info.name, std::move(input))));
  b.push_interceptor(SharedInterceptor::permanent(ovx_fernix_runtime::client::stalled_stream_protection::StalledStreamProtectionInterceptor()));
  b.push_interceptor(SharedInterceptor::permanent(EndpointParamsInterceptor(info, service.endpoint_params_form, input_key)));
  b.push_retry_classifier(SharedRetryClassifier::make(retries::erased::TransientErrorClassifier(error.type_path)));
  b.push_retry_classifier(SharedRetryClassifier::make(retries::erased::ModeledAsRetryableClassifier(error)));
  // This classifier can add the server's delay to a verdict reached before it, so it is pushed
  // after the transient and modeled ones, which return retries without a delay.
  b.push_retry_classifier(SharedRetryClassifier::make(retries::erased::OvxErrorCodeClassifier(error, info.transient_codes)));
  b.push_retry_classifier(SharedRetryClassifier::make(retries::erased::ServiceClockSkewClassifier(error)));
  return b;
}

}  // namespace

// Serializer and deserializer are moved into the layer, and the input access into the components.
// `info` is kept by address and read again by `write_diagnostic`.
ErasedOperationRuntimePlugin::ErasedOperationRuntimePlugin(const OperationInfo& info, const ServiceDescriptor& service,
                                                           api::ser_de::SharedRequestSerializer serializer,
                                                           api::ser_de::SharedResponseDeserializer deserializer, InputAccess input,
                                                           const retries::OperationErrorAccess& error)
    : m_info(&info),
      m_config(operation_layer(info, service, std::move(serializer), std::move(deserializer))),
      m_components(operation_components(info, service, std::move(input), error)) {}
ErasedOperationRuntimePlugin::ErasedOperationRuntimePlugin(ErasedOperationRuntimePlugin&&) noexcept = default;
ErasedOperationRuntimePlugin::~ErasedOperationRuntimePlugin() = default;

ovx_fernix_types::WriteResult ErasedOperationRuntimePlugin::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.write(m_info->name);
}
std::optional<ovx_fernix_types::FrozenLayer> ErasedOperationRuntimePlugin::config() const { return m_config; }
// The components are lent, not copied, so this plugin must stay alive while a call uses them. The
// builder passed in is ignored, which fits `fixed_components()` being true.
api::runtime_plugin::PluginComponents ErasedOperationRuntimePlugin::runtime_components(const RuntimeComponentsBuilder&) const {
  return api::runtime_plugin::PluginComponents::borrowed(m_components);
}

ovx_fernix_types::WriteResult ErasedResponseDeserializer::write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const {
  return w.write(m_name);
}

api::interceptors::context::OutputOrError ErasedResponseDeserializer::deserialize_nonstreaming(
    const ovx_fernix_runtime_api::http::HttpResponse& response) const {
  using api::orchestrator::OrchestratorError;
  const auto* bytes = response.body().bytes();
  // The body must already be in memory when this runs; a body without bytes is a broken invariant
  // and ends in `fatal`, not in an error result.
  if (bytes == nullptr) ovx::base::fatal("body loaded");
  // The request id is extracted only when debug logging is on for this target, which spares other
  // calls the header lookup.
  if (ovx::base::log::enabled(ovx::base::log::Level::debug, m_log_target)) {
    auto id = ovx_types::request_id::extract_request_id(response.headers());
    ovx::base::log::write(ovx::base::log::Level::debug, m_log_target, "read response",
                          {{"request_id", id ? std::string(*id) : std::string("None")}});
  }
  const uint16_t status = response.status().as_u16();
  // Anything outside 200 to 299 is an error answer: 299 still goes to the output reader, while 304
  // goes to the error reader.
  if (status < 200 || status > 299) return std::unexpected(OrchestratorError::operation(m_read_error(response.headers(), bytes->view())));
  auto out = m_read(response.headers(), bytes->view());
  // An unreadable success answer also becomes an operation error, so the retry classifiers can see
  // it through `operation_error`.
  if (!out) return std::unexpected(OrchestratorError::operation(m_unhandled(std::move(out.error()))));
  return std::move(*out);
}

// `handle` is taken by value and lives in the coroutine frame, which keeps `service` valid across
// the suspension. `info` is a reference, so the caller must keep it alive until the task has
// finished.
ovx::runtime::Task<std::expected<ovx_fernix_types::TypeErasedBox, SendError<ovx_fernix_types::TypeErasedError>>> send_erased(
    std::shared_ptr<const Handle> handle, const OperationInfo& info, ovx_fernix_types::TypeErasedBox input, SharedRuntimePlugin operation,
    std::optional<Builder> config_override) {
  namespace log = ovx::base::log;
  const RuntimePlugins plugins = operation_runtime_plugins(*handle, std::move(operation), std::move(config_override));
  const ServiceDescriptor& service = handle->conf.service();
  // The invocation id is drawn inside the lambda, so it costs nothing unless the span asks for its
  // fields. The span is a local and stays open until the coroutine returns, covering the whole
  // orchestrator run.
  log::Span span(log::Level::debug, info.log_target, info.span_name, [&] {
    return std::vector<log::Field>{{"rpc.service", std::string(service.service_name)},
                                   {"rpc.method", std::string(info.name)},
                                   {"sdk_invocation_id", std::to_string(draw_invocation_id())},
                                   {"rpc.system", "ovx-api"}};
  });
  auto ctx = co_await ovx_fernix_runtime::client::orchestrator::invoke_with_stop_point(
      service.service_name, info.name, std::move(input), plugins, ovx_fernix_runtime::client::orchestrator::StopPoint::none);
  // An error here means that no context came back; with a context, `finalize` yields the output or
  // the error of the call.
  if (!ctx) co_return std::unexpected(std::move(ctx.error()));
  co_return std::move(*ctx).finalize();
}

}  // namespace ovx_sdk_core::client::operation
