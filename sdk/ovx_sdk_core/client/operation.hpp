// The shape every generated operation shares: its runtime plugin (serializer, deserializer, auth
// parameters, metadata and signing settings in its layer; the telemetry input capture,
// stalled-stream protection, the endpoint-parameters interceptor and the four retry classifiers
// in its components), the response deserializer, the default-header rule of the serializers, and
// `send`, which runs the orchestrator inside the call's span and takes the typed output or error
// back.
//
// The skeleton is compiled once, in this library, over erased types: the input and output travel
// as boxes, the error as an erased error, and what it needs of their types (the input's key and
// capturable members, the error's code and retry kind, the readers of an answer) as plain data
// and function pointers. The typed names below (`OperationRuntimePlugin`, `ResponseDeserializer`,
// `send`) are thin shims that fill these in.
//
// Plugins and interceptors are stateless and serve any number of calls at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/fatal.hpp"
#include "platform/runtime/task.hpp"
#include "sdk/ovx_fernix_runtime_api/client/orchestrator.hpp"
#include "sdk/ovx_fernix_runtime_api/client/ser_de.hpp"
#include "sdk/ovx_sdk_core/client/config.hpp"
#include "sdk/ovx_sdk_core/client/retries.hpp"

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

// An input member that telemetry may capture: its wire name ("RoleQrn") and its slot.
template <class Input>
struct CapturableMember {
  std::string_view name;
  std::optional<std::string> Input::*member;
};

// What the shared skeleton knows of an operation's input type: its key, and its capturable members
// by wire name, each read from a box that holds the input.
struct InputAccess {
  struct Member {
    std::string_view name;
    std::function<const std::optional<std::string>&(const ovx_fernix_types::TypeErasedBox&)> value;
  };
  ovx_fernix_types::TypeKey key;
  std::vector<Member> capture;
};

template <class Input>
InputAccess input_access(const std::vector<CapturableMember<Input>>& capture) {
  InputAccess access{ovx_fernix_types::type_key<Input>(), {}};
  access.capture.reserve(capture.size());
  for (const auto& m : capture)
    access.capture.push_back({m.name, [slot = m.member](const ovx_fernix_types::TypeErasedBox& input) -> const std::optional<std::string>& {
                                return input.downcast_ref<Input>()->*slot;
                              }});
  return access;
}

// The operation's own plugin (order `Overrides`), compiled once for every operation: the layer
// (serializer, deserializer, auth parameters, metadata, signing settings) and the components (the
// telemetry input capture when the input has capturable members, first; stalled-stream
// protection; the endpoint-parameters interceptor; the four retry classifiers). Both are
// immutable, so they are built once, when the plugin is made, and lent to every call.
class ErasedOperationRuntimePlugin : public api::runtime_plugin::RuntimePlugin {
 public:
  ErasedOperationRuntimePlugin(const OperationInfo& info, const ServiceDescriptor& service, api::ser_de::SharedRequestSerializer serializer,
                               api::ser_de::SharedResponseDeserializer deserializer, InputAccess input,
                               const retries::OperationErrorAccess& error);
  ErasedOperationRuntimePlugin(ErasedOperationRuntimePlugin&&) noexcept;
  ~ErasedOperationRuntimePlugin() override;
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  std::optional<ovx_fernix_types::FrozenLayer> config() const override;
  api::runtime_plugin::PluginComponents runtime_components(const RuntimeComponentsBuilder&) const override;
  bool fixed_components() const override { return true; }

 private:
  const OperationInfo* m_info;
  ovx_fernix_types::FrozenLayer m_config;
  RuntimeComponentsBuilder m_components;
};

// The plugin of an operation whose input is `Input` and error `Error`.
template <class Input, class Error>
class OperationRuntimePlugin final : public ErasedOperationRuntimePlugin {
 public:
  OperationRuntimePlugin(const OperationInfo& info, const ServiceDescriptor& service, api::ser_de::SharedRequestSerializer serializer,
                         api::ser_de::SharedResponseDeserializer deserializer, std::vector<CapturableMember<Input>> capture = {})
      : ErasedOperationRuntimePlugin(info, service, std::move(serializer), std::move(deserializer), input_access<Input>(capture),
                                     retries::operation_error_access<Error>()) {}
};

