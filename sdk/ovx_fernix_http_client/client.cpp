#include "sdk/ovx_fernix_http_client/client.hpp"

#include <fmt/format.h>

#include "platform/base/ascii.hpp"
#include "platform/base/fatal.hpp"
#include "platform/base/log.hpp"
#include "sdk/ovx_fernix_http_client/conversion.hpp"
#include "sdk/ovx_fernix_http_client/error.hpp"

namespace ovx_fernix_http_client::client {

namespace http = ovx::http;
namespace connection = ovx_fernix_runtime_api::client::connection;
using ovx::runtime::Task;
using ovx_fernix_runtime_api::client::orchestrator::ConnectorError;
using ovx_fernix_types::Verbatim;

namespace {

constexpr std::string_view log_target = "ovx_fernix_http_client::client";

struct AdapterState {
  http::Client client;
  std::optional<proxy::ProxyMatcher> proxy_matcher;
  ovx_fernix_async::time::SharedTimeSource time_source;
};

std::string url_for_log(const http::Uri& uri) { return ovx_fernix_http::uri_for_log(uri.to_string()); }

std::string debug_duration(const std::optional<Duration>& d) {
  return d ? fmt::format("Some({}ms)", d->total_millis()) : "None";
}

using ovx_fernix_runtime_api::client::connection::CaptureHttpAttemptTelemetry;

// A request handed to the platform client, not yet started: its task and the caller's telemetry
// capture. `state` is declared first so that it outlives the task, which uses the client.
struct Exchange {
  std::shared_ptr<const AdapterState> state;
  Task<std::expected<http::Response, http::Error>> sending;
  std::optional<CaptureHttpAttemptTelemetry> telemetry;
  std::shared_ptr<ovx_fernix_types::BoxError> body_failure;  // see LibraryRequest
};

rc::ConnectorFuture run_exchange(Exchange x) {
  std::optional<ovx::base::SystemTime> start;  // read only for the telemetry
  if (x.telemetry) start = x.state->time_source.now();
  auto response = co_await std::move(x.sending);
  if (x.telemetry) {
    if (auto elapsed = x.state->time_source.now().duration_since(*start)) x.telemetry->set_acquisition_duration(*elapsed);
  }
  if (!response) {
    if (x.body_failure && *x.body_failure) {
      co_return std::unexpected(classify_body_failure(std::move(response.error()), std::move(*x.body_failure)));
    }
    co_return std::unexpected(classify(std::move(response.error())));
  }
  // The response's extensions are its own (the platform's response has none but its path), not
  // the request's.
  auto out = try_from_library_response(std::move(*response), sdk_http::Extensions());
  if (!out) co_return std::unexpected(ConnectorError::other(ovx_fernix_types::box_error(std::move(out.error())), std::nullopt));
  co_return std::move(*out);
}

rc::ConnectorFuture refuse(ConnectorError error) { co_return std::unexpected(std::move(error)); }

// Converts the request at once, so that it is moved only into the platform request, and leaves
// every step with an effect (reading the clock, the exchange itself) to the task, which stays lazy.
rc::ConnectorFuture send_request(const std::shared_ptr<const AdapterState>& state, sdk_http::HttpRequest&& request) {
  using ovx_fernix_runtime_api::client::connection::CaptureFernixConnection;
  std::optional<CaptureHttpAttemptTelemetry> telemetry;
  if (const auto* t = request.extensions().get<CaptureHttpAttemptTelemetry>()) telemetry = *t;

  // The connect service speaks "http" and "https" alone, and refuses any other destination as a
  // failed connection; the platform request cannot hold one, so the refusal comes here.
  std::optional<std::string_view> scheme = request.uri().parsed().scheme();
  if (!scheme || scheme->empty()) return refuse(classify(http::plain_error(http::ErrorKind::connect, "missing scheme")));
  if (!ovx::base::eq_ignore_ascii_case(*scheme, "http") && !ovx::base::eq_ignore_ascii_case(*scheme, "https")) {
    return refuse(classify(http::plain_error(http::ErrorKind::connect, "unsupported scheme " + std::string(*scheme))));
  }

  auto converted = try_into_library_request(std::move(request));
  if (!converted) return refuse(ConnectorError::user(ovx_fernix_types::box_error(std::move(converted.error()))));
  http::Request& lib = converted->request;

  if (lib.uri.scheme == "http" && !lib.headers.contains("proxy-authorization") && state->proxy_matcher) {
    if (auto intercept = state->proxy_matcher->intercept(lib.uri); intercept && intercept->basic) {
      lib.headers.add("proxy-authorization", *intercept->basic);
      OVX_LOG_DEBUG(log_target, "added proxy authentication header for {}", url_for_log(lib.uri));
    }
  }

  // The client records the connection only for a caller that asked to see (or poison) it.
  if (auto* c = converted->extensions.get_mut<CaptureFernixConnection>()) {
    auto capture = std::make_shared<http::ConnectionCapture>();
    lib.capture = capture;
    c->set_connection_retriever([capture] { return extract_connection_metadata(capture); });
  }

  return run_exchange(Exchange{state, state->client.send(std::move(lib)), std::move(telemetry), std::move(converted->body_failure)});
}

class Connector final : public rc::HttpConnector {
 public:
  explicit Connector(std::shared_ptr<const AdapterState> state) : m_state(std::move(state)) {}
  WriteResult write_diagnostic(DiagnosticWriter& w) const override {
    return w.record("Connector")
        .field_with("adapter", [&](DiagnosticWriter& a) {
          return a.record("Adapter")
              .field("client", Verbatim{"** ovx-http client **"})
              .field("proxy_matcher", m_state->proxy_matcher.has_value())
              .finish();
        })
        .finish();
  }
  rc::ConnectorFuture send(sdk_http::HttpRequest request) const override { return send_request(m_state, std::move(request)); }

