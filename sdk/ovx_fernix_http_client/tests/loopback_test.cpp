// The default HTTP client against real peers on loopback: gnutls-serv with the test chains of
// platform/tls (trusted through SSL_CERT_FILE), the scripted origin and CONNECT proxy of testing/,
// and a bare listener that captures the ClientHello.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/ascii.hpp"
#include "platform/base/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tests/loopback.hpp"
#include "platform/http/client.hpp"
#include "sdk/ovx_fernix_async/rt/sleep.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"
#include "sdk/ovx_fernix_http_client/conversion.hpp"
#include "sdk/ovx_fernix_runtime_api/http/body.hpp"
#include "sdk/ovx_fernix_runtime_api/tests/fakes.hpp"
#include "testing/peer_process.hpp"

namespace ovx_fernix_http_client::client {
namespace {

using nlohmann::json;
using ovx::base::Duration;
using ovx::runtime::Task;
using ovx_fernix_runtime_api::client::connection::CaptureFernixConnection;
using ovx_fernix_runtime_api::client::connection::ConnectionMetadata;
using ovx_fernix_runtime_api::client::orchestrator::ConnectorError;
using ovx_fernix_runtime_api::http::HttpRequest;
using GnutlsServer = ovx::tls::testing::GnutlsServer;

// Set before anything reads the native roots: the private test CA is then the only one trusted.
const bool trust_test_ca = [] {
  setenv("SSL_CERT_FILE", (ovx::tls::testing::chain_dir() + "/root-p256.pem").c_str(), 1);
  unsetenv("SSL_CERT_DIR");
  for (auto v : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "all_proxy", "no_proxy",
                 "REQUEST_METHOD"}) {
    unsetenv(v);
  }
  return true;
}();

struct Got {
  uint16_t status = 0;
  std::string body;
  std::optional<uint64_t> length;  // what the body said of its length before it was read
  std::optional<ConnectPathInner> path;  // from the response's extensions
  bool carries_capture = false;          // whether the request's capture came back in them
};

Task<std::expected<Got, ConnectorError>> get_task(rc::SharedHttpConnector connector, std::string url,
                                                  std::optional<CaptureFernixConnection> capture) {
  HttpRequest request;
  if (!request.set_uri(url)) ADD_FAILURE() << "bad test URL " << url;
  if (capture) request.add_extension(*capture);
  auto response = co_await connector->send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  std::optional<uint64_t> length = response->body().content_length();
  auto bytes = co_await ovx_fernix_runtime_api::http::collect(response->body_mut());
  if (!bytes) ADD_FAILURE() << "body: " << bytes.error()->to_string();
  const ConnectPathInner* path = response->extensions().get<ConnectPathInner>();
  co_return Got{response->status().as_u16(), bytes ? std::string(bytes->view()) : std::string(), length,
                path ? std::optional(*path) : std::nullopt, response->extensions().get<CaptureFernixConnection>() != nullptr};
}

std::string chain_text(const ConnectorError& e) { return ovx_fernix_types::error_chain_text(e); }

json proxy(json answers) { return {{"kind", "proxy"}, {"connect", std::move(answers)}}; }

json fakes_config() {
  json tunnel = {{"raw", "HTTP/1.1 200 OK\r\n\r\n"}, {"after", "tunnel"}};
  return {
      {"origin",
       {{"routes",
         {{"/keep", {{"body", "kept"}}},
          {"/slow-head", {{"delay_ms", 2000}, {"body", "late"}}},
          {"/slow-body", {{"body", "late body"}, {"body_delay_ms", 400}}},
          {"/trickled-head", {{"body", "at last"}, {"head_byte_ms", 15}}},
          {"/chunks", {{"framing", "chunked"}, {"chunks", {"ab", "cd", "ef"}}}},
          {"/empty", {{"body", ""}}},
          {"/length-upper", {{"raw", "HTTP/1.1 200 OK\r\nConnection: close\r\nCONTENT-LENGTH: 3\r\n\r\nabc"}}},
          {"/length-lower", {{"raw", "HTTP/1.1 200 OK\r\nConnection: close\r\ncontent-length: 3\r\n\r\nabc"}}},
          {"/truncated", {{"body", "0123456789"}, {"truncate", 4}}}}}}},
      // Each proxy plays its answers in order, one per CONNECT request; the last one repeats.
      {"proxy_ok",
       proxy({{{"raw", {"HTTP/1.1 2", "00 Connection established\r", "\n\r", "\n"}}, {"after", "tunnel"}},
              {{"raw", "HTTP/1.0 200 OK\r\nVia: test\r\n\r\n"}, {"after", "tunnel"}},
              tunnel})},
      {"proxy_refusing",
       proxy({{{"raw", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}},
              {{"raw", "HTTP/1.1 403 Forbidden\r\n\r\n"}},
              {{"raw", "HTTP/1.1 502 Bad Gateway\r\n\r\n"}},
              {{"raw", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(8192, 'p')}, {"after", "hold"}},
              {{"eof", true}},
              {{"reset", true}}})},
      {"proxy_v6", proxy({tunnel})},
      {"proxy_plain", proxy({tunnel})},
      // Opens the tunnel and then neither relays nor closes.
      {"proxy_hold", proxy({{{"raw", "HTTP/1.1 200 OK\r\n\r\n"}, {"after", "hold"}}})},
      {"proxy_env", proxy({tunnel})},
  };
}

class Loopback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(trust_test_ca);
    s_runtime = new ovx::runtime::Runtime({.workers = 2});
    auto server = GnutlsServer::start("leaf-p256", "inter-p256", {});
    ASSERT_TRUE(server) << server.error();
    s_tls = new GnutlsServer(std::move(*server));
    json config = fakes_config();
    auto fakes = ovx::testing::FakeHttp::start(config);
    ASSERT_TRUE(fakes) << fakes.error();
    s_fakes = new ovx::testing::FakeHttp(std::move(*fakes));
  }
  static void TearDownTestSuite() {
    delete s_fakes;
    delete s_tls;
    delete s_runtime;
  }

  static std::expected<Got, ConnectorError> get(const rc::SharedHttpConnector& c, std::string url,
                                                std::optional<CaptureFernixConnection> capture = {}) {
    return s_runtime->block_on(get_task(c, std::move(url), std::move(capture)));
  }
  static ConnectorError get_error(const rc::SharedHttpConnector& c, std::string url) {
    auto r = get(c, std::move(url));
    EXPECT_FALSE(r) << "status " << r->status;
    return r ? ConnectorError::user(nullptr) : r.error();
  }
  static std::string tls_url(std::string_view host = "localhost") {
    return fmt::format("https://{}:{}/", host, s_tls->port());
  }
  static std::string origin_url(std::string_view path) {
    return fmt::format("http://127.0.0.1:{}{}", s_fakes->port("origin"), path);
  }
  static std::string proxy_url(std::string_view proxy, std::string_view credentials = "") {
    return fmt::format("http://{}127.0.0.1:{}", credentials, s_fakes->port(proxy));
  }
  static rc::SharedHttpConnector through(std::string proxy, rc::HttpConnectorSettings settings = {}) {
    ConnectorOptions o;
    o.settings = settings;
    o.proxy_source = proxy::ProxySource::explicit_proxy(proxy::ProxySource::Kind::all_traffic, std::move(proxy));
    return build_connector(o);
  }
  static rc::SharedHttpConnector direct(rc::HttpConnectorSettings settings = {}) {
    ConnectorOptions o;
    o.settings = settings;
    o.proxy_source = proxy::ProxySource::off();
    return build_connector(o);
  }
  static std::vector<std::string> connect_requests(std::string_view proxy) {
    std::vector<std::string> out;
    for (const json& e : s_fakes->log_of(proxy, "connect-request")) out.push_back(e["raw"]);
    return out;
  }

  static inline ovx::runtime::Runtime* s_runtime = nullptr;
  static inline GnutlsServer* s_tls = nullptr;
  static inline ovx::testing::FakeHttp* s_fakes = nullptr;
};

