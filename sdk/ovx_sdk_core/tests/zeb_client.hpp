// A client made of nothing but a descriptor, an endpoint resolver and one operation's serializer
// and reader, for the core's tests: the service "Zeb", whose "Ping" is unsigned and "Pong" signed.
#pragma once

#include "sdk/ovx_fernix_runtime/tests/operation_fakes.hpp"
#include "sdk/ovx_sdk_core/client/errors.hpp"
#include "sdk/ovx_sdk_core/client/operation.hpp"
#include "sdk/ovx_sdk_core/endpoint_resolver.hpp"

namespace zeb {

namespace core = ovx_sdk_core::client;
using ovx_fernix_runtime::testing::Answer;
using ovx_fernix_runtime::testing::ScriptedConnector;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

// "https://zeb.REGION.test", or the configured endpoint.
struct ZebResolver {
  std::expected<ovx_fernix_types::endpoint::Endpoint, ovx_fernix_types::endpoint::ResolveEndpointError> resolve(
      const ovx_sdk_core::Params& p) const {
    if (p.endpoint) return ovx_fernix_types::endpoint::Endpoint::builder().url(*p.endpoint).build();
    // This check has to come before the region is dereferenced below; a missing region becomes an
    // error result.
    if (!p.region) return std::unexpected(ovx_fernix_types::endpoint::ResolveEndpointError::message("Invalid Configuration: Missing Region"));
    return ovx_fernix_types::endpoint::Endpoint::builder().url("https://zeb." + *p.region + ".test").build();
  }
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("ZebResolver"); }
};

// The descriptor is a function-local static, built on first use and shared by all callers, so the
// returned reference stays valid after the call. "Ping" has an auth override to "noAuth"; "Pong"
// has none and takes the default "sigv4".
inline const core::ServiceDescriptor& service() {
  static const core::ServiceDescriptor s{
      .service_name = "Zeb",
      .service_id = "zeb",
      .api_version = "0.1.0",
      .signing_name = "zeb",
      .config_layer_name = "zeb::config::Config",
      .override_layer_name = "zeb::config::ConfigOverrideRuntimePlugin",
      .service_layer_name = "ZebService",
      .metrics_scope = "ovx-sdk-zeb",
      .endpoint_service_id = "Zeb",
      .auth_defaults = {"sigv4"},
      .auth_overrides = {{"Ping", {"noAuth"}}},
      .make_endpoint_resolver =
          [] {
            // Each call makes a new resolver. The wrapper lets ZebResolver take typed Params while
            // being handed out as a shared, type-erased resolver.
            return ovx_fernix_runtime_api::client::runtime_components::SharedEndpointResolver::make(
                ovx_sdk_core::DowncastParams<ZebResolver>(ZebResolver()));
          },
  };
  return s;
}

// The one modelled error. Its code has to match the "Busy" that the deserializer looks for in the
// body.
struct BusyTag {
  static constexpr std::string_view name = "BusyException";
  static constexpr std::string_view display_text = "BusyException";
  static constexpr std::string_view code = "Busy";
  static constexpr core::errors::RetryErrorKind retry_kind = core::errors::RetryErrorKind::server_error;
};
struct ZebErrorName {
  static constexpr std::string_view type_path = "zeb::ZebError";
};
using ZebError = core::errors::OperationError<ZebErrorName, BusyTag>;

struct Input {
  std::string text;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("Input").field("text", text).finish(); }
};
struct Output {
  std::string body;
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.record("Output").field("body", body).finish(); }
};

struct Serializer final : ovx_fernix_runtime_api::client::ser_de::SerializeRequest {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("Serializer"); }
  // The input arrives type-erased and the downcast result is dereferenced unchecked, so it must
  // hold an Input, which is what call() puts in. The text becomes the whole request body, which
  // lets a test recognise its request.
  std::expected<ovx_fernix_runtime_api::http::HttpRequest, ovx_fernix_types::BoxError> serialize_input(ovx_fernix_types::TypeErasedBox input,
                                                                                                    ovx_fernix_types::ConfigBag&) const override {
    ovx_fernix_runtime_api::http::HttpRequest r(ovx_fernix_types::SdkBody::from_string(input.downcast_ref<Input>()->text));
    r.set_method(ovx_fernix_runtime_api::http::Method::from_text("POST").value());
    (void)r.set_uri("/");
    return r;
  }
};

