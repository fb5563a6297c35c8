// Requests per second and MB/s of HTTPS GETs on loopback: the SDK's connector over our TLS
// (HTTP/1.1 keep-alive and HTTP/2) beside GnuTLS clients speaking the same protocols (HTTP/2
// framed by nghttp2's client session), all against the same in-process GnuTLS server held to
// one suite (TLS 1.3 AES-256-GCM, X25519), so every client does the same cryptography. Printed
// as ratios ours / GnuTLS. For small requests layers of ours are also measured on their own, to
// show where the connector's time goes: our TLS client under the GnuTLS peer's own HTTP/1.1 code,
// on a blocking socket and on Asio's reactor, and platform/http's client without the SDK above it.
#include <gnutls/gnutls.h>
#include <nghttp2/nghttp2.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rounds.hpp"
#include "tls_server.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/client.hpp"
#include "platform/tls/tests/loopback.hpp"
#include "sdk/ovx_fernix_http_client/client.hpp"
#include "sdk/ovx_fernix_http_client/client/tls.hpp"
#include "sdk/ovx_fernix_runtime_api/http/body.hpp"
#include "testing/tls_http_server.hpp"

namespace {

using namespace ovx_fernix_http_client::client;
using ovx::runtime::Task;

constexpr std::string_view suite_priority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-256-GCM:-GROUP-ALL:+GROUP-X25519";
constexpr int small_requests = 1000;
constexpr int big_requests = 32;
constexpr size_t big_size = 1 << 20;

int g_server_processor = -1;  // set by main before any server starts

ovx::testing::TlsHttpServer& server(const std::string& alpn) {
  return ovx::bench::tls_server(alpn, std::string(suite_priority), g_server_processor);
}

struct Figures {
  std::atomic<double> rps{0};
  std::atomic<double> mbps{0};
};
Figures g_h1, g_h2, g_gnutls, g_gnutls_h2;

Task<bool> get_many(ovx_fernix_runtime_api::client::runtime_components::SharedHttpConnector c, std::string url, int count,
                    size_t expected) {
  for (int i = 0; i < count; ++i) {
    ovx_fernix_runtime_api::http::HttpRequest request;
    if (!request.set_uri(url)) co_return false;
    auto response = co_await c->send(std::move(request));
    if (!response) co_return false;
    auto body = co_await ovx_fernix_runtime_api::http::collect(response->body_mut());
    if (!body || body->size() != expected) co_return false;
  }
  co_return true;
}

// The same GETs through platform/http's client alone, over the connector's TLS layer: what the
// SDK's request and response types cost is the difference to get_many.
Task<bool> get_many_without_sdk(const ovx::http::Client& client, std::string url, int count, size_t expected) {
  for (int i = 0; i < count; ++i) {
    auto uri = ovx::http::parse_uri(url);
    if (!uri) co_return false;
    auto response = co_await client.send(ovx::http::Request("GET", std::move(*uri)));
    if (!response) co_return false;
    auto body = co_await response->body.read_all();
    if (!body || body->size() != expected) co_return false;
  }
  co_return true;
}

ovx::http::Client client_without_sdk() {
  ovx::http::ClientOptions o;
  namespace tls = ovx_fernix_http_client::client::tls;
  o.tls = std::make_shared<tls::TlsLayer>(tls::build_client_config({}, {"http/1.1"}));
  return ovx::http::Client(std::move(o));
}

// Records requests/s (small bodies) or MB/s (1 MiB bodies) into `out`.
template <class F>
void measure(benchmark::State& state, int count, size_t size, std::atomic<double>& out, F round) {
  double rate = ovx::bench::run_rounds(state, count, round);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count * static_cast<int64_t>(size));
  out = size > 1000 ? rate * static_cast<double>(size) / 1e6 : rate;
}

