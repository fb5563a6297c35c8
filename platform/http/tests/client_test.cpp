// The HTTP/1.1 client against the loopback fakes of testing/: a scripted origin, CONNECT proxies,
// a listener whose backlog is full and one that never answers.
#include "platform/http/client.hpp"

#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "platform/base/log.hpp"
#include "platform/runtime/combinators.hpp"
#include "platform/runtime/process.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/http/tests/scripted_stream.hpp"
#include "testing/peer_process.hpp"

namespace ovx::http {
namespace {

using nlohmann::json;
using runtime::Task;

struct Fetched {
  Response response;
  std::string body;
};

Task<std::expected<Fetched, Error>> fetch_task(Client* client, Request request) {
  auto response = co_await client->send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto body = co_await response->body.read_all();
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return Fetched{std::move(*response), std::move(*body)};
}

// Streams a body in the pieces given, with no declared length (so it goes chunked).
class PiecesBody final : public BodySource {
 public:
  explicit PiecesBody(std::vector<std::string> pieces) : m_pieces(std::move(pieces)) {}
  std::optional<uint64_t> length() const override { return std::nullopt; }
  Task<std::expected<std::string, Error>> next() override {
    if (m_next == m_pieces.size()) co_return std::string();
    co_return m_pieces[m_next++];
  }

