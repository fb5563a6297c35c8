/*
 * Fetches credentials with an HTTP GET and turns the answer into credentials or a typed error.
 * `Builder::build` collects settings in a layer and parts in a components builder, then joins both
 * with the serializer and deserializer into the operation the provider keeps. Each `credentials`
 * call sends its optional authorization text through `RequestWriter`, and the response returns
 * through `ResponseReader` to `parse_http_credentials_response`. The error kind chosen there
 * decides what `HttpCredentialRetryClassifier` answers, so those two must change together.
 */
#include "sdk/ovx_config/http_credential_provider.hpp"

#include "platform/base/encoding.hpp"
#include "sdk/ovx_config/json_credentials.hpp"
#include "sdk/ovx_fernix_runtime/client/auth/no_auth.hpp"
#include "sdk/ovx_fernix_runtime/client/defaults.hpp"
#include "sdk/ovx_fernix_runtime/client/http/connection_poisoning.hpp"
#include "sdk/ovx_fernix_runtime/client/identity/cache.hpp"
#include "sdk/ovx_fernix_runtime/client/metrics.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/classifiers.hpp"
#include "sdk/ovx_sdk_core/client/retries.hpp"

namespace ovx_config::http_credential_provider {

namespace {

namespace api = ovx_fernix_runtime_api::client;
using ovx_credential_types::Credentials;
using ovx_credential_types::CredentialsError;
using ovx_fernix_types::BoxError;
using ovx_fernix_types::ConfigBag;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

// The operation takes no endpoint or auth parameters; the resolvers expect a record all the same.
struct NoParams {
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("()"); }
};

// For the transient-error classifier's diagnostic.
struct CredentialsErrorName {
  static constexpr std::string_view type_path = "ovx_credential_types::provider::error::CredentialsError";
};

// Turns the type-erased input into the GET request. It knows only the path; the endpoint is given
// separately to the resolver set in `build`.
struct RequestWriter final : api::ser_de::SerializeRequest {
  explicit RequestWriter(std::string p) : path(std::move(p)) {}
  std::string path;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.record("RequestWriter").field("path", path).finish(); }
  std::expected<ovx_fernix_runtime_api::http::HttpRequest, BoxError> serialize_input(ovx_fernix_types::TypeErasedBox input,
                                                                                    ConfigBag&) const override {
    const auto* auth = input.downcast_ref<HttpProviderAuth>();
    // `credentials` passes exactly this type, so a mismatch is a programming error and ends the
    // process instead of becoming a load error.
    if (auth == nullptr) ovx::base::fatal("correct type");
    ovx_fernix_runtime_api::http::HttpRequest request;
    request.set_method(ovx_fernix_runtime_api::http::Method::from_text("GET").value());
    // `build` does not check the path, so one that cannot be parsed shows up here, as an error of
    // the request being made.
    if (auto set = request.set_uri(path); !set) return std::unexpected(ovx_fernix_types::box_error(std::move(set.error())));
    (void)request.headers_mut().insert(ovx_fernix_runtime_api::http::StaticName("accept"), "application/json");
    // Without authorization text the header is left out altogether, not sent empty. Text the
    // header map refuses fails the request before it is sent.
    if (auth->auth) {
      auto inserted = request.headers_mut().insert_value("authorization", {*auth->auth, true});
      if (!inserted) return std::unexpected(ovx_fernix_types::box_error(std::move(inserted.error())));
    }
    return request;
  }
};

struct ResponseReader final : api::ser_de::DeserializeResponse {
  explicit ResponseReader(std::string_view name) : provider_name(name) {}
  // A view, not a copy, and read again for each response: the name given to `build` must live as
  // long as the provider, as a string literal does.
  std::string_view provider_name;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("ResponseReader"); }
  api::interceptors::context::OutputOrError deserialize_nonstreaming(const ovx_fernix_runtime_api::http::HttpResponse& response) const override {
    auto parsed = parse_http_credentials_response(provider_name, response);
    // The `CredentialsError` is wrapped as an operation error with its type kept. Both the retry
    // classifier and `credentials` rely on getting that same type back out.
    if (!parsed)
      return std::unexpected(api::orchestrator::OrchestratorError::operation(ovx_fernix_types::TypeErasedError(std::move(parsed.error()))));
    return ovx_fernix_types::erase_value(std::move(*parsed));
  }
};

}  // namespace

WriteResult HttpCredentialProvider::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("HttpCredentialProvider")
      .field_with("operation",
                  [&](DiagnosticWriter& o) {
                    return m_operation.write_diagnostic(
                        o, "ovx_config::http_credential_provider::HttpProviderAuth, ovx_credential_types::Credentials, ovx_credential_types::CredentialsError");
                  })
      .finish();
}

WriteResult HttpProviderAuth::write_diagnostic(DiagnosticWriter& w) const {
  // Shows whether authorization text is present, never the text itself.
  return w.record("HttpProviderAuth").field("auth", std::string_view(auth ? "Some(** redacted **)" : "None")).finish();
}