void ours(benchmark::State& state, const std::string& alpn, Figures& figures, bool big) {
  std::string base = fmt::format("https://localhost:{}", server(alpn).port());  // sets SSL_CERT_FILE first
  ovx::runtime::Runtime rt({.workers = 1});
  ConnectorOptions o;
  o.proxy_source = proxy::ProxySource::off();
  auto connector = build_connector(o);
  int count = big ? big_requests : small_requests;
  size_t size = big ? big_size : 2;
  std::string url = fmt::format("{}/bytes/{}", base, size);
  measure(state, count, size, big ? figures.mbps : figures.rps, [&] { return rt.block_on(get_many(connector, url, count, size)); });
}

void BM_ours_https_h1_requests(benchmark::State& s) { ours(s, "http/1.1", g_h1, false); }
void BM_ours_https_h1_bulk(benchmark::State& s) { ours(s, "http/1.1", g_h1, true); }
void BM_ours_https_h2_requests(benchmark::State& s) { ours(s, "h2", g_h2, false); }
void BM_ours_https_h2_bulk(benchmark::State& s) { ours(s, "h2", g_h2, true); }

// The peers' TLS: a GnuTLS session on a blocking socket, trusting the same root, offering one
// protocol by ALPN.
class GnutlsSession {
 public:
  GnutlsSession(uint16_t port, std::string_view alpn) {
    gnutls_certificate_allocate_credentials(&m_credentials);
    gnutls_certificate_set_x509_trust_file(m_credentials, (ovx::tls::testing::chain_dir() + "/root-p256.pem").c_str(),
                                           GNUTLS_X509_FMT_PEM);
    m_fd = ovx::tls::testing::connect_blocking(port);
    m_ok = m_fd >= 0;
    gnutls_init(&m_session, GNUTLS_CLIENT);
    gnutls_priority_set_direct(m_session, std::string(suite_priority).c_str(), nullptr);
    gnutls_credentials_set(m_session, GNUTLS_CRD_CERTIFICATE, m_credentials);
    gnutls_server_name_set(m_session, GNUTLS_NAME_DNS, "localhost", 9);
    gnutls_session_set_verify_cert(m_session, "localhost", 0);
    gnutls_datum_t protocol{(unsigned char*)alpn.data(), static_cast<unsigned>(alpn.size())};
    gnutls_alpn_set_protocols(m_session, &protocol, 1, 0);
    gnutls_transport_set_int(m_session, m_fd);
    int rv;
    do {
      rv = gnutls_handshake(m_session);
    } while (rv < 0 && !gnutls_error_is_fatal(rv));
    m_ok = m_ok && rv == 0;
  }
  ~GnutlsSession() {
    gnutls_deinit(m_session);
    gnutls_certificate_free_credentials(m_credentials);
    close(m_fd);
  }
  GnutlsSession(const GnutlsSession&) = delete;
  GnutlsSession& operator=(const GnutlsSession&) = delete;

