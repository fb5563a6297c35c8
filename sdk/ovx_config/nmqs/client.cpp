#include "sdk/ovx_config/nmqs/client.hpp"

#include "platform/base/encoding.hpp"
#include "platform/base/log.hpp"
#include "sdk/constants/constants.hpp"
#include "sdk/ovx_config/environment.hpp"
#include "sdk/ovx_fernix_http/uri.hpp"
#include "sdk/ovx_fernix_runtime/client/auth/no_auth.hpp"
#include "sdk/ovx_fernix_runtime/client/http/connection_poisoning.hpp"
#include "sdk/ovx_fernix_runtime/client/identity/cache.hpp"
#include "sdk/ovx_fernix_runtime/client/metrics.hpp"
#include "sdk/ovx_fernix_runtime/client/retries/strategy/standard.hpp"
#include "sdk/ovx_fernix_runtime/expiring_cache.hpp"
#include "sdk/ovx_runtime/user_agent.hpp"
#include "sdk/ovx_runtime/user_agent/interceptor.hpp"

namespace ovx_config::nmqs::client {

namespace {

namespace api = ovx_fernix_runtime_api::client;
namespace log = ovx::base::log;
using ovx_fernix_runtime_api::http::HttpRequest;
using ovx_fernix_runtime_api::http::HttpResponse;
using ovx_fernix_types::ConfigBag;
using token::TokenError;

constexpr std::string_view token_header = "x-ovx-zb7-metadata-token";
constexpr std::string_view ttl_header = "x-ovx-zb7-metadata-token-ttl-seconds";
const api::auth::AuthSchemeId token_scheme_id{"x-ovx-zb7-metadata-token"};

struct NoParams {
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("()"); }
};

std::expected<HttpRequest, BoxError> request_of(std::string_view method, std::string_view target) {
  HttpRequest request;
  request.set_method(ovx_fernix_runtime_api::http::Method::from_text(method).value());
  if (auto set = request.set_uri(target); !set) return std::unexpected(ovx_fernix_types::box_error(std::move(set.error())));
  return request;
}

// ---- Endpoint -----------------------------------------------------------------------------------

class NmqsEndpointResolver final : public api::runtime_components::EndpointResolver {
 public:
  NmqsEndpointResolver(std::optional<std::string> explicit_uri, std::shared_ptr<const provider_config::ProviderConfig> config,
                       std::optional<EndpointMode> mode_override, std::pair<std::string, std::string> mode_endpoints)
      : m_explicit(std::move(explicit_uri)), m_config(std::move(config)), m_mode_override(mode_override),
        m_mode_endpoints(std::move(mode_endpoints)) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("NmqsEndpointResolver").field("mode_override", m_mode_override).finish();
  }
  api::runtime_components::EndpointFuture resolve(const ovx_fernix_types::endpoint::EndpointResolverParams&) const override {
    return api::runtime_components::EndpointFuture(endpoint());
  }

 private:
  static std::expected<ovx_fernix_types::endpoint::Endpoint, BoxError> from_text(std::string_view text) {
    auto uri = ovx_fernix_http::Uri::parse(text);
    if (!uri) return std::unexpected(build_error(BuildError::Kind::invalid_endpoint_uri, ovx_fernix_types::box_error(std::move(uri.error()))));
    auto endpoint = ovx_fernix_types::endpoint::Endpoint::builder().url(uri->to_string()).build();
    if (!endpoint)
      return std::unexpected(build_error(BuildError::Kind::invalid_endpoint_uri, ovx_fernix_types::box_error(std::move(endpoint.error()))));
    return std::move(*endpoint);
  }
  // Reaches the caller of `get` as Unexpected with the BuildError as its source.
  static BoxError build_error(BuildError::Kind kind, BoxError source) {
    return ovx_fernix_types::box_error(NmqsError::unexpected(ovx_fernix_types::box_error(BuildError(kind, std::move(source)))));
  }

