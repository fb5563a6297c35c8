#include "src/commands/http_clients.hpp"

#include "platform/base/environment.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_http_client/client/proxy.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"

namespace zarn::commands {

ovx::http::ClientOptions default_http_client_options() {
  namespace client = ovx_fernix_http_client::client;
  static const std::shared_ptr<ovx::http::StreamLayer> tls = std::make_shared<client::tls::TlsLayer>(
      client::tls::build_client_config(client::tls::TlsTrustSettings{}, client::alpn_protocols()));
  ovx::http::ClientOptions options;
  options.max_redirects = 10;
  options.tls = tls;
  options.proxy = client::proxy::proxy_selector(
      client::proxy::ProxyMatcher::build(client::proxy::ProxySource::environment(), ovx::base::process_environment()));
  return options;
}

}  // namespace zarn::commands
