#include "platform/http/client.hpp"

#include <fmt/format.h>

#include <boost/container/small_vector.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/log.hpp"
#include "platform/base/secret.hpp"
#include "platform/http/connection_state.hpp"
#include "platform/http/h1_writer.hpp"
#include "platform/http/h2_connection.hpp"
#include "platform/http/tunnel.hpp"
#include "platform/http/yield.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/mutex.hpp"
#include "platform/runtime/time.hpp"

namespace ovx::http {

namespace {

constexpr std::string_view log_target = "ovx::http";
constexpr size_t read_buffer_size = 16 * 1024;
// A piece of body read straight from the stream: room for what one read of a TLS stream brings
// (two full records), so that a large body comes in half as many pieces as records.
constexpr size_t direct_piece_size = 32 * 1024;
constexpr size_t redirect_body_limit = 64 * 1024;
// How much request body is written without a wait before the sender lets other work run.
constexpr size_t body_write_ahead = 256 * 1024;

runtime::Instant monotonic() { return std::chrono::steady_clock::now(); }

class StringBody final : public BodySource {
 public:
  explicit StringBody(std::string bytes) : m_bytes(std::move(bytes)) {}
  std::optional<uint64_t> length() const override { return m_bytes.size(); }
  runtime::Task<std::expected<std::string, Error>> next() override {
    co_return std::exchange(m_bytes, std::string());
  }