  ovx::runtime::Task<std::expected<ovx_fernix_types::endpoint::Endpoint, BoxError>> endpoint() const {
    if (m_explicit) {
      if (m_mode_override && log::enabled(log::Level::warning, "ovx_config::nmqs::client"))
        log::write(log::Level::warning, "ovx_config::nmqs::client",
                   "Endpoint mode override was set in combination with an explicit endpoint. The mode override will be ignored.",
                   {{"endpoint", *m_explicit}, {"mode", ovx_fernix_types::diagnostic_text(*m_mode_override)}});
      co_return from_text(*m_explicit);
    }
    const provider_config::ProfileLoadOutcome* loaded = co_await m_config->load_profile_files();
    auto profile_value = [&](std::string_view key) -> std::optional<std::string> {
      if (!loaded->has_value()) return std::nullopt;
      auto v = (*loaded)->selected_property(key);
      return v ? std::optional<std::string>(*v) : std::nullopt;
    };
    const ovx::base::Environment& env = *m_config->env();
    if (auto text = environment::env_get(env, "OVX_ZB7_METADATA_SERVICE_ENDPOINT")) co_return from_text(*text);
    if (auto text = profile_value("zb7_metadata_service_endpoint")) co_return from_text(*text);
    EndpointMode mode = EndpointMode::ip_v4;
    std::optional<std::string> mode_text;
    if (!m_mode_override) {
      if (auto text = environment::env_get(env, "OVX_ZB7_METADATA_SERVICE_ENDPOINT_MODE")) mode_text = std::move(*text);
      else mode_text = profile_value("zb7_metadata_service_endpoint_mode");
    }
    if (m_mode_override) {
      mode = *m_mode_override;
    } else if (mode_text) {
      auto parsed = parse_nmqs_endpoint_mode(*mode_text);
      if (!parsed)
        co_return std::unexpected(build_error(BuildError::Kind::invalid_endpoint_mode, ovx_fernix_types::box_error(std::move(parsed.error()))));
      mode = *parsed;
    }
    co_return from_text(mode == EndpointMode::ip_v4 ? m_mode_endpoints.first : m_mode_endpoints.second);
  }

  std::optional<std::string> m_explicit;
  std::shared_ptr<const provider_config::ProviderConfig> m_config;
  std::optional<EndpointMode> m_mode_override;
  std::pair<std::string, std::string> m_mode_endpoints;
};

// ---- Get operation ------------------------------------------------------------------------------

struct GetSerializer final : api::ser_de::SerializeRequest {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("GetSerializer"); }
  std::expected<HttpRequest, BoxError> serialize_input(ovx_fernix_types::TypeErasedBox input, ConfigBag&) const override {
    const auto* path = input.downcast_ref<std::string>();
    if (path == nullptr) ovx::base::fatal("correct type");
    return request_of("GET", *path);
  }
};

struct GetDeserializer final : api::ser_de::DeserializeResponse {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("GetDeserializer"); }
  api::interceptors::context::OutputOrError deserialize_nonstreaming(const HttpResponse& response) const override {
    auto fail = [](InnerNmqsError::Kind k) {
      return std::unexpected(api::orchestrator::OrchestratorError::operation(ovx_fernix_types::TypeErasedError(InnerNmqsError(k))));
    };
    uint16_t status = response.status().as_u16();
    if (status < 200 || status > 299) return fail(InnerNmqsError::Kind::bad_status);
    const auto* bytes = response.body().bytes();
    std::string body = bytes ? std::string(bytes->view()) : std::string();
    if (!ovx::base::is_valid_utf8(body)) return fail(InnerNmqsError::Kind::invalid_utf8);
    return ovx_fernix_types::erase_value(SensitiveString(std::move(body)));
  }
};

// ---- Session token ------------------------------------------------------------------------------

struct TokenInput {
  WriteResult write_diagnostic(DiagnosticWriter& w) const { return w.write("()"); }
};

struct TtlToken {
  std::string value;
  uint64_t ttl = 0;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("TtlToken").field("value", std::string_view("** redacted **")).field("ttl", ttl).finish();
  }
};

