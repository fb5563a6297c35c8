// Serves the embedded asset table over loopback HTTP the way the desktop host's local scheme does,
// with the real content security policy, so that browser tests load exactly the embedded pages.
// Usage: ovx_webui_asset_server [port]; prints "listening http://127.0.0.1:<port>/" once ready.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "platform/host/assets.hpp"
#include "webui/assets/embedded_assets.hpp"
#include "webui/context/content_security_policy.hpp"

namespace {

using zarn::webui::embedded_asset_table;

// Built on the first call and then shared by the connection threads; the language makes the
// initialisation of a local static happen once even when several threads arrive together.
const std::string& policy() {
  static const std::string header =
      zarn::webui::policy_header(zarn::webui::local_page_policy(), embedded_asset_table().script_hashes);
  return header;
}

// send() may take only part of the data, so the rest is offered again until none is left.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Ends after the last header line without the blank line, so that answer() can still add the
// policy header. Each caller has to append the final line break itself.
std::string head(std::string_view status, std::string_view type, size_t length) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(length) + "\r\nCache-Control: no-store\r\nConnection: close\r\n";
}

void answer(int fd) {
  std::string request;
  char buffer[4096];
  // Stops at the blank line or once 65536 bytes are held; a client that closes earlier gets no
  // answer.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  // "GET /path?query HTTP/1.1"
  const size_t method_end = request.find(' ');
  // If no space was found, method_end + 1 wraps to 0 and this search starts over; the next line
  // rejects that case.
  const size_t target_end = request.find(' ', method_end + 1);
  if (method_end == std::string::npos || target_end == std::string::npos) return;
  if (request.compare(0, method_end, "GET") != 0) {
    send_all(fd, head("405 Method Not Allowed", "text/plain", 0) + "\r\n");
    return;
  }
  std::string path = request.substr(method_end + 1, target_end - method_end - 1);
  // Cuts at the first query or fragment mark: "/de.json?v=1" is looked up as "/de.json". With
  // neither, npos keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));

  const auto served = ovx::host::serve_asset(zarn::webui::asset_lookup(embedded_asset_table()), policy(), path);
  if (!served) {
    send_all(fd, head("404 Not Found", "text/plain", 0) + "\r\n");
    return;
  }
  std::string type = served->content_type;
  if (type.starts_with("text/") || type == "application/json") type += "; charset=utf-8";
  std::string header = head("200 OK", type, served->body.size());
  // The policy header is sent only when the host's rules returned a policy for this answer.
  if (!served->policy.empty()) header += "Content-Security-Policy: " + served->policy + "\r\n";
  header += "\r\n";
  if (send_all(fd, header)) {
    send_all(fd, {reinterpret_cast<const char*>(served->body.data()), served->body.size()});
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname() below writes the chosen one back into
  // address for the printed line.
  address.sin_port = htons(static_cast<uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0));
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("asset server");
    return 1;
  }
  std::printf("listening http://127.0.0.1:%u/\n", ntohs(address.sin_port));
  // Standard output is fully buffered when it is a pipe, so without the flush a waiting parent
  // process might never see the line.
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // A browser keeps idle preconnected sockets open; one thread each keeps them from blocking.
    std::thread([fd] {
      answer(fd);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }).detach();
  }
}
