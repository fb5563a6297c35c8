// A peer that is a script: a stream layer whose every connection plays back the same bytes, cut
// into reads where the script says, so a test (or a fuzzer) drives the client's own read loops
// through every way a real connection can deliver a response. The TCP connection the client
// makes first goes to a loopback listener that accepts and drops it; the layer then replaces it
// with the script.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/stream.hpp"

namespace ovx::http::scripted {

// The bytes of one connection, and where reads must stop: a read never crosses a cut and never
// takes more than `step` bytes (0: as many as the read asks for).
struct Script {
  std::string bytes;
  std::vector<size_t> cuts;  // offsets in `bytes`, ascending
  size_t step = 0;
};

class ScriptedStream final : public ByteStream {
 public:
  explicit ScriptedStream(std::shared_ptr<const Script> script) : m_script(std::move(script)) {
    m_info.remote_addr = "127.0.0.1:1";
    m_info.local_addr = "127.0.0.1:2";
  }
  runtime::Task<std::expected<size_t, Error>> read_some(std::span<uint8_t> buffer) override {
    const Script& s = *m_script;
    size_t limit = s.bytes.size();
    auto cut = std::upper_bound(s.cuts.begin(), s.cuts.end(), m_at);
    if (cut != s.cuts.end()) limit = std::min(limit, *cut);
    size_t n = std::min(buffer.size(), limit - m_at);
    if (s.step > 0) n = std::min(n, s.step);
    std::memcpy(buffer.data(), s.bytes.data() + m_at, n);
    m_at += n;
    co_return n;
  }
  runtime::Task<std::expected<void, Error>> write_all(std::span<const uint8_t>) override { co_return std::expected<void, Error>{}; }
  bool stale() const override { return false; }
  const ConnectionInfo& info() const override { return m_info; }

 private:
  std::shared_ptr<const Script> m_script;
  size_t m_at = 0;
  ConnectionInfo m_info;
};

class ScriptedLayer final : public StreamLayer {
 public:
  explicit ScriptedLayer(std::shared_ptr<const Script> script) : m_script(std::move(script)) {}
  runtime::Task<std::expected<std::unique_ptr<ByteStream>, Error>> wrap(std::unique_ptr<ByteStream>, const Uri&) override {
    co_return std::make_unique<ScriptedStream>(m_script);
  }

 private:
  std::shared_ptr<const Script> m_script;
};

// A loopback listener that hands each connection it accepts, one at a time, to `serve` (which
// closes it); the default closes it at once.
class DroppingListener {
 public:
  explicit DroppingListener(std::function<void(int fd)> serve = [](int fd) { ::close(fd); }) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 64) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([fd = m_fd, serve = std::move(serve)] {
      for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0;) serve(c);  // until shut down
    });
  }
  ~DroppingListener() {
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
  }
  DroppingListener(const DroppingListener&) = delete;
  DroppingListener& operator=(const DroppingListener&) = delete;
  uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
};

}  // namespace ovx::http::scripted