// The identity data: the token and when it expires.
struct Token {
  std::string value;
  ovx::base::SystemTime expiry;
  WriteResult write_diagnostic(DiagnosticWriter& w) const {
    return w.record("Token").field("value", std::string_view("** redacted **")).field("expiry", expiry).finish();
  }
};

struct TokenSerializer final : api::ser_de::SerializeRequest {
  explicit TokenSerializer(uint64_t s) : ttl_seconds(s) {}
  uint64_t ttl_seconds;
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("TokenSerializer"); }
  std::expected<HttpRequest, BoxError> serialize_input(ovx_fernix_types::TypeErasedBox, ConfigBag&) const override {
    auto request = request_of("PUT", "/latest/api/token");
    if (request) (void)request->headers_mut().insert(std::string(ttl_header), std::to_string(ttl_seconds));
    return request;
  }
};

// An optional "+", then one or more digits, no overflow of 64 bits.
std::optional<uint64_t> parse_ttl(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

std::expected<TtlToken, TokenError> parse_token_response(const HttpResponse& response) {
  using K = TokenError::Kind;
  uint16_t status = response.status().as_u16();
  if (status == 400) return std::unexpected(TokenError(K::invalid_parameters));
  if (status == 403) return std::unexpected(TokenError(K::forbidden));
  const auto* bytes = response.body().bytes();
  std::string_view body = bytes ? bytes->view() : std::string_view();
  // A header value: tab, visible ASCII and bytes 0x80-0xFF, no other control byte. The request's
  // headers hold UTF-8 text, so the high bytes must also form valid UTF-8.
  for (char ch : body) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return std::unexpected(TokenError(K::invalid_token));
  }
  if (!ovx::base::is_valid_utf8(body)) return std::unexpected(TokenError(K::invalid_token));
  auto ttl_text = response.headers().get(ttl_header);
  if (!ttl_text) return std::unexpected(TokenError(K::no_ttl));
  auto ttl = parse_ttl(*ttl_text);
  if (!ttl) return std::unexpected(TokenError(K::invalid_ttl));
  return TtlToken{std::string(body), *ttl};
}

struct TokenDeserializer final : api::ser_de::DeserializeResponse {
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("TokenDeserializer"); }
  api::interceptors::context::OutputOrError deserialize_nonstreaming(const HttpResponse& response) const override {
    auto parsed = parse_token_response(response);
    if (!parsed) return std::unexpected(api::orchestrator::OrchestratorError::operation(ovx_fernix_types::TypeErasedError(parsed.error())));
    return ovx_fernix_types::erase_value(std::move(*parsed));
  }
};

using TokenOperation = ovx_fernix_runtime::client::orchestrator::operation::Operation<TokenInput, TtlToken, TokenError>;
using TokenCache = ovx_fernix_runtime::expiring_cache::ExpiringCache<Token, BoxError>;

struct TokenResolverInner {
  TokenCache cache{ovx::base::Duration::seconds(120)};
  TokenOperation refresh;
};

ovx::runtime::Task<std::expected<TokenCache::Entry, BoxError>> fetch_token(std::shared_ptr<const TokenResolverInner> inner,
                                                                         ovx_fernix_async::time::SharedTimeSource time_source) {
  TokenInput input;
  auto out = co_await inner->refresh.invoke(input);
  if (!out) co_return std::unexpected(ovx_fernix_types::box_error(NmqsError::failed_to_load_token(ovx_fernix_types::box_error(std::move(out.error())))));
  ovx::base::SystemTime received = time_source.now();
  // A TTL the time type cannot add to the time of receipt is no usable TTL.
  std::optional<ovx::base::SystemTime> expiry;
  if (out->ttl <= static_cast<uint64_t>(INT64_MAX)) expiry = received.checked_add(ovx::base::Duration::seconds(static_cast<int64_t>(out->ttl)));
  if (!expiry)
    co_return std::unexpected(
        ovx_fernix_types::box_error(NmqsError::failed_to_load_token(ovx_fernix_types::box_error(TokenError(TokenError::Kind::invalid_ttl)))));
  co_return TokenCache::Entry{Token{std::move(out->value), *expiry}, *expiry};
}

