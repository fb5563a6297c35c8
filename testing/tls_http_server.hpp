// An HTTPS server on loopback for tests and benchmarks: GnuTLS for the TLS side and nghttp2's
// server session for HTTP/2 (test oracles, never in the product), one thread per connection.
// HTTP/1.1 connections are kept alive. Paths:
//   /echo-path/...  200, the path as the body
//   /bytes/N        200, N bytes of body
//   /hold           never answered (the client drops it)
//   /goaway         HTTP/2: a GOAWAY that leaves this stream unprocessed, then the connection closes
//   /reset-stream   HTTP/2: the stream reset with INTERNAL_ERROR
//   /refuse-stream  HTTP/2: the stream reset with REFUSED_STREAM
//   /sink           200, the size of the request body as the body; the body's bytes are dropped
//                   (HTTP/1.1: a body with Content-Length)
// Every HTTP/2 request that arrived whole is kept (path and body) for the test to read.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovx::testing {

struct TlsHttpServerOptions {
  std::string chain_dir;  // platform/tls's test chains
  std::string leaf = "leaf-p256";
  std::string intermediate = "inter-p256";
  std::string alpn = "h2";  // the only protocol offered: "h2" or "http/1.1"
  std::string priority;     // a GnuTLS priority string; empty: the defaults
  int processor = -1;       // the one processor every thread of the server runs on; -1: any
};

class TlsHttpServer {
 public:
  static std::expected<std::unique_ptr<TlsHttpServer>, std::string> start(TlsHttpServerOptions options);
  ~TlsHttpServer();
  uint16_t port() const { return m_port; }
  int connections() const { return m_connections.load(); }
  int resets() const { return m_resets.load(); }  // RST_STREAM frames received

  struct Request {
    std::string path;
    std::string body;
  };
  // The HTTP/2 requests received so far, in the order they ended.
  std::vector<Request> requests() const;

  struct Impl;

 private:
  TlsHttpServer() = default;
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

}  // namespace ovx::testing