 private:
  std::vector<std::string> m_pieces;
  size_t m_next = 0;
};

// Stands in for TLS on "https" destinations so tunnels can be tested in cleartext.
class PassThroughLayer final : public StreamLayer {
 public:
  Task<std::expected<std::unique_ptr<ByteStream>, Error>> wrap(std::unique_ptr<ByteStream> inner, const Uri&) override {
    co_return std::move(inner);
  }
};

std::string padded_head() { return "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(9000, 'p'); }

json fakes_config() {
  return {
      {"origin",
       {{"routes",
         {{"/keep", {{"body", "kept"}}},
          {"/dropped", {{"body", "gone"}, {"drop_after", true}}},
          {"/chunked", {{"framing", "chunked"}, {"chunks", {"ab", "cd"}}, {"trailers", {{"X-Sum", "4"}}}}},
          {"/close", {{"framing", "close"}, {"body", "until the end"}}},
          {"/truncated", {{"body", "0123456789"}, {"truncate", 4}}},
          {"/status000", {{"raw", "HTTP/1.1 000 Zero\r\nContent-Length: 0\r\n\r\n"}}},
          {"/reset", {{"reset", true}}},
          {"/eof", {{"eof", true}}},
          {"/bad-chunk", {{"raw", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}}},
          {"/slow-head", {{"delay_ms", 2000}, {"body", "late"}}},
          {"/slow-body", {{"body", "late body"}, {"body_delay_ms", 400}}},
          {"/redirect", {{"status", 302}, {"reason", "Found"}, {"headers", {{"Location", "/keep"}}}}},
          {"/redirect-stalled",
           {{"status", 302}, {"headers", {{"Location", "/keep"}}}, {"body", "moved"}, {"body_delay_ms", 3000}}},
          {"POST /upload", {{"body", "stored"}}}}}}},
      {"proxy_ok", {{"kind", "proxy"}, {"connect", {{{"raw", "HTTP/1.0 200 Connection established\r\n\r\n"}, {"after", "tunnel"}}}}}},
      {"proxy_auth", {{"kind", "proxy"}, {"connect", {{{"raw", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}}}}}},
      {"proxy_bad_gateway", {{"kind", "proxy"}, {"connect", {{{"raw", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"}}}}}},
      {"proxy_long_head", {{"kind", "proxy"}, {"connect", {{{"raw", padded_head()}, {"after", "hold"}}}}}},
      {"proxy_eof", {{"kind", "proxy"}, {"connect", {{{"eof", true}}}}}},
      {"backlog", {{"kind", "full-backlog"}}},
  };
}

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto fakes = ovx::testing::FakeHttp::start(fakes_config());
    ASSERT_TRUE(fakes) << fakes.error();
    s_fakes = new ovx::testing::FakeHttp(std::move(*fakes));
    s_runtime = new runtime::Runtime({.workers = 2});
  }
  static void TearDownTestSuite() {
    delete s_runtime;
    delete s_fakes;
  }

  static std::string url(std::string_view path, std::string_view scheme = "http") {
    return fmt::format("{}://127.0.0.1:{}{}", scheme, s_fakes->port("origin"), path);
  }
  static Request get(std::string_view target) {
    Request r;
    r.uri = parse_uri(target.starts_with("/") ? url(target) : std::string(target)).value();
    return r;
  }
  std::expected<Fetched, Error> fetch(Client& client, Request request) {
    return s_runtime->block_on(fetch_task(&client, std::move(request)));
  }
  Error fetch_error(Client& client, Request request) {
    auto r = fetch(client, std::move(request));
    EXPECT_FALSE(r) << "status " << r->response.status;
    return r ? Error{} : r.error();
  }
  // Connections the origin has accepted so far.
  static size_t origin_connections() { return s_fakes->log_of("origin", "connect").size(); }

  static inline ovx::testing::FakeHttp* s_fakes = nullptr;
  static inline runtime::Runtime* s_runtime = nullptr;
};

TEST_F(ClientTest, ReusesAKeptAliveConnection) {
  Client client;
  size_t before = origin_connections();
  for (int i = 0; i < 3; ++i) {
    auto r = fetch(client, get("/keep"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->response.status, 200);
    EXPECT_EQ(r->body, "kept");
  }
  EXPECT_EQ(origin_connections(), before + 1);
  EXPECT_EQ(client.idle_connections(), 1u);
}

TEST_F(ClientTest, ABodyOutlivesItsClient) {
  // A body holds its connection, and the connection only a weak reference to its pool: read after
  // the client is gone (the body in hand, or still to come), it ends as usual, and its connection
  // is closed instead of pooled.
  for (std::string_view path : {"/keep", "/slow-body"}) {
    SCOPED_TRACE(path);
    std::optional<Client> client(std::in_place);
    auto sent = s_runtime->block_on(client->send(get(path)));
    ASSERT_TRUE(sent) << sent.error().display();
    client.reset();
    auto body = s_runtime->block_on(sent->body.read_all());
    ASSERT_TRUE(body) << body.error().display();
    EXPECT_EQ(*body, path == "/keep" ? "kept" : "late body");
  }
}

// A client holding an idle pooled connection may be destroyed before or after the runtime that
// made the connection; one that outlives it opens a fresh connection under the next runtime.
TEST_F(ClientTest, AnIdleConnectionMayOutliveItsRuntime) {
  for (bool runtime_first : {true, false}) {
    SCOPED_TRACE(runtime_first ? "runtime destroyed first" : "client destroyed first");
    std::optional<runtime::Runtime> rt(std::in_place, runtime::RuntimeOptions{.workers = 1});
    std::optional<Client> client(std::in_place);
    auto r = rt->block_on(fetch_task(&*client, get("/keep")));
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(client->idle_connections(), 1u);
    if (runtime_first) {
      rt.reset();
      runtime::Runtime next({.workers = 1});
      const size_t before = origin_connections();
      auto again = next.block_on(fetch_task(&*client, get("/keep")));
      ASSERT_TRUE(again) << again.error().display();
      EXPECT_EQ(again->body, "kept");
      EXPECT_EQ(origin_connections(), before + 1);
    }
    client.reset();
    rt.reset();
  }
}

TEST_F(ClientTest, DoesNotReuseWhatCannotBeReused) {
  // A server that closed an idle connection: the next request notices and opens a new one.
  Client client;
  size_t before = origin_connections();
  auto dropped = fetch(client, get("/dropped"));
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->body, "gone");
  // The server closes after answering; on a loaded machine its FIN can arrive after the next request
  // was written, and a written request is never sent twice. Give the close time to land, so the pool's
  // liveness check is what this test exercises.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto after_drop = fetch(client, get("/keep"));
  ASSERT_TRUE(after_drop) << after_drop.error().display();
  EXPECT_EQ(origin_connections(), before + 2);

  // No idle time at all: every connection has expired by the time it could be reused.
  ClientOptions options;
  options.idle_timeout = base::Duration{};
  Client impatient(std::move(options));
  before = origin_connections();
  ASSERT_TRUE(fetch(impatient, get("/keep")));
  ASSERT_TRUE(fetch(impatient, get("/keep")));
  EXPECT_EQ(origin_connections(), before + 2);
}

TEST_F(ClientTest, IdleConnectionsCloseOnTheirOwn) {
  // Nothing uses the pool after the request: only its timer can let the connection go.
  ClientOptions options;
  options.idle_timeout = base::Duration::millis(100);
  Client client(std::move(options));
  ASSERT_TRUE(fetch(client, get("/keep")));
  EXPECT_EQ(client.idle_connections(), 1u);
  for (int i = 0; i < 200 && client.idle_connections() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(client.idle_connections(), 0u);
}

TEST_F(ClientTest, ResolvesNamesAndTriesEachAddress) {
  // "localhost" may resolve to ::1 first, where no fake listens; 127.0.0.1 answers.
  Client client;
  auto r = fetch(client, get(fmt::format("http://localhost:{}/keep", s_fakes->port("origin"))));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->body, "kept");
  EXPECT_EQ(s_fakes->log_of("origin", "request").back()["headers"][0],
            json({"Host", fmt::format("localhost:{}", s_fakes->port("origin"))}));
  EXPECT_EQ(fetch_error(client, get("http://no-such-host.invalid/")).kind, ErrorKind::dns);
}

TEST_F(ClientTest, ReadsChunkedAndCloseDelimitedBodies) {
  Client client;
  auto chunked = fetch(client, get("/chunked"));
  ASSERT_TRUE(chunked) << chunked.error().display();
  EXPECT_EQ(chunked->body, "abcd");
  EXPECT_EQ(chunked->response.body.trailers(), (Headers{{"X-Sum", "4"}}));
  EXPECT_EQ(client.idle_connections(), 1u);

  auto closed = fetch(client, get("/close"));
  ASSERT_TRUE(closed) << closed.error().display();
  EXPECT_EQ(closed->body, "until the end");
  EXPECT_EQ(client.idle_connections(), 0u);  // the close ended the body: nothing to reuse
}

Task<std::expected<std::string, Error>> read_capped(Client* client, Request request, size_t limit) {
  auto response = co_await client->send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return co_await response->body.read_all(limit);
}

TEST_F(ClientTest, ReadAllHoldsTheBodyToItsLimit) {
  Client client;
  // Two chunks: the limit counts what the pieces add up to, not one piece.
  EXPECT_EQ(s_runtime->block_on(read_capped(&client, get("/chunked"), 4)), "abcd");
  auto over = s_runtime->block_on(read_capped(&client, get("/chunked"), 3));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, ErrorKind::protocol);
  EXPECT_EQ(over.error().detail, "body larger than 3 bytes");
  // Both chunks came in one read and ended the body with the piece that overran the limit: the
  // connection holds nothing of it and goes back to the pool.
  EXPECT_EQ(client.idle_connections(), 1u);
}

TEST_F(ClientTest, ReportsFailuresByKind) {
  Client client;
  EXPECT_EQ(fetch_error(client, get("/truncated")).kind, ErrorKind::incomplete);
  Error zero = fetch_error(client, get("/status000"));
  EXPECT_EQ(zero.kind, ErrorKind::protocol);
  EXPECT_NE(zero.detail.find("100..999"), std::string::npos) << zero.detail;
  EXPECT_EQ(fetch_error(client, get("/reset")).kind, ErrorKind::io);
  // Closed before any byte of an answer: as incomplete as a head cut short, not a failed connection.
  Error unanswered = fetch_error(client, get("/eof"));
  EXPECT_EQ(unanswered.kind, ErrorKind::incomplete);
  EXPECT_EQ(unanswered.detail, "connection closed before the response");
  EXPECT_EQ(fetch_error(client, get("/bad-chunk")).kind, ErrorKind::protocol);  // found while reading the body

  // A port nobody listens on: bound and closed again, so it stays on loopback.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  EXPECT_EQ(fetch_error(client, get(fmt::format("http://127.0.0.1:{}/", ntohs(addr.sin_port)))).kind, ErrorKind::connect);
  EXPECT_EQ(fetch_error(client, get("https://127.0.0.1:1/")).kind, ErrorKind::connect);  // no TLS layer
}

TEST_F(ClientTest, ARequestResetAfterItsWriteIsNotSentAgain) {
  // The server may have acted on a request it received whole, so not even an idempotent one goes
  // twice: the caller's retry policy decides.
  for (const char* method : {"POST", "DELETE", "GET"}) {
    SCOPED_TRACE(method);
    Client client;
    ASSERT_TRUE(fetch(client, get("/keep")));  // the request below goes on this pooled connection
    auto resets = [] {
      size_t n = 0;
      for (const json& r : s_fakes->log_of("origin", "request")) n += r["target"] == "/reset";
      return n;
    };
    size_t before = resets();
    Request request = get("/reset");
    request.method = method;
    EXPECT_EQ(fetch_error(client, std::move(request)).kind, ErrorKind::io);
    EXPECT_EQ(resets(), before + 1);
  }
}

// The request is built inside the co_await expression, as callers naturally write it; with an
// aggregate Request, g++ 12 would copy it bytewise there and free its strings twice (ASan sees it).
Task<std::expected<Fetched, Error>> post_braced(Client* client, Uri uri, std::shared_ptr<ConnectionCapture> capture) {
  // A braced list inside the await (Headers{{...}}) does not compile with g++ 12, so it is named.
  Headers headers{{"X-Shape", "braced in the co_await"}};
  auto response = co_await client->send(
      Request{"POST", std::move(uri), std::move(headers), body_from_string("in place"), std::move(capture)});
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto body = co_await response->body.read_all();
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return Fetched{std::move(*response), std::move(*body)};
}

TEST_F(ClientTest, SendTakesARequestBracedInsideTheAwait) {
  Client client;
  auto capture = std::make_shared<ConnectionCapture>();
  auto r = s_runtime->block_on(post_braced(&client, get("/upload").uri, capture));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(capture->get());
  EXPECT_EQ(r->body, "stored");
  json seen = s_fakes->log_of("origin", "request").back();
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["body"], "in place");
  EXPECT_EQ(seen["headers"][1], json({"X-Shape", "braced in the co_await"}));
}

TEST_F(ClientTest, PoisonedConnectionIsNotReused) {
  Client client;
  size_t before = origin_connections();
  Request first = get("/keep");
  first.capture = std::make_shared<ConnectionCapture>();
  EXPECT_FALSE(first.capture->get());
  auto capture = first.capture;
  ASSERT_TRUE(fetch(client, std::move(first)));
  auto metadata = capture->get();
  ASSERT_TRUE(metadata);
  EXPECT_FALSE(metadata->is_proxied());
  EXPECT_EQ(metadata->info.remote_addr, fmt::format("127.0.0.1:{}", s_fakes->port("origin")));
  auto sink = std::make_shared<base::log::CaptureSink>(base::log::Level::debug);
  {
    base::log::ScopedSink scoped(sink);
    capture->poison();
  }
  auto records = sink->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "connection was poisoned. this connection will not be reused for subsequent requests");
  EXPECT_EQ(records[0].fields, (std::vector<base::log::Field>{{"poison_pill", "true"}}));

  ASSERT_TRUE(fetch(client, get("/keep")));
  ASSERT_TRUE(fetch(client, get("/keep")));
  EXPECT_EQ(origin_connections(), before + 2);  // the poisoned one was replaced once, then reused
}

TEST_F(ClientTest, ReadTimeoutCoversTheHeadNotTheBody) {
  ClientOptions options;
  options.read_timeout = base::Duration::millis(200);
  Client client(std::move(options));
  Error e = fetch_error(client, get("/slow-head"));
  EXPECT_EQ(e.kind, ErrorKind::timeout);
  ASSERT_TRUE(e.timeout);
  EXPECT_EQ(e.timeout->phase, TimeoutPhase::read);
  EXPECT_EQ(e.timeout->limit, base::Duration::millis(200));

  auto slow_body = fetch(client, get("/slow-body"));
  ASSERT_TRUE(slow_body) << slow_body.error().display();
  EXPECT_EQ(slow_body->body, "late body");
}

// `pieces` pieces of 64 KiB, each slower to make (1 ms) than the loopback is to take it, so that
// every write of the upload completes at once; counts the pieces pulled.
class SlowToMakeBody final : public BodySource {
 public:
  static constexpr size_t piece_size = 64 * 1024;
  SlowToMakeBody(size_t pieces, std::atomic<size_t>& pulled) : m_pieces(pieces), m_pulled(pulled) {}
  std::optional<uint64_t> length() const override { return uint64_t(m_pieces) * piece_size; }
  Task<std::expected<std::string, Error>> next() override {
    if (m_pulled.load() == m_pieces) co_return std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++m_pulled;
    co_return std::string(piece_size, 'u');
  }

 private:
  size_t m_pieces;
  std::atomic<size_t>& m_pulled;
};

// A loopback origin that reads as fast as it can and drops what it reads, answering 200 once a
// body's worth of bytes has come, until the client closes the connection.
void serve_upload_sink(int fd, uint64_t body_size) {
  std::vector<char> buf(1 << 20);
  uint64_t got = 0;
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
    const bool answer = got < body_size && got + uint64_t(n) >= body_size;
    got += uint64_t(n);
    const std::string_view ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    if (answer) (void)!::write(fd, ok.data(), ok.size());
  }
  ::close(fd);
}

TEST_F(ClientTest, ReadTimeoutComesDuringAnUploadTheSocketTakesAtOnce) {
  // The limit covers writing the body: it ends the upload when due, even though no write of it
  // ever waits, instead of letting the whole body go and then failing (or not) on the answer.
  constexpr size_t pieces = 2000;  // 2 s at the least
  std::atomic<size_t> pulled{0};
  scripted::DroppingListener server([](int fd) { serve_upload_sink(fd, pieces * SlowToMakeBody::piece_size); });
  ClientOptions options;
  options.read_timeout = base::Duration::millis(200);
  Client client(std::move(options));
  const Uri uri = parse_uri(fmt::format("http://127.0.0.1:{}/upload", server.port())).value();
  Error e = fetch_error(client, Request("POST", uri, {}, std::make_unique<SlowToMakeBody>(pieces, pulled)));
  EXPECT_EQ(e.kind, ErrorKind::timeout) << e.display();
  ASSERT_TRUE(e.timeout);
  EXPECT_EQ(e.timeout->phase, TimeoutPhase::read);
  EXPECT_LT(pulled.load(), pieces / 2) << "the body went on past its limit";
}

TEST_F(ClientTest, ConnectTimeoutAgainstAFullBacklog) {
  ClientOptions options;
  options.connect_timeout = base::Duration::millis(200);
  Client client(std::move(options));
  Error e = fetch_error(client, get(fmt::format("http://127.0.0.1:{}/", s_fakes->port("backlog"))));
  EXPECT_EQ(e.kind, ErrorKind::timeout) << e.display();
  ASSERT_TRUE(e.timeout);
  EXPECT_EQ(e.timeout->phase, TimeoutPhase::connect);
}

TEST_F(ClientTest, TunnelsThroughAConnectProxy) {
  ClientOptions options;
  options.tls = std::make_shared<PassThroughLayer>();
  uint16_t proxy = s_fakes->port("proxy_ok");
  options.proxy = [proxy](const Uri&) {
    return ProxyRoute{parse_uri(fmt::format("http://127.0.0.1:{}", proxy)).value(), "Basic dTpw"};
  };
  Client client(std::move(options));
  auto sink = std::make_shared<base::log::CaptureSink>(base::log::Level::trace);
  base::log::ScopedSink scoped(sink);
  auto r = fetch(client, get(url("/keep", "https")));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->body, "kept");
  EXPECT_TRUE(sink->contains(base::log::Level::trace, "ovx::http", "tunneling HTTPS over proxy"));
  EXPECT_FALSE(r->response.connection->is_proxied());  // the requests inside speak to the origin
  EXPECT_EQ(r->response.connection->path, ConnectPath::tunnel);
  EXPECT_FALSE(r->response.connection->proxy_authorization);  // spoken to the proxy alone
  EXPECT_EQ(r->response.connection->info.remote_addr, fmt::format("127.0.0.1:{}", proxy));
  auto requests = s_fakes->log_of("proxy_ok", "connect-request");
  ASSERT_FALSE(requests.empty());
  std::string authority = fmt::format("127.0.0.1:{}", s_fakes->port("origin"));
  EXPECT_EQ(requests.back()["raw"], fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\nProxy-Authorization: Basic dTpw\r\n\r\n",
                                                authority));
}

TEST_F(ClientTest, ReportsWhyATunnelFailed) {
  struct Case {
    const char* proxy;
    TunnelError want;
  };
  const Case cases[] = {{"proxy_auth", TunnelError::auth_required},
                        {"proxy_bad_gateway", TunnelError::unsuccessful},
                        {"proxy_long_head", TunnelError::headers_too_long},
                        {"proxy_eof", TunnelError::unexpected_eof}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    ClientOptions options;
    options.tls = std::make_shared<PassThroughLayer>();
    uint16_t proxy = s_fakes->port(c.proxy);
    options.proxy = [proxy](const Uri&) {
      return ProxyRoute{parse_uri(fmt::format("http://127.0.0.1:{}", proxy)).value(), std::nullopt};
    };
    Client client(std::move(options));
    Error e = fetch_error(client, get(url("/keep", "https")));
    EXPECT_EQ(e.kind, ErrorKind::connect);
    EXPECT_EQ(e.tunnel, c.want) << e.display();
  }
}

TEST_F(ClientTest, SendsAbsoluteFormThroughAForwardingProxy) {
  ClientOptions options;
  uint16_t proxy = s_fakes->port("origin");  // the origin fake answers absolute-form targets too
  options.proxy = [proxy](const Uri&) {
    return ProxyRoute{parse_uri(fmt::format("http://127.0.0.1:{}", proxy)).value(), "Basic dTpw"};
  };
  Client client(std::move(options));
  auto r = fetch(client, get("http://destination.test/keep?x=1"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->body, "kept");
  EXPECT_EQ(r->response.connection->path, ConnectPath::http_proxy);
  EXPECT_TRUE(r->response.connection->is_proxied());
  EXPECT_EQ(r->response.connection->proxy_authorization, "Basic dTpw");
  json seen = s_fakes->log_of("origin", "request").back();
  EXPECT_EQ(seen["target"], "http://destination.test/keep?x=1");
  EXPECT_EQ(seen["headers"][0], json({"Host", "destination.test"}));
  EXPECT_EQ(seen["headers"][1], json({"Proxy-Authorization", "Basic dTpw"}));
}

TEST_F(ClientTest, StreamsRequestBodies) {
  Client client;
  Request fixed = get("/upload");
  fixed.method = "POST";
  fixed.body = body_from_string("fixed length");
  auto r = fetch(client, std::move(fixed));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->body, "stored");
  EXPECT_EQ(s_fakes->log_of("origin", "request").back()["body"], "fixed length");

  Request chunked = get("/upload");
  chunked.method = "POST";
  chunked.body = std::make_unique<PiecesBody>(std::vector<std::string>{"in ", "three ", "pieces"});
  ASSERT_TRUE(fetch(client, std::move(chunked)));
  json seen = s_fakes->log_of("origin", "request").back();
  EXPECT_EQ(seen["body"], "in three pieces");
  EXPECT_EQ(seen["headers"].back(), json({"Transfer-Encoding", "chunked"}));
}

TEST_F(ClientTest, FollowsRedirectsOnlyWhenAsked) {
  Client plain;
  auto not_followed = fetch(plain, get("/redirect"));
  ASSERT_TRUE(not_followed);
  EXPECT_EQ(not_followed->response.status, 302);

  ClientOptions options;
  options.max_redirects = 3;
  Client following(std::move(options));
  auto followed = fetch(following, get("/redirect"));
  ASSERT_TRUE(followed) << followed.error().display();
  EXPECT_EQ(followed->response.status, 200);
  EXPECT_EQ(followed->body, "kept");

  // The redirect's own body is read within the read limit too.
  ClientOptions limited;
  limited.max_redirects = 3;
  limited.read_timeout = base::Duration::millis(200);
  Client impatient(std::move(limited));
  Error stalled = fetch_error(impatient, get("/redirect-stalled"));
  EXPECT_EQ(stalled.kind, ErrorKind::timeout) << stalled.display();
}

// What a child started now holds beyond its standard streams: "fd target" lines, read through
// /proc by the child's shell itself.
Task<std::string> descriptors_of_a_child() {
  auto child = runtime::Command("/bin/sh")
                   .arg("-c")
                   .arg("cd /proc/$$/fd && for f in *; do [ \"$f\" -gt 2 ] && echo \"$f $(readlink $f)\"; done; true")
                   .set_stdout(runtime::Stdio::pipe)
                   .spawn();
  if (!child) co_return "spawn failed: " + child.error().message();
  auto listed = co_await child->take_stdout()->read_to_end();
  (void)co_await child->wait();
  co_return listed ? *listed : "read failed";
}

TEST_F(ClientTest, ChildrenInheritNoConnection) {
  Client client;
  ASSERT_TRUE(fetch(client, get("/keep")));
  ASSERT_EQ(client.idle_connections(), 1u);
  // Sockets, and the reactor's epoll, eventfd and timerfd descriptors, all stay with this process.
  std::string held = s_runtime->block_on(descriptors_of_a_child());
  EXPECT_EQ(held.find("socket:"), std::string::npos) << held;
  EXPECT_EQ(held.find("anon_inode:"), std::string::npos) << held;
}

// try_next answers only from bytes in hand: nothing while the body is still on its way, the
// body once next() fetched it, and the end after that; the connection then goes back to the pool.
Task<std::vector<std::string>> try_then_next(Client* client, Request request) {
  std::vector<std::string> seen;
  auto response = co_await client->send(std::move(request));
  if (!response) co_return std::vector<std::string>{"send failed: " + response.error().display()};
  auto early = response->body.try_next();
  seen.push_back(early ? "piece" : "nothing");
  auto piece = co_await response->body.next();
  seen.push_back(piece ? *piece : piece.error().display());
  auto end = response->body.try_next();
  if (!end) {
    seen.push_back("nothing");
  } else if (!*end) {
    seen.push_back(end->error().display());
  } else {
    seen.push_back((*end)->empty() ? "end" : **end);
  }
  co_return seen;
}

TEST_F(ClientTest, TryNextTakesOnlyWhatIsInHand) {
  Client client;
  auto seen = s_runtime->block_on(try_then_next(&client, get("/slow-body")));
  EXPECT_EQ(seen, (std::vector<std::string>{"nothing", "late body", "end"}));
  EXPECT_EQ(client.idle_connections(), 1u);
}

// One response whose body is `length` bytes, framed by Content-Length (chunk 0) or chunked in
// pieces of `chunk` bytes, then a second response on the same connection. With `step` 0 the reads
// stop where the framing leaves the client with nothing buffered (after the head, after each chunk
// size line), so the client reads body bytes straight from the stream; else each read takes at
// most `step` bytes. `early`: the second response is there as soon as the first (as if pipelined),
// so a read that takes more than the body takes its bytes; else it comes in a read of its own.
scripted::Script two_responses(size_t length, size_t chunk, size_t step, bool early, std::string& body) {
  body.clear();
  for (size_t i = 0; i < length; ++i) body += static_cast<char>('a' + i % 26);
  scripted::Script s;
  s.step = step;
  if (chunk == 0) {
    s.bytes = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", length);
    s.cuts.push_back(s.bytes.size());
    s.bytes += body;
  } else {
    s.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    s.cuts.push_back(s.bytes.size());
    for (size_t at = 0; at < length; at += chunk) {
      const size_t n = std::min(chunk, length - at);
      s.bytes += fmt::format("{:x}\r\n", n);
      s.cuts.push_back(s.bytes.size());
      s.bytes += body.substr(at, n) + "\r\n";
    }
    s.bytes += "0\r\n\r\n";
  }
  if (!early) s.cuts.push_back(s.bytes.size());
  s.bytes += "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";
  return s;
}

// The first body, read piece by piece through next(), and the second when asked for.
Task<std::expected<std::pair<std::string, std::string>, Error>> read_two_bodies(const Client* client, Uri uri, bool second) {
  auto first = co_await client->send(Request("GET", uri));
  if (!first) co_return std::unexpected(std::move(first.error()));
  std::pair<std::string, std::string> out;
  for (;;) {
    auto piece = co_await first->body.next();
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (piece->empty()) break;
    out.first += *piece;
  }
  if (!second) co_return out;
  auto next = co_await client->send(Request("GET", uri));
  if (!next) co_return std::unexpected(std::move(next.error()));
  auto two = co_await next->body.read_all();
  if (!two) co_return std::unexpected(std::move(two.error()));
  out.second = std::move(*two);
  co_return out;
}

TEST_F(ClientTest, HandsOutExactlyTheBodyForEveryLengthAndChunkSize) {
  scripted::DroppingListener listener;
  const Uri uri = parse_uri(fmt::format("https://127.0.0.1:{}/", listener.port())).value();
  std::string body;
  for (size_t step : {0, 1, 7}) {
    for (size_t length = 0; length <= 70; ++length) {
      for (size_t chunk = 0; chunk <= 70; ++chunk) {
        if (step != 0 && chunk > 1 && chunk % 9 != 0) continue;  // smaller reads: a few chunk sizes
        for (bool early : {true, false}) {
          SCOPED_TRACE(fmt::format("length {} chunk {} step {}{}", length, chunk, step, early ? " early" : ""));
          ClientOptions options;
          options.tls = std::make_shared<scripted::ScriptedLayer>(
              std::make_shared<scripted::Script>(two_responses(length, chunk, step, early, body)));
          Client client(std::move(options));
          // With the second response in hand early the connection is not reused (it holds bytes
          // nobody asked for yet), so only the first body is checked.
          auto r = s_runtime->block_on(read_two_bodies(&client, uri, !early));
          ASSERT_TRUE(r) << r.error().display();
          ASSERT_EQ(r->first, body);
          if (!early) {
            ASSERT_EQ(r->second, "next");
          }
        }
      }
    }
  }
}

// The pieces of a body read through next().
Task<std::expected<std::vector<std::string>, Error>> body_pieces(const Client* client, Uri uri) {
  auto response = co_await client->send(Request("GET", uri));
  if (!response) co_return std::unexpected(std::move(response.error()));
  std::vector<std::string> pieces;
  for (;;) {
    auto piece = co_await response->body.next();
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (piece->empty()) co_return pieces;
    pieces.push_back(std::move(*piece));
  }
}

// Tiny chunks that arrived together come out as one piece, not as a piece (and a string, and a
// trip through the caller) each: a server sending one-byte chunks must not cost a core.
TEST_F(ClientTest, CoalescesTheChunksInHand) {
  scripted::DroppingListener listener;
  auto script = std::make_shared<scripted::Script>();
  script->bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string body;
  for (int i = 0; i < 1000; ++i) {
    body += char('a' + i % 26);
    script->bytes += fmt::format("1\r\n{}\r\n", body.back());
    if (i == 499) script->cuts.push_back(script->bytes.size());  // two reads of 500 chunks
  }
  script->bytes += "0\r\n\r\n";
  ClientOptions options;
  options.tls = std::make_shared<scripted::ScriptedLayer>(script);
  Client client(std::move(options));
  auto pieces = s_runtime->block_on(body_pieces(&client, parse_uri(fmt::format("https://127.0.0.1:{}/", listener.port())).value()));
  ASSERT_TRUE(pieces) << pieces.error().display();
  EXPECT_EQ(*pieces, (std::vector<std::string>{body.substr(0, 500), body.substr(500)}));
}


// Sends the string a server's data provider points to as the response body.
ssize_t read_string_answer(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                           nghttp2_data_source* source, void*) {
  std::string& answer = *static_cast<std::string*>(source->ptr);
  const size_t n = std::min(length, answer.size());
  std::memcpy(buf, answer.data(), n);
  answer.erase(0, n);
  if (answer.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return ssize_t(n);
}

// An HTTP/2 origin on loopback, over nghttp2's server session, that refuses a request body of
// unannounced length with 411 as lighttpd does, and otherwise answers with the content-length it
// was given. It serves one connection at a time, each until the client closes it.
class H2LengthServer {
 public:
  uint16_t port() const { return m_listener.port(); }

 private:
  struct Stream {
    std::optional<std::string> length;
    bool has_body = false;
    std::string answer;
  };
  struct Connection {
    nghttp2_session* session = nullptr;
    std::map<int32_t, Stream> streams;
  };

  static void serve(int fd) {
    Connection c;
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
    nghttp2_session_server_new(&c.session, cbs, &c);
    nghttp2_session_callbacks_del(cbs);
    nghttp2_submit_settings(c.session, NGHTTP2_FLAG_NONE, nullptr, 0);
    std::array<uint8_t, 16384> buf{};
    for (;;) {
      const uint8_t* out = nullptr;
      bool failed = false;
      for (ssize_t n; (n = nghttp2_session_mem_send(c.session, &out)) > 0;) failed |= ::write(fd, out, size_t(n)) != n;
      const ssize_t n = failed ? -1 : ::read(fd, buf.data(), buf.size());
      if (n <= 0 || nghttp2_session_mem_recv(c.session, buf.data(), size_t(n)) < 0) break;
    }
    nghttp2_session_del(c.session);
    ::close(fd);
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    if (std::string_view(reinterpret_cast<const char*>(name), namelen) == "content-length") {
      static_cast<Connection*>(user)->streams[frame->hd.stream_id].length.emplace(reinterpret_cast<const char*>(value),
                                                                                  valuelen);
    }
    return 0;
  }

  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    Connection& c = *static_cast<Connection*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    Stream& s = c.streams[frame->hd.stream_id];
    if (frame->hd.type == NGHTTP2_DATA) s.has_body = true;
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    const bool refused = s.has_body && !s.length;
    static const std::string ok = "200", length_required = "411";
    const std::string& status = refused ? length_required : ok;
    s.answer = s.length.value_or("none");
    nghttp2_nv head[] = {{reinterpret_cast<uint8_t*>(const_cast<char*>(":status")),
                          reinterpret_cast<uint8_t*>(const_cast<char*>(status.data())), 7, status.size(),
                          NGHTTP2_NV_FLAG_NONE}};
    nghttp2_data_provider provider{};
    provider.source.ptr = &s.answer;
    provider.read_callback = read_string_answer;
    nghttp2_submit_response(session, frame->hd.stream_id, head, 1, &provider);
    return 0;
  }

  scripted::DroppingListener m_listener{serve};
};

// HTTP/2 with prior knowledge over the cleartext connection, as a TLS layer that negotiated "h2"
// would hand it over.
class PriorKnowledgeStream final : public ByteStream {
 public:
  explicit PriorKnowledgeStream(std::unique_ptr<ByteStream> inner) : m_inner(std::move(inner)), m_info(m_inner->info()) {
    m_info.alpn = "h2";
  }
  Task<std::expected<size_t, Error>> read_some(std::span<uint8_t> buffer) override { return m_inner->read_some(buffer); }
  Task<std::expected<void, Error>> write_all(std::span<const uint8_t> bytes) override { return m_inner->write_all(bytes); }
  void share() override { m_inner->share(); }
  bool stale() const override { return m_inner->stale(); }
  const ConnectionInfo& info() const override { return m_info; }

