// The HTTP/1.1 client on the runtime: pooled keep-alive connections, time limits, proxies
// (absolute-form requests through a forwarding proxy, CONNECT tunnels for https), streaming
// bodies both ways, connection capture and poisoning, and an optional redirect policy.
//
// A `Client` is a cheap handle: copies share one connection pool. `send` must run inside a task
// of an executor with a real reactor (runtime::Runtime). It completes once the response head has
// arrived; the body then streams through `ResponseBody`, which owns the connection until the body
// ends and hands it back to the pool when the connection may carry another request. `send` is
// const, so callers that share one client need no copy of it per request; the client must then
// outlive the task `send` returns.
//
// Time limits: the connect limit covers one connection set-up (name lookup, TCP, tunnel, the
// stream layer's handshake); the read limit covers one whole `send` (taking or opening a
// connection, writing the request, receiving the head, draining a followed redirect's body) and
// not the body the caller reads. Nothing is retried, except an idempotent request without body
// (RFC 9110, section 9.2.2) whose write on a pooled connection failed: the server never had it
// whole, so it is sent once more on a new connection. Once written, a request is never sent again.
//
// Errors are `Error` values (error.hpp); dropping `send` or a body read cancels it and closes the
// connection it used.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/base/system_time.hpp"
#include "platform/http/error.hpp"
#include "platform/http/h1_parser.hpp"
#include "platform/http/h2_session.hpp"
#include "platform/http/headers.hpp"
#include "platform/http/stream.hpp"
#include "platform/http/uri.hpp"
#include "platform/runtime/task.hpp"

namespace ovx::http {

// A proxy chosen for one destination: its URI ("http://proxy:3128") and the value of the
// Proxy-Authorization header to send on a tunnel request, if any.
struct ProxyRoute {
  Uri proxy;
  std::optional<std::string> authorization;
};
// Chooses the proxy for a destination, or none for a direct connection.
using ProxySelector = std::function<std::optional<ProxyRoute>(const Uri& destination)>;

struct ClientOptions {
  std::optional<base::Duration> connect_timeout;
  std::optional<base::Duration> read_timeout;
  // The timer of both limits; none: the executor's clock (runtime::sleep).
  std::function<runtime::Task<void>(base::Duration)> sleep;
  // Idle pooled connections older than this are closed instead of reused; none: kept until the
  // peer closes them.
  std::optional<base::Duration> idle_timeout = base::Duration::seconds(90);
  size_t max_idle_per_host = std::numeric_limits<size_t>::max();
  bool nodelay = true;
  // The network interface every connection is bound to (TcpOptions); empty: any.
  std::string network_interface;
  // Wraps connections to "https" destinations (and to "https" proxies); null: cleartext only, and
  // an https request fails with kind connect.
  std::shared_ptr<StreamLayer> tls;
  ProxySelector proxy;
  // 0: a redirect is returned as the response. Otherwise up to this many are followed for
  // requests without body (303 always turns into GET); credentials are not sent to another origin.
  size_t max_redirects = 0;
  h1::ParserLimits limits;
};

// A request body pulled piece by piece as the connection takes it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The total size when known (sent with Content-Length), else none (sent chunked).
  virtual std::optional<uint64_t> length() const = 0;
  // The next bytes, or an empty string at the end. An error ends the request with that error.
  virtual runtime::Task<std::expected<std::string, Error>> next() = 0;
};
std::unique_ptr<BodySource> body_from_string(std::string bytes);

// How one connection was made, for the connection capture.
enum class ConnectPath {
  direct,      // straight to the destination
  http_proxy,  // to a forwarding proxy; requests carry the absolute URI
  tunnel,      // through a CONNECT tunnel to the destination
};

struct ConnectionMetadata {
  ConnectPath path = ConnectPath::direct;
  std::optional<std::string> proxy_authorization;  // http_proxy: the route's credentials, if any
  ConnectionInfo info;      // for proxied paths, the addresses of the connection to the proxy
  // A forwarding proxy's connection: requests on it carry the absolute URI.
  bool is_proxied() const { return path == ConnectPath::http_proxy; }
};

namespace detail {
struct ConnectionState;
}

// Records which connection carried one request, and lets its owner poison that connection so the
// pool never hands it out again. Shared between the caller and the client; thread-safe.
class ConnectionCapture {
 public:
  // None until the client has taken or opened the connection for the request.
  std::optional<ConnectionMetadata> get() const;
  // Marks the recorded connection as not reusable; nothing happens when none is recorded.
  void poison() const;

  void set(std::shared_ptr<detail::ConnectionState> connection);

 private:
  mutable std::mutex m_mutex;  // set once a request, read rarely: a plain lock is the cheapest
  std::shared_ptr<detail::ConnectionState> m_connection;
};

