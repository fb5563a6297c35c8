/*
 * Wraps the socket calls that the loopback servers and their clients share. A server gets its
 * listener and port, loops on accept_within, and moves bytes with receive_some and send_all. Waits
 * for connections and for input are cut into short polls so that a stop flag set by another thread
 * is seen; connecting and sending simply block.
 */
#include "testing/loopback_listener.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ovx::testing {

std::expected<LoopbackListener, std::string> listen_on_loopback() {
  LoopbackListener l;
  l.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address leaves sin_port at 0, which asks the system for a free port; getsockname
  // below then reads back the one it chose.
  if (bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l.fd, 64) != 0) {
    close(l.fd);
    return std::unexpected("cannot listen");
  }
  socklen_t len = sizeof a;
  getsockname(l.fd, reinterpret_cast<sockaddr*>(&a), &len);
  l.port = ntohs(a.sin_port);
  return l;
}

int accept_within(int listener, int wait_ms) {
  pollfd p{listener, POLLIN, 0};
  // A timeout and a failed poll both give -1, so callers simply try again.
  if (poll(&p, 1, wait_ms) <= 0) return -1;
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::expected<void, std::string> start_accepting(int& listener, uint16_t& port, std::thread& acceptor,
                                                 std::function<void()> accept_loop) {
  auto listening = listen_on_loopback();
  if (!listening) return std::unexpected(listening.error());
  listener = listening->fd;
  port = listening->port;
  // Started last, so the loop finds the caller's listener and port already filled in.
  acceptor = std::thread(std::move(accept_loop));
  return {};
}

void accept_until_stopped(int listener, const std::atomic<bool>& stop, const std::function<void(int fd)>& on_connection) {
  while (!stop.load()) {
    int fd = accept_within(listener, 50);
    if (fd >= 0) on_connection(fd);
  }
}

void stop_and_join(std::atomic<bool>& stop, std::thread& acceptor, std::vector<std::thread>& workers, int& listener) {
  stop = true;
  // The order matters: workers may grow until the accept thread has ended, and that thread polls
  // the listener until then.
  if (acceptor.joinable()) acceptor.join();
  for (std::thread& w : workers) w.join();
  workers.clear();
  if (listener >= 0) close(listener);
  // With the workers cleared and the listener at -1, a second call finds nothing left to join or
  // close.
  listener = -1;
}

bool receive_some(int fd, std::string& into, const std::atomic<bool>& stop) {
  char buf[16384];
  while (!stop.load()) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, so only the stop flag ends a wait on a
    // quiet peer.
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  return false;
}

int connect_to_loopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace ovx::testing