// Asks for a retry in one case: a success status whose body could not be read as credentials.
// Status 200 with broken JSON gives `server_error`; status 200 with an error document, or status
// 404, carries a provider error and gives no action here, which leaves the decision to the other
// classifiers.
api::retries::RetryAction HttpCredentialRetryClassifier::classify(const api::interceptors::InterceptorContext& ctx) const {
  using api::retries::RetryAction;
  const auto* outcome = ctx.output_or_error();
  // Nothing to judge before there is an outcome, or when the outcome is a success.
  if (outcome == nullptr || outcome->has_value()) return RetryAction::no_action_indicated();
  const auto* erased = outcome->error().as_operation_error();
  // Failures that did not come from the deserializer, such as one in sending the request, are not
  // this classifier's concern.
  if (erased == nullptr) return RetryAction::no_action_indicated();
  const auto* error = erased->downcast_ref<CredentialsError>();
  // The response is needed for its status below, so an error without one is passed over.
  if (error == nullptr || ctx.response() == nullptr) return RetryAction::no_action_indicated();
  uint16_t status = ctx.response()->status().as_u16();
  if (error->kind() == ovx_credential_types::ProviderErrorKind::unhandled && status >= 200 && status <= 299)
    return RetryAction::server_error();
  return RetryAction::no_action_indicated();
}

ovx_credential_types::CredentialsResult parse_http_credentials_response(std::string_view provider_name,
                                                                        const ovx_fernix_runtime_api::http::HttpResponse& response) {
  uint16_t status = response.status().as_u16();
  // The status is judged before the body is looked at, so an error document sent with status 500
  // is reported by its status alone. Being a provider error, it is not picked up by
  // `HttpCredentialRetryClassifier`.
  if (status < 200 || status > 299)
    return std::unexpected(CredentialsError::provider_error(ovx_fernix_types::message_error(
        "Non-success status from HTTP credential provider: StatusCode(" + std::to_string(status) + ")")));
  const auto* bytes = response.body().bytes();
  // A body that does not hold its bytes in memory is read as empty text.
  std::string_view body = bytes ? bytes->view() : std::string_view();
  // From here on, a body that cannot be understood is `unhandled`, the kind that the classifier
  // turns into a retry when the status is 200 to 299.
  if (!ovx::base::is_valid_utf8(body))
    return std::unexpected(CredentialsError::unhandled(ovx_fernix_types::message_error("invalid utf-8 sequence")));
  auto document = json_credentials::parse_json_credentials(body);
  if (!document) return std::unexpected(CredentialsError::unhandled(ovx_fernix_types::box_error(std::move(document.error()))));
  // A well-formed document may still report a failure under a success status. That is the
  // service's own answer, so it becomes a provider error and not the retryable kind.
  if (const auto* e = std::get_if<json_credentials::ErrorCodeDocument>(&*document))
    return std::unexpected(CredentialsError::provider_error(ovx_fernix_types::message_error(
        "failed to load credentials [" + std::string(e->code.view()) + "]: " + std::string(e->message.view()))));
  const auto& c = std::get<json_credentials::RefreshableCredentials>(*document);
  ovx_credential_types::CredentialsBuilder builder;
  builder.access_key_id(c.access_key_id.view())
      .secret_access_key(c.secret_access_key.view())
      .session_token(c.session_token.view())
      .expiry(c.expiration)
      .provider_name(provider_name);
  // The account is the one optional part of the document; the fields set above are read without a
  // test.
  if (c.account_id) builder.account_id(ovx_credential_types::AccountId{std::string(c.account_id->view())});
  return builder.build();
}