// 200: the body; otherwise the error code is the body, "Busy" modelled.
struct Deserializer final : ovx_fernix_runtime_api::client::ser_de::DeserializeResponse {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("Deserializer"); }
  // Yields a type-erased Output or a type-erased ZebError; call() names the same two types when it
  // sends, so they must be changed together.
  ovx_fernix_runtime_api::client::interceptors::context::OutputOrError deserialize_nonstreaming(
      const ovx_fernix_runtime_api::http::HttpResponse& response) const override {
    // The bytes are read directly, so the body must already be in memory.
    std::string body(response.body().bytes()->view());
    // Only exactly 200 is a success; another 2xx status would be read as an error with the body as
    // its code.
    if (response.status().as_u16() == 200) return ovx_fernix_types::erase_value(Output{body});
    auto meta = ovx_fernix_types::ErrorMetadata::builder().code(body).build();
    // An answer of 500 with body "Busy" becomes the modelled exception, one with body "Other" an
    // unhandled error. Both carry the code in their metadata.
    ZebError e = body == "Busy" ? ZebError(core::errors::Exception<BusyTag>{std::nullopt, meta}) : ZebError::unhandled_from_metadata(meta);
    return std::unexpected(ovx_fernix_runtime_api::client::orchestrator::OrchestratorError::operation(ovx_fernix_types::TypeErasedError(std::move(e))));
  }
};

// Both entries are statics, so the references outlive the call. Any name other than "Ping" gives
// the "Pong" entry, a misspelt one included.
inline const core::operation::OperationInfo& info(std::string_view name) {
  static const core::operation::OperationInfo ping{"Ping", "Zeb.Ping", "zeb::operation::ping", "PingEndpointParamsInterceptor", "Input", false, false, {"RequestTimeout"}};
  static const core::operation::OperationInfo pong{"Pong", "Zeb.Pong", "zeb::operation::pong", "PongEndpointParamsInterceptor", "Input", false, true, {"RequestTimeout"}};
  return name == "Ping" ? ping : pong;
}

// Sends one operation through the real send path, with a plugin built anew for each call from the
// operation's info, the service descriptor and the serializer pair. The name is used only to pick
// the info before this function returns, so its view need not outlive the call. A builder in `o`
// is passed on as this call's own configuration.
inline ovx::runtime::Task<std::expected<Output, core::operation::SendError<ZebError>>> call(std::shared_ptr<const core::Handle> handle, std::string_view op,
                                                                                     std::string text, std::optional<core::Builder> o = {}) {
  auto plugin = ovx_fernix_runtime_api::client::runtime_plugin::SharedRuntimePlugin::make(core::operation::OperationRuntimePlugin<Input, ZebError>(
      info(op), service(), ovx_fernix_runtime_api::client::ser_de::SharedRequestSerializer::make(Serializer{}),
      ovx_fernix_runtime_api::client::ser_de::SharedResponseDeserializer::make(Deserializer{})));
  return core::operation::send<Output, ZebError>(std::move(handle), info(op), ovx_fernix_types::erase_value(Input{std::move(text)}),
                                                 std::move(plugin), std::move(o));
}

// Sets only status and body; the other fields of the scripted answer keep their defaults.
inline Answer answer(uint16_t status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// The shared configuration of a Zeb client over `connector`: signing credentials, three attempts.
inline ovx_types::sdk_config::SdkConfigBuilder base_config(const ScriptedConnector& connector) {
  ovx_types::sdk_config::SdkConfigBuilder b;
  b.set_behavior_version(ovx_fernix_types::BehaviorVersion::latest());
  b.set_http_client(ovx_fernix_runtime::testing::client_for(connector));
  b.set_credentials_provider(ovx_credential_types::SharedCredentialsProvider::make(ovx_credential_types::StaticCredentialsProvider(
      ovx_credential_types::Credentials("AKIDZEB", "zeb-secret", std::nullopt, std::nullopt, "test"))));
  ovx_fernix_types::retry::RetryConfig retry;
  // Counts the first try, so a request is sent again at most twice. The 1 ms initial backoff keeps
  // retrying tests quick.
  retry.max_attempts = 3;
  retry.initial_backoff = ovx::base::Duration::millis(1);
  b.set_retry_config(retry);
  return b;
}

// Builds the client from the shared configuration with the same descriptor that call() gives its
// plugin. The handle is shared and const, so one can serve several calls.
inline std::shared_ptr<const core::Handle> handle_for(const ovx_types::sdk_config::SdkConfig& c) {
  return core::from_conf(std::move(core::Builder::from_sdk_config(c)).build(service()));
}

}  // namespace zeb