  bool ok() const { return m_ok; }
  bool send(std::string_view bytes) {
    return gnutls_record_send(m_session, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // The plaintext of the next record(s) into `buffer`; 0 or less on failure.
  ssize_t recv(char* buffer, size_t size) { return gnutls_record_recv(m_session, buffer, size); }

 private:
  gnutls_certificate_credentials_t m_credentials = nullptr;
  gnutls_session_t m_session = nullptr;
  int m_fd = -1;
  bool m_ok = false;
};

// Our TLS client in the GnuTLS session's place: the same blocking socket and calls, with the
// records sealed and opened by our connection.
class OurTlsSession {
 public:
  OurTlsSession(uint16_t port, std::string_view alpn)
      : m_tls(ovx_fernix_http_client::client::tls::build_client_config({}, {std::string(alpn)}),
              *ovx::tls::ServerName::parse("localhost")),
        m_fd(ovx::tls::testing::connect_blocking(port)) {
    m_ok = m_fd >= 0 && m_tls.start().has_value();
    while (m_ok && flush() && !m_tls.handshake_complete()) m_ok = pull();
    m_ok = m_ok && m_tls.handshake_complete();
  }
  ~OurTlsSession() {
    if (m_fd >= 0) close(m_fd);
  }
  OurTlsSession(const OurTlsSession&) = delete;
  OurTlsSession& operator=(const OurTlsSession&) = delete;

  bool ok() const { return m_ok; }
  int fd() const { return m_fd; }
  ovx::tls::ClientConnection& connection() { return m_tls; }
  bool send(std::string_view bytes) {
    return m_tls.write(ovx::tls::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) && flush();
  }
  ssize_t recv(char* buffer, size_t size) {
    while (m_tls.plaintext_available() == 0) {
      if (!pull() || !flush()) return -1;
    }
    return static_cast<ssize_t>(m_tls.read(std::span(reinterpret_cast<uint8_t*>(buffer), size)));
  }

 private:
  bool flush() {
    if (!m_tls.has_output()) return true;
    m_tls.take_output_into(m_out);
    return ::send(m_fd, m_out.data(), m_out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(m_out.size());
  }
  bool pull() {
    std::span<uint8_t> space = m_tls.receive_space(1 << 15);
    ssize_t n = ::recv(m_fd, space.data(), space.size(), 0);
    return n > 0 && m_tls.received(static_cast<size_t>(n)).has_value();
  }

  ovx::tls::ClientConnection m_tls;
  int m_fd;
  bool m_ok = false;
  ovx::tls::Bytes m_out;
};

// The Content-Length of a response head (without its blank line).
std::optional<size_t> content_length(std::string_view head) {
  size_t at = head.find("Content-Length: ");
  if (at == std::string_view::npos) return std::nullopt;
  size_t length = 0;
  std::from_chars(head.data() + at + 16, head.data() + head.size(), length);
  return length;
}

// The HTTP/1.1 peer: keep-alive GETs, the head parsed for its Content-Length, over either TLS.
template <class Tls>
class H1Client {
 public:
  explicit H1Client(uint16_t port) : m_tls(port, "http/1.1") {}
  bool get(const std::string& path, size_t expected) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    if (!m_tls.send(request)) return false;
    size_t end;
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return false;
    }
    auto length = content_length(std::string_view(m_pending).substr(0, end));
    if (!length) return false;
    m_pending.erase(0, end + 4);
    // The body goes into a buffer of its own, as a client hands it to its caller (ours does).
    std::string body;
    body.reserve(*length);
    size_t first = std::min(*length, m_pending.size());
    body.append(m_pending, 0, first);
    m_pending.erase(0, first);
    while (body.size() < *length) {
      ssize_t n = m_tls.recv(m_buffer, sizeof m_buffer);
      if (n <= 0) return false;
      size_t take = std::min(*length - body.size(), static_cast<size_t>(n));
      body.append(m_buffer, take);
      m_pending.append(m_buffer + take, static_cast<size_t>(n) - take);
    }
    return body.size() == expected;
  }
  bool ok() const { return m_tls.ok(); }

 private:
  bool fill() {
    ssize_t n = m_tls.recv(m_buffer, sizeof m_buffer);
    if (n <= 0) return false;
    m_pending.append(m_buffer, static_cast<size_t>(n));
    return true;
  }
  Tls m_tls;
  std::string m_pending;
  char m_buffer[1 << 16];
};

// Our TLS client and the peer's HTTP/1.1 code again, driven by Asio's reactor on an io_context of
// its own: the least an event-driven client does per request (a read awaited through epoll, its
// handler run by the scheduler) with nothing between the socket and the HTTP code but TLS. It sends
// without waiting (a small request always fits the socket's buffer) and takes a response once it
// lies whole in its buffer, the body copied into a string of its own.
class AsioH1Client {
 public:
  explicit AsioH1Client(uint16_t port) : m_tls(port, "http/1.1"), m_socket(m_io) {
    if (!m_tls.ok()) return;
    m_socket.assign(boost::asio::ip::tcp::v4(), dup(m_tls.fd()));
    m_socket.non_blocking(true);
    m_ok = true;
  }
  bool ok() const { return m_ok; }

  // `count` GETs of `path`, each answered with `expected` bytes, one after another.
  bool get_many(const std::string& path, int count, size_t expected) {
    m_request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    m_left = count;
    m_expected = expected;
    m_failed = false;
    if (!send_request()) return false;
    m_io.restart();
    m_io.run();
    return !m_failed && m_left == 0;
  }