 private:
  std::unique_ptr<ByteStream> m_inner;
  ConnectionInfo m_info;
};

class PriorKnowledgeLayer final : public StreamLayer {
 public:
  Task<std::expected<std::unique_ptr<ByteStream>, Error>> wrap(std::unique_ptr<ByteStream> inner, const Uri&) override {
    co_return std::make_unique<PriorKnowledgeStream>(std::move(inner));
  }
};

TEST_F(ClientTest, Http2RequestBodiesCarryTheirLength) {
  H2LengthServer server;
  ClientOptions options;
  options.tls = std::make_shared<PriorKnowledgeLayer>();
  Client client(std::move(options));
  const Uri uri = parse_uri(fmt::format("https://127.0.0.1:{}/upload", server.port())).value();
  struct Row {
    const char* name;
    std::function<std::unique_ptr<BodySource>()> body;
    uint16_t status;
    std::string answer;  // the content-length the server saw
  };
  const Row rows[] = {
      {"known length", [] { return body_from_string("hello"); }, 200, "5"},
      {"known empty", [] { return body_from_string(""); }, 200, "0"},
      // A body of unknown length has none to announce: this server refuses it, as lighttpd does.
      {"unknown length", [] { return std::make_unique<PiecesBody>(std::vector<std::string>{"he", "llo"}); }, 411, "none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = fetch(client, Request("POST", uri, {}, row.body()));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->response.connection->info.alpn, "h2");
    EXPECT_EQ(r->response.status, row.status);
    EXPECT_EQ(r->body, row.answer);
  }
}


// The byte at `offset` of the uploads below, so the server can check every byte it gets.
char upload_byte(uint64_t offset) { return static_cast<char>(offset * 131 + (offset >> 12)); }

// An HTTP/2 origin on loopback, over nghttp2's server session, that takes one upload and gives
// its flow-control windows back at the pace it is told: never (`stalled`), or a read at a time
// with a pause before each (`slow`). It checks every byte against upload_byte and answers 200
// with the number of bytes it got, unless told to refuse the body: then it answers 413 with
// END_STREAM once told and once it has the request, and resets the stream with NO_ERROR after
// it when told (RFC 9113 section 8.1 makes that reset optional). The windows are nghttp2's defaults:
// 65535 bytes.
class H2UploadServer {
 public:
  enum class Pace { stalled, slow };
  explicit H2UploadServer(Pace pace) : m_pace(pace) {}
  ~H2UploadServer() { m_stop = true; }
  uint16_t port() const { return m_listener.port(); }
  uint64_t received() const { return m_received.load(); }
  bool intact() const { return m_intact.load(); }
  void refuse(bool then_reset) {
    m_reset = then_reset;
    m_refuse = true;
  }
  // The code of the client's RST_STREAM, once one came.
  std::optional<uint32_t> client_reset() const {
    const int64_t code = m_client_reset.load();
    return code < 0 ? std::nullopt : std::optional<uint32_t>(uint32_t(code));
  }

 private:
  static H2UploadServer& self(void* user) { return *static_cast<H2UploadServer*>(user); }

  void serve(int fd) {
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data_chunk);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    nghttp2_option_set_no_auto_window_update(option, 1);
    nghttp2_session_server_new2(&m_session, cbs, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(cbs);
    nghttp2_submit_settings(m_session, NGHTTP2_FLAG_NONE, nullptr, 0);
    std::vector<uint8_t> buf(1 << 16);
    int refusal = 0;  // steps taken: the head is sent, then the reset (queued together, nghttp2 sends the reset alone)
    while (!m_stop) {
      if (m_refuse && refusal == 0 && m_stream != 0) {
        ++refusal;
        nghttp2_nv head[] = {{reinterpret_cast<uint8_t*>(const_cast<char*>(":status")),
                              reinterpret_cast<uint8_t*>(const_cast<char*>("413")), 7, 3, NGHTTP2_NV_FLAG_NONE}};
        nghttp2_submit_response(m_session, m_stream, head, 1, nullptr);
      } else if (refusal == 1 && m_reset) {
        ++refusal;
        nghttp2_submit_rst_stream(m_session, NGHTTP2_FLAG_NONE, m_stream, NGHTTP2_NO_ERROR);
      }
      // Gathered into one write: a second small write would wait for the first one's delayed ACK.
      std::string frames;
      const uint8_t* out = nullptr;
      for (ssize_t n; (n = nghttp2_session_mem_send(m_session, &out)) > 0;) {
        frames.append(reinterpret_cast<const char*>(out), size_t(n));
      }
      if (!frames.empty() && ::write(fd, frames.data(), frames.size()) != ssize_t(frames.size())) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) == 0) continue;
      if (m_pace == Pace::slow) std::this_thread::sleep_for(std::chrono::microseconds(500));
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      m_taken = 0;
      if (n <= 0 || nghttp2_session_mem_recv(m_session, buf.data(), size_t(n)) < 0) break;
      if (m_pace == Pace::slow && m_stream != 0 && m_taken != 0) nghttp2_session_consume(m_session, m_stream, m_taken);
    }
    nghttp2_session_del(m_session);
    ::close(fd);
  }

  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
    H2UploadServer& s = self(user);
    s.m_stream = id;
    const uint64_t at = s.m_received.load();
    for (size_t i = 0; i < len; ++i) {
      if (static_cast<char>(data[i]) != upload_byte(at + i)) s.m_intact = false;
    }
    s.m_taken += len;
    s.m_received += len;
    return 0;
  }

  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    H2UploadServer& s = self(user);
    if (frame->hd.type == NGHTTP2_HEADERS) s.m_stream = frame->hd.stream_id;
    if (frame->hd.type == NGHTTP2_RST_STREAM) s.m_client_reset = frame->rst_stream.error_code;
    if (frame->hd.type != NGHTTP2_DATA || !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    s.m_answer = std::to_string(s.m_received.load());
    nghttp2_nv head[] = {{reinterpret_cast<uint8_t*>(const_cast<char*>(":status")),
                          reinterpret_cast<uint8_t*>(const_cast<char*>("200")), 7, 3, NGHTTP2_NV_FLAG_NONE}};
    nghttp2_data_provider provider{};
    provider.source.ptr = &s.m_answer;
    provider.read_callback = read_string_answer;
    nghttp2_submit_response(session, frame->hd.stream_id, head, 1, &provider);
    return 0;
  }

  const Pace m_pace;
  nghttp2_session* m_session = nullptr;
  int32_t m_stream = 0;
  size_t m_taken = 0;  // of the read being taken
  std::string m_answer;
  std::atomic<uint64_t> m_received{0};
  std::atomic<bool> m_intact{true};
  std::atomic<bool> m_refuse{false};
  std::atomic<bool> m_reset{false};
  std::atomic<int64_t> m_client_reset{-1};
  std::atomic<bool> m_stop{false};
  scripted::DroppingListener m_listener{[this](int fd) { serve(fd); }};
};

