#include "platform/http/stream.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "platform/runtime/resolve.hpp"
#include "platform/runtime/asio_await.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/executor.hpp"

namespace ovx::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

std::string endpoint_text(const tcp::endpoint& e) {
  if (e.address().is_v6()) return fmt::format("[{}]:{}", e.address().to_string(), e.port());
  return fmt::format("{}:{}", e.address().to_string(), e.port());
}

std::error_code std_error(const error_code& ec) { return std::error_code(ec.value(), std::system_category()); }

class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(tcp::socket socket) : m_socket(std::move(socket)) {
    error_code ignored;
    m_info.remote_addr = endpoint_text(m_socket.remote_endpoint(ignored));
    m_info.local_addr = endpoint_text(m_socket.local_endpoint(ignored));
  }

  runtime::Task<std::expected<size_t, Error>> read_some(std::span<uint8_t> buffer) override {
    auto [ec, n] = co_await runtime::asio_await<error_code, size_t>(
        [&](auto handler) { m_socket.async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(handler)); },
        [this] { cancel_io(); });
    if (ec == asio::error::eof) co_return size_t{0};
    if (ec) co_return std::unexpected(make_error(ErrorKind::io, "read failed: " + ec.message(), std_error(ec)));
    co_return n;
  }

  runtime::Task<std::expected<void, Error>> write_all(std::span<const uint8_t> bytes) override {
    auto [ec, n] = co_await runtime::asio_await<error_code, size_t>(
        [&](auto handler) { asio::async_write(m_socket, asio::buffer(bytes.data(), bytes.size()), std::move(handler)); },
        [this] { cancel_io(); });
    (void)n;
    if (ec) co_return std::unexpected(make_error(ErrorKind::io, "write failed: " + ec.message(), std_error(ec)));
    co_return std::expected<void, Error>{};
  }

  bool stale() const override {
    pollfd p{const_cast<tcp::socket&>(m_socket).native_handle(), POLLIN, 0};
    return poll(&p, 1, 0) != 0;  // readable while idle: closed by the peer, or stray bytes
  }

  const ConnectionInfo& info() const override { return m_info; }

 private:
  // Makes the pending operation complete at once with operation_aborted.
  void cancel_io() {
    error_code ignored;
    m_socket.cancel(ignored);
  }

  tcp::socket m_socket;
  ConnectionInfo m_info;
};

std::expected<std::vector<tcp::endpoint>, Error> resolve(const std::string& host, uint16_t port) {
  auto found = runtime::resolve_tcp(host, port);
  if (!found) return std::unexpected(make_error(ErrorKind::dns, std::move(found.error())));
  return std::move(*found);
}

}  // namespace

runtime::Task<std::expected<std::unique_ptr<ByteStream>, Error>> PlainLayer::wrap(std::unique_ptr<ByteStream> inner,
                                                                                  const Uri& destination) {
  if (destination.is_https()) {
    co_return std::unexpected(make_error(ErrorKind::connect, "no TLS layer is configured for " + destination.authority()));
  }
  co_return std::move(inner);
}

runtime::Task<std::expected<std::unique_ptr<ByteStream>, Error>> connect_tcp(std::string host, uint16_t port,
                                                                             TcpOptions options) {
  runtime::Executor* executor = runtime::Executor::current();
  std::vector<tcp::endpoint> endpoints;
  error_code parse_ec;
  asio::ip::address literal = asio::ip::make_address(host, parse_ec);
  if (!parse_ec) {
    endpoints.emplace_back(literal, port);
  } else {
    // The job is named before the co_await: g++ 12 copies a lambda with non-trivial captures
    // bytewise when it is written inside the co_await expression.
    auto job = [host, port] { return resolve(host, port); };
    auto resolved = co_await runtime::spawn_blocking(std::move(job));
    if (!resolved) co_return std::unexpected(resolved.error());
    endpoints = std::move(*resolved);
  }

  error_code last;
  for (const tcp::endpoint& endpoint : endpoints) {
    // Opened here rather than by async_connect, which would leave it inheritable: every child the
    // process starts would hold the connection open.
    tcp::socket socket(executor->io_context());
    int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
      last = error_code(errno, boost::system::system_category());
      continue;
    }
    socket.assign(endpoint.protocol(), fd, last);
    if (last) {
      ::close(fd);
      continue;
    }
    auto [ec] = co_await runtime::asio_await<error_code>(
        [&](auto handler) { socket.async_connect(endpoint, std::move(handler)); },
        [&] {
          error_code ignored;
          socket.cancel(ignored);
        });
    if (!ec) {
      if (options.nodelay) socket.set_option(tcp::no_delay(true), ec);
      co_return std::unique_ptr<ByteStream>(std::make_unique<TcpStream>(std::move(socket)));
    }
    last = ec;
    if (ec == asio::error::operation_aborted) break;
  }
  co_return std::unexpected(
      make_error(ErrorKind::connect, fmt::format("{}:{}: {}", host, port, last.message()), std_error(last)));
}

}  // namespace ovx::http