// Puts together everything the operation needs once, so that later calls only supply the
// authorization text. It sends nothing itself.
HttpCredentialProvider Builder::build(std::string_view provider_name, std::string endpoint, std::string path) && {
  // `value_or` evaluates its argument either way, so a default configuration is created even when
  // one was supplied.
  provider_config::ProviderConfig config = m_provider_config.value_or(provider_config::new_provider_config());
  ovx_fernix_types::Layer layer("HttpCredentialProvider");
  layer.put(ovx_fernix_types::endpoint::EndpointResolverParams::make(NoParams{}));
  layer.put(api::auth::AuthSchemeOptionResolverParams::make(NoParams{}));
  ovx_fernix_types::timeout::TimeoutConfig timeouts;
  timeouts.connect_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(ovx::base::Duration::seconds(2));
  timeouts.read_timeout = ovx_fernix_types::timeout::TimeoutSetting::set(ovx::base::Duration::seconds(5));
  layer.put(timeouts);
  // The response body carries the secret key and session token, so the output is marked sensitive.
  layer.put(api::ser_de::SensitiveOutput{});
  ovx_fernix_types::retry::RetryConfig retry;  // one attempt unless a sleep allows back-off
  api::runtime_components::RuntimeComponentsBuilder components("operation");
  components.push_interceptor(api::interceptors::SharedInterceptor::make(ovx_fernix_runtime::client::http::connection_poisoning::ConnectionPoisoningInterceptor()));
  components.set_endpoint_resolver(
      api::runtime_components::SharedEndpointResolver::make(ovx_fernix_runtime::client::defaults::StaticUriEndpointResolver(std::move(endpoint))));
  // The option, the scheme and the identity resolver must all use the same no-auth id to fit
  // together. Authorization plays no part in this scheme: the serializer writes that header
  // itself.
  components.set_auth_scheme_option_resolver(api::auth::SharedAuthSchemeOptionResolver::make(
      api::auth::StaticAuthSchemeOptionResolver({api::auth::AuthSchemeOption(api::auth::no_auth_scheme_id)})));
  components.push_auth_scheme(api::auth::SharedAuthScheme::make(ovx_fernix_runtime::client::auth::no_auth::NoAuthScheme()));
  components.set_identity_resolver(api::auth::no_auth_scheme_id,
                                   api::identity::SharedIdentityResolver::make(api::identity::NoAuthIdentityResolver{}));
  components.set_identity_cache(ovx_fernix_runtime::client::identity::no_cache());
  // With no client in the configuration, the slot is left unset here.
  if (config.http_client()) components.set_http_client(*config.http_client());
  // Retrying needs a way to wait, so the classifiers and the higher limit come only with a sleep
  // implementation.
  if (config.sleep_impl()) {
    // Three attempts in all, the first included, so at most two retries.
    retry.max_attempts = 3;
    components.push_retry_classifier(api::retries::SharedRetryClassifier::make(HttpCredentialRetryClassifier()));
    // These two cover what the first classifier leaves alone: transient errors and failures judged
    // by HTTP status.
    components.push_retry_classifier(
        api::retries::SharedRetryClassifier::make(ovx_sdk_core::client::retries::TransientErrorClassifier<CredentialsErrorName>()));
    components.push_retry_classifier(
        api::retries::SharedRetryClassifier::make(ovx_fernix_runtime::client::retries::classifiers::HttpStatusCodeClassifier()));
    components.set_sleep_impl(*config.sleep_impl());
  }
  // Has to follow the branch above, which may still raise `max_attempts`; stored earlier, the
  // layer would miss the change.
  layer.put(retry);
  components.set_time_source(config.time_source());

  using ovx_fernix_runtime_api::client::runtime_plugin::SharedRuntimePlugin;
  using ovx_fernix_runtime_api::client::runtime_plugin::StaticRuntimePlugin;
  // The path and provider name label the metrics, unlike the fixed names given to the operation
  // below. `path` is copied here because the serializer still needs it.
  auto metrics = ovx_fernix_runtime::client::metrics::MetricsRuntimePluginBuilder()
                     .scope("ovx_config::http_credential_provider")
                     .time_source(config.time_source())
                     .metadata(api::orchestrator::Metadata(path, std::string(provider_name)))
                     .build();
  if (!metrics) ovx::base::fatal("the metrics plugin has its scope");
  auto builder = HttpCredentialProvider::LoadOperation::builder();
  // The layer is frozen and the components are moved away in this chain, so each setting must be
  // in place before it.
  builder.metadata("HttpCredentialProvider", "LoadCredentials")
      .serializer(api::ser_de::SharedRequestSerializer::make(RequestWriter(path)))
      .deserializer(api::ser_de::SharedResponseDeserializer::make(ResponseReader(provider_name)))
      .runtime_plugin(SharedRuntimePlugin::make(StaticRuntimePlugin().with_config(std::move(layer).freeze()).with_runtime_components(std::move(components))))
      .runtime_plugin(SharedRuntimePlugin::make(std::move(*metrics)));
  if (config.behavior_version()) builder.behavior_version(*config.behavior_version());
  auto op = std::move(builder).build();
  if (!op) ovx::base::fatal("the credential operation has its names, serializer and deserializer");
  return HttpCredentialProvider(std::move(*op));
}

// The body reaches `m_operation` through `this`, so the provider must outlive the returned task.
// `auth` is taken by value and therefore lives in the coroutine itself.
ovx::runtime::Task<ovx_credential_types::CredentialsResult> HttpCredentialProvider::credentials(std::optional<std::string> auth) const {
  // The input is a named local: a temporary inside the awaited expression is not safe here.
  HttpProviderAuth input{std::move(auth)};
  auto out = co_await m_operation.invoke(std::move(input));
  if (out) {
    // The mark is added here and not in the parser, so calling `parse_http_credentials_response`
    // directly gives credentials without it.
    out->features_mut().push_back(ovx_credential_types::CredentialFeature::credentials_http);
    co_return std::move(*out);
  }
  // A service error holds the `CredentialsError` made by the parser. It is returned unwrapped, so
  // the caller sees its original kind, for example a provider error for status 404.
  if (auto* service = std::get_if<HttpCredentialProvider::LoadOperation::Result::error_type::ServiceError>(&out.error().variant_mut()))
    co_return std::unexpected(std::move(service->source));
  // Whatever else stopped the call has no `CredentialsError` of its own, so the whole operation
  // error is boxed as the cause of an unhandled one.
  co_return std::unexpected(CredentialsError::unhandled(ovx_fernix_types::box_error(std::move(out.error()))));
}

}  // namespace ovx_config::http_credential_provider