ovx::runtime::Task<std::expected<api::identity::Identity, BoxError>> resolve_token(std::shared_ptr<const TokenResolverInner> inner,
                                                                                ovx_fernix_async::time::SharedTimeSource time_source) {
  constexpr std::string_view target = "ovx_config::nmqs::client::token";
  ovx::base::SystemTime now = time_source.now();
  std::optional<Token> cached = co_await inner->cache.yield_or_clear_if_expired(now);
  if (cached) {
    if (log::enabled(log::Level::trace, target))
      log::write(log::Level::trace, target, "loaded NMQS token from cache",
                 {{"buffer_time", "120s"}, {"expiration", ovx_fernix_types::diagnostic_text(cached->expiry)},
                  {"now", ovx_fernix_types::diagnostic_text(now)}});
  } else {
    OVX_LOG_DEBUG(target, "NMQS token cache miss");
    auto loader = [inner, time_source] { return fetch_token(inner, time_source); };
    auto loaded = co_await inner->cache.get_or_load(std::move(loader));
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    cached = std::move(*loaded);
  }
  ovx::base::SystemTime expiry = cached->expiry;
  co_return api::identity::Identity::make(std::move(*cached), expiry);
}

class TokenResolver final : public api::identity::IdentityResolver {
 public:
  explicit TokenResolver(std::shared_ptr<const TokenResolverInner> inner) : m_inner(std::move(inner)) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("TokenResolver").field("inner", std::string_view("TokenResolverInner { .. }")).finish();
  }
  api::identity::IdentityFuture resolve(const api::runtime_components::RuntimeComponents& components, const ConfigBag&) const override {
    auto time_source = components.time_source();
    if (!time_source) ovx::base::fatal("time source required for NMQS token caching");
    return api::identity::IdentityFuture(resolve_token(m_inner, *time_source));
  }

 private:
  std::shared_ptr<const TokenResolverInner> m_inner;
};

class TokenSigner final : public api::auth::Signer {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.write("TokenSigner"); }
  std::expected<void, BoxError> sign_request(HttpRequest& request, const api::identity::Identity& identity,
                                             const api::auth::SchemeEndpointConfig&, const api::runtime_components::RuntimeComponents&,
                                             const ConfigBag&) const override {
    const Token* token = identity.data<Token>();
    if (token == nullptr) ovx::base::fatal("correct type");
    auto inserted = request.headers_mut().insert_value(std::string(token_header), {token->value, true});
    if (!inserted) return std::unexpected(ovx_fernix_types::box_error(std::move(inserted.error())));
    return {};
  }
};

class TokenAuthScheme final : public api::auth::AuthScheme {
 public:
  WriteResult write_diagnostic(DiagnosticWriter& w) const override { return w.record("TokenAuthScheme").field("signer", m_signer).finish(); }
  api::auth::AuthSchemeId scheme_id() const override { return token_scheme_id; }
  std::optional<api::identity::SharedIdentityResolver> identity_resolver(const api::runtime_components::RuntimeComponents& c) const override {
    return c.identity_resolver(token_scheme_id);
  }
  const api::auth::Signer& signer() const override { return m_signer; }

 private:
  TokenSigner m_signer;
};

using api::runtime_plugin::SharedRuntimePlugin;
using api::runtime_plugin::StaticRuntimePlugin;

