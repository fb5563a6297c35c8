#include "platform/http/stream.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "platform/runtime/resolve.hpp"
#include "platform/runtime/asio_await.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/executor.hpp"

namespace ovx::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
// Bound to the io_context's own executor rather than the type-erased default: every operation
// then completes through the scheduler directly, without copying and comparing erased executors
// to find out that it may.
using Socket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

namespace {

class TcpStream;

// The streams of one io_context whose sockets are open. A socket must not outlive its io_context
// (its destructor calls into the context's services), yet a pooled connection may outlive the
// runtime that made it: a client destroyed after its runtime, or kept for the next one. The
// context's shutdown therefore destroys every socket still open, and the stream then answers as a
// closed connection. Shared by the service and the streams, so a stream destroyed after the
// context finds out without touching it.
struct OpenSockets {
  std::mutex mutex;
  bool shut_down = false;
  std::unordered_set<TcpStream*> streams;
  void close_all();
};

class SocketRegistry final : public asio::execution_context::service {
 public:
  using key_type = SocketRegistry;
  static inline asio::execution_context::id id;
  explicit SocketRegistry(asio::execution_context& context)
      : asio::execution_context::service(context), open(std::make_shared<OpenSockets>()) {}
  const std::shared_ptr<OpenSockets> open;

 private:
  void shutdown() override { open->close_all(); }
};

std::string endpoint_text(const tcp::endpoint& e) {
  if (e.address().is_v6()) return fmt::format("[{}]:{}", e.address().to_string(), e.port());
  return fmt::format("{}:{}", e.address().to_string(), e.port());
}

std::error_code std_error(const error_code& ec) { return std::error_code(ec.value(), std::system_category()); }

// A read that follows one which filled its buffer tries the system call first: more bytes are
// likely waiting, and a hit costs one call and no trip through the executor. Otherwise (the
// socket was drained, as after sending a request) the read goes to the reactor straight away,
// which tries the call once itself and waits for the socket's next edge if nothing is there (a
// try of our own first would cost a second call on every wait). Writes try the call first and
// wait only when the send buffer is full. The socket is registered with the
// reactor once, after the connect, and no operation changes the registration (a first write
// that has to wait adds writability, once).
class TcpStream final : public ByteStream {
 public:
  explicit TcpStream(Socket socket)
      : m_open(asio::use_service<SocketRegistry>(socket.get_executor().context()).open),
        m_socket(reregistered(std::move(socket))) {
    error_code ignored;
    m_socket->native_non_blocking(true, ignored);
    m_info.remote_addr = endpoint_text(m_socket->remote_endpoint(ignored));
    m_info.local_addr = endpoint_text(m_socket->local_endpoint(ignored));
    std::lock_guard lock(m_open->mutex);
    m_open->streams.insert(this);
  }
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream() override {
    std::lock_guard lock(m_open->mutex);
    if (m_open->shut_down) return;  // the socket went with its io_context
    m_open->streams.erase(this);
    m_socket.reset();
  }

  // For the io_context's shutdown, under the registry's lock.
  void lose_socket() { m_socket.reset(); }

  runtime::Task<std::expected<size_t, Error>> read_some(std::span<uint8_t> buffer) override {
    co_return co_await read_into(buffer);
  }

  runtime::Task<std::expected<void, Error>> write_all(std::span<const uint8_t> bytes) override {
    for (;;) {
      auto all = try_write(bytes);
      if (!all) co_return std::unexpected(std::move(all.error()));
      if (*all) co_return std::expected<void, Error>{};
      auto sent = co_await write_when_writable(bytes);
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      bytes = bytes.subspan(*sent);
    }
  }

