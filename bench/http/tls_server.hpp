// testing/'s GnuTLS server for the HTTPS benchmarks: one per protocol, started on first use,
// with SSL_CERT_FILE naming the test root so the clients trust it. Header-only, included by its
// relative path as rounds.hpp is.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "platform/tls/tests/loopback.hpp"
#include "testing/tls_http_server.hpp"

namespace ovx::bench {

// `priority` and `processor` as in TlsHttpServerOptions; they apply to the server the first call
// for its protocol starts.
inline ovx::testing::TlsHttpServer& tls_server(const std::string& alpn, const std::string& priority = {},
                                               int processor = -1) {
  static const bool trusted = [] {
    setenv("SSL_CERT_FILE", (ovx::tls::testing::chain_dir() + "/root-p256.pem").c_str(), 1);
    return true;
  }();
  (void)trusted;
  static std::map<std::string, std::unique_ptr<ovx::testing::TlsHttpServer>> servers;
  auto& s = servers[alpn];
  if (!s) {
    ovx::testing::TlsHttpServerOptions o;
    o.chain_dir = ovx::tls::testing::chain_dir();
    o.alpn = alpn;
    o.priority = priority;
    o.processor = processor;
    s = std::move(ovx::testing::TlsHttpServer::start(std::move(o)).value());
  }
  return *s;
}

}  // namespace ovx::bench