// The token operation: the common plugin, no auth, connection poisoning.
TokenOperation token_operation(const SharedRuntimePlugin& common, uint64_t ttl_seconds,
                               const std::optional<ovx_fernix_types::BehaviorVersion>& version) {
  ovx_fernix_types::Layer layer("get-token");
  api::runtime_components::RuntimeComponentsBuilder components("operation");
  components.set_auth_scheme_option_resolver(api::auth::SharedAuthSchemeOptionResolver::make(
      api::auth::StaticAuthSchemeOptionResolver({api::auth::AuthSchemeOption(api::auth::no_auth_scheme_id)})));
  components.push_auth_scheme(api::auth::SharedAuthScheme::make(ovx_fernix_runtime::client::auth::no_auth::NoAuthScheme()));
  components.set_identity_resolver(api::auth::no_auth_scheme_id,
                                   api::identity::SharedIdentityResolver::make(api::identity::NoAuthIdentityResolver{}));
  components.push_interceptor(
      api::interceptors::SharedInterceptor::make(ovx_fernix_runtime::client::http::connection_poisoning::ConnectionPoisoningInterceptor()));
  auto builder = TokenOperation::builder();
  builder.metadata("nmqs", "get-token")
      .serializer(api::ser_de::SharedRequestSerializer::make(TokenSerializer(ttl_seconds)))
      .deserializer(api::ser_de::SharedResponseDeserializer::make(TokenDeserializer()))
      .runtime_plugin(common)
      .runtime_plugin(SharedRuntimePlugin::make(StaticRuntimePlugin().with_config(std::move(layer).freeze()).with_runtime_components(std::move(components))));
  if (version) builder.behavior_version(*version);
  auto op = std::move(builder).build();
  if (!op) ovx::base::fatal("the token operation has its names, serializer and deserializer");
  return std::move(*op);
}

}  // namespace

WriteResult write_diagnostic(DiagnosticWriter& w, EndpointMode m) { return w.write(m == EndpointMode::ip_v4 ? "IpV4" : "IpV6"); }

void InvalidEndpointMode::display(std::string& out) const {
  out += "`" + m_mode + "` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]";
}

std::expected<EndpointMode, InvalidEndpointMode> parse_nmqs_endpoint_mode(std::string_view text) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (text.size() == 4 && lower(text[0]) == 'i' && lower(text[1]) == 'p' && lower(text[2]) == 'v') {
    if (text[3] == '4') return EndpointMode::ip_v4;
    if (text[3] == '6') return EndpointMode::ip_v6;
  }
  return std::unexpected(InvalidEndpointMode(std::string(text)));
}

void BuildError::display(std::string& out) const {
  out += "failed to build NMQS client: ";
  out += m_kind == Kind::invalid_endpoint_mode ? "invalid endpoint mode" : "invalid URI";
}

WriteResult BuildError::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("BuildError").field("kind", std::string_view(m_kind == Kind::invalid_endpoint_mode ? "InvalidEndpointMode" : "InvalidEndpointUri")).finish();
}

void InnerNmqsError::display(std::string& out) const {
  out += m_kind == Kind::bad_status ? "failing status code returned from NMQS" : "NMQS did not return valid UTF-8";
}

WriteResult InnerNmqsError::write_diagnostic(DiagnosticWriter& w) const { return w.write(m_kind == Kind::bad_status ? "BadStatus" : "InvalidUtf8"); }

void NmqsError::display(std::string& out) const {
  switch (m_kind) {
    case Kind::failed_to_load_token: out += "failed to load NMQS session token"; return;
    case Kind::error_response:
      out += "error response from NMQS (code: " + std::to_string(m_raw->status().as_u16()) + "). ";
      out += ovx_fernix_types::diagnostic_text(*m_raw);
      return;
    case Kind::io_error: out += "an IO error occurred communicating with NMQS"; return;
    case Kind::unexpected: out += "an unexpected error occurred communicating with NMQS"; return;
  }
}

WriteResult NmqsError::write_diagnostic(DiagnosticWriter& w) const {
  switch (m_kind) {
    case Kind::failed_to_load_token: return w.record("FailedToLoadToken").field("source", m_source).finish();
    case Kind::error_response: return w.record("ErrorResponse").field("raw", *m_raw).finish();
    case Kind::io_error: return w.record("IoError").field("source", m_source).finish();
    case Kind::unexpected: return w.record("Unexpected").field("source", m_source).finish();
  }
  return w.write("");
}

api::retries::RetryAction NmqsResponseRetryClassifier::classify(const api::interceptors::InterceptorContext& ctx) const {
  using api::retries::RetryAction;
  const HttpResponse* response = ctx.response();
  if (response == nullptr) return m_retry_connect_timeouts ? RetryAction::server_error() : RetryAction::no_action_indicated();
  uint16_t status = response->status().as_u16();
  if ((status >= 500 && status <= 599) || status == 401) return RetryAction::server_error();
  return RetryAction::no_action_indicated();
}