// An upload of `size` bytes of upload_byte, in 64 KiB pieces made as they are asked for, that
// notes the most it was ever asked for ahead of what the server had received: what the client
// held of the body at once, in its buffers or on the wire.
class MeteredUpload final : public BodySource {
 public:
  static constexpr size_t piece_size = 64 * 1024;
  MeteredUpload(uint64_t size, const H2UploadServer& server, std::atomic<uint64_t>& pulled,
                std::atomic<uint64_t>& most_ahead)
      : m_size(size), m_server(server), m_pulled(pulled), m_most_ahead(most_ahead) {}
  std::optional<uint64_t> length() const override { return m_size; }
  Task<std::expected<std::string, Error>> next() override {
    const uint64_t at = m_pulled.load();
    std::string piece(static_cast<size_t>(std::min<uint64_t>(piece_size, m_size - at)), '\0');
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = upload_byte(at + i);
    m_pulled += piece.size();
    const uint64_t received = m_server.received();
    m_most_ahead = std::max(m_most_ahead.load(), m_pulled.load() - std::min(received, m_pulled.load()));
    co_return piece;
  }

 private:
  uint64_t m_size;
  const H2UploadServer& m_server;
  std::atomic<uint64_t>& m_pulled;
  std::atomic<uint64_t>& m_most_ahead;
};