TEST_F(Loopback, HttpsGetWithTheDefaultClientTrustsThePrivateCa) {
  auto client = default_http_client();
  auto components = ovx_fernix_runtime_api::testing::complete_builder("test").build();
  ASSERT_TRUE(components);
  auto connector = client->connector_for({}, *components);
  CaptureFernixConnection capture;
  auto got = get(connector, tls_url(), capture);
  ASSERT_TRUE(got) << chain_text(got.error());
  EXPECT_EQ(got->status, 200);
  EXPECT_NE(got->body.find("GnuTLS"), std::string::npos);  // gnutls-serv's page about the session
  auto meta = capture.get();
  ASSERT_TRUE(meta);
  EXPECT_FALSE(meta->is_proxied());
  EXPECT_EQ(meta->remote_addr(), fmt::format("127.0.0.1:{}", s_tls->port()));
  EXPECT_EQ(client->metadata()->to_string(), "http#ovx-http-1.x");
}

// A connector resumes TLS 1.3 sessions with the tickets of its earlier connections. gnutls-serv
// closes each connection after its answer, and its page about the session describes the
// handshake: a full one names the server's signature, a resumed one (no certificate) does not.
TEST_F(Loopback, LaterConnectionsResumeTheSession) {
  constexpr std::string_view signed_by_the_server = "(ECDSA-SECP256R1-SHA256)";
  auto connector = direct();
  auto first = get(connector, tls_url());
  ASSERT_TRUE(first) << chain_text(first.error());
  EXPECT_NE(first->body.find(signed_by_the_server), std::string::npos) << first->body;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto later = get(connector, tls_url());
    ASSERT_TRUE(later) << chain_text(later.error());
    EXPECT_EQ(later->body.find(signed_by_the_server), std::string::npos) << later->body;
  }
  // Another connector has tickets of its own.
  auto other = get(direct(), tls_url());
  ASSERT_TRUE(other) << chain_text(other.error());
  EXPECT_NE(other->body.find(signed_by_the_server), std::string::npos);
}

TEST_F(Loopback, CertificateOfAnotherCaFailsTheHandshake) {
  auto other = GnutlsServer::start("leaf-rsa2048", "inter-rsa2048", {});
  ASSERT_TRUE(other) << other.error();
  auto e = get_error(direct(), fmt::format("https://localhost:{}/", other->port()));
  EXPECT_TRUE(e.is_io());
  std::string text = chain_text(e);
  EXPECT_NE(text.find("TLS handshake failed: "), std::string::npos) << text;
  EXPECT_NE(text.find("untrusted issuer"), std::string::npos) << text;
}

