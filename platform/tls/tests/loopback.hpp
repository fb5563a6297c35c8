// Test helpers for talking to real TLS servers on loopback: a TCP Transport over the runtime's
// reactor, and gnutls-serv started as a child process with a certificate chain of tests/data.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/task.hpp"
#include "platform/tls/stream.hpp"

namespace ovx::tls::testing {

// Connects to 127.0.0.1:port; must run inside a task of a Runtime.
runtime::Task<std::expected<std::unique_ptr<Transport>, std::string>> connect_loopback(uint16_t port);

// A blocking socket connected to 127.0.0.1:port, without Nagle's delay (for peers outside the
// runtime); -1 when nothing accepts there.
int connect_blocking(uint16_t port);

// A loopback port that was free a moment ago (nothing listens on it).
uint16_t free_port();

// The directory of the test chains.
std::string chain_dir();

class GnutlsServer {
 public:
  // Serves `leaf` (with its issuer `intermediate`) and the leaf's key; `extra` are more
  // gnutls-serv arguments (--priority, --alpn, --echo ...). Waits until the port accepts.
  static std::expected<GnutlsServer, std::string> start(const std::string& leaf, const std::string& intermediate,
                                                        std::vector<std::string> extra);
  GnutlsServer(GnutlsServer&& other) noexcept;
  GnutlsServer& operator=(GnutlsServer&&) = delete;
  ~GnutlsServer();
  uint16_t port() const { return m_port; }

 private:
  GnutlsServer() = default;
  pid_t m_pid = -1;
  uint16_t m_port = 0;
  std::string m_chain_file;
};

}  // namespace ovx::tls::testing