  std::expected<bool, Error> try_write(std::span<const uint8_t>& bytes) override {
    if (!m_socket) return std::unexpected(runtime_gone("write failed"));
    while (!bytes.empty()) {
      // MSG_NOSIGNAL: a peer that closed costs an EPIPE, not the process.
      ssize_t n = ::send(m_socket->native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        bytes = bytes.subspan(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(failure("write failed", last_error()));
      return false;  // the send buffer is full
    }
    return true;
  }

  // The send buffer was full: waits until it takes some of `bytes`. Apart from write_all, whose
  // frame and entry then stay as small as its usual path, a call that takes everything at once.
  runtime::Task<std::expected<size_t, Error>> write_when_writable(std::span<const uint8_t> bytes) {
    if (!m_socket) co_return std::unexpected(runtime_gone("write failed"));
    auto [ec, sent] = co_await runtime::asio_await<error_code, size_t>(
        [&](auto handler) { m_socket->async_write_some(asio::buffer(bytes.data(), bytes.size()), std::move(handler)); },
        [this] { cancel_io(); });
    if (ec) co_return std::unexpected(failure("write failed", std_error(ec)));
    co_return sent;
  }

  // The read itself, for read_into: awaited by the TLS layer above without a frame of its own.
  bool begin_read(ReadInto& read, std::coroutine_handle<> awaiting) override {
    std::span<uint8_t> buffer = read.buffer();
    if (buffer.empty()) {
      read.complete(size_t{0});
      return true;
    }
    if (!m_socket) {
      read.complete(std::unexpected(runtime_gone("read failed")));
      return true;
    }
    if (m_last_read_full) {
      ssize_t n;
      do {
        n = ::recv(m_socket->native_handle(), buffer.data(), buffer.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n >= 0) {
        m_last_read_full = static_cast<size_t>(n) == buffer.size();
        read.complete(static_cast<size_t>(n));
        return true;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        read.complete(std::unexpected(failure("read failed", last_error())));
        return true;
      }
    }
    // The wake-up and cancellation of asio_await, with the state held by `read` until end_read.
    auto initiate = [&](auto handler) { m_socket->async_read_some(asio::buffer(buffer.data(), buffer.size()), std::move(handler)); };
    auto state = ReadState::start(awaiting, initiate);
    read.wait(std::move(state));
    return true;
  }

  void end_read(ReadInto& read, std::shared_ptr<void> shared, bool abandoned) override {
    auto state = std::static_pointer_cast<ReadState>(std::move(shared));
    if (abandoned) {
      auto cancel = [this] { cancel_io(); };
      state->abandon(cancel);
      return;
    }
    auto [ec, n] = *state->results;
    if (ec == asio::error::eof) {
      read.complete(size_t{0});
    } else if (ec) {
      read.complete(std::unexpected(failure("read failed", std_error(ec))));
    } else {
      m_last_read_full = n == read.buffer().size();
      read.complete(n);
    }
  }

  bool stale() const override {
    if (!m_socket) return true;
    pollfd p{const_cast<Socket&>(*m_socket).native_handle(), POLLIN, 0};
    return poll(&p, 1, 0) != 0;  // readable while idle: closed by the peer, or stray bytes
  }

  const ConnectionInfo& info() const override { return m_info; }

 private:
  static Error failure(std::string_view what, std::error_code ec) {
    return make_error(ErrorKind::io, fmt::format("{}: {}", what, ec.message()), ec);
  }
  static std::error_code last_error() { return {errno, std::system_category()}; }
  static Error runtime_gone(std::string_view what) {
    return make_error(ErrorKind::io, fmt::format("{}: the runtime of the connection has ended", what));
  }

  // The connect left the socket registered for writability as well, and with edge triggering
  // every acknowledgement of sent bytes would then wake the reactor for nothing. Registered
  // afresh it waits for input only, until a write first has to wait.
  static Socket reregistered(Socket socket) {
    error_code ec;
    tcp::endpoint local = socket.local_endpoint(ec);
    if (ec) return socket;
    int fd = socket.release(ec);
    if (ec) return socket;
    Socket fresh(socket.get_executor());
    fresh.assign(local.protocol(), fd, ec);
    if (ec) ::close(fd);
    return fresh;
  }

  // Makes the pending operation complete at once with operation_aborted.
  void cancel_io() {
    error_code ignored;
    if (m_socket) m_socket->cancel(ignored);
  }

  using ReadState = runtime::detail::AsioWaitState<error_code, size_t>;

  std::shared_ptr<OpenSockets> m_open;
  std::optional<Socket> m_socket;  // empty once the io_context has shut down
  ConnectionInfo m_info;
  bool m_last_read_full = false;
};

void OpenSockets::close_all() {
  std::lock_guard lock(mutex);
  shut_down = true;
  for (TcpStream* s : streams) s->lose_socket();
  streams.clear();
}

std::expected<std::vector<tcp::endpoint>, Error> resolve(const std::string& host, uint16_t port) {
  auto found = runtime::resolve_tcp(host, port);
  if (!found) return std::unexpected(make_error(ErrorKind::dns, std::move(found.error())));
  return std::move(*found);
}

}  // namespace

runtime::Task<std::expected<std::span<const uint8_t>, Error>> ByteStream::read_held() {
  if (m_lent.empty()) {
    m_lending.resize(64 * 1024);
    auto n = co_await read_some(m_lending);
    if (!n) co_return std::unexpected(std::move(n.error()));
    m_lent = std::span<const uint8_t>(m_lending).first(*n);
  }
  co_return m_lent;
}

bool ByteStream::begin_read(ReadInto&, std::coroutine_handle<>) { return false; }
void ByteStream::end_read(ReadInto&, std::shared_ptr<void>, bool) {}

std::span<const uint8_t> ByteStream::release(size_t n) {
  m_lent = m_lent.subspan(std::min(n, m_lent.size()));
  return m_lent;
}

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
    Socket socket(executor->io_context());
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
    std::string_view device = options.network_interface;
    if (!device.empty() && ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.data(), device.size()) != 0) {
      error_code bind_ec(errno, boost::system::system_category());
      co_return std::unexpected(make_error(ErrorKind::connect,
                                           fmt::format("binding to network interface {}: {}", device, bind_ec.message()),
                                           std_error(bind_ec)));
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
