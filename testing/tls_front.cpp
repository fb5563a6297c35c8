/*
 * Terminates TLS in front of a plaintext backend port. start loads the credentials and launches
 * the acceptor, which gives each accepted socket to a thread running serve. That thread does the
 * handshake, connects to the backend and lets relay copy bytes both ways until a side ends or
 * m_stop is set. The threads share m_stop and the credentials.
 */
#include "testing/tls_front.hpp"

#include "testing/files.hpp"
#include "testing/loopback_listener.hpp"
#include "testing/tls_credentials.hpp"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>


namespace ovx::testing {

// Held by shared_ptr, one copy per worker: a GnuTLS session keeps only a pointer to its
// credentials, so they must outlive it.
struct TlsFront::Impl {
  gnutls_certificate_credentials_t credentials = nullptr;
  ~Impl() {
    if (credentials) gnutls_certificate_free_credentials(credentials);
  }
};

namespace {

bool send_all_tls(gnutls_session_t tls, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = gnutls_record_send(tls, data, size);
    // The retry passes the same data and size, as GnuTLS requires after an interrupted send.
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool send_all_fd(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed backend into an error return instead of a SIGPIPE
    // that ends the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void relay(gnutls_session_t tls, int client, int backend, const std::atomic<bool>* stop) {
  char buf[16384];
  while (!stop->load()) {
    // Bytes GnuTLS has already decrypted are invisible to poll on the socket, so they are read
    // first, without waiting.
    if (gnutls_record_check_pending(tls) == 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
      // The 100 ms limit lets an idle connection notice the stop flag.
      if (poll(fds, 2, 100) <= 0) continue;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = recv(backend, buf, sizeof buf, 0);
        if (n <= 0) return;  // the backend closed: so does the front, without close_notify
        if (!send_all_tls(tls, buf, static_cast<size_t>(n))) return;
      }
      // Only the backend had news: reading from the client now could block and hold up the
      // backend's next bytes.
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    }
    ssize_t n = gnutls_record_recv(tls, buf, sizeof buf);
    if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
    if (n <= 0) {
      // The client ended or failed. Closing just the write side shows the backend the end of input
      // while its answer can still be read.
      shutdown(backend, SHUT_WR);
      // Let the backend finish its answer.
      while ((n = recv(backend, buf, sizeof buf, 0)) > 0) {
        if (!send_all_tls(tls, buf, static_cast<size_t>(n))) return;
      }
      return;
    }
    if (!send_all_fd(backend, buf, static_cast<size_t>(n))) return;
  }
}

void serve(int fd, uint16_t backend_port, std::shared_ptr<TlsFront::Impl> impl, const std::atomic<bool>* stop) {
  gnutls_session_t tls;
  gnutls_init(&tls, GNUTLS_SERVER | GNUTLS_NO_SIGNAL);
  gnutls_set_default_priority(tls);
  gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, impl->credentials);
  if (handshake_server(tls, fd)) {
    int backend = connect_to_loopback(backend_port);
    if (backend >= 0) {
      relay(tls, fd, backend, stop);
      close(backend);
    }
  }
  gnutls_deinit(tls);
  close(fd);
}

}  // namespace

std::expected<std::unique_ptr<TlsFront>, std::string> TlsFront::start(const std::string& chain_pem_file,
                                                                       const std::string& key_pem_file,
                                                                       uint16_t backend_port) {
  std::unique_ptr<TlsFront> s(new TlsFront());
  s->m_backend = backend_port;
  s->m_impl = std::make_shared<Impl>();
  if (!load_server_credentials(s->m_impl->credentials, read_text_file(chain_pem_file), read_text_file(key_pem_file))) {
    return std::unexpected("cannot load " + chain_pem_file);
  }
  // The raw pointer stays valid when the unique_ptr is returned, since the object itself does not
  // move.
  auto started = start_accepting(s->m_listener, s->m_port, s->m_acceptor, [p = s.get()] { p->accept_loop(); });
  if (!started) return std::unexpected(started.error());
  return s;
}

void TlsFront::accept_loop() {
  accept_until_stopped(m_listener, m_stop, [this](int fd) {
    std::lock_guard lock(m_mutex);
    m_workers.emplace_back(serve, fd, m_backend, m_impl, &m_stop);
  });
}

// The threads use this object's members, so they have to end before those are destroyed.
TlsFront::~TlsFront() {
  stop_and_join(m_stop, m_acceptor, m_workers, m_listener);
}

}  // namespace ovx::testing
