// The SDK's default HTTP client: one connector per pair of connect and read time-outs, each with
// its own connection pool over the platform HTTP client, TLS from our own TLS client, proxies from
// the environment, and failures classified into `ConnectorError` kinds for the retry strategy.
// Nothing here retries; the orchestrator decides.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/http/client.hpp"
#include "sdk/ovx_fernix_http_client/client/proxy.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"
#include "sdk/ovx_fernix_runtime_api/client/runtime_components.hpp"

namespace ovx_fernix_http_client::client {

namespace rc = ovx_fernix_runtime_api::client::runtime_components;
using ovx::base::Duration;
using ovx_fernix_types::DiagnosticWriter;
using ovx_fernix_types::WriteResult;

// The behaviour versions that change what the default client does: before V2025_08_07 proxies
// are off, from it on they come from the environment.
enum class BehaviorVersion { V2023_11_09, V2024_03_28, V2025_01_17, V2025_08_07, V2026_01_12 };

struct CacheKey {
  std::optional<Duration> connect_timeout;
  std::optional<Duration> read_timeout;
  auto operator<=>(const CacheKey&) const = default;
  WriteResult write_diagnostic(DiagnosticWriter& w) const;
};

// The pooled client's settings: idle connections are closed after `idle_timeout` (none: kept until
// the peer closes them), and at most `max_idle_per_host` are kept per route.
struct PoolSettings {
  std::optional<Duration> idle_timeout = Duration::seconds(90);
  size_t max_idle_per_host = std::numeric_limits<size_t>::max();
};
PoolSettings pool_settings_default(std::optional<Duration> idle_timeout = {}, std::optional<size_t> max_idle_per_host = {});

// Everything one connector is built from.
inline constexpr Duration default_head_timeout = Duration::seconds(60);

struct ConnectorOptions {
  std::optional<rc::HttpConnectorSettings> settings;
  std::optional<ovx_fernix_async::rt::sleep::SharedAsyncSleep> sleep;
  ovx_fernix_async::time::SharedTimeSource time_source = ovx_fernix_async::time::default_time_source();
  std::optional<PoolSettings> pool;  // the client builder's settings; none: the defaults with the overrides below
  std::optional<Duration> pool_idle_timeout;
  std::optional<size_t> idle_per_host;
  bool tcp_nodelay = true;
  // The network interface every socket is bound to; none: any.
  std::optional<std::string> network_interface;
  std::optional<proxy::ProxySource> proxy_source;
  tls::TlsTrustSettings tls;
  // How long a call may wait for its response head when the settings give no read time-out, as
  // the read time-out would; none: for ever. The SDK's defaults set no read time-out, and the
  // body's stall protection starts only with the body, so without this a server that trickles
  // its head would hold the call without end.
  std::optional<Duration> head_timeout = default_head_timeout;
};

// The ALPN list every connector offers, in this order.
inline const std::vector<std::string>& alpn_protocols() {
  static const std::vector<std::string> list = {"h2", "http/1.1"};
  return list;
}

rc::SharedHttpConnector build_connector(const ConnectorOptions& options);

// The builder steps the client-configuration code uses: a connector builder is the options, with
// no pool settings of its own until given some.
using ConnectorBuilder = ConnectorOptions;
inline ConnectorBuilder http_client_builder_new() { return ConnectorBuilder{}; }
inline ConnectorBuilder connector_builder_from_pool_settings(ConnectorBuilder builder, PoolSettings pool) {
  builder.pool = pool;
  return builder;
}
inline rc::SharedHttpConnector connector_builder_build(const ConnectorBuilder& builder) { return build_connector(builder); }

class HyperClient final : public rc::HttpClient {
 public:
  using Factory = std::function<rc::SharedHttpConnector(std::optional<PoolSettings>, std::optional<rc::HttpConnectorSettings>,
                                                        const rc::RuntimeComponents*)>;
  // `client_builder`: the pooled client's settings, handed to every connector the factory builds.
  HyperClient(BehaviorVersion version, Factory factory, std::optional<PoolSettings> client_builder = std::nullopt);

  WriteResult write_diagnostic(DiagnosticWriter& w) const override;
  rc::SharedHttpConnector connector_for(const rc::HttpConnectorSettings& settings,
                                        const rc::RuntimeComponents& components) const override;
  // Builds one connector and drops it, so the native roots load while the client is configured.
  rc::CheckResult check_base_config(const rc::RuntimeComponentsBuilder&, const ovx_fernix_types::ConfigBag&) const override;
  std::optional<ovx_fernix_runtime_api::client::connection::ConnectorMetadata> metadata() const override;

 private:
  BehaviorVersion m_version;
  Factory m_factory;
  std::optional<PoolSettings> m_client_builder;
  mutable std::shared_mutex m_mutex;
  mutable std::map<CacheKey, rc::SharedHttpConnector> m_cache;
};

rc::SharedHttpClient default_http_client(BehaviorVersion version = BehaviorVersion::V2026_01_12);

}  // namespace ovx_fernix_http_client::client
