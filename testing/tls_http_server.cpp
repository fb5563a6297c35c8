#include "testing/tls_http_server.hpp"

#include "testing/loopback_listener.hpp"
#include "testing/tls_credentials.hpp"

#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

namespace ovx::testing {

struct TlsHttpServer::Impl {
  TlsHttpServerOptions options;
  gnutls_certificate_credentials_t credentials = nullptr;
  mutable std::mutex mutex;
  std::vector<TlsHttpServer::Request> requests;
  ~Impl() {
    if (credentials) gnutls_certificate_free_credentials(credentials);
  }
};

namespace {

// A response body: the path echoed, or N bytes of 'b'. Up to a few MiB those come from one buffer
// shared by every connection: a benchmark asking for a MiB a request would otherwise have the
// server fill (and its allocator hand back and fault in) a fresh MiB each time, work that is the
// server's and not the client's, and that shares the allocator with the client in process.
struct Body {
  std::string owned;       // the echoed path, or filler too long to share
  std::string_view bytes;  // what is sent: `owned` or the shared filler
  size_t sent = 0;         // HTTP/2: how much of it nghttp2 took
};

constexpr size_t shared_filler = 4 << 20;

// The body for a path, or none for a request left unanswered. `sunk`: the size of the request
// body /sink took.
std::unique_ptr<Body> body_for(std::string_view path, uint64_t sunk = 0) {
  if (path == "/hold") return nullptr;
  auto body = std::make_unique<Body>();
  if (path == "/sink") {
    body->owned = std::to_string(sunk);
  } else if (path.starts_with("/bytes/")) {
    static const std::string filler(shared_filler, 'b');
    size_t n = 0;
    std::from_chars(path.data() + 7, path.data() + path.size(), n);
    if (n <= shared_filler) {
      body->bytes = std::string_view(filler).substr(0, n);
      return body;
    }
    body->owned.assign(n, 'b');
  } else {
    body->owned = path;
  }
  body->bytes = body->owned;
  return body;
}

struct H2Conn {
  gnutls_session_t tls = nullptr;
  nghttp2_session* h2 = nullptr;
  std::map<int32_t, std::string> paths;
  std::map<int32_t, std::string> bodies;
  std::map<int32_t, uint64_t> sunk;  // /sink: the body's size, its bytes dropped
  TlsHttpServer::Impl* impl = nullptr;
  std::atomic<int>* resets = nullptr;
  bool closing = false;
};

bool send_all(gnutls_session_t tls, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = gnutls_record_send(tls, bytes.data(), bytes.size());
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// nghttp2 hands out one frame at a time: sent as they come, each 16 KiB DATA frame would make a
// full record and a 9-byte one. Gathered, they go out as full records, as from a server that
// buffers its writes.
bool send_frames(H2Conn& c) {
  constexpr size_t record = 16 * 1024;
  std::string out;
  for (;;) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(c.h2, &data);
    if (n < 0) return false;
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    if (out.size() >= 4 * record) {
      size_t whole = out.size() / record * record;
      if (!send_all(c.tls, std::string_view(out).substr(0, whole))) return false;
      out.erase(0, whole);
    }
  }
  return send_all(c.tls, out);
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen, const uint8_t* value,
              size_t valuelen, uint8_t, void* user) {
  if (frame->hd.type == NGHTTP2_HEADERS && std::string_view(reinterpret_cast<const char*>(name), namelen) == ":path") {
    static_cast<H2Conn*>(user)->paths[frame->hd.stream_id] = std::string(reinterpret_cast<const char*>(value), valuelen);
  }
  return 0;
}

ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags, nghttp2_data_source* source, void*) {
  auto* body = static_cast<Body*>(source->ptr);
  size_t n = std::min(length, body->bytes.size() - body->sent);
  std::memcpy(buf, body->bytes.data() + body->sent, n);
  body->sent += n;
  if (body->sent == body->bytes.size()) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    delete body;
  }
  return static_cast<ssize_t>(n);
}

int on_data_chunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t length, void* user) {
  auto* c = static_cast<H2Conn*>(user);
  if (c->paths[id] == "/sink") {
    c->sunk[id] += length;
  } else {
    c->bodies[id].append(reinterpret_cast<const char*>(data), length);
  }
  return 0;
}

void answer(H2Conn& c, int32_t id) {
  // The stream's path and body leave the connection's maps here: a long benchmark run would
  // otherwise make every later request search and grow maps of all the earlier ones.
  std::string path = std::move(c.paths[id]);
  c.paths.erase(id);
  const uint64_t sunk = c.sunk[id];
  c.sunk.erase(id);
  {
    std::string body = std::move(c.bodies[id]);
    c.bodies.erase(id);
    std::lock_guard lock(c.impl->mutex);
    c.impl->requests.push_back({path, std::move(body)});
  }
  if (path == "/reset-stream" || path == "/refuse-stream") {
    nghttp2_submit_rst_stream(c.h2, NGHTTP2_FLAG_NONE, id, path == "/reset-stream" ? NGHTTP2_INTERNAL_ERROR : NGHTTP2_REFUSED_STREAM);
    return;
  }
  if (path == "/goaway") {
    nghttp2_submit_goaway(c.h2, NGHTTP2_FLAG_NONE, id > 2 ? id - 2 : 0, NGHTTP2_NO_ERROR, nullptr, 0);
    c.closing = true;
    return;
  }
  Body* body = body_for(path, sunk).release();  // deleted by read_body once sent
  if (!body) return;
  std::string length = std::to_string(body->bytes.size());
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
  auto* c = static_cast<H2Conn*>(user);
  if (frame->hd.type == NGHTTP2_RST_STREAM) ++*c->resets;
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
    answer(*c, frame->hd.stream_id);
  }
  return 0;
}