 private:
  bool send_request() {
    auto& tls = m_tls.connection();
    if (!tls.write(ovx::tls::ByteView(reinterpret_cast<const uint8_t*>(m_request.data()), m_request.size()))) {
      return false;
    }
    if (!flush()) return false;
    read_more();
    return true;
  }
  bool flush() {
    auto& tls = m_tls.connection();
    if (!tls.has_output()) return true;
    tls.take_output_into(m_out);
    boost::system::error_code ec;
    return m_socket.send(boost::asio::buffer(m_out.data(), m_out.size()), 0, ec) == m_out.size() && !ec;
  }
  void read_more() {
    std::span<uint8_t> space = m_tls.connection().receive_space(1 << 15);
    m_socket.async_read_some(boost::asio::buffer(space.data(), space.size()),
                             [this](boost::system::error_code ec, size_t n) { m_failed = !received(ec, n); });
  }
  // Takes in what a read brought; false on failure, else the next read or request is under way
  // unless the last response is in.
  bool received(boost::system::error_code ec, size_t n) {
    auto& tls = m_tls.connection();
    if (ec || n == 0 || !tls.received(n) || !flush()) return false;
    while (tls.plaintext_available() != 0) {
      size_t got = tls.read(std::span(reinterpret_cast<uint8_t*>(m_buffer), sizeof m_buffer));
      m_pending.append(m_buffer, got);
    }
    size_t end = m_pending.find("\r\n\r\n");
    std::optional<size_t> length;
    if (end != std::string::npos) {
      length = content_length(std::string_view(m_pending).substr(0, end));
      if (!length) return false;
    }
    if (!length || m_pending.size() < end + 4 + *length) {
      read_more();
      return true;
    }
    std::string body(m_pending, end + 4, *length);
    m_pending.erase(0, end + 4 + *length);
    if (body.size() != m_expected) return false;
    return --m_left == 0 || send_request();
  }