// A response deserializer, compiled once: a 200-299 answer goes to `read` (whose failure becomes
// the operation's `Unhandled` by `unhandled`), any other answer to `read_error`.
class ErasedResponseDeserializer : public api::ser_de::DeserializeResponse {
 public:
  using OutputReader = std::expected<ovx_fernix_types::TypeErasedBox, BoxError> (*)(const ovx_fernix_runtime_api::http::Headers&,
                                                                                   std::string_view);
  using ErrorReader = ovx_fernix_types::TypeErasedError (*)(const ovx_fernix_runtime_api::http::Headers&, std::string_view);
  using UnhandledMaker = ovx_fernix_types::TypeErasedError (*)(BoxError);
  ErasedResponseDeserializer(std::string_view name, std::string_view log_target, OutputReader read, ErrorReader read_error,
                             UnhandledMaker unhandled)
      : m_name(name), m_log_target(log_target), m_read(read), m_read_error(read_error), m_unhandled(unhandled) {}
  ovx_fernix_types::WriteResult write_diagnostic(ovx_fernix_types::DiagnosticWriter& w) const override;
  api::interceptors::context::OutputOrError deserialize_nonstreaming(const ovx_fernix_runtime_api::http::HttpResponse& response) const override;

 private:
  std::string_view m_name;
  std::string_view m_log_target;
  OutputReader m_read;
  ErrorReader m_read_error;
  UnhandledMaker m_unhandled;
};

// An operation's response deserializer: `Read(headers, body)` reads a 200-299 answer, whose read
// failure is `Unhandled` with the reader's error; `ReadError(headers, body)` turns any other
// answer into the operation error.
template <class Output, class E, auto Read, E (*ReadError)(const ovx_fernix_runtime_api::http::Headers&, std::string_view)>
class ResponseDeserializer final : public ErasedResponseDeserializer {
 public:
  ResponseDeserializer(std::string_view name, std::string_view log_target)
      : ErasedResponseDeserializer(name, log_target, &read_output, &read_error, &unhandled) {}

 private:
  static std::expected<ovx_fernix_types::TypeErasedBox, BoxError> read_output(const ovx_fernix_runtime_api::http::Headers& headers,
                                                                             std::string_view body) {
    auto out = Read(headers, body);
    if (!out) return std::unexpected(ovx_fernix_types::box_error(std::move(out.error())));
    return ovx_fernix_types::erase_value(std::move(*out));
  }
  static ovx_fernix_types::TypeErasedError read_error(const ovx_fernix_runtime_api::http::Headers& headers, std::string_view body) {
    return ovx_fernix_types::TypeErasedError(ReadError(headers, body));
  }
  static ovx_fernix_types::TypeErasedError unhandled(BoxError source) {
    return ovx_fernix_types::TypeErasedError(E::unhandled_from_source(std::move(source)));
  }
};

// A uniform number from 1000000 to 9999999 from this thread's generator, for the call's span.
uint32_t draw_invocation_id();

template <class Error>
using SendError = api::orchestrator::ServiceCallError<Error>;

// Runs one call: the request's plugin list, the span (debug level, opened only when enabled) and
// the orchestrator; the output and the service error still erased.
[[nodiscard]] ovx::runtime::Task<std::expected<ovx_fernix_types::TypeErasedBox, SendError<ovx_fernix_types::TypeErasedError>>> send_erased(
    std::shared_ptr<const Handle> handle, const OperationInfo& info, ovx_fernix_types::TypeErasedBox input, SharedRuntimePlugin operation,
    std::optional<Builder> config_override);

// `send_erased`, then the typed output or error. An output or service error of another type is a
// broken invariant.
template <class Output, class Error>
ovx::runtime::Task<std::expected<Output, SendError<Error>>> send(std::shared_ptr<const Handle> handle, const OperationInfo& info,
                                                                 ovx_fernix_types::TypeErasedBox input, SharedRuntimePlugin operation,
                                                                 std::optional<Builder> config_override) {
  auto result = co_await send_erased(std::move(handle), info, std::move(input), std::move(operation), std::move(config_override));
  if (!result)
    co_return std::unexpected(std::move(result.error()).template map_service_error<Error>([](ovx_fernix_types::TypeErasedError erased) {
      auto e = std::move(erased).template downcast<Error>();
      if (!e) ovx::base::fatal("correct error type");
      return std::move(*e);
    }));
  auto value = ovx_fernix_types::downcast_erased<Output>(std::move(*result));
  if (!value) ovx::base::fatal("correct output type");
  co_return std::move(*value);
}

}  // namespace ovx_sdk_core::client::operation
