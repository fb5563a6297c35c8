// A TLS terminator on loopback for tests: GnuTLS (a test oracle, never in the product) serves a
// chosen certificate and key, and each accepted connection's plaintext is relayed both ways to a
// backend port on 127.0.0.1 (a fake of fake_http.py: an origin, or a CONNECT proxy for an https
// proxy). One thread per connection; a connection that fails its handshake is just closed.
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

class TlsFront {
 public:
  // `chain_pem` may hold the leaf followed by its intermediates.
  static std::expected<std::unique_ptr<TlsFront>, std::string> start(const std::string& chain_pem_file,
                                                                     const std::string& key_pem_file,
                                                                     uint16_t backend_port);
  ~TlsFront();
  uint16_t port() const { return m_port; }

  struct Impl;

 private:
  TlsFront() = default;
  void accept_loop();
  int m_listener = -1;
  uint16_t m_port = 0;
  uint16_t m_backend = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_acceptor;
  std::mutex m_mutex;
  std::vector<std::thread> m_workers;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace ovx::testing
