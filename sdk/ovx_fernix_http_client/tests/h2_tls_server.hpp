// An HTTP/2 server over TLS on loopback for the connector's tests: GnuTLS for the TLS side (a test
// oracle, never in the product) and nghttp2's server session, one thread per connection.
//   /echo-path/...  200, the path as the body
//   /hold           never answered (the client drops it)
//   /goaway         GOAWAY that leaves this stream unprocessed, then the connection closes
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovx_fernix_http_client::testing {

class H2TlsServer {
 public:
  // Serves `leaf` (issued by `intermediate`) from platform/tls's test chains, offering only "h2".
  static std::expected<std::unique_ptr<H2TlsServer>, std::string> start(const std::string& chain_dir, const std::string& leaf,
                                                                        const std::string& intermediate);
  ~H2TlsServer();
  uint16_t port() const { return m_port; }
  int connections() const { return m_connections.load(); }
  int resets() const { return m_resets.load(); }  // RST_STREAM frames received

  struct Impl;

 private:
  H2TlsServer() = default;
  void accept_loop();
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::atomic<int> m_resets{0};
  std::thread m_acceptor;
  std::vector<std::thread> m_workers;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace ovx_fernix_http_client::testing