Client Builder::build() && {
  auto config = std::make_shared<const provider_config::ProviderConfig>(m_config.value_or(provider_config::new_provider_config()));
  ovx_fernix_types::timeout::TimeoutConfig timeouts;
  using ovx_fernix_types::timeout::TimeoutSetting;
  timeouts.connect_timeout = TimeoutSetting::set(m_connect_timeout);
  timeouts.read_timeout = TimeoutSetting::set(m_read_timeout);
  timeouts.operation_timeout = TimeoutSetting::set(ovx::base::Duration::seconds(30));
  timeouts.operation_attempt_timeout = TimeoutSetting::set(ovx::base::Duration::seconds(10));
  ovx_fernix_types::retry::RetryConfig retry;
  retry.max_attempts = m_max_attempts;

  ovx_fernix_types::Layer layer("NmqsCommonRuntimePlugin");
  layer.put(api::auth::AuthSchemeOptionResolverParams::make(NoParams{}));
  layer.put(ovx_fernix_types::endpoint::EndpointResolverParams::make(NoParams{}));
  layer.put(api::ser_de::SensitiveOutput{});
  layer.put(retry);
  layer.put(timeouts);
  layer.put(ovx_runtime::user_agent::ApiMetadata{"nmqs", "1.13.0"});
  api::runtime_components::RuntimeComponentsBuilder components("NmqsCommonRuntimePlugin");
  if (config->http_client()) components.set_http_client(*config->http_client());
  auto mode_endpoints = m_mode_endpoints.value_or(
      std::pair{std::string(ovx_sdk_constants::metadata_endpoint_ipv4), std::string(ovx_sdk_constants::metadata_endpoint_ipv6)});
  components.set_endpoint_resolver(
      api::runtime_components::SharedEndpointResolver::make(NmqsEndpointResolver(m_endpoint, config, m_mode_override, std::move(mode_endpoints))));
  components.push_interceptor(api::interceptors::SharedInterceptor::make(ovx_runtime::user_agent::interceptor::UserAgentInterceptor()));
  components.push_retry_classifier(api::retries::SharedRetryClassifier::make(NmqsResponseRetryClassifier(false)));
  components.set_retry_strategy(api::retries::SharedRetryStrategy::make(ovx_fernix_runtime::client::retries::StandardRetryStrategy()));
  components.set_time_source(config->time_source());
  if (config->sleep_impl()) components.set_sleep_impl(*config->sleep_impl());
  SharedRuntimePlugin common =
      SharedRuntimePlugin::make(StaticRuntimePlugin().with_config(std::move(layer).freeze()).with_runtime_components(std::move(components)));

  // The session-token plugin.
  auto inner = std::make_shared<TokenResolverInner>(
      TokenResolverInner{TokenCache(ovx::base::Duration::seconds(120)),
                         token_operation(common, static_cast<uint64_t>(std::max<int64_t>(0, m_token_ttl.whole_seconds())), config->behavior_version())});
  api::runtime_components::RuntimeComponentsBuilder token_components("TokenRuntimePlugin");
  token_components.push_auth_scheme(api::auth::SharedAuthScheme::make(TokenAuthScheme()));
  token_components.set_auth_scheme_option_resolver(
      api::auth::SharedAuthSchemeOptionResolver::make(api::auth::StaticAuthSchemeOptionResolver({api::auth::AuthSchemeOption(token_scheme_id)})));
  token_components.set_identity_cache(ovx_fernix_runtime::client::identity::no_cache());
  token_components.set_identity_resolver(token_scheme_id, api::identity::SharedIdentityResolver::make(TokenResolver(std::move(inner))));
  token_components.push_interceptor(
      api::interceptors::SharedInterceptor::make(ovx_fernix_runtime::client::http::connection_poisoning::ConnectionPoisoningInterceptor()));

  auto metrics = ovx_fernix_runtime::client::metrics::MetricsRuntimePluginBuilder()
                     .scope("ovx_config::nmqs_credentials")
                     .time_source(config->time_source())
                     .metadata(api::orchestrator::Metadata("get_credentials", "nmqs"))
                     .build();
  if (!metrics) ovx::base::fatal("the metrics plugin has its scope");
  auto builder = Client::GetOperation::builder();
  builder.metadata("nmqs", "get")
      .serializer(api::ser_de::SharedRequestSerializer::make(GetSerializer()))
      .deserializer(api::ser_de::SharedResponseDeserializer::make(GetDeserializer()))
      .runtime_plugin(common)
      .runtime_plugin(SharedRuntimePlugin::make(StaticRuntimePlugin().with_runtime_components(std::move(token_components))))
      .runtime_plugin(SharedRuntimePlugin::make(std::move(*metrics)));
  if (config->behavior_version()) builder.behavior_version(*config->behavior_version());
  auto op = std::move(builder).build();
  if (!op) ovx::base::fatal("the get operation has its names, serializer and deserializer");
  return Client(std::make_shared<const Client::GetOperation>(std::move(*op)));
}