  OurTlsSession m_tls;
  boost::asio::io_context m_io{1};
  boost::asio::ip::tcp::socket m_socket;
  bool m_ok = false;
  bool m_failed = false;
  std::string m_request;
  int m_left = 0;
  size_t m_expected = 0;
  ovx::tls::Bytes m_out;
  std::string m_pending;
  char m_buffer[1 << 16];
};

// The HTTP/2 peer: nghttp2's client session frames the requests one after another on one
// connection, with the windows our session announces (1 MiB a stream, 16 MiB the connection);
// each body goes into a buffer of its own, sized by its content-length.
class GnutlsH2Client {
 public:
  explicit GnutlsH2Client(uint16_t port) : m_tls(port, "h2") {
    if (!m_tls.ok()) return;
    nghttp2_session_callbacks* cbs = nullptr;
    nghttp2_session_callbacks_new(&cbs);
    nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data_chunk);
    nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_stream_close);
    nghttp2_session_client_new(&m_h2, cbs, this);
    nghttp2_session_callbacks_del(cbs);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                               {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20}};
    nghttp2_submit_settings(m_h2, NGHTTP2_FLAG_NONE, settings, std::size(settings));
    nghttp2_session_set_local_window_size(m_h2, NGHTTP2_FLAG_NONE, 0, 16 << 20);
    m_ok = flush();
  }
  ~GnutlsH2Client() {
    if (m_h2) nghttp2_session_del(m_h2);
  }
  bool get(const std::string& path, size_t expected) {
    const nghttp2_nv head[] = {nv(":method", "GET"), nv(":scheme", "https"), nv(":authority", "localhost"),
                               nv(":path", path)};
    m_stream = nghttp2_submit_request(m_h2, nullptr, head, std::size(head), nullptr, nullptr);
    if (m_stream < 0) return false;
    m_body = std::string();
    m_done = m_failed = false;
    if (!flush()) return false;
    while (!m_done) {
      ssize_t n = m_tls.recv(m_buffer, sizeof m_buffer);
      if (n <= 0) return false;
      if (nghttp2_session_mem_recv(m_h2, reinterpret_cast<const uint8_t*>(m_buffer), static_cast<size_t>(n)) != n) {
        return false;
      }
      if (nghttp2_session_want_write(m_h2) && !flush()) return false;  // WINDOW_UPDATE, acknowledgements
    }
    return !m_failed && m_body.size() == expected;
  }
  bool ok() const { return m_ok; }

 private:
  static nghttp2_nv nv(std::string_view name, std::string_view value) {
    return {(uint8_t*)name.data(), (uint8_t*)value.data(), name.size(), value.size(), NGHTTP2_NV_FLAG_NONE};
  }
  static GnutlsH2Client& self(void* user) { return *static_cast<GnutlsH2Client*>(user); }
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    if (frame->hd.stream_id != self(user).m_stream) return 0;
    if (std::string_view(reinterpret_cast<const char*>(name), namelen) == "content-length") {
      size_t length = 0;
      std::from_chars(reinterpret_cast<const char*>(value), reinterpret_cast<const char*>(value) + valuelen, length);
      self(user).m_body.reserve(length);
    }
    return 0;
  }
  static int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream, const uint8_t* data, size_t length, void* user) {
    if (stream == self(user).m_stream) self(user).m_body.append(reinterpret_cast<const char*>(data), length);
    return 0;
  }
  static int on_stream_close(nghttp2_session*, int32_t stream, uint32_t error_code, void* user) {
    if (stream != self(user).m_stream) return 0;
    self(user).m_done = true;
    self(user).m_failed = error_code != NGHTTP2_NO_ERROR;
    return 0;
  }
  // Everything the session has to send, gathered into one record as ours does.
  bool flush() {
    std::string out;
    for (;;) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(m_h2, &data);
      if (n < 0) return false;
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    return out.empty() || m_tls.send(out);
  }

  GnutlsSession m_tls;
  nghttp2_session* m_h2 = nullptr;
  bool m_ok = false;
  int32_t m_stream = 0;
  std::string m_body;
  bool m_done = false;
  bool m_failed = false;
  char m_buffer[1 << 16];
};

template <class Client>
void gnutls(benchmark::State& state, const std::string& alpn, Figures& figures, bool big) {
  Client client(server(alpn).port());
  if (!client.ok()) {
    state.SkipWithError("GnuTLS handshake failed");
    return;
  }
  int count = big ? big_requests : small_requests;
  size_t size = big ? big_size : 2;
  std::string path = fmt::format("/bytes/{}", size);
  measure(state, count, size, big ? figures.mbps : figures.rps, [&] {
    for (int i = 0; i < count; ++i) {
      if (!client.get(path, size)) return false;
    }
    return true;
  });
}

using GnutlsH1Client = H1Client<GnutlsSession>;

void BM_gnutls_https_h1_requests(benchmark::State& s) { gnutls<GnutlsH1Client>(s, "http/1.1", g_gnutls, false); }
void BM_gnutls_https_h1_bulk(benchmark::State& s) { gnutls<GnutlsH1Client>(s, "http/1.1", g_gnutls, true); }
void BM_gnutls_https_h2_requests(benchmark::State& s) { gnutls<GnutlsH2Client>(s, "h2", g_gnutls_h2, false); }
void BM_gnutls_https_h2_bulk(benchmark::State& s) { gnutls<GnutlsH2Client>(s, "h2", g_gnutls_h2, true); }

// The layers on their own (see the top of the file).
Figures g_layers;
void BM_layer_tls_h1_requests(benchmark::State& s) { gnutls<H1Client<OurTlsSession>>(s, "http/1.1", g_layers, false); }
void BM_layer_asio_h1_requests(benchmark::State& state) {
  AsioH1Client client(server("http/1.1").port());
  if (!client.ok()) {
    state.SkipWithError("handshake failed");
    return;
  }
  measure(state, small_requests, 2, g_layers.rps, [&] { return client.get_many("/bytes/2", small_requests, 2); });
}
void BM_layer_http_h1_requests(benchmark::State& state) {
  std::string url = fmt::format("https://localhost:{}/bytes/2", server("http/1.1").port());
  ovx::runtime::Runtime rt({.workers = 1});
  ovx::http::Client client = client_without_sdk();
  measure(state, small_requests, 2, g_layers.rps,
          [&] { return rt.block_on(get_many_without_sdk(client, url, small_requests, 2)); });
}

