// A loopback HTTP/1.1 server that answers every request in one hostile way: a body that never
// ends (chunked, or under a Content-Length no body reaches), a body that drips, or no answer at
// all. It counts what it sent, so a test can see that a reader hung up early. Each connection is
// served on a thread of its own until the client closes it or the server is stopped. Test
// support only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovx::testing {

enum class HostileAnswer {
  endless_chunked,  // 200, chunked, chunks of 64 KiB for ever
  huge_length,      // 200, Content-Length: 1 TB, bytes for ever
  dripping,         // 200, Content-Length: 1 MB, one byte per `drip_interval`
  silent,           // reads the request, answers nothing
};

struct HostileOptions {
  HostileAnswer answer = HostileAnswer::endless_chunked;
  std::chrono::milliseconds drip_interval{1000};
  // The content type of the 200 answers.
  std::string content_type = "application/json";
  // Ends each connection after this many body bytes (a guard, so a reader that holds everything
  // fails the test instead of the machine).
  uint64_t body_cap = uint64_t(256) << 20;
};

class HostileHttpServer {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<HostileHttpServer>, std::string> start(HostileOptions options);
  ~HostileHttpServer();
  HostileHttpServer(const HostileHttpServer&) = delete;
  HostileHttpServer& operator=(const HostileHttpServer&) = delete;

  uint16_t port() const { return m_port; }
  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path = "/") const;
  // Body bytes sent over all connections so far.
  uint64_t body_bytes_sent() const { return m_sent.load(); }
  // Requests whose head arrived.
  int requests() const { return m_requests.load(); }

 private:
  explicit HostileHttpServer(HostileOptions options) : m_options(std::move(options)) {}
  void accept_loop();
  void serve(int fd);

  HostileOptions m_options;
  int m_listener = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_sent{0};
  std::atomic<int> m_requests{0};
  std::thread m_acceptor;
  std::mutex m_mutex;
  std::vector<std::thread> m_connections;
};

}  // namespace ovx::testing
