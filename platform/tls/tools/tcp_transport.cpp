#include "platform/tls/tools/tcp_transport.hpp"

#include <fmt/format.h>
#include <netdb.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "platform/runtime/asio_await.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/resolve.hpp"
#include "platform/runtime/executor.hpp"

namespace ovx::tls::tools {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(tcp::socket s) : m_socket(std::move(s)) {}
  runtime::Task<std::expected<size_t, std::string>> read_some(std::span<uint8_t> buffer) override {
    auto [ec, n] = co_await runtime::asio_await<error_code, size_t>(
        [&](auto h) { m_socket.async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(h)); },
        [this] { cancel(); });
    if (ec == asio::error::eof) co_return size_t{0};
    if (ec) co_return std::unexpected(ec.message());
    co_return n;
  }
  runtime::Task<std::expected<void, std::string>> write_all(std::span<const uint8_t> bytes) override {
    auto [ec, n] = co_await runtime::asio_await<error_code, size_t>(
        [&](auto h) { asio::async_write(m_socket, asio::buffer(bytes.data(), bytes.size()), std::move(h)); },
        [this] { cancel(); });
    (void)n;
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
  }

 private:
  void cancel() {
    error_code ignored;
    m_socket.cancel(ignored);
  }
  tcp::socket m_socket;
};


}  // namespace

runtime::Task<std::expected<std::unique_ptr<Transport>, std::string>> connect_tcp(std::string host, uint16_t port) {
  runtime::Executor* executor = runtime::Executor::current();
  // An address literal needs no lookup, and no trip through the blocking pool.
  error_code literal_error;
  const asio::ip::address literal = asio::ip::make_address(host, literal_error);
  std::expected<std::vector<tcp::endpoint>, std::string> endpoints;
  if (!literal_error) {
    endpoints = std::vector<tcp::endpoint>{tcp::endpoint(literal, port)};
  } else {
    // Named before the co_await: g++ 12 copies a capturing lambda bytewise inside the expression.
    auto job = [host, port] { return runtime::resolve_tcp(host, port); };
    endpoints = co_await runtime::spawn_blocking(std::move(job));
  }
  if (!endpoints) co_return std::unexpected(endpoints.error());
  std::string last = "no addresses";
  for (const tcp::endpoint& endpoint : *endpoints) {
    tcp::socket socket(executor->io_context());
    auto [ec] = co_await runtime::asio_await<error_code>([&](auto h) { socket.async_connect(endpoint, std::move(h)); },
                                                         [&] {
                                                           error_code ignored;
                                                           socket.cancel(ignored);
                                                         });
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      co_return std::unique_ptr<Transport>(std::make_unique<TcpTransport>(std::move(socket)));
    }
    last = fmt::format("{}:{}: {}", host, port, ec.message());
  }
  co_return std::unexpected(last);
}

}  // namespace ovx::tls::tools