BENCHMARK(BM_ours_https_h1_requests)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gnutls_https_h1_requests)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_https_h2_requests)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gnutls_https_h2_requests)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_https_h1_bulk)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gnutls_https_h1_bulk)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_https_h2_bulk)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gnutls_https_h2_bulk)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_layer_tls_h1_requests)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_layer_asio_h1_requests)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_layer_http_h1_requests)->UseManualTime()->Unit(benchmark::kMillisecond);

void report(const char* what, double ours, const char* peer_name, double peer, const char* unit) {
  std::printf("%s: ours %.1f %s, GnuTLS %s %.1f %s", what, ours, unit, peer_name, peer, unit);
  if (ours > 0 && peer > 0) std::printf(", ratio ours/GnuTLS %s %.2f", peer_name, ours / peer);
  std::printf("\n");
}

// The benchmarks above run one after another, seconds apart, and on a shared machine the load
// can change in between. Here the clients take rounds in turn (the order rotating), and each set
// of adjacent rounds, one a client, gives the ratios ours/GnuTLS, reported as median and quartiles.
template <class F>
double seconds_of(F round) {
  auto start = std::chrono::steady_clock::now();
  if (!round()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report_paired(const std::string& what, const char* peer_name, std::vector<double> ratios) {
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  auto at = [&](double q) { return ratios[static_cast<size_t>(q * static_cast<double>(ratios.size() - 1) + 0.5)]; };
  std::printf("%s, rounds in turn: ratio ours/GnuTLS %s median %.2f (quartiles %.2f-%.2f, %zu sets)\n", what.c_str(),
              peer_name, at(0.5), at(0.25), at(0.75), ratios.size());
}

void paired(int sets) {
  std::string h1_base = fmt::format("https://localhost:{}", server("http/1.1").port());
  std::string h2_base = fmt::format("https://localhost:{}", server("h2").port());
  ovx::runtime::Runtime rt({.workers = 1});
  ConnectorOptions o;
  o.proxy_source = proxy::ProxySource::off();
  auto connector = build_connector(o);
  ovx::http::Client without_sdk = client_without_sdk();
  GnutlsH1Client peer_h1(server("http/1.1").port());
  GnutlsH2Client peer_h2(server("h2").port());
  H1Client<OurTlsSession> tls_alone(server("http/1.1").port());
  AsioH1Client tls_on_asio(server("http/1.1").port());
  if (!peer_h1.ok() || !peer_h2.ok() || !tls_alone.ok() || !tls_on_asio.ok()) return;
  for (bool big : {false, true}) {
    int count = big ? big_requests : small_requests;
    size_t size = big ? big_size : 2;
    std::string path = fmt::format("/bytes/{}", size);
    std::string h1_url = h1_base + path, h2_url = h2_base + path;
    auto peer_round = [&](auto& peer) {
      return seconds_of([&] {
        for (int i = 0; i < count; ++i) {
          if (!peer.get(path, size)) return false;
        }
        return true;
      });
    };
    enum { ours_h1, ours_h2, gnutls_h1, gnutls_h2, layer_tls, layer_asio, layer_http };
    std::vector<std::function<double()>> rounds{
        [&] { return seconds_of([&] { return rt.block_on(get_many(connector, h1_url, count, size)); }); },
        [&] { return seconds_of([&] { return rt.block_on(get_many(connector, h2_url, count, size)); }); },
        [&] { return peer_round(peer_h1); }, [&] { return peer_round(peer_h2); }};
    if (!big) {
      rounds.push_back([&] { return peer_round(tls_alone); });
      rounds.push_back([&] { return seconds_of([&] { return tls_on_asio.get_many(path, count, size); }); });
      rounds.push_back(
          [&] { return seconds_of([&] { return rt.block_on(get_many_without_sdk(without_sdk, h1_url, count, size)); }); });
    }
    size_t clients = rounds.size();
    for (auto& r : rounds) (void)r();  // connections up, caches warm
    std::vector<double> h1, h2, h2_by_h1, tls, asio, http;
    for (int t = 0; t < sets; ++t) {
      std::vector<double> s(clients);
      for (size_t k = 0; k < clients; ++k) s[(t + k) % clients] = rounds[(t + k) % clients]();
      if (std::any_of(s.begin(), s.end(), [](double x) { return x <= 0; })) return;
      h1.push_back(s[gnutls_h1] / s[ours_h1]);
      h2.push_back(s[gnutls_h2] / s[ours_h2]);
      h2_by_h1.push_back(s[gnutls_h1] / s[ours_h2]);
      if (!big) {
        tls.push_back(s[gnutls_h1] / s[layer_tls]);
        asio.push_back(s[gnutls_h1] / s[layer_asio]);
        http.push_back(s[gnutls_h1] / s[layer_http]);
      }
    }
    std::string what = big ? "HTTPS GET 1 MiB" : "HTTPS GET 2 bytes";
    report_paired(what + ", HTTP/1.1 keep-alive", "HTTP/1.1", h1);
    report_paired(what + ", HTTP/2", "HTTP/2", h2);
    report_paired(what + ", HTTP/2", "HTTP/1.1", h2_by_h1);
    report_paired(what + ", layer: our TLS client alone, under the peer's HTTP/1.1 code", "HTTP/1.1", tls);
    report_paired(what + ", layer: the same on Asio's reactor", "HTTP/1.1", asio);
    report_paired(what + ", layer: platform/http's client alone, without the SDK", "HTTP/1.1", http);
  }
}

// The clients (the benchmark's thread and the runtime's worker, which start after this and inherit
// it) run on the first processor the benchmark is given and the server's threads on the second,
// each pinned, so that no client shares a processor with the server that answers it and every run
// places them alike (left to the scheduler, a client and its server thread sat together in some
// runs and apart in others). Given one processor, both run on it. Returns the two processors.
std::pair<int, int> pin_clients_and_server() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {-1, -1};
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  if (cpus.empty()) return {-1, -1};
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpus[0], &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return {-1, -1};
  return {cpus[0], cpus.back()};
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("model name")) return line.substr(line.find(':') + 2);
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  const auto [clients, server_cpu] = pin_clients_and_server();
  g_server_processor = server_cpu;
  std::printf("CPU: %s; clients on processor %d, the server on processor %d\n", cpu_model().c_str(), clients,
              server_cpu);
  // A filtered run is for looking at one benchmark (a profile): the rounds in turn are skipped.
  // A listing runs nothing at all.
  bool filtered = false;
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
    filtered = filtered || arg.starts_with("--benchmark_filter");
    listing = listing || arg == "--benchmark_list_tests" || arg == "--benchmark_list_tests=true";
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (listing) return 0;
  report("HTTPS GET 2 bytes, HTTP/1.1 keep-alive", g_h1.rps, "HTTP/1.1", g_gnutls.rps, "requests/s");
  report("HTTPS GET 2 bytes, HTTP/2", g_h2.rps, "HTTP/2", g_gnutls_h2.rps, "requests/s");
  report("HTTPS GET 2 bytes, HTTP/2", g_h2.rps, "HTTP/1.1", g_gnutls.rps, "requests/s");
  report("HTTPS GET 1 MiB, HTTP/1.1 keep-alive", g_h1.mbps, "HTTP/1.1", g_gnutls.mbps, "MB/s");
  report("HTTPS GET 1 MiB, HTTP/2", g_h2.mbps, "HTTP/2", g_gnutls_h2.mbps, "MB/s");
  report("HTTPS GET 1 MiB, HTTP/2", g_h2.mbps, "HTTP/1.1", g_gnutls.mbps, "MB/s");
  if (!filtered) paired(21);
  return 0;
}
