/*
 * Runs a small HTTP/2 server over TLS on loopback for tests. start loads the certificate chain,
 * listens and starts an accept thread, which gives each connection a worker thread running serve.
 * There nghttp2 parses what GnuTLS decrypts and calls back: on_header notes the path,
 * on_frame_recv waits for the end of the request, and answer queues a reply chosen by that path.
 * The threads share the stop flag and the reset counter, and the destructor joins them all.
 */
#include "sdk/ovx_fernix_http_client/tests/h2_tls_server.hpp"

#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace ovx_fernix_http_client::testing {

// Holds the credentials that the TLS sessions refer to without copying, so it must outlive every
// worker.
struct H2TlsServer::Impl {
  gnutls_certificate_credentials_t credentials = nullptr;
  ~Impl() {
    if (credentials) gnutls_certificate_free_credentials(credentials);
  }
};

namespace {

// A file that cannot be opened gives an empty string; no error is raised here.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The state of one connection, handed to the nghttp2 callbacks as their user pointer. Only its
// worker touches it, apart from the counter behind resets, which all connections share and which
// is atomic for that reason.
struct Conn {
  gnutls_session_t tls = nullptr;
  nghttp2_session* h2 = nullptr;
  std::map<int32_t, std::string> paths;
  std::atomic<int>* resets = nullptr;
  bool closing = false;
};

ssize_t send_cb(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
  auto* c = static_cast<Conn*>(user);
  // May take fewer bytes than offered; nghttp2 then calls again with the rest.
  ssize_t n = gnutls_record_send(c->tls, data, length);
  // Any TLS error makes nghttp2_session_send fail, which ends the loop in serve.
  return n < 0 ? static_cast<ssize_t>(NGHTTP2_ERR_CALLBACK_FAILURE) : n;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen, const uint8_t* value,
              size_t valuelen, uint8_t, void* user) {
  auto* c = static_cast<Conn*>(user);
  if (frame->hd.type == NGHTTP2_HEADERS && std::string_view(reinterpret_cast<const char*>(name), namelen) == ":path") {
    c->paths[frame->hd.stream_id] = std::string(reinterpret_cast<const char*>(value), valuelen);
  }
  return 0;
}

// nghttp2 pulls the body through this, at most length bytes a call. An 8-byte body with room for 5
// goes out as 5 and then 3, the end flag set with the second piece.
ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags, nghttp2_data_source* source, void*) {
  auto* body = static_cast<std::string*>(source->ptr);
  size_t n = std::min(length, body->size());
  std::memcpy(buf, body->data(), n);
  body->erase(0, n);
  if (body->empty()) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    // Nothing asks for more data after the end flag, so the string can go with its last bytes.
    delete body;
  }
  return static_cast<ssize_t>(n);
}

void answer(Conn& c, int32_t id) {
  const std::string& path = c.paths[id];
  // No reply is queued: the stream stays open while the connection goes on serving others.
  if (path == "/hold") return;
  if (path == "/goaway") {
    // Names the previous client stream as the last one handled, client ids being odd: for id 5 it
    // says 3, for id 1 it says 0. The request itself thus counts as not processed.
    nghttp2_submit_goaway(c.h2, NGHTTP2_FLAG_NONE, id > 2 ? id - 2 : 0, NGHTTP2_NO_ERROR, nullptr, 0);
    c.closing = true;
    return;
  }
  // On the heap because nghttp2 reads it after this function has returned; read_body deletes it.
  // The header values can be locals, as nghttp2 copies them.
  auto* body = new std::string(path);
  std::string length = std::to_string(body->size());
  nghttp2_nv head[] = {
      {(uint8_t*)":status", (uint8_t*)"200", 7, 3, NGHTTP2_NV_FLAG_NONE},
      {(uint8_t*)"content-length", (uint8_t*)length.data(), 14, length.size(), NGHTTP2_NV_FLAG_NONE},
  };
  nghttp2_data_provider provider;
  provider.source.ptr = body;
  provider.read_callback = read_body;
  nghttp2_submit_response(c.h2, id, head, 2, &provider);
}

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* c = static_cast<Conn*>(user);
  if (frame->hd.type == NGHTTP2_RST_STREAM) ++*c->resets;
  // A request without a body ends on its HEADERS frame, one with a body on its last DATA frame. By
  // then on_header has stored the path.
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
    answer(*c, frame->hd.stream_id);
  }
  return 0;
}