 private:
  std::shared_ptr<const AdapterState> m_state;
};

}  // namespace

WriteResult CacheKey::write_diagnostic(DiagnosticWriter& w) const {
  std::string c = debug_duration(connect_timeout);
  std::string r = debug_duration(read_timeout);
  return w.record("CacheKey").field("connect_timeout", Verbatim{c}).field("read_timeout", Verbatim{r}).finish();
}

PoolSettings pool_settings_default(std::optional<Duration> idle_timeout, std::optional<size_t> max_idle_per_host) {
  PoolSettings p;
  if (idle_timeout) p.idle_timeout = idle_timeout;
  if (max_idle_per_host) p.max_idle_per_host = *max_idle_per_host;
  return p;
}

rc::SharedHttpConnector build_connector(const ConnectorOptions& options) {
  http::ClientOptions client;
  client.nodelay = options.tcp_nodelay;
  client.network_interface = options.network_interface.value_or("");
  PoolSettings pool = options.pool ? *options.pool : pool_settings_default(options.pool_idle_timeout, options.idle_per_host);
  client.idle_timeout = pool.idle_timeout;
  client.max_idle_per_host = pool.max_idle_per_host;
  client.tls = std::make_shared<tls::TlsLayer>(tls::build_client_config(options.tls, alpn_protocols()));

  std::optional<proxy::ProxyMatcher> matcher;
  if (options.proxy_source) matcher = proxy::ProxyMatcher::build(*options.proxy_source);
  if (matcher && options.proxy_source->kind() != proxy::ProxySource::Kind::off) {
    client.proxy = proxy::proxy_selector(*matcher);
  }

  auto sleep = options.sleep ? *options.sleep : ovx_fernix_async::rt::sleep::default_async_sleep();
  if (options.settings) {
    client.connect_timeout = options.settings->connect_timeout;
    client.read_timeout = options.settings->read_timeout;
  }
  if (!client.read_timeout) client.read_timeout = options.head_timeout;
  if (client.connect_timeout || client.read_timeout) {
    client.sleep = [sleep](Duration d) { return sleep.sleep(d); };
  }

  auto state = std::make_shared<const AdapterState>(AdapterState{http::Client(std::move(client)), std::move(matcher), options.time_source});
  return rc::SharedHttpConnector::make(Connector(std::move(state)));
}

HyperClient::HyperClient(BehaviorVersion version, Factory factory, std::optional<PoolSettings> client_builder)
    : m_version(version), m_factory(std::move(factory)), m_client_builder(std::move(client_builder)) {}

WriteResult HyperClient::write_diagnostic(DiagnosticWriter& w) const {
  std::shared_lock lock(m_mutex);
  return w.record("HyperClient")
      .field_with("connector_cache", [&](DiagnosticWriter& m) {
        auto map = m.map();
        for (const auto& [key, connector] : m_cache) map.entry(key, connector);
        return map.finish();
      })
      .field("client_builder", Verbatim{m_client_builder ? "Some(..)" : "None"})
      .finish_open();
}

rc::SharedHttpConnector HyperClient::connector_for(const rc::HttpConnectorSettings& settings,
                                                   const rc::RuntimeComponents& components) const {
  CacheKey key{settings.connect_timeout, settings.read_timeout};
  {
    std::shared_lock lock(m_mutex);
    if (auto it = m_cache.find(key); it != m_cache.end()) return it->second;
  }
  std::unique_lock lock(m_mutex);
  if (!m_cache.contains(key)) {
    auto time_source = components.time_source();
    std::optional<ovx::base::SystemTime> before;
    if (time_source) before = (*time_source).now();
    auto connector = m_factory(m_client_builder, settings, &components);
    if (before) {
      if (auto elapsed = (*time_source).now().duration_since(*before)) {
        OVX_LOG_DEBUG(log_target, "new connector created in {}ms", elapsed->total_millis());
      }
    }
    m_cache.emplace(key, std::move(connector));
  }
  auto it = m_cache.find(key);
  if (it == m_cache.end()) ovx::base::fatal("cache populated above");
  return it->second;
}

rc::CheckResult HyperClient::check_base_config(const rc::RuntimeComponentsBuilder&, const ovx_fernix_types::ConfigBag&) const {
  (void)m_factory(m_client_builder, std::nullopt, nullptr);
  return {};
}

std::optional<connection::ConnectorMetadata> HyperClient::metadata() const {
  return connection::ConnectorMetadata{"ovx-http", "1.x"};
}

rc::SharedHttpClient default_http_client(BehaviorVersion version) {
  bool proxies_from_env = version >= BehaviorVersion::V2025_08_07;
  auto factory = [proxies_from_env](std::optional<PoolSettings> pool, std::optional<rc::HttpConnectorSettings> settings,
                                    const rc::RuntimeComponents* components) {
    ConnectorOptions o;
    o.settings = settings;
    if (components) o.sleep = components->sleep_impl();
    o.pool = pool;
    o.proxy_source = proxies_from_env ? proxy::ProxySource::environment() : proxy::ProxySource::off();
    return build_connector(o);
  };
  return rc::SharedHttpClient(std::make_shared<const HyperClient>(version, std::move(factory)));
}

}  // namespace ovx_fernix_http_client::client
