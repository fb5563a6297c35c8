// What the command tests need to reach loopback HTTPS servers: client options that trust the
// platform's test CA, and a CONNECT relay that takes every tunnel, whatever host it names, to one
// loopback port, so URLs on the product's own domains reach a loopback server. The certificate is
// accepted for "localhost" as well as for the name the request was made for.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/client.hpp"
#include "platform/tls/tests/loopback.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"
#include "testing/files.hpp"
#include "testing/loopback_listener.hpp"
#include "testing/update_server.hpp"

namespace zarn::commands::testing {

inline std::shared_ptr<ovx::http::StreamLayer> test_ca_layer() {
  namespace client = ovx_fernix_http_client::client;
  static const std::shared_ptr<ovx::http::StreamLayer> layer = [] {
    client::tls::TlsTrustSettings trust;
    trust.native_roots = false;
    trust.custom_certificates = {ovx::testing::read_text_file(ovx::tls::testing::chain_dir() + "/root-p256.pem")};
    trust.additional_server_names = {"localhost"};
    return std::make_shared<client::tls::TlsLayer>(client::tls::build_client_config(trust, client::alpn_protocols()));
  }();
  return layer;
}

// A scripted HTTPS server (HTTP/1.1, one request per connection) with the test CA's chain.
inline std::unique_ptr<ovx::testing::UpdateServer> start_https_server() {
  ovx::testing::UpdateServerOptions o;
  o.chain_dir = ovx::tls::testing::chain_dir();
  auto s = ovx::testing::UpdateServer::start(o);
  EXPECT_TRUE(s) << s.error();
  return s ? std::move(*s) : nullptr;
}

// Direct connections, the test CA.
inline ovx::http::ClientOptions test_client_options() {
  ovx::http::ClientOptions options;
  options.max_redirects = 10;
  options.tls = test_ca_layer();
  return options;
}

class TunnelRelay {
 public:
  explicit TunnelRelay(uint16_t backend) : m_backend(backend) {
    auto listener = ovx::testing::listen_on_loopback();
    if (!listener) return;
    m_listener = listener->fd;
    m_port = listener->port;
    m_acceptor = std::thread([this] { accept_loop(); });
  }
  ~TunnelRelay() {
    m_stop = true;
    if (m_acceptor.joinable()) m_acceptor.join();
    for (std::thread& t : m_workers) t.join();
    if (m_listener >= 0) ::close(m_listener);
  }
  uint16_t port() const { return m_port; }
  // The CONNECT targets asked for, in order.
  std::vector<std::string> targets() const {
    std::lock_guard lock(m_mutex);
    return m_targets;
  }
  // Test options whose every https request tunnels through this relay.
  ovx::http::ClientOptions client_options() const {
    ovx::http::ClientOptions options = test_client_options();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(m_port);
    options.proxy = [proxy](const ovx::http::Uri&) -> std::optional<ovx::http::ProxyRoute> {
      return ovx::http::ProxyRoute{*ovx::http::parse_uri(proxy), std::nullopt};
    };
    return options;
  }

 private:
  void accept_loop() {
    while (!m_stop) {
      const int fd = ovx::testing::accept_within(m_listener, 50);
      if (fd >= 0) m_workers.emplace_back([this, fd] { relay(fd); });
    }
  }
  void relay(int client) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head += c;
    {
      std::lock_guard lock(m_mutex);
      m_targets.push_back(head.substr(0, head.find("\r\n")));
    }
    const int server = ovx::tls::testing::connect_blocking(m_backend);
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (server < 0 || ::send(client, ok.data(), ok.size(), MSG_NOSIGNAL) < 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      return;
    }
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    char buffer[16384];
    while (!m_stop) {
      if (::poll(fds, 2, 50) <= 0) continue;
      bool ended = false;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(fds[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL) != n) ended = true;
      }
      if (ended) break;
    }
    ::close(client);
    ::close(server);
  }

  uint16_t m_backend;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::vector<std::thread> m_workers;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_targets;
};

}  // namespace zarn::commands::testing
