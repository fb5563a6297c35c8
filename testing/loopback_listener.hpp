// The listening side of the in-process loopback servers: a socket on 127.0.0.1 with a port the
// system chose, and the accept step of their accept loops. Test support only.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ovx::testing {

struct LoopbackListener {
  int fd = -1;
  uint16_t port = 0;
};

// Listens on 127.0.0.1 with a system-chosen port.
[[nodiscard]] std::expected<LoopbackListener, std::string> listen_on_loopback();

// A connection accepted within `wait_ms` (Nagle's delay off, so a head and a body written apart
// travel at once), or -1.
[[nodiscard]] int accept_within(int listener, int wait_ms);

// Listens on loopback for a fake and starts its accept thread running `accept_loop`: fills in the
// fake's listener, port and accept thread. Errors: those of listen_on_loopback.
[[nodiscard]] std::expected<void, std::string> start_accepting(int& listener, uint16_t& port, std::thread& acceptor,
                                                               std::function<void()> accept_loop);

// The accept thread of a fake: until `stop` is set, each connection accepted within 50 ms goes to
// `on_connection`, on this thread (which starts a worker for it).
void accept_until_stopped(int listener, const std::atomic<bool>& stop, const std::function<void(int fd)>& on_connection);

// Ends a fake: sets `stop`, joins the accept thread and then every worker (the accept thread no
// longer adds any), and closes the listener.
void stop_and_join(std::atomic<bool>& stop, std::thread& acceptor, std::vector<std::thread>& workers, int& listener);

// Appends what one read of the connection gives, waiting in slices of 50 ms while `stop` is false;
// false when the peer closed, the read failed or `stop` was set.
[[nodiscard]] bool receive_some(int fd, std::string& into, const std::atomic<bool>& stop);

// A blocking socket connected to 127.0.0.1:port, without Nagle's delay; -1 when nothing accepts
// there.
[[nodiscard]] int connect_to_loopback(uint16_t port);

// Writes every byte; false when the connection fails.
[[nodiscard]] bool send_all(int fd, std::string_view bytes);

}  // namespace ovx::testing