 private:
  std::string m_bytes;
};

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// RFC 9110, section 9.2.2: the methods whose repetition has the effect of one request.
bool is_idempotent(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"}) {
    if (method == m) return true;
  }
  return false;
}

// A tunnel that failed while the CONNECT exchange read or wrote: the I/O error is its cause.
Error tunnel_io_error(Error io) {
  Error t = tunnel_error(TunnelError::io, io.os_error);
  t.cause = std::make_shared<const Error>(std::move(io));
  return t;
}

bool is_redirect(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::unique_ptr<BodySource> body_from_string(std::string bytes) { return std::make_unique<StringBody>(std::move(bytes)); }

namespace detail {

class Pool;

class Connection {
 public:
  Connection(std::unique_ptr<ByteStream> stream, ConnectPath path, std::optional<std::string> proxy_authorization,
             std::string key, std::weak_ptr<Pool> pool, h1::ParserLimits limits)
      : stream(std::move(stream)),
        state(std::make_shared<ConnectionState>()),
        key(std::move(key)),
        pool(std::move(pool)),
        parser(limits) {
    state->metadata.path = path;
    state->metadata.proxy_authorization = std::move(proxy_authorization);
    state->metadata.info = this->stream->info();
  }
  // What went through it (a token answer, a session-token field) is not left in freed memory.
  ~Connection() {
    base::secure_wipe(head.data(), head.size());
    base::secure_wipe(buffer.data(), buffer.size());
  }

  // Wipes the last request head and every read byte but those not yet parsed, so that a connection
  // kept idle holds no earlier answer.
  void wipe_spent() {
    base::secure_wipe(head.data(), head.size());
    base::secure_wipe(buffer.data(), begin);
    base::secure_wipe(buffer.data() + end, buffer.size() - end);
  }

  // Bytes read and not yet parsed.
  std::string_view pending() const { return {reinterpret_cast<const char*>(buffer.data()) + begin, end - begin}; }
  // The parser left `rest` of pending() unconsumed.
  void consumed(std::string_view rest) {
    begin = end - rest.size();
    if (begin == end) begin = end = 0;
  }
  std::span<uint8_t> space() {
    if (end == buffer.size() && begin > 0) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    return std::span<uint8_t>(buffer).subspan(end);
  }

  std::unique_ptr<ByteStream> stream;
  std::shared_ptr<ConnectionState> state;
  std::string key;
  std::weak_ptr<Pool> pool;  // where the connection goes back once a response has ended
  h1::ResponseParser parser;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(read_buffer_size);
  std::string head;  // the request head being written
  size_t begin = 0;
  size_t end = 0;
  runtime::Instant idle_since;
  // The pool's list of the route's idle connections, found at the first return to it; the pool
  // never drops a route's list, so a connection returns without looking its route up again.
  std::vector<std::unique_ptr<Connection>>* idle_list = nullptr;
};

// What the pool had for a request's route under one look: its HTTP/2 connection, shared, or else
// an idle HTTP/1.1 connection, taken out; or neither.
struct Checkout {
  std::shared_ptr<H2Connection> shared;
  std::unique_ptr<Connection> idle;
};

// What a pool knows of one route beyond its connections.
struct Route {
  runtime::Mutex connecting;        // held while a connection of unknown protocol is set up
  std::atomic<bool> http1{false};  // a connection of the route negotiated HTTP/1.1
};

// Idle HTTP/1.1 connections by route, taken by one request at a time, and HTTP/2 connections by
// route, shared by every request. A sweeper task closes idle connections once they pass the idle
// limit, so an unused pool holds no connection open for long.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(std::shared_ptr<const ClientOptions> options) : m_options(std::move(options)) {}
  ~Pool() {
    for (auto& [key, list] : m_h2) {
      for (auto& c : list) c->close();
    }
  }

  // What the pool has for a route. An idle connection is handed out only while it is within the
  // idle limit, not poisoned and not readable (the peer closed it, or sent what nobody asked
  // for); the others met on the way are dropped. Expired connections nobody asks for are left
  // to the sweeper.
  Checkout checkout(std::string_view key) {
    std::lock_guard lock(m_mutex);
    if (std::shared_ptr<H2Connection> h2 = shared_locked(key)) return {std::move(h2), nullptr};
    auto it = m_idle.find(key);
    if (it == m_idle.end()) return {};
    auto& list = it->second;
    runtime::Instant now = monotonic();
    while (!list.empty()) {
      std::unique_ptr<Connection> c = std::move(list.back());
      list.pop_back();
      if (expired(*c, now)) continue;  // the sweeper is late
      if (!c->state->poisoned.load() && !c->stream->stale()) return {nullptr, std::move(c)};
    }
    return {};
  }

  // Keeps a connection whose response ended for the next request of its route. The sweeper,
  // armed here, closes it if it idles past the limit.
  void put(std::unique_ptr<Connection> c) {
    if (c->state->poisoned.load()) return;
    c->wipe_spent();
    std::lock_guard lock(m_mutex);
    if (!c->idle_list) c->idle_list = &m_idle[c->key];
    auto& list = *c->idle_list;
    runtime::Instant now = monotonic();
    if (list.size() >= m_options->max_idle_per_host) {
      // Connections the sweeper has not closed yet must not take the room of a live one.
      std::erase_if(list, [&](const std::unique_ptr<Connection>& old) { return expired(*old, now); });
    }
    if (list.size() >= m_options->max_idle_per_host) return;
    c->idle_since = now;
    list.push_back(std::move(c));
    arm_locked();
  }

  // A usable HTTP/2 connection of the route, if there is one.
  std::shared_ptr<H2Connection> shared(std::string_view key) {
    std::lock_guard lock(m_mutex);
    return shared_locked(key);
  }

  std::shared_ptr<Route> route(std::string_view key) {
    std::lock_guard lock(m_mutex);
    auto it = m_routes.find(key);
    if (it == m_routes.end()) it = m_routes.emplace(std::string(key), std::make_shared<Route>()).first;
    return it->second;
  }

  void add_shared(std::shared_ptr<H2Connection> c) {
    std::lock_guard lock(m_mutex);
    m_h2[c->key()].push_back(std::move(c));
    arm_locked();
  }

  size_t idle() const {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (auto& [key, list] : m_idle) n += list.size();
    runtime::Instant since;
    for (auto& [key, list] : m_h2) {
      for (auto& c : list) n += c->idle_since(since) ? 1 : 0;
    }
    return n;
  }

 private:
  // An idle connection that has idled past the limit at `now`: closed, not handed out.
  bool expired(const Connection& c, runtime::Instant now) const {
    return m_options->idle_timeout && c.idle_since <= now - runtime::to_nanos(*m_options->idle_timeout);
  }

  std::shared_ptr<H2Connection> shared_locked(std::string_view key) {
    auto it = m_h2.find(key);
    if (it == m_h2.end()) return nullptr;
    std::erase_if(it->second, [](const std::shared_ptr<H2Connection>& c) {
      if (c->usable()) return false;
      c->close();
      return true;
    });
    return it->second.empty() ? nullptr : it->second.front();
  }

  // Closes what idled past the limit; answers when the next connection will, if any is held.
  std::optional<runtime::Instant> prune_locked() {
    if (!m_options->idle_timeout) return std::nullopt;
    runtime::Nanos limit = runtime::to_nanos(*m_options->idle_timeout);
    runtime::Instant now = monotonic();
    std::optional<runtime::Instant> next;
    auto note = [&](runtime::Instant since) {
      if (!next || since + limit < *next) next = since + limit;
    };
    for (auto& [key, list] : m_idle) {
      std::erase_if(list, [&](const std::unique_ptr<Connection>& c) { return expired(*c, now); });
      for (auto& c : list) note(c->idle_since);
    }
    for (auto& [key, list] : m_h2) {
      std::erase_if(list, [&](const std::shared_ptr<H2Connection>& c) {
        runtime::Instant since;
        if (!c->idle_since(since)) return false;
        if (since > now - limit) {
          note(since);
          return false;
        }
        c->close();
        return true;
      });
      if (!list.empty() && !next) next = now + limit;  // busy connections: look again later
    }
    return next;
  }

  // Called as a connection comes in, which can idle out no sooner than the limit from now.
  void arm_locked() {
    if (m_sweeping || !m_options->idle_timeout) return;
    runtime::Executor* executor = runtime::Executor::current();
    if (!executor) return;  // outside the runtime: pruned when next used
    m_sweeping = true;
    runtime::Instant first = monotonic() + runtime::to_nanos(*m_options->idle_timeout);
    std::move(executor->spawn(sweep(weak_from_this(), first))).detach();
  }

  // Sleeps before it looks: a sweeper that looked at once would often find the connection that
  // armed it already taken again, end, and be spawned anew by the next request's return.
  static runtime::Task<void> sweep(std::weak_ptr<Pool> weak, runtime::Instant next) {
    for (;;) {
      co_await runtime::sleep_until(next);
      auto pool = weak.lock();
      if (!pool) co_return;
      std::lock_guard lock(pool->m_mutex);
      std::optional<runtime::Instant> later = pool->prune_locked();
      if (!later) {
        pool->m_sweeping = false;
        co_return;
      }
      next = *later;
    }
  }

  std::shared_ptr<const ClientOptions> m_options;
  mutable std::mutex m_mutex;
  // By the route's key; looked up by the view a request's plan holds.
  std::map<std::string, std::vector<std::unique_ptr<Connection>>, std::less<>> m_idle;
  std::map<std::string, std::vector<std::shared_ptr<H2Connection>>, std::less<>> m_h2;
  std::map<std::string, std::shared_ptr<Route>, std::less<>> m_routes;
  bool m_sweeping = false;
};

// Hands a connection whose response ended, ready for another, back to its pool, if the pool is
// still there.
void give_back(std::unique_ptr<Connection> c) {
  if (auto pool = c->pool.lock()) pool->put(std::move(c));
}

}  // namespace detail

std::optional<ConnectionMetadata> ConnectionCapture::get() const {
  std::lock_guard lock(m_mutex);
  if (!m_connection) return std::nullopt;
  return m_connection->metadata;
}

void ConnectionCapture::poison() const {
  std::lock_guard lock(m_mutex);
  if (!m_connection) {
    OVX_LOG_TRACE(log_target, "no connection existed to poison");
    return;
  }
  m_connection->poisoned.store(true);
  if (base::log::enabled(base::log::Level::debug, log_target)) {
    base::log::write(base::log::Level::debug, log_target,
                     "connection was poisoned. this connection will not be reused for subsequent requests",
                     {{"poison_pill", "true"}});
  }
}

void ConnectionCapture::set(std::shared_ptr<detail::ConnectionState> connection) {
  std::lock_guard lock(m_mutex);
  m_connection.swap(connection);  // the old one is released outside the lock
}

ResponseBody::ResponseBody() = default;
ResponseBody::ResponseBody(ResponseBody&&) noexcept = default;
ResponseBody& ResponseBody::operator=(ResponseBody&&) noexcept = default;

ResponseBody::~ResponseBody() {
  if (!m_connection || m_done) return;
  // A body nobody read may already sit whole in the buffer (an empty body, a short one): finish it
  // here so that the connection goes back to the pool instead of being closed.
  detail::Connection& c = *m_connection;
  for (;;) {
    std::string_view view = c.pending();
    auto e = c.parser.next(view);
    c.consumed(view);
    if (e == h1::ResponseParser::Event::data) continue;
    if (e == h1::ResponseParser::Event::complete && c.parser.keep_alive() && c.pending().empty()) {
      detail::give_back(std::move(m_connection));
    }
    return;
  }
}

std::optional<std::expected<std::string, Error>> ResponseBody::take_h2(std::expected<h2::Event, Error>&& event) {
  if (!event) {
    m_done = true;
    m_h2.reset();
    return std::unexpected(std::move(event.error()));
  }
  switch (event->type) {
    case h2::Event::Type::data:
      if (event->data.empty()) return std::nullopt;
      return std::move(event->data);
    case h2::Event::Type::trailers: m_trailers = std::move(event->headers); return std::nullopt;
    case h2::Event::Type::stream_end:
      m_done = true;
      m_h2.reset();
      if (!event->complete) return std::unexpected(make_error(ErrorKind::incomplete, "HTTP/2 stream ended before the body was complete"));
      return std::string();
    case h2::Event::Type::head:
    case h2::Event::Type::goaway: return std::nullopt;
  }
  return std::nullopt;
}

void ResponseBody::end_h1() {
  detail::Connection& c = *m_connection;
  m_done = true;
  if (!c.parser.trailers().empty()) m_trailers = c.parser.take_trailers();  // most bodies have none
  if (c.parser.keep_alive() && c.pending().empty()) detail::give_back(std::move(m_connection));
  m_connection.reset();
}

std::optional<std::expected<std::string, Error>> ResponseBody::step_h1() {
  detail::Connection& c = *m_connection;
  std::string_view view = c.pending();
  auto e = c.parser.next(view);
  switch (e) {
    case h1::ResponseParser::Event::data: {
      // Built where it is returned: the piece is not moved into the result.
      std::optional<std::expected<std::string, Error>> out(std::in_place, std::in_place, c.parser.body());
      c.consumed(view);
      // The rest of the body in hand joins the piece: small chunks that came together are one
      // piece, not a piece (and a string, and a trip through the caller) each. An end found on the
      // way is taken now and reported by the next step; an error stays in the parser for it.
      std::string& piece = **out;
      for (std::string_view more = c.pending(); !more.empty(); more = c.pending()) {
        auto e = c.parser.next(more);
        if (e == h1::ResponseParser::Event::data) {
          piece += c.parser.body();
          c.consumed(more);
          continue;
        }
        if (e == h1::ResponseParser::Event::need_more) c.consumed(more);
        if (e == h1::ResponseParser::Event::complete) {
          c.consumed(more);
          end_h1();
        }
        break;
      }
      return out;
    }
    case h1::ResponseParser::Event::complete: {
      c.consumed(view);
      end_h1();
      return std::string();
    }
    case h1::ResponseParser::Event::error:
    case h1::ResponseParser::Event::head: {
      Error err = make_error(ErrorKind::protocol, std::string(display_text(c.parser.error())));
      m_done = true;
      m_connection.reset();
      return std::unexpected(std::move(err));
    }
    case h1::ResponseParser::Event::need_more: break;
  }
  c.consumed(view);
  return std::nullopt;
}

std::optional<std::expected<std::string, Error>> ResponseBody::try_next() {
  if (m_done || (!m_connection && !m_h2)) return std::string();
  if (!m_h2) return step_h1();
  while (m_h2) {
    auto event = m_h2->try_next();
    if (!event) return std::nullopt;
    if (auto piece = take_h2(std::move(*event))) return piece;
  }
  return std::string();
}

runtime::Task<std::expected<std::string, Error>> ResponseBody::next() {
  if (m_done || (!m_connection && !m_h2)) co_return std::string();
  while (m_h2) {
    if (auto piece = take_h2(co_await m_h2->next())) co_return std::move(*piece);
  }
  for (;;) {
    if (auto piece = step_h1()) co_return std::move(*piece);
    detail::Connection& c = *m_connection;
    // Body bytes the framing counts, with nothing of them buffered, are read straight into the
    // piece handed out rather than through the connection's buffer.
    std::string direct;
    std::span<uint8_t> into = c.space();
    if (uint64_t counted = c.parser.counted_remaining(); counted > 0 && c.pending().empty()) {
      // The size comes from here, not from the callback's argument: libstdc++ 12 hands the callback
      // the new capacity (30 when 16 to 29 bytes are asked of an empty string), and a read of that
      // much would take bytes past the body that the parser then never sees.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(counted, direct_piece_size));
      direct.resize_and_overwrite(want, [want](char*, size_t) { return want; });
      into = {reinterpret_cast<uint8_t*>(direct.data()), direct.size()};
    }
    auto n = co_await c.stream->read_some(into);
    if (!n) {
      m_done = true;
      Error err = std::move(n.error());
      m_connection.reset();
      co_return std::unexpected(std::move(err));
    }
    if (*n == 0) {
      m_done = true;
      bool complete = c.parser.finish() == h1::ResponseParser::Event::complete;
      m_connection.reset();  // a body that ran to the close leaves nothing to reuse
      if (complete) co_return std::string();
      co_return std::unexpected(make_error(ErrorKind::incomplete, "connection closed before the body was complete"));
    }
    if (direct.empty()) {
      c.end += *n;
      continue;
    }
    direct.resize(*n);
    std::string_view view = direct;
    (void)c.parser.next(view);  // data, the whole piece
    co_return direct;
  }
}

runtime::Task<std::expected<std::string, Error>> ResponseBody::read_all(size_t limit) {
  std::string all;
  for (;;) {
    // What is in hand is taken as it is; next() and its frame only when the body has to wait.
    std::optional<std::expected<std::string, Error>> step = try_next();
    if (!step) step = co_await next();
    std::expected<std::string, Error>& piece = *step;
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (piece->empty()) co_return all;
    if (piece->size() > limit - all.size()) {
      m_done = true;
      m_connection.reset();
      co_return std::unexpected(make_error(ErrorKind::protocol, fmt::format("body larger than {} bytes", limit)));
    }
    if (all.empty()) {
      all = std::move(*piece);  // a body of one piece is not copied
    } else {
      all += *piece;
    }
  }
}

Client::Client(ClientOptions options)
    : m_options(std::make_shared<const ClientOptions>(std::move(options))), m_pool(std::make_shared<detail::Pool>(m_options)) {}

size_t Client::idle_connections() const { return m_pool->idle(); }

namespace detail {
// What one request needs before it touches a connection: its route and its serialised head.
struct Plan {
  // Provided, not defaulted: a plan is value-initialised inside the expected that prepare fills,
  // and with an implicit constructor that would first zero all of it, the key's buffer included.
  Plan() {}
  std::optional<ProxyRoute> route;
  ConnectPath path = ConnectPath::direct;
  // The pool's key (connections under one key are interchangeable), held in the plan itself up to
  // a size most keys fit, so that a request allocates nothing for it.
  boost::container::small_vector<char, 96> key_text;
  std::string_view key() const { return {key_text.data(), key_text.size()}; }
  // Where the destination's authority ends the key (direct and tunnelled routes), for the Host
  // field and HTTP/2's :authority; npos on a forwarding proxy's route, whose key names only the
  // proxy.
  size_t authority_at = std::string::npos;
  std::string_view authority() const {
    return authority_at == std::string::npos ? std::string_view() : key().substr(authority_at);
  }
  std::optional<Headers> proxy_fields;  // the request's fields and the proxy's credentials
  std::optional<uint64_t> length;
  h1::CheckedHead checked;  // the head passed its checks; it is written on the connection
};

// The HTTP/1.1 head of one hop, the same when the hop is planned and when it is written.
h1::RequestHead head_of(const Request& request, const Plan& plan) {
  h1::RequestHead head{request.method, &request.uri, plan.proxy_fields ? &*plan.proxy_fields : &request.headers,
                       plan.path == ConnectPath::http_proxy ? h1::TargetForm::absolute : h1::TargetForm::origin};
  head.authority = plan.authority();
  if (request.body) {
    head.framing = plan.length ? h1::BodyFraming::content_length : h1::BodyFraming::chunked;
    head.content_length = plan.length.value_or(0);
  }
  return head;
}
}  // namespace detail

runtime::Task<void> Client::timer(base::Duration limit) const {
  return m_options->sleep ? m_options->sleep(limit) : runtime::sleep(runtime::to_nanos(limit));
}

runtime::Task<std::expected<std::unique_ptr<detail::Connection>, Error>> Client::open(const Uri& destination,
                                                                                      const detail::Plan& plan) const {
  const ClientOptions& o = *m_options;
  if (!o.connect_timeout) co_return co_await establish(destination, plan);
  auto r = co_await runtime::timeout(timer(*o.connect_timeout), establish(destination, plan));
  if (!r) co_return std::unexpected(timeout_error(TimeoutPhase::connect, *o.connect_timeout));
  co_return std::move(*r);
}

runtime::Task<std::expected<std::unique_ptr<detail::Connection>, Error>> Client::establish(const Uri& destination,
                                                                                           const detail::Plan& plan) const {
  const ClientOptions& o = *m_options;
  static const std::shared_ptr<StreamLayer> plain = std::make_shared<PlainLayer>();
  StreamLayer& layer = o.tls ? *o.tls : *plain;
  const std::optional<ProxyRoute>& route = plan.route;

  const Uri& first_hop = route ? route->proxy : destination;
  std::expected<std::unique_ptr<ByteStream>, Error> tcp;
  if (first_hop.scheme != "http" && first_hop.scheme != "https") {
    // A selector may name a proxy this client cannot speak to (SOCKS).
    tcp = std::unexpected(plain_error(ErrorKind::connect, "unsupported scheme " + first_hop.scheme));
  } else {
    tcp = co_await connect_tcp(std::string(first_hop.bare_host()), first_hop.port,
                               {.nodelay = o.nodelay, .network_interface = o.network_interface});
  }
  if (tcp && route && route->proxy.is_https()) tcp = co_await layer.wrap(std::move(*tcp), route->proxy);
  if (!tcp) {
    if (route) tcp.error().to_proxy = true;
    if (plan.path != ConnectPath::tunnel) co_return std::unexpected(std::move(tcp.error()));
    Error t = tunnel_error(TunnelError::underlying_connection, tcp.error().os_error);
    t.detail += ": " + tcp.error().display();
    t.cause = std::make_shared<const Error>(std::move(tcp.error()));
    co_return std::unexpected(std::move(t));
  }
  std::unique_ptr<ByteStream> stream = std::move(*tcp);

  if (plan.path == ConnectPath::tunnel) {
    OVX_LOG_TRACE(log_target, "tunneling HTTPS over proxy");
    auto connect = h1::connect_request(destination.host, destination.port, route->authorization);
    if (!connect) co_return std::unexpected(std::move(connect.error()));
    auto w = co_await stream->write_all(bytes_of(*connect));
    if (!w) co_return std::unexpected(tunnel_io_error(std::move(w.error())));
    TunnelResponseReader reader;
    for (;;) {
      std::span<char> space = reader.space();
      auto n = co_await stream->read_some({reinterpret_cast<uint8_t*>(space.data()), space.size()});
      if (!n) co_return std::unexpected(tunnel_io_error(std::move(n.error())));
      auto r = reader.received(*n);
      if (r == TunnelResponseReader::Result::open) break;
      if (r == TunnelResponseReader::Result::failed) co_return std::unexpected(tunnel_error(reader.error()));
    }
  }
  if (plan.path != ConnectPath::http_proxy) {
    auto wrapped = co_await layer.wrap(std::move(stream), destination);
    if (!wrapped) co_return std::unexpected(std::move(wrapped.error()));
    stream = std::move(*wrapped);
  }
  OVX_LOG_DEBUG(log_target, "connected to {} for {}", stream->info().remote_addr, plan.key());
  std::optional<std::string> proxy_authorization;
  if (plan.path == ConnectPath::http_proxy) proxy_authorization = route->authorization;
  co_return std::make_unique<detail::Connection>(std::move(stream), plan.path, std::move(proxy_authorization),
                                                   std::string(plan.key()), m_pool, o.limits);
}

std::expected<detail::Plan, Error> Client::prepare(const Request& request) const {
  const ClientOptions& o = *m_options;
  // Filled where it is answered, its only return, so that the plan is never moved.
  std::expected<detail::Plan, Error> out;
  detail::Plan& plan = *out;
  plan.route = o.proxy ? o.proxy(request.uri) : std::nullopt;
  plan.path = !plan.route ? ConnectPath::direct : request.uri.is_https() ? ConnectPath::tunnel : ConnectPath::http_proxy;
  auto append = [&](std::string_view text) { plan.key_text.insert(plan.key_text.end(), text.begin(), text.end()); };
  if (plan.route) append(plan.route->proxy.to_string());
  if (plan.path != ConnectPath::http_proxy) {
    if (plan.path == ConnectPath::tunnel) append(" -> ");
    append(request.uri.scheme);
    append("://");
    plan.authority_at = plan.key_text.size();
    request.uri.append_authority(plan.key_text);
  }

  // The request's own fields, copied only when the proxy's credentials join them.
  if (plan.path == ConnectPath::http_proxy && plan.route->authorization && !request.headers.contains("proxy-authorization")) {
    plan.proxy_fields = request.headers;
    plan.proxy_fields->add("Proxy-Authorization", *plan.route->authorization);
  }
  if (request.body) plan.length = request.body->length();
  // Checked before any connection is taken (also for one that turns out to speak HTTP/2), written
  // once there is one.
  if (auto checked = h1::check_request_head(detail::head_of(request, plan))) {
    plan.checked = *checked;
  } else {
    out = std::unexpected(std::move(checked.error()));
  }
  return out;
}

runtime::Task<std::expected<void, Error>> Client::within(base::Duration limit,
                                                         runtime::Task<std::expected<void, Error>> exchange) const {
  auto r = co_await runtime::timeout(timer(limit), std::move(exchange));
  if (!r) co_return std::unexpected(timeout_error(TimeoutPhase::read, limit));
  co_return std::move(*r);
}

runtime::Task<std::expected<void, Error>> Client::exchange(Request& request, const detail::Plan& plan,
                                                           detail::Checkout held, Response& out) const {
  for (int attempt = 0;; ++attempt) {
    if (attempt > 0) held = m_pool->checkout(plan.key());
    if (held.shared) co_return co_await exchange_h2(request, plan, std::move(held.shared), out);
    std::unique_ptr<detail::Connection> conn = std::move(held.idle);
    // A pooled connection the server closed meanwhile fails the write: the server then never had
    // the whole request, so an idempotent one may go again on a fresh connection. Once the request
    // is written the server may have acted on it, whatever ends the connection afterwards.
    bool pooled = conn && attempt == 0;
    if (!conn) {
      // Until a route is known to speak HTTP/1.1, its connections are set up one at a time: the
      // first may negotiate HTTP/2, and then every request waiting here shares it.
      std::shared_ptr<detail::Route> route = m_pool->route(plan.key());
      std::optional<runtime::Mutex::Guard> setting_up;
      if (request.uri.is_https() && !route->http1.load()) {
        setting_up.emplace(co_await route->connecting.lock());
        if (auto shared = m_pool->shared(plan.key())) {
          setting_up.reset();
          co_return co_await exchange_h2(request, plan, shared, out);
        }
      }
      auto opened = co_await open(request.uri, plan);
      if (!opened) co_return std::unexpected(std::move(opened.error()));
      conn = std::move(*opened);
      if (conn->stream->info().alpn == "h2") {
        auto session = h2::Session::create_client(m_options->limits);
        if (!session) co_return std::unexpected(std::move(session.error()));
        auto shared = std::make_shared<detail::H2Connection>(std::move(conn->stream), std::move(*session), conn->state,
                                                              std::string(plan.key()));
        shared->start();
        m_pool->add_shared(shared);
        setting_up.reset();
        co_return co_await exchange_h2(request, plan, shared, out);
      }
      route->http1.store(true);
    }
    if (request.capture) request.capture->set(conn->state);

    // Written into the connection's own buffer, which keeps its room for the next request, and
    // awaited only when the stream cannot take it at once.
    base::secure_wipe(conn->head.data(), conn->head.size());
    conn->head.clear();
    h1::append_request_head(conn->head, detail::head_of(request, plan), plan.checked);
    std::span<const uint8_t> head = bytes_of(conn->head);
    std::expected<bool, Error> w = conn->stream->try_write(head);
    if (w && !*w) {
      if (auto rest = co_await conn->stream->write_all(head); !rest) w = std::unexpected(std::move(rest.error()));
    }
    if (!w) {
      if (pooled && !request.body && is_idempotent(request.method)) {
        OVX_LOG_DEBUG(log_target, "pooled connection for {} was closed; sending again on a new one", plan.key());
        continue;
      }
      co_return std::unexpected(std::move(w.error()));
    }
    if (request.body) {
      if (auto sent = co_await send_body(*conn->stream, *request.body, plan.length); !sent) {
        co_return std::unexpected(std::move(sent.error()));
      }
    }

    conn->parser.start(std::string_view(request.method) == "HEAD");  // a view compares the sizes first
    for (;;) {
      std::string_view view = conn->pending();
      auto e = conn->parser.next(view);
      conn->consumed(view);
      if (e == h1::ResponseParser::Event::head) break;
      if (e == h1::ResponseParser::Event::error) {
        co_return std::unexpected(make_error(ErrorKind::protocol, std::string(display_text(conn->parser.error()))));
      }
      auto n = co_await conn->stream->read_some(conn->space());
      if (!n) co_return std::unexpected(std::move(n.error()));
      if (*n == 0) {
        if (!conn->parser.in_message()) {
          co_return std::unexpected(make_error(ErrorKind::incomplete, "connection closed before the response"));
        }
        co_return std::unexpected(make_error(ErrorKind::incomplete, "connection closed inside the response head"));
      }
      conn->end += *n;
    }

    out.status = conn->parser.head().status;
    conn->parser.take_head(out.reason, out.headers);
    out.connection = detail::shared_metadata(conn->state);
    out.body.m_connection = std::move(conn);
    out.body.m_done = false;
    co_return std::expected<void, Error>{};
  }
}

runtime::Task<std::expected<void, Error>> Client::exchange_h2(Request& request, const detail::Plan& plan,
                                                              std::shared_ptr<detail::H2Connection> conn, Response& out) const {
  if (request.capture) request.capture->set(conn->state());
  std::string own_authority;
  std::string_view authority = plan.authority();
  if (authority.empty()) authority = own_authority = request.uri.authority();
  // The length goes where the HTTP/1.1 head would carry it (a field of the caller's own, checked
  // against the body, then goes as it is): HTTP/2 frames the body itself, but servers still ask.
  h2::RequestHead head{request.method,
                       request.uri.scheme,
                       authority,
                       request.uri.path_and_query,
                       &request.headers,
                       request.body != nullptr,
                       plan.checked.add_length ? std::optional<uint64_t>(plan.length.value_or(0)) : std::nullopt};
  // The stream is submitted under the connection's lock; only its write is awaited.
  auto opened = conn->open(head);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  if (opened->write) {
    if (auto w = co_await conn->write_output(); !w) co_return std::unexpected(std::move(w.error()));
  }
  if (request.body) {
    std::optional<uint64_t> length = request.body->length();
    uint64_t sent = 0;
    for (;;) {
      auto piece = co_await request.body->next();
      if (!piece) co_return std::unexpected(std::move(piece.error()));
      bool end = piece->empty();
      sent += piece->size();
      if (length && (sent > *length || (end && sent != *length))) {
        co_return std::unexpected(make_error(ErrorKind::user, "request body length differs from its declared length"));
      }
      // The next piece is pulled only once this one is written: what the body holds back waits in
      // its source, not here.
      auto pushed = co_await opened->stream->push_body(std::move(*piece), end);
      if (!pushed) co_return std::unexpected(std::move(pushed.error()));
      if (end || !*pushed) break;  // done, or the server ended the stream: its answer follows
    }
  }
  for (;;) {
    auto event = co_await opened->stream->next();
    if (!event) co_return std::unexpected(std::move(event.error()));
    if (event->type == h2::Event::Type::head) {
      out.status = event->status;
      out.headers = std::move(event->headers);
      out.connection = detail::shared_metadata(conn->state());
      out.body.m_h2 = std::move(opened->stream);
      out.body.m_done = false;
      co_return std::expected<void, Error>{};
    }
    if (event->type == h2::Event::Type::stream_end) {
      co_return std::unexpected(make_error(ErrorKind::incomplete, "HTTP/2 stream ended without a response"));
    }
  }
}

runtime::Task<std::expected<void, Error>> Client::send_body(ByteStream& stream, BodySource& body,
                                                            std::optional<uint64_t> length) const {
  uint64_t sent = 0;
  // While the socket takes every write at once the loop never waits, and the read limit's timer,
  // a branch of this task that runs only when the exchange waits, would end it only once the
  // whole body had gone: so every so often it lets the executor run what is due.
  size_t since_yield = 0;
  std::string framed;
  for (;;) {
    auto piece = co_await body.next();
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    sent += piece->size();
    if (length && sent > *length) {
      co_return std::unexpected(make_error(ErrorKind::user, "request body longer than its declared length"));
    }
    framed.clear();
    bool end = piece->empty();
    if (end) {
      if (length && sent != *length) {
        co_return std::unexpected(make_error(ErrorKind::user, "request body shorter than its declared length"));
      }
      if (!length) h1::append_last_chunk(framed);
    } else if (length) {
      framed = std::move(*piece);
    } else {
      h1::append_chunk(framed, bytes_of(*piece));
    }
    if (!framed.empty()) {
      auto w = co_await stream.write_all(bytes_of(framed));
      // A body may carry secrets (a verifier, a token): what was sent is not left in memory.
      ovx::base::secure_wipe(framed.data(), framed.size());
      ovx::base::secure_wipe(piece->data(), piece->size());
      if (!w) co_return std::unexpected(std::move(w.error()));
      if ((since_yield += framed.size()) >= body_write_ahead) {
        since_yield = 0;
        co_await detail::Yield{runtime::Executor::current()};
      }
    }
    if (end) co_return std::expected<void, Error>{};
  }
}

runtime::Task<std::expected<Response, Error>> Client::send(Request request) const {
  // The fields may carry secrets (a session token): wiped before the request goes with the task.
  struct WipeFields {
    Request& request;
    ~WipeFields() {
      for (Header& field : std::move(request.headers).take()) base::secure_wipe(field.value.data(), field.value.size());
    }
  } wipe_fields{request};
  // The response is filled where the task keeps its result, which then moves once, to the caller.
  std::expected<Response, Error>& out = co_await runtime::own_result<std::expected<Response, Error>>();
  for (size_t redirects = 0;; ++redirects) {
    // The route and head of this hop, then its exchange, awaited here rather than through a
    // coroutine of its own: each layer of awaits moves the response once more. A request that
    // finds an HTTP/2 connection goes straight to its stream.
    auto planned = prepare(request);
    if (!planned) co_return std::unexpected(std::move(planned.error()));
    if (redirects > 0) *out = Response();  // the redirect's own, its body drained: it holds no connection
    Response& response = *out;
    detail::Checkout held = m_pool->checkout(planned->key());
    runtime::Task<std::expected<void, Error>> exchanged =
        held.shared ? exchange_h2(request, *planned, std::move(held.shared), response)
                    : exchange(request, *planned, std::move(held), response);
    if (m_options->read_timeout) exchanged = within(*m_options->read_timeout, std::move(exchanged));
    if (auto done = co_await std::move(exchanged); !done) co_return std::unexpected(std::move(done.error()));
    if (redirects == m_options->max_redirects || !is_redirect(response.status)) co_return runtime::result_built;
    auto location = response.headers.get("location");
    if (!location) co_return runtime::result_built;
    std::string target(*location);
    if (target.starts_with("//")) {
      target = request.uri.scheme + ":" + target;
    } else if (target.starts_with("/")) {
      target = request.uri.scheme + "://" + request.uri.authority() + target;
    }
    auto next = parse_uri(target);
    if (!next) co_return runtime::result_built;
    bool to_get = response.status == 303 ||
                  ((response.status == 301 || response.status == 302) && request.method == "POST");
    if (request.body && !to_get) co_return runtime::result_built;  // a streamed body cannot be sent twice
    if (to_get) {
      if (request.method != "HEAD") request.method = "GET";
      request.body.reset();
      for (auto name : {"content-length", "transfer-encoding", "content-type"}) request.headers.remove(name);
    }
    bool same_origin = next->scheme == request.uri.scheme && next->host == request.uri.host && next->port == request.uri.port;
    if (!same_origin) {
      for (auto name : {"authorization", "cookie", "proxy-authorization", "host"}) request.headers.remove(name);
    }
    // Reading a short redirect body lets its connection go back to the pool. It is a read of
    // `send` like the head, so the read limit bounds it: a body that never comes must not hang.
    if (!m_options->read_timeout) {
      (void)co_await response.body.read_all(redirect_body_limit);
    } else if (!co_await runtime::timeout(timer(*m_options->read_timeout),
                                          response.body.read_all(redirect_body_limit))) {
      co_return std::unexpected(timeout_error(TimeoutPhase::read, *m_options->read_timeout));
    }
    OVX_LOG_DEBUG(log_target, "following redirect {} to {}", response.status, next->to_string());
    request.uri = std::move(*next);
  }
}

}  // namespace ovx::http
