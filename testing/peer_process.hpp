// Test peers in child processes: the loopback fakes of fake_http.py, the Node HTTP/2 server, or
// any program that prints one JSON line of listener ports when it is ready.
//
// The child's standard input is a pipe that the parent holds; closing it (on destruction) tells
// the peer to exit, and the parent then reaps it. Not thread-safe; one owner per peer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ovx::testing {

class PeerProcess {
 public:
  // Starts argv[0] (looked up on PATH) and waits up to 10 s for its ready line.
  static std::expected<PeerProcess, std::string> start(const std::vector<std::string>& argv);
  PeerProcess(PeerProcess&& other) noexcept;
  PeerProcess& operator=(PeerProcess&&) = delete;
  ~PeerProcess();

  // The port the peer reported under this name; 0 when it reported none.
  uint16_t port(std::string_view name) const;

 private:
  PeerProcess() = default;
  pid_t m_pid = -1;
  int m_stdin = -1;
  std::map<std::string, uint16_t, std::less<>> m_ports;
};

// The loopback fakes of testing/fakes/fake_http.py, configured by `config` (a JSON object, see
// testing/README.md), logging to a fresh file in a temporary directory.
class FakeHttp {
 public:
  static std::expected<FakeHttp, std::string> start(const nlohmann::json& config);
  FakeHttp(FakeHttp&&) = default;
  ~FakeHttp();
  uint16_t port(std::string_view name) const { return m_peer.port(name); }
  // Every record the fakes logged so far, in order.
  std::vector<nlohmann::json> log() const;
  // The records of one listener with this event ("request", "connect", "connect-request").
  std::vector<nlohmann::json> log_of(std::string_view server, std::string_view event) const;

 private:
  FakeHttp(PeerProcess peer, std::filesystem::path dir) : m_peer(std::move(peer)), m_dir(std::move(dir)) {}
  PeerProcess m_peer;
  std::filesystem::path m_dir;
};

// The Node HTTP/2 cleartext server of testing/fakes/h2c_server.js; its port is named "h2c".
std::expected<PeerProcess, std::string> start_h2c_server();

}  // namespace ovx::testing
