/*
 * Runs one accept thread, which hands every accepted socket to a new thread that waits for a
 * request head and then plays out the configured answer. The threads share m_stop, polled in each
 * wait and after each piece sent, and the counters m_requests and m_sent. Shutdown runs from the
 * accept thread to the connection threads to the listener.
 */
#include "testing/hostile_http_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/loopback_listener.hpp"

namespace ovx::testing {

std::expected<std::unique_ptr<HostileHttpServer>, std::string> HostileHttpServer::start(HostileOptions options) {
  auto listener = listen_on_loopback();
  if (!listener) return std::unexpected(listener.error());
  std::unique_ptr<HostileHttpServer> server(new HostileHttpServer(std::move(options)));
  server->m_listener = listener->fd;
  server->m_port = listener->port;
  // The listener must be in place before the thread starts, since accept_loop reads it without a
  // lock. The thread keeps a raw pointer, which stays valid when the unique_ptr moves because the
  // server itself does not.
  server->m_acceptor = std::thread([s = server.get()] { s->accept_loop(); });
  return server;
}

HostileHttpServer::~HostileHttpServer() {
  m_stop = true;
  // The accept thread goes first: once it has ended, nothing can add to m_connections while the
  // loop below joins them.
  if (m_acceptor.joinable()) m_acceptor.join();
  std::lock_guard lock(m_mutex);
  for (std::thread& t : m_connections) t.join();
  ::close(m_listener);
}

std::string HostileHttpServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

void HostileHttpServer::accept_loop() {
  while (!m_stop.load()) {
    // The 50 ms limit is what lets the loop notice m_stop when no client connects.
    int fd = accept_within(m_listener, 50);
    if (fd < 0) continue;
    std::lock_guard lock(m_mutex);
    m_connections.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void HostileHttpServer::serve(int fd) {
  // One request is read far enough to know it came (head and any Content-Length body); the answer
  // then never lets the connection be reused, so there is no second.
  std::string in;
  while (in.find("\r\n\r\n") == std::string::npos) {
    if (!receive_some(fd, in, m_stop)) return;
  }
  ++m_requests;
  // Returns whether to go on sending. m_sent is the total over all connections, and it is that
  // total which is held against body_cap.
  auto send_body = [&](std::string_view piece) {
    if (!send_all(fd, piece)) return false;
    m_sent += piece.size();
    return m_sent.load() < m_options.body_cap && !m_stop.load();
  };
  const std::string type = "Content-Type: " + m_options.content_type + "\r\n";
  switch (m_options.answer) {
    case HostileAnswer::endless_chunked: {
      if (!send_all(fd, "HTTP/1.1 200 OK\r\n" + type + "Transfer-Encoding: chunked\r\n\r\n")) return;
      // Hexadecimal 10000 is 65536 bytes of data; with the size line and the closing line break,
      // each chunk adds 65545 to m_sent.
      const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
      while (send_body(chunk)) {
      }
      return;
    }
    case HostileAnswer::huge_length: {
      if (!send_all(fd, "HTTP/1.1 200 OK\r\n" + type + "Content-Length: 1000000000000\r\n\r\n")) return;
      const std::string block(0x10000, ' ');
      while (send_body(block)) {
      }
      return;
    }
    case HostileAnswer::dripping: {
      if (!send_all(fd, "HTTP/1.1 200 OK\r\n" + type + "Content-Length: 1000000\r\n\r\n")) return;
      while (send_body(" ")) {
        // Sleeps in 10 ms slices, so a 1000 ms interval takes 100 of them and a stop need not wait
        // for the whole interval.
        for (auto waited = std::chrono::milliseconds(0); waited < m_options.drip_interval && !m_stop.load();
             waited += std::chrono::milliseconds(10)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      return;
    }
    case HostileAnswer::silent: {
      // Waits for the client to give up (or the stop), never writing.
      while (receive_some(fd, in, m_stop)) {
      }
      return;
    }
  }
}

}  // namespace ovx::testing