// Waits until the session has bytes to read; false on stop or an idle poll.
bool readable(gnutls_session_t tls, int fd) {
  if (gnutls_record_check_pending(tls) > 0) return true;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 50) > 0;
}

void serve_h2(gnutls_session_t tls, int fd, TlsHttpServer::Impl* impl, std::atomic<int>* resets,
              const std::atomic<bool>* stop) {
  H2Conn c;
  c.tls = tls;
  c.impl = impl;
  c.resets = resets;
  nghttp2_session_callbacks* cbs;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data_chunk);
  nghttp2_session_server_new(&c.h2, cbs, &c);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 200}};
  nghttp2_submit_settings(c.h2, NGHTTP2_FLAG_NONE, settings, 1);
  std::vector<uint8_t> buf(1 << 16);
  while (!stop->load()) {
    if (!send_frames(c) || c.closing) break;
    if (!readable(tls, fd)) continue;
    ssize_t n = gnutls_record_recv(tls, buf.data(), buf.size());
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
    if (n <= 0 || nghttp2_session_mem_recv(c.h2, buf.data(), static_cast<size_t>(n)) < 0) break;
  }
  nghttp2_session_del(c.h2);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

void serve_h1(gnutls_session_t tls, int fd, const std::atomic<bool>* stop) {
  std::string pending;
  std::vector<char> buf(1 << 16);
  while (!stop->load()) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
      std::string_view line(pending.data(), pending.find("\r\n"));
      size_t sp = line.find(' ');
      std::string path(line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1));
      // A request body (only /sink is sent one) is read and dropped.
      uint64_t length = 0;
      constexpr std::string_view field = "\r\ncontent-length:";
      if (size_t at = lower_ascii(std::string_view(pending).substr(0, end)).find(field); at != std::string::npos) {
        std::string_view digits = std::string_view(pending).substr(at + field.size());
        while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
        std::from_chars(digits.data(), digits.data() + digits.size(), length);
      }
      pending.erase(0, end + 4);
      const uint64_t sunk = length;
      while (length > 0) {
        if (pending.empty()) {
          if (stop->load()) return;
          if (!readable(tls, fd)) continue;
          ssize_t n = gnutls_record_recv(tls, buf.data(), buf.size());
          if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
          if (n <= 0) return;
          pending.append(buf.data(), static_cast<size_t>(n));
        }
        const size_t taken = static_cast<size_t>(std::min<uint64_t>(length, pending.size()));
        pending.erase(0, taken);
        length -= taken;
      }
      auto body = body_for(path, sunk);
      if (!body) continue;
      if (!send_all(tls, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->bytes.size()) + "\r\n\r\n") || !send_all(tls, body->bytes)) {
        return;
      }
    }
    if (!readable(tls, fd)) continue;
    ssize_t n = gnutls_record_recv(tls, buf.data(), buf.size());
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
    if (n <= 0) return;
    pending.append(buf.data(), static_cast<size_t>(n));
  }
}

void serve(int fd, TlsHttpServer::Impl* impl, std::atomic<int>* resets, const std::atomic<bool>* stop) {
  gnutls_session_t tls;
  // A client that refuses the chain closes before the server's last flight is written: that write
  // must fail with EPIPE, not end the test process by SIGPIPE.
  gnutls_init(&tls, GNUTLS_SERVER | GNUTLS_NO_SIGNAL);
  if (impl->options.priority.empty()) {
    gnutls_set_default_priority(tls);
  } else {
    gnutls_priority_set_direct(tls, impl->options.priority.c_str(), nullptr);
  }
  gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, impl->credentials);
  gnutls_datum_t alpn{(unsigned char*)impl->options.alpn.data(), (unsigned)impl->options.alpn.size()};
  gnutls_alpn_set_protocols(tls, &alpn, 1, GNUTLS_ALPN_MANDATORY);
  if (handshake_server(tls, fd)) {
    if (impl->options.alpn == "h2") {
      serve_h2(tls, fd, impl, resets, stop);
    } else {
      serve_h1(tls, fd, stop);
    }
    gnutls_bye(tls, GNUTLS_SHUT_WR);
  }
  gnutls_deinit(tls);
  close(fd);
}

}  // namespace

std::expected<std::unique_ptr<TlsHttpServer>, std::string> TlsHttpServer::start(TlsHttpServerOptions options) {
  std::unique_ptr<TlsHttpServer> s(new TlsHttpServer);
  s->m_impl = std::make_shared<Impl>();
  s->m_impl->options = std::move(options);
  const TlsHttpServerOptions& o = s->m_impl->options;
  if (!load_test_chain(s->m_impl->credentials, o.chain_dir, o.leaf, o.intermediate)) {
    return std::unexpected("cannot load the test chain " + o.leaf);
  }
  auto started = start_accepting(s->m_listener, s->m_port, s->m_acceptor, [p = s.get(), processor = o.processor] {
    if (processor >= 0) {  // the connection threads start from this one and inherit it
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(processor, &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    p->accept_loop();
  });
  if (!started) return std::unexpected(started.error());
  return s;
}

void TlsHttpServer::accept_loop() {
  accept_until_stopped(m_listener, m_stop, [this](int fd) {
    ++m_connections;
    m_workers.emplace_back(serve, fd, m_impl.get(), &m_resets, &m_stop);
  });
}

std::vector<TlsHttpServer::Request> TlsHttpServer::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->requests;
}

TlsHttpServer::~TlsHttpServer() {
  stop_and_join(m_stop, m_acceptor, m_workers, m_listener);
}

}  // namespace ovx::testing