void serve(int fd, gnutls_certificate_credentials_t credentials, std::atomic<int>* resets, const std::atomic<bool>* stop) {
  Conn c;
  c.resets = resets;
  gnutls_init(&c.tls, GNUTLS_SERVER);
  gnutls_set_default_priority(c.tls);
  gnutls_credentials_set(c.tls, GNUTLS_CRD_CERTIFICATE, credentials);
  gnutls_datum_t h2{(unsigned char*)"h2", 2};
  // Mandatory: a client that offers only other protocols fails the handshake instead of going on
  // without HTTP/2.
  gnutls_alpn_set_protocols(c.tls, &h2, 1, GNUTLS_ALPN_MANDATORY);
  gnutls_transport_set_int(c.tls, fd);
  // Bounds the wait for a silent client, which would otherwise hold up the destructor's join.
  gnutls_handshake_set_timeout(c.tls, 5000);
  int rv;
  do {
    rv = gnutls_handshake(c.tls);
  } while (rv < 0 && !gnutls_error_is_fatal(rv));
  if (rv < 0) {
    gnutls_deinit(c.tls);
    close(fd);
    return;
  }
  nghttp2_session_callbacks* cbs;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_send_callback(cbs, send_cb);
  nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
  nghttp2_session_server_new(&c.h2, cbs, &c);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 200}};
  nghttp2_submit_settings(c.h2, NGHTTP2_FLAG_NONE, settings, 1);
  uint8_t buf[16384];
  while (!stop->load()) {
    // Sending comes first in each pass: the first writes the SETTINGS, later ones the replies that
    // the callbacks queued.
    if (nghttp2_session_send(c.h2) != 0) break;
    // Checked after the send, so the GOAWAY is written before the connection closes.
    if (c.closing) break;
    // Data GnuTLS has already decrypted does not show on the socket, so poll alone could wait
    // while a frame lies ready.
    if (gnutls_record_check_pending(c.tls) == 0) {
      pollfd p{fd, POLLIN, 0};
      // The 50 ms limit lets the loop look at the stop flag again on an idle connection.
      if (poll(&p, 1, 50) <= 0) continue;
    }
    ssize_t n = gnutls_record_recv(c.tls, buf, sizeof buf);
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
    if (n <= 0) break;
    if (nghttp2_session_mem_recv(c.h2, buf, static_cast<size_t>(n)) < 0) break;
  }
  nghttp2_session_del(c.h2);
  gnutls_bye(c.tls, GNUTLS_SHUT_WR);
  gnutls_deinit(c.tls);
  close(fd);
}

}  // namespace

std::expected<std::unique_ptr<H2TlsServer>, std::string> H2TlsServer::start(const std::string& chain_dir, const std::string& leaf,
                                                                             const std::string& intermediate) {
  std::unique_ptr<H2TlsServer> s(new H2TlsServer);
  s->m_impl = std::make_shared<Impl>();
  gnutls_certificate_allocate_credentials(&s->m_impl->credentials);
  std::string chain = slurp(chain_dir + "/" + leaf + ".pem") + slurp(chain_dir + "/" + intermediate + ".pem");
  std::string key = slurp(chain_dir + "/" + leaf + ".key");
  gnutls_datum_t c{(unsigned char*)chain.data(), (unsigned)chain.size()};
  gnutls_datum_t k{(unsigned char*)key.data(), (unsigned)key.size()};
  if (gnutls_certificate_set_x509_key_mem(s->m_impl->credentials, &c, &k, GNUTLS_X509_FMT_PEM) < 0) {
    return std::unexpected("cannot load the test chain " + leaf);
  }
  s->m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s->m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s->m_listener, 64) != 0) {
    return std::unexpected("cannot listen");
  }
  // The port was left at 0 for the system to choose, so it has to be read back.
  socklen_t len = sizeof a;
  getsockname(s->m_listener, reinterpret_cast<sockaddr*>(&a), &len);
  s->m_port = ntohs(a.sin_port);
  // The raw pointer stays good because the object is on the heap and its destructor joins this
  // thread.
  s->m_acceptor = std::thread([p = s.get()] { p->accept_loop(); });
  return s;
}

void H2TlsServer::accept_loop() {
  while (!m_stop.load()) {
    pollfd p{m_listener, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++m_connections;
    m_workers.emplace_back(serve, fd, m_impl->credentials, &m_resets, &m_stop);
  }
}

// The acceptor is joined first, since it adds to m_workers. The credentials go with the members,
// after this body, when no worker uses them any more.
H2TlsServer::~H2TlsServer() {
  m_stop = true;
  if (m_acceptor.joinable()) m_acceptor.join();
  for (auto& w : m_workers) w.join();
  if (m_listener >= 0) close(m_listener);
}

}  // namespace ovx_fernix_http_client::testing