WriteResult Client::write_diagnostic(DiagnosticWriter& w) const {
  return w.record("Client")
      .field_with("operation",
                  [&](DiagnosticWriter& o) {
                    return m_operation->write_diagnostic(o, "std::string, ovx_config::nmqs::client::SensitiveString, ovx_config::nmqs::client::InnerNmqsError");
                  })
      .finish();
}

ovx::runtime::Task<std::expected<SensitiveString, NmqsError>> Client::get(std::string path) const {
  using Failure = GetOperation::Result::error_type;
  auto out = co_await m_operation->invoke(std::move(path));
  if (out) co_return std::move(*out);
  Failure& failure = out.error();
  if (auto* c = std::get_if<Failure::ConstructionFailure>(&failure.variant_mut())) {
    if (const auto* e = dynamic_cast<const NmqsError*>(c->source.get())) co_return std::unexpected(*e);
    co_return std::unexpected(NmqsError::unexpected(std::move(c->source)));
  }
  if (auto* d = std::get_if<Failure::DispatchFailure>(&failure.variant_mut())) {
    // Identity and endpoint failures carry an NmqsError, possibly beneath the orchestrator's own
    // wrapping of them.
    const BoxError& source = d->source.boxed_source();
    for (const StdError* e = source.get(); e != nullptr; e = e->source())
      if (const auto* nmqs = dynamic_cast<const NmqsError*>(e)) co_return std::unexpected(*nmqs);
    co_return std::unexpected(NmqsError::unexpected(source));
  }
  if (auto* s = std::get_if<Failure::ServiceError>(&failure.variant_mut())) {
    if (s->source.kind() == InnerNmqsError::Kind::bad_status)
      co_return std::unexpected(NmqsError::error_response(std::make_shared<const HttpResponse>(std::move(s->raw))));
    co_return std::unexpected(NmqsError::unexpected(ovx_fernix_types::message_error("NMQS returned invalid UTF-8")));
  }
  co_return std::unexpected(NmqsError::io_error(ovx_fernix_types::box_error(std::move(failure))));
}

}  // namespace ovx_config::nmqs::client

namespace ovx_config::nmqs::client::token {

void TokenError::display(std::string& out) const {
  static constexpr std::string_view texts[] = {"invalid token", "token response did not contain a TTL header", "the returned TTL was invalid",
                                               "invalid request parameters. This indicates an SDK bug.",
                                               "request forbidden: NMQS is disabled or the caller has insufficient permissions."};
  out += texts[static_cast<size_t>(m_kind)];
}

WriteResult TokenError::write_diagnostic(DiagnosticWriter& w) const {
  static constexpr std::string_view names[] = {"InvalidToken", "NoTtl", "InvalidTtl", "InvalidParameters", "Forbidden"};
  return w.record("TokenError").field("kind", names[static_cast<size_t>(m_kind)]).finish();
}

}  // namespace ovx_config::nmqs::client::token