// An HTTP/2 upload is read from its source no faster than the server's windows let it go: a
// window that never opens holds the client to a window and a piece of the body, however large
// the body; one that opens slowly takes the whole body through that much. A server that answers
// early and ends its stream stops the body at once, with or without its reset after the answer:
// the client then resets the stream itself with NO_ERROR, and the answer is the response.
TEST_F(ClientTest, Http2UploadsHoldAWindowOfTheirBody) {
  constexpr uint64_t upload_size = uint64_t(32) << 20;
  // A window (65535 bytes) on the wire and a piece waiting for it, with room for a second piece.
  constexpr uint64_t most_held = 65535 + 2 * MeteredUpload::piece_size;
  enum class Refusal { none, once_stalled, at_once };
  struct Row {
    const char* name;
    H2UploadServer::Pace pace;
    Refusal refusal;
    bool server_resets;  // after its 413
  };
  const Row rows[] = {
      {"stalled window, refused with a reset", H2UploadServer::Pace::stalled, Refusal::once_stalled, true},
      {"stalled window, refused without a reset", H2UploadServer::Pace::stalled, Refusal::once_stalled, false},
      {"open window, refused at once without a reset", H2UploadServer::Pace::slow, Refusal::at_once, false},
      {"slow window", H2UploadServer::Pace::slow, Refusal::none, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClientOptions options;
    options.tls = std::make_shared<PriorKnowledgeLayer>();
    // An answer the client missed would leave it waiting for a window that never opens.
    if (row.refusal != Refusal::none) options.read_timeout = base::Duration::seconds(10);
    H2UploadServer server(row.pace);
    if (row.refusal == Refusal::at_once) server.refuse(row.server_resets);
    Client client(options);
    std::atomic<uint64_t> pulled{0}, most_ahead{0};
    const Uri uri = parse_uri(fmt::format("https://127.0.0.1:{}/upload", server.port())).value();
    auto body = std::make_unique<MeteredUpload>(upload_size, server, pulled, most_ahead);
    auto sending = s_runtime->spawn(fetch_task(&client, Request("POST", uri, {}, std::move(body))));
    if (row.refusal == Refusal::once_stalled) {
      for (int i = 0; i < 500 && server.received() < 65535; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_EQ(server.received(), 65535u);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time to pull the body, if it would
      EXPECT_LE(pulled.load(), most_held) << "the client pulled the body past a stalled window";
      server.refuse(row.server_resets);
    }
    using Joined = std::expected<std::expected<Fetched, Error>, runtime::JoinError>;
    auto joined = s_runtime->block_on([](runtime::JoinHandle<std::expected<Fetched, Error>> h) -> Task<Joined> {
      co_return co_await std::move(h);
    }(std::move(sending)));
    ASSERT_TRUE(joined);
    auto& r = *joined;
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->response.connection->info.alpn, "h2");
    EXPECT_TRUE(server.intact());
    if (row.refusal == Refusal::none) {
      EXPECT_EQ(r->response.status, 200);
      EXPECT_EQ(r->body, std::to_string(upload_size));
      EXPECT_LE(most_ahead.load(), most_held);
      continue;
    }
    EXPECT_EQ(r->response.status, 413);
    EXPECT_LE(pulled.load(), most_held) << "the client went on pulling a body the server refused";
    if (row.server_resets) continue;
    for (int i = 0; i < 500 && !server.client_reset(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.client_reset(), std::optional<uint32_t>(NGHTTP2_NO_ERROR)) << "the client left its stream open";
  }
}

// Writes more than the socket buffers hold, so the write has to wait for the peer, and checks the
// bytes arrive whole and in order; a read dropped by a timeout leaves the stream usable.
Task<std::expected<size_t, Error>> write_then_read(uint16_t port, std::string payload) {
  auto stream = co_await connect_tcp("127.0.0.1", port);
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  std::array<uint8_t, 16> answer{};
  auto early = co_await runtime::timeout(std::chrono::milliseconds(20), (*stream)->read_some(answer));
  if (early) co_return std::unexpected(make_error(ErrorKind::protocol, "the peer answered before the upload"));
  auto w = co_await (*stream)->write_all({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
  if (!w) co_return std::unexpected(std::move(w.error()));
  co_return co_await (*stream)->read_some(answer);
}

TEST_F(ClientTest, TcpStreamWaitsOutAFullSendBuffer) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 16 * 1024;  // a small window: the upload outruns the reader
  ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  std::string payload(8 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 4096);
  std::string received;
  std::thread peer([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    std::vector<char> buf(1 << 16);
    while (received.size() < payload.size()) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      received.append(buf.data(), static_cast<size_t>(n));
    }
    (void)::write(fd, "ok", 2);
    ::close(fd);
  });
  auto r = s_runtime->block_on(write_then_read(ntohs(a.sin_port), payload));
  peer.join();
  ::close(listener);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, 2u);
  EXPECT_TRUE(received == payload) << "received " << received.size() << " bytes";
}

}  // namespace
}  // namespace ovx::http