// Only a refused handshake with the destination, direct or inside a tunnel, is a TLS connect error
// over the connection's error; one with an "https" proxy stays the connection's error, under the
// tunnel error; a host that cannot be a server name is a plain text.
TEST_F(Loopback, ConnectFailuresAndTheirChains) {
  auto other = GnutlsServer::start("leaf-rsa2048", "inter-rsa2048", {});
  ASSERT_TRUE(other) << other.error();
  const std::string untrusted = "connection failed: invalid certificate: untrusted issuer: ";
  struct Row {
    const char* name;
    rc::SharedHttpConnector connector;
    std::string url;
    std::string chain;  // its start: the untrusted issuer's detail names the chain's certificates
  };
  const Row rows[] = {
      {"direct", direct(), fmt::format("https://localhost:{}/", other->port()), "io error: TLS handshake failed: " + untrusted},
      {"tunnel", through(proxy_url("proxy_plain")), fmt::format("https://localhost:{}/", other->port()),
       "io error: TLS handshake failed: " + untrusted},
      {"https proxy", through(fmt::format("https://localhost:{}", other->port())), tls_url(),
       "io error: tunnel error: failed to create underlying connection: " + untrusted},
      // A forwarding proxy's refused handshake is the connection's error as it is.
      {"https forwarding proxy", through(fmt::format("https://localhost:{}", other->port())), origin_url("/keep"),
       "io error: " + untrusted},
      {"server name", through(proxy_url("proxy_hold")), "https://-bad.test/",
       "io error: invalid server name for TLS handshake: invalid server name: \"-bad.test\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto e = get_error(r.connector, r.url);
    EXPECT_TRUE(e.is_io());
    EXPECT_TRUE(chain_text(e).starts_with(r.chain)) << chain_text(e);
  }
  // The wrapped error keeps its own form beneath the TLS connect error.
  std::string debug = ovx_fernix_types::diagnostic_text(get_error(direct(), fmt::format("https://localhost:{}/", other->port())));
  EXPECT_NE(debug.find("TlsConnectError { kind: Protocol, source: HttpLibraryError { kind: connection failed, detail: \"" + untrusted),
            std::string::npos)
      << debug;
}

// A certificate valid only for one of the additional names is accepted for another host; one valid
// for none of them fails with the check of the requested name.
// A TLS 1.3 server that wants a client certificate refuses after the client's Finished: the call
// reports its alert, read before the failed write of the request would be, each prefix once.
TEST_F(Loopback, ARefusalAfterTheHandshakeReportsTheServersAlert) {
  auto server = GnutlsServer::start("leaf-p256", "inter-p256", {"--require-client-cert"});
  ASSERT_TRUE(server) << server.error();
  for (int run = 0; run < 8; ++run) {  // the alert and the failed write race each other
    SCOPED_TRACE(run);
    auto e = get_error(direct(), fmt::format("https://localhost:{}/", server->port()));
    EXPECT_TRUE(e.is_io());
    EXPECT_EQ(chain_text(e), "io error: connection error: peer sent alert certificate_required");
  }
}

TEST_F(Loopback, AdditionalServerNamesAcceptACertificateOfAnotherName) {
  auto with_names = [](std::vector<std::string> names) {
    ConnectorOptions o;
    o.proxy_source = proxy::ProxySource::off();
    o.tls.additional_server_names = std::move(names);
    return build_connector(o);
  };
  // The leaf names localhost, 127.0.0.1 and ::1 but not 127.0.0.2, on which gnutls-serv listens too.
  std::string url = fmt::format("https://127.0.0.2:{}/", s_tls->port());
  auto got = get(with_names({"nope.test", "localhost"}), url);
  ASSERT_TRUE(got) << chain_text(got.error());
  EXPECT_EQ(got->status, 200);
  auto e = get_error(with_names({"nope.test", "other.test"}), url);
  EXPECT_EQ(chain_text(e),
            "io error: TLS handshake failed: connection failed: invalid certificate: name mismatch: "
            "the certificate is not valid for 127.0.0.2")
      << chain_text(e);
}

TEST_F(Loopback, ServerAllowingOnlyAnExcludedSuiteFailsTheHandshake) {
  // TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256 is the provider's, but not one the SDK offers.
  auto chacha = GnutlsServer::start(
      "leaf-p256", "inter-p256",
      {"--priority=NONE:+VERS-TLS1.2:+ECDHE-ECDSA:+CHACHA20-POLY1305:+AEAD:+SIGN-ALL:+GROUP-ALL:+COMP-NULL:+CTYPE-X509"});
  ASSERT_TRUE(chacha) << chacha.error();
  auto e = get_error(direct(), fmt::format("https://localhost:{}/", chacha->port()));
  EXPECT_TRUE(e.is_io());
  EXPECT_NE(chain_text(e).find("TLS handshake failed"), std::string::npos) << chain_text(e);
}

// Reads the first TLS record a client sends, then closes.
class HelloCatcher {
 public:
  HelloCatcher() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    listen(m_fd, 1);
    m_thread = std::thread([this] {
      int c = accept(m_fd, nullptr, nullptr);
      std::string got;
      char buf[4096];
      while (got.size() < 5 || got.size() < 5u + ((uint8_t(got[3]) << 8) | uint8_t(got[4]))) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      m_hello = got;
      close(c);
    });
  }
  ~HelloCatcher() {
    if (m_thread.joinable()) m_thread.join();
    close(m_fd);
  }
  uint16_t port() const { return m_port; }
  std::string take() {
    m_thread.join();
    return m_hello;
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
  std::string m_hello;
};

TEST_F(Loopback, ClientHelloOffersTheSevenSuitesAndAlpn) {
  HelloCatcher catcher;
  (void)get(direct(), fmt::format("https://localhost:{}/", catcher.port()));
  std::string h = catcher.take();
  ASSERT_GT(h.size(), 5u + 4 + 2 + 32 + 1);
  auto u8 = [&](size_t i) { return static_cast<uint8_t>(h.at(i)); };
  auto u16 = [&](size_t i) { return static_cast<uint16_t>(u8(i) << 8 | u8(i + 1)); };
  ASSERT_EQ(u8(0), 22);  // handshake record
  ASSERT_EQ(u8(5), 1);   // ClientHello
  size_t p = 5 + 4 + 2 + 32;
  p += 1 + u8(p);  // session id
  std::vector<uint16_t> suites;
  for (size_t i = 0; i < u16(p); i += 2) suites.push_back(u16(p + 2 + i));
  EXPECT_EQ(suites, (std::vector<uint16_t>{0x1302, 0x1301, 0xc02c, 0xc02b, 0xc030, 0xc02f, 0xcca8}));
  p += 2 + u16(p);
  p += 1 + u8(p);  // compression methods
  size_t end = p + 2 + u16(p);
  std::vector<std::string> alpn;
  std::vector<uint16_t> versions;
  for (p += 2; p + 4 <= end; p += 4 + u16(p + 2)) {
    size_t body = p + 4;
    if (u16(p) == 16) {  // application_layer_protocol_negotiation
      for (size_t q = body + 2; q < body + 2 + u16(body); q += 1 + u8(q)) alpn.push_back(h.substr(q + 1, u8(q)));
    }
    if (u16(p) == 43) {  // supported_versions
      for (size_t q = body + 1; q < body + 1 + u8(body); q += 2) versions.push_back(u16(q));
    }
  }
  EXPECT_EQ(alpn, (std::vector<std::string>{"h2", "http/1.1"}));
  EXPECT_EQ(versions, (std::vector<uint16_t>{0x0304, 0x0303}));
}

TEST_F(Loopback, TunnelOpensOnA200HeadInAnyForm) {
  // First a 200 head split across reads, then an HTTP/1.0 one with a header field.
  for (int i = 0; i < 2; ++i) {
    CaptureFernixConnection capture;
    // A new connector each time: the pool would otherwise reuse the first tunnel.
    auto got = get(through(proxy_url("proxy_ok")), tls_url(), capture);
    ASSERT_TRUE(got) << i << ": " << chain_text(got.error());
    EXPECT_EQ(got->status, 200);
    auto meta = capture.get();
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->is_proxied());
    EXPECT_EQ(meta->remote_addr(), fmt::format("127.0.0.1:{}", s_fakes->port("proxy_ok")));
  }
  auto requests = connect_requests("proxy_ok");
  ASSERT_EQ(requests.size(), 2u);
  std::string authority = fmt::format("localhost:{}", s_tls->port());
  EXPECT_EQ(requests[0], fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\n\r\n", authority));
}

TEST_F(Loopback, TunnelRefusals) {
  // The last, a reset while the head is awaited, carries the read's error beneath it.
  for (const char* expected : {"tunnel error: proxy authorization required", "tunnel error: unsuccessful", "tunnel error: unsuccessful",
                               "tunnel error: proxy response headers too long", "tunnel error: unexpected end of file",
                               "tunnel error: io error establishing tunnel: connection error: read failed: Connection reset by peer"}) {
    auto e = get_error(through(proxy_url("proxy_refusing", "u:p@")), tls_url());
    EXPECT_TRUE(e.is_io()) << expected;
    EXPECT_NE(chain_text(e).find(expected), std::string::npos) << chain_text(e);
  }
  // Credentials: exactly one Proxy-Authorization line, between Host and the end of the head.
  std::string authority = fmt::format("localhost:{}", s_tls->port());
  EXPECT_EQ(connect_requests("proxy_refusing").at(0),
            fmt::format("CONNECT {0} HTTP/1.1\r\nHost: {0}\r\nProxy-Authorization: Basic dTpw\r\n\r\n", authority));
}

TEST_F(Loopback, TunnelToAnIpv6LiteralKeepsItsBrackets) {
  // The leaf names ::1, so the handshake only verifies when the server name has no brackets.
  auto got = get(through(proxy_url("proxy_v6")), fmt::format("https://[::1]:{}/", s_tls->port()));
  if (!got && chain_text(got.error()).find("tunnel error") == std::string::npos) {
    GTEST_SKIP() << "no IPv6 loopback here: " << chain_text(got.error());
  }
  ASSERT_TRUE(got) << chain_text(got.error());
  EXPECT_EQ(connect_requests("proxy_v6").at(0),
            fmt::format("CONNECT [::1]:{0} HTTP/1.1\r\nHost: [::1]:{0}\r\n\r\n", s_tls->port()));
}

TEST_F(Loopback, SocksProxyIsRefused) {
  auto https = get_error(through("socks5://127.0.0.1:1"), tls_url());
  EXPECT_EQ(chain_text(https), "io error: tunnel error: failed to create underlying connection: unsupported scheme socks5");
  auto http = get_error(through("socks5://127.0.0.1:1"), origin_url("/keep"));
  EXPECT_EQ(chain_text(http), "io error: unsupported scheme socks5");
}

TEST_F(Loopback, PlainHttpThroughAProxyCarriesOneProxyAuthorization) {
  // The origin routes absolute-form requests by their path, so it serves as the forwarding proxy.
  std::string forwarder = fmt::format("http://u:p@127.0.0.1:{}", s_fakes->port("origin"));
  auto sink = std::make_shared<ovx::base::log::CaptureSink>(ovx::base::log::Level::debug);
  ovx::base::log::ScopedSink scoped(sink);
  CaptureFernixConnection capture;
  auto got = get(through(forwarder), "http://service.invalid/keep?token=s3cret", capture);
  ASSERT_TRUE(got) << chain_text(got.error());
  EXPECT_EQ(got->body, "kept");
  EXPECT_TRUE(capture.get()->is_proxied());
  // The response's extensions are its own: its path, with the proxy's credentials, and not the
  // request's capture.
  EXPECT_EQ(got->path, (ConnectPathInner{ConnectPathInner::Kind::http_proxy, "Basic dTpw"}));
  EXPECT_FALSE(got->carries_capture);
  // The debug line names the URL without its query's values.
  EXPECT_TRUE(sink->contains(ovx::base::log::Level::debug, "ovx_fernix_http_client::client",
                             "added proxy authentication header for http://service.invalid/keep?token=<redacted>"));
  for (const auto& r : sink->records()) EXPECT_EQ(r.message.find("s3cret"), std::string::npos) << r.message;
  std::vector<json> requests;
  for (const json& r : s_fakes->log_of("origin", "request")) {
    if (r["target"] == "http://service.invalid/keep?token=s3cret") requests.push_back(r);
  }
  ASSERT_EQ(requests.size(), 1u);
  int count = 0;
  for (const json& h : requests[0]["headers"]) {
    if (ovx::base::eq_ignore_ascii_case(h[0].get<std::string>(), "proxy-authorization")) {
      ++count;
      EXPECT_EQ(h[1], "Basic dTpw");
    }
  }
  EXPECT_EQ(count, 1);
}

TEST_F(Loopback, ProxyFromTheEnvironmentWithTheNewerBehaviourVersion) {
  auto components = ovx_fernix_runtime_api::testing::complete_builder("test").build();
  setenv("HTTPS_PROXY", proxy_url("proxy_env").c_str(), 1);
  auto old_client = default_http_client(BehaviorVersion::V2025_01_17);
  auto new_client = default_http_client(BehaviorVersion::V2025_08_07);
  auto old_connector = old_client->connector_for({}, *components);
  auto new_connector = new_client->connector_for({}, *components);
  unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(get(old_connector, tls_url()));
  EXPECT_TRUE(connect_requests("proxy_env").empty());
  ASSERT_TRUE(get(new_connector, tls_url()));
  EXPECT_EQ(connect_requests("proxy_env").size(), 1u);
}

TEST_F(Loopback, ReadTimeoutCoversTheHeadOnly) {
  auto slow = direct({.connect_timeout = std::nullopt, .read_timeout = Duration::seconds(1)});
  auto e = get_error(slow, origin_url("/slow-head"));
  EXPECT_TRUE(e.is_timeout());
  EXPECT_EQ(chain_text(e), "timeout: HTTP read timeout occurred after 1s: timed out") << chain_text(e);
  auto body_stalls = direct({.connect_timeout = std::nullopt, .read_timeout = Duration::millis(200)});
  auto got = get(body_stalls, origin_url("/slow-body"));
  ASSERT_TRUE(got) << chain_text(got.error());
  EXPECT_EQ(got->body, "late body");
}

// Without a read time-out the connector's head time-out ends a call whose head trickles in; a
// read time-out, when given, is the one that applies; with neither the call waits for the head.
TEST_F(Loopback, HeadTimeoutBoundsTheWaitWithoutAReadTimeout) {
  struct Row {
    const char* name;
    std::optional<Duration> read_timeout;
    std::optional<Duration> head_timeout;
    std::optional<std::string> error;  // none: the call succeeds
  };
  const Row rows[] = {
      {"head_timeout", std::nullopt, Duration::millis(300), "timeout: HTTP read timeout occurred after 300ms: timed out"},
      {"read_timeout_first", Duration::millis(200), Duration::seconds(30),
       "timeout: HTTP read timeout occurred after 200ms: timed out"},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ConnectorOptions o;
    o.settings = rc::HttpConnectorSettings{.connect_timeout = std::nullopt, .read_timeout = r.read_timeout};
    o.proxy_source = proxy::ProxySource::off();
    o.head_timeout = r.head_timeout;
    auto got = get(build_connector(o), origin_url("/trickled-head"));
    if (!r.error) {
      ASSERT_TRUE(got) << chain_text(got.error());
      EXPECT_EQ(got->body, "at last");
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is_timeout());
    EXPECT_EQ(chain_text(got.error()), *r.error);
  }
}

TEST_F(Loopback, ConnectionRefusedIsIo) {
  EXPECT_TRUE(get_error(direct(), fmt::format("http://127.0.0.1:{}/", ovx::tls::testing::free_port())).is_io());
}

// A request body that fails: the call's error keeps the body's beneath it, and a time-out in it
// is a timeout.
Task<ConnectorError> send_failing_body(rc::SharedHttpConnector connector, std::string url, ovx_fernix_types::BoxError failure) {
  struct Failing final : ovx_fernix_types::body::HttpBody {
    explicit Failing(ovx_fernix_types::BoxError e) : error(std::move(e)) {}
    ovx_fernix_types::body::PollFrame poll_frame(const ovx_fernix_types::body::PollContext&) override {
      return ovx_fernix_types::body::PollFrame::failed(error);
    }
    ovx_fernix_types::BoxError error;
  };
  HttpRequest request;
  if (!request.set_uri(url)) ADD_FAILURE() << url;
  request.set_method(*ovx_fernix_runtime_api::http::Method::from_text("PUT"));
  request.body_mut() = ovx_fernix_types::SdkBody::from_body(std::make_unique<Failing>(std::move(failure)));
  auto response = co_await connector->send(std::move(request));
  if (response) ADD_FAILURE() << "status " << response->status().as_u16();
  co_return response ? ConnectorError::user(nullptr) : std::move(response.error());
}

TEST_F(Loopback, ARequestBodysFailureStaysInTheChain) {
  auto timed_out = s_runtime->block_on(send_failing_body(direct(), origin_url("/keep"),
                                                         ovx_fernix_types::box_error(ovx_fernix_async::rt::sleep::TimedOutError{})));
  EXPECT_TRUE(timed_out.is_timeout());
  EXPECT_EQ(chain_text(timed_out), "timeout: invalid request: request body: timed out: timed out") << chain_text(timed_out);
  auto broken = s_runtime->block_on(send_failing_body(direct(), origin_url("/keep"), ovx_fernix_types::message_error("disk gone")));
  EXPECT_EQ(broken.kind(), ConnectorError::Kind::user);
  EXPECT_NE(chain_text(broken).find("request body: disk gone: disk gone"), std::string::npos) << chain_text(broken);
}

// A destination of no scheme the connect service speaks fails as a connection would.
TEST_F(Loopback, DestinationsOfOtherSchemesFailToConnect) {
  for (auto [url, chain] : {std::pair{"ftp://127.0.0.1/file", "io error: unsupported scheme ftp"},
                            std::pair{"/no/scheme", "io error: missing scheme"}}) {
    SCOPED_TRACE(url);
    auto e = get_error(direct(), url);
    EXPECT_TRUE(e.is_io());
    EXPECT_EQ(chain_text(e), chain);
  }
}

TEST_F(Loopback, SocketsAreBoundToTheNetworkInterfaceGiven) {
  auto bound_to = [](std::string device) {
    ConnectorOptions o;
    o.proxy_source = proxy::ProxySource::off();
    o.network_interface = std::move(device);
    return build_connector(o);
  };
  auto got = get(bound_to("lo"), origin_url("/keep"));
  ASSERT_TRUE(got) << chain_text(got.error());
  EXPECT_EQ(got->status, 200);
  // No such interface: the connect fails and says why, rather than leaving by another one.
  auto e = get_error(bound_to("ovx-absent0"), origin_url("/keep"));
  EXPECT_TRUE(e.is_io());
  EXPECT_NE(chain_text(e).find("binding to network interface ovx-absent0: No such device"), std::string::npos)
      << chain_text(e);
}

// The idle overrides apply when no client builder is given; a client builder's settings win.
TEST_F(Loopback, PoolOverridesApplyWithoutAClientBuilder) {
  struct Case {
    const char* name;
    std::optional<PoolSettings> pool;
    std::optional<size_t> idle_per_host;
    size_t connections;  // for two GETs one after another
  };
  const Case cases[] = {
      {"defaults", std::nullopt, std::nullopt, 1},
      {"no idle connection kept", std::nullopt, 0, 2},
      {"the builder's settings win", PoolSettings{}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectorOptions o;
    o.proxy_source = proxy::ProxySource::off();
    o.pool = c.pool;
    o.idle_per_host = c.idle_per_host;
    auto connector = build_connector(o);
    size_t before = s_fakes->log_of("origin", "connect").size();
    ASSERT_TRUE(get(connector, origin_url("/keep")));
    ASSERT_TRUE(get(connector, origin_url("/keep")));
    EXPECT_EQ(s_fakes->log_of("origin", "connect").size() - before, c.connections);
  }
}

TEST_F(Loopback, PoisoningForcesANewConnection) {
  auto connector = direct();
  size_t before = s_fakes->log_of("origin", "connect").size();
  auto connections = [&] { return s_fakes->log_of("origin", "connect").size() - before; };
  CaptureFernixConnection first;
  ASSERT_TRUE(get(connector, origin_url("/keep"), first));
  CaptureFernixConnection second;
  ASSERT_TRUE(get(connector, origin_url("/keep"), second));
  EXPECT_EQ(connections(), 1u);  // kept alive and reused
  auto meta = second.get();
  ASSERT_TRUE(meta);
  auto again = second.get();
  EXPECT_EQ(ovx_fernix_types::diagnostic_text(*meta), ovx_fernix_types::diagnostic_text(*again));
  meta->poison();
  ASSERT_TRUE(get(connector, origin_url("/keep")));
  EXPECT_EQ(connections(), 2u);
  ASSERT_TRUE(get(connector, origin_url("/keep")));
  EXPECT_EQ(connections(), 2u);  // the new one is pooled in turn
}

// A body is read from what the connection already holds while it can be, and by a read task once a
// poll has to wait: both ways, and a mix of them, give the whole body and keep the connection for
// the next request.
TEST_F(Loopback, BodiesInHandOrLateArriveWholeOnOneConnection) {
  auto connector = direct();
  size_t before = s_fakes->log_of("origin", "connect").size();
  struct Case {
    const char* path;
    const char* body;
  } cases[] = {
      {"/keep", "kept"},             // came with its head
      {"/chunks", "abcdef"},         // several pieces
      {"/empty", ""},                // nothing to read
      {"/slow-body", "late body"},   // after its head
      {"/keep", "kept"},
  };
  for (const Case& c : cases) {
    auto got = get(connector, origin_url(c.path));
    ASSERT_TRUE(got) << c.path << ": " << chain_text(got.error());
    EXPECT_EQ(got->body, c.body) << c.path;
  }
  EXPECT_EQ(s_fakes->log_of("origin", "connect").size() - before, 1u);
}

// A body's length comes from its head's content-length field, whatever the case of the name; a
// chunked body's is not known.
TEST_F(Loopback, ABodyKnowsTheLengthItsHeadAnnounced) {
  auto connector = direct();
  struct Case {
    const char* path;
    std::optional<uint64_t> length;
  } cases[] = {{"/keep", 4}, {"/length-upper", 3}, {"/length-lower", 3}, {"/chunks", std::nullopt}};
  for (const Case& c : cases) {
    auto got = get(connector, origin_url(c.path));
    ASSERT_TRUE(got) << c.path << ": " << chain_text(got.error());
    EXPECT_EQ(got->length, c.length) << c.path;
  }
}

Task<std::string> body_error(rc::SharedHttpConnector connector, std::string url) {
  HttpRequest request;
  if (!request.set_uri(url)) ADD_FAILURE() << "bad test URL " << url;
  auto response = co_await connector->send(std::move(request));
  if (!response) co_return "send failed: " + chain_text(response.error());
  auto bytes = co_await ovx_fernix_runtime_api::http::collect(response->body_mut());
  co_return bytes ? "body: " + std::string(bytes->view()) : bytes.error()->to_string();
}

TEST_F(Loopback, BodyCutShortAfterItsFirstBytesIsAnError) {
  auto connector = direct();
  std::string got = s_runtime->block_on(body_error(connector, origin_url("/truncated")));
  EXPECT_NE(got.find("connection closed before the body was complete"), std::string::npos) << got;
  // The cut connection is not handed out again.
  auto next = get(connector, origin_url("/keep"));
  ASSERT_TRUE(next) << chain_text(next.error());
  EXPECT_EQ(next->body, "kept");
}

// A send does nothing until it is awaited, and the task it returns keeps the client it needs:
// one dropped unawaited reaches no server, one awaited after its connector is gone completes.
TEST_F(Loopback, ASendIsLazyAndOutlivesItsConnector) {
  size_t before = s_fakes->log_of("origin", "request").size();
  auto requests = [&] { return s_fakes->log_of("origin", "request").size() - before; };
  auto sending = [&](const rc::SharedHttpConnector& connector) {
    HttpRequest request;
    EXPECT_TRUE(request.set_uri(origin_url("/keep")));
    return connector->send(std::move(request));
  };
  { auto dropped = sending(direct()); }
  auto kept = sending(direct());
  ASSERT_TRUE(get(direct(), origin_url("/keep")));  // the server has answered every request before
  EXPECT_EQ(requests(), 1u);
  auto got = s_runtime->block_on([](rc::ConnectorFuture f) -> Task<std::string> {
    auto response = co_await std::move(f);
    if (!response) co_return "send failed: " + chain_text(response.error());
    auto bytes = co_await ovx_fernix_runtime_api::http::collect(response->body_mut());
    co_return bytes ? std::string(bytes->view()) : bytes.error()->to_string();
  }(std::move(kept)));
  EXPECT_EQ(got, "kept");
  EXPECT_EQ(requests(), 2u);
}

// A connector holding an idle pooled connection may be dropped before or after the runtime the
// connection was made on (gnutls-serv closes its connections; the h2 tests hold a TLS one).
TEST_F(Loopback, AnIdleConnectionMayOutliveItsRuntime) {
  for (bool runtime_first : {true, false}) {
    SCOPED_TRACE(runtime_first ? "runtime dropped first" : "connector dropped first");
    std::optional<ovx::runtime::Runtime> rt(std::in_place, ovx::runtime::RuntimeOptions{.workers = 1});
    std::optional<rc::SharedHttpConnector> connector(direct());
    auto got = rt->block_on(get_task(*connector, origin_url("/keep"), std::nullopt));
    ASSERT_TRUE(got) << chain_text(got.error());
    EXPECT_EQ(got->body, "kept");
    if (runtime_first) rt.reset();
    connector.reset();
    rt.reset();
  }
}

// Exits with 0 when the warnings are as they should be; prints them and exits with 1 otherwise.
[[noreturn]] void build_twice_with_a_missing_bundle() {
  const std::string path = ::testing::TempDir() + "absent \"roots\" \\ here.pem";
  setenv("SSL_CERT_FILE", path.c_str(), 1);
  auto sink = std::make_shared<ovx::base::log::CaptureSink>(ovx::base::log::Level::warning);
  ovx::base::log::ScopedSink scoped(sink);
  ConnectorOptions o;
  o.proxy_source = proxy::ProxySource::off();
  (void)build_connector(o);  // a build that stopped would not come back
  (void)build_connector(o);
  std::vector<std::string> got;
  for (const auto& r : sink->records()) got.push_back(r.target + " " + r.message);
  std::string escaped = ::testing::TempDir() + "absent \\\"roots\\\" \\\\ here.pem";
  std::vector<std::string> want = {
      "ovx_fernix_http_client::client::tls native root CA certificate loading errors: [\"" + escaped +
          ": cannot be read: No such file or directory\"]",
      "ovx_fernix_http_client::client::tls no native root CA certificates found!"};
  if (got == want) std::_Exit(0);
  for (const auto& g : got) fprintf(stderr, "%s\n", g.c_str());
  std::_Exit(1);
}

// The roots are read once per process, so this runs in a process of its own, where nothing has read
// them yet. A missing bundle warns with the operating system's reason, its path in the list's debug
// form (quotes and backslashes escaped), then that nothing was found; the connector is still
// built, and a second one warns no more.
TEST(NativeRoots, AMissingBundleWarnsOnceAndTheConnectorIsStillBuilt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_twice_with_a_missing_bundle(), ::testing::ExitedWithCode(0), "");
}

TEST(ConnectorCache, OneConnectorPerTimeoutPair) {
  std::atomic<int> built{0};
  HyperClient client(BehaviorVersion::V2026_01_12, [&](auto, auto settings, auto) {
    ++built;
    ConnectorOptions o;
    o.settings = settings;
    return build_connector(o);
  });
  auto components = ovx_fernix_runtime_api::testing::complete_builder("test").build();
  ASSERT_TRUE(components);
  rc::HttpConnectorSettings a{.connect_timeout = Duration::seconds(3), .read_timeout = Duration::seconds(5)};
  std::vector<std::thread> threads;
  std::vector<const void*> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = client.connector_for(a, *components).shared().get(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(built, 1);
  for (const void* p : seen) EXPECT_EQ(p, seen[0]);
  auto b = client.connector_for({.connect_timeout = Duration::seconds(3), .read_timeout = Duration::seconds(6)}, *components);
  EXPECT_NE(b.shared().get(), seen[0]);
  EXPECT_EQ(built, 2);
  auto none = client.connector_for({}, *components);
  EXPECT_EQ(client.connector_for({}, *components).shared().get(), none.shared().get());
  EXPECT_EQ(built, 3);
}

// The client builder a caching client was given reaches every connector it builds, and its debug
// text says one is there.
TEST(ConnectorCache, TheClientBuilderReachesEveryConnector) {
  std::vector<std::optional<PoolSettings>> given;
  PoolSettings builder{.idle_timeout = std::nullopt, .max_idle_per_host = 2};
  HyperClient client(
      BehaviorVersion::V2026_01_12,
      [&](std::optional<PoolSettings> pool, auto, auto) {
        given.push_back(pool);
        ConnectorOptions o;
        o.pool = pool;
        return build_connector(o);
      },
      builder);
  auto components = ovx_fernix_runtime_api::testing::complete_builder("test").build();
  ASSERT_TRUE(components);
  (void)client.connector_for({}, *components);
  (void)client.connector_for({.connect_timeout = Duration::seconds(1), .read_timeout = std::nullopt}, *components);
  ASSERT_EQ(given.size(), 2u);
  for (const auto& pool : given) {
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->max_idle_per_host, 2u);
    EXPECT_FALSE(pool->idle_timeout);
  }
  EXPECT_NE(ovx_fernix_types::diagnostic_text(client).find("client_builder: Some(..)"), std::string::npos)
      << ovx_fernix_types::diagnostic_text(client);
}

// A transport that takes a few bytes a try, as a nearly full send buffer would: the TLS stream's
// records then go out partly from its try_write and the rest from the write_all that follows.
class Trickle final : public ovx::http::ByteStream {
 public:
  explicit Trickle(std::unique_ptr<ovx::http::ByteStream> inner) : m_inner(std::move(inner)) {}
  Task<std::expected<size_t, ovx::http::Error>> read_some(std::span<uint8_t> buffer) override {
    return m_inner->read_some(buffer);
  }
  Task<std::expected<void, ovx::http::Error>> write_all(std::span<const uint8_t> bytes) override {
    return m_inner->write_all(bytes);
  }
  std::expected<bool, ovx::http::Error> try_write(std::span<const uint8_t>& bytes) override {
    size_t offered = std::min<size_t>(bytes.size(), 7);
    std::span<const uint8_t> some = bytes.first(offered);
    if (auto r = m_inner->try_write(some); !r) return r;
    bytes = bytes.subspan(offered - some.size());
    return bytes.empty();
  }
  bool stale() const override { return m_inner->stale(); }
  const ovx::http::ConnectionInfo& info() const override { return m_inner->info(); }

 private:
  std::unique_ptr<ovx::http::ByteStream> m_inner;
};

class TrickleThenTls final : public ovx::http::StreamLayer {
 public:
  Task<std::expected<std::unique_ptr<ovx::http::ByteStream>, ovx::http::Error>> wrap(
      std::unique_ptr<ovx::http::ByteStream> inner, const ovx::http::Uri& destination) override {
    return m_tls.wrap(std::make_unique<Trickle>(std::move(inner)), destination);
  }

 private:
  tls::TlsLayer m_tls{tls::build_client_config({}, {"http/1.1"})};
};

Task<std::expected<std::string, ovx::http::Error>> platform_get(const ovx::http::Client& client, std::string url) {
  auto uri = ovx::http::parse_uri(url);
  if (!uri) co_return std::unexpected(std::move(uri.error()));
  auto response = co_await client.send(ovx::http::Request("GET", std::move(*uri)));
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (response->status != 200) {
    co_return std::unexpected(ovx::http::make_error(ovx::http::ErrorKind::protocol, "not 200"));
  }
  co_return co_await response->body.read_all();
}

TEST_F(Loopback, TlsRecordsTheTransportTakesInPiecesGoOutWholeAndInOrder) {
  ovx::http::ClientOptions o;
  o.tls = std::make_shared<TrickleThenTls>();
  o.read_timeout = Duration::seconds(5);  // a request that went out cut short is never answered
  ovx::http::Client client(std::move(o));
  for (int i = 0; i < 2; ++i) {
    auto page = s_runtime->block_on(platform_get(client, tls_url()));
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_NE(page->find("GnuTLS"), std::string::npos);
  }
}

}  // namespace
}  // namespace ovx_fernix_http_client::client