// Not an aggregate, on purpose: g++ 12 copies a braced aggregate temporary bytewise when it stands
// inside a co_await expression and then destroys both copies, so with an aggregate the natural
// `co_await client.send(Request{"POST", uri, ...})` would free the request's strings twice. A
// constructor call there is compiled correctly.
struct Request {
  Request() = default;
  Request(std::string method, Uri uri, Headers headers = {}, std::unique_ptr<BodySource> body = nullptr,
          std::shared_ptr<ConnectionCapture> capture = nullptr)
      : method(std::move(method)),
        uri(std::move(uri)),
        headers(std::move(headers)),
        body(std::move(body)),
        capture(std::move(capture)) {}

  std::string method = "GET";
  Uri uri;
  Headers headers;
  std::unique_ptr<BodySource> body;  // null: no body
  std::shared_ptr<ConnectionCapture> capture;
};
static_assert(!std::is_aggregate_v<Request>, "see above: an aggregate Request is unsafe to build in a co_await");

namespace detail {
class Pool;
class Connection;
class H2Connection;
class H2Stream;
struct Checkout;
struct Plan;
}  // namespace detail

// What `ResponseBody::read_all` holds at most unless told otherwise.
inline constexpr size_t default_body_limit = size_t(8) << 20;

class ResponseBody {
 public:
  ResponseBody();
  ResponseBody(ResponseBody&&) noexcept;
  ResponseBody& operator=(ResponseBody&&) noexcept;
  ~ResponseBody();

  // The next body bytes, or an empty string once the body has ended. Errors: incomplete (the
  // connection ended early), protocol, io.
  runtime::Task<std::expected<std::string, Error>> next();
  // What next() would yield when it needs no waiting (the bytes are already in hand); nothing
  // when it would have to wait, and then next() is the call to make.
  std::optional<std::expected<std::string, Error>> try_next();
  // The rest of the body; refuses more than `limit` bytes with kind protocol ("body larger than N
  // bytes") and drops the connection. A body is remote input: the default holds no more than a
  // service answer needs, and a caller that expects more says so.
  runtime::Task<std::expected<std::string, Error>> read_all(size_t limit = default_body_limit);
  bool done() const { return m_done; }
  // Chunked trailer fields, once the body has ended.
  const Headers& trailers() const { return m_trailers; }

 private:
  friend class Client;
  // One step of the body from what is in hand; nothing when it needs more (or, for HTTP/2, the
  // event carried no body).
  std::optional<std::expected<std::string, Error>> step_h1();
  // The HTTP/1.1 body has ended (the parser reported complete): trailers kept, the connection
  // back to the pool when it may carry another request.
  void end_h1();
  std::optional<std::expected<std::string, Error>> take_h2(std::expected<h2::Event, Error>&& event);
  std::unique_ptr<detail::Connection> m_connection;
  std::unique_ptr<detail::H2Stream> m_h2;  // set instead of m_connection on an HTTP/2 connection
  Headers m_trailers;
  bool m_done = true;
};

struct Response {
  uint16_t status = 0;
  std::string reason;
  Headers headers;
  ResponseBody body;
  // How the connection that carried the response was made: one record per connection, shared by
  // its responses. Set on every response `send` completes with.
  std::shared_ptr<const ConnectionMetadata> connection;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});

  // Sends one request and completes with the response head. Errors: user (the request cannot be
  // written), dns, connect (also a refused tunnel: `Error::tunnel` says why), timeout (with its
  // phase), io (also a connection closed before any answer), incomplete, protocol.
  runtime::Task<std::expected<Response, Error>> send(Request request) const;

  // Idle connections held by the pool now (for tests and diagnostics).
  size_t idle_connections() const;

 private:
  runtime::Task<void> timer(base::Duration limit) const;
  // The route, pool key and serialised head of one hop of the request.
  std::expected<detail::Plan, Error> prepare(const Request& request) const;
  // One hop of the request: writes it and reads the response head into `out`, which lives in
  // send's frame. Filled in place rather than returned, the response is moved once on its way to
  // the caller instead of once more per coroutine layer; `out` is set only once the head is in.
  // `held` is what the pool had for the route when the hop began.
  runtime::Task<std::expected<void, Error>> exchange(Request& request, const detail::Plan& plan, detail::Checkout held,
                                                     Response& out) const;
  runtime::Task<std::expected<void, Error>> exchange_h2(Request& request, const detail::Plan& plan,
                                                        std::shared_ptr<detail::H2Connection> conn, Response& out) const;
  // An exchange under the read limit.
  runtime::Task<std::expected<void, Error>> within(base::Duration limit,
                                                   runtime::Task<std::expected<void, Error>> exchange) const;
  runtime::Task<std::expected<void, Error>> send_body(ByteStream& stream, BodySource& body, std::optional<uint64_t> length) const;
  runtime::Task<std::expected<std::unique_ptr<detail::Connection>, Error>> open(const Uri& destination,
                                                                                const detail::Plan& plan) const;
  runtime::Task<std::expected<std::unique_ptr<detail::Connection>, Error>> establish(const Uri& destination,
                                                                                     const detail::Plan& plan) const;

  std::shared_ptr<const ClientOptions> m_options;
  std::shared_ptr<detail::Pool> m_pool;
};

}  // namespace ovx::http
