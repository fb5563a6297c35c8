/*
 * Turns a host and port into TCP endpoints with one blocking getaddrinfo call, copying the result
 * list into a vector before freeing it.
 */
#include "platform/runtime/resolve.hpp"

#include <fmt/format.h>
#include <netdb.h>

#include <cstring>

namespace ovx::runtime {

std::expected<std::vector<boost::asio::ip::tcp::endpoint>, std::string> resolve_tcp(const std::string& host,
                                                                                     uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Fixing the socket type keeps one address from being listed once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return std::unexpected(fmt::format("{}: {}", host, gai_strerror(rc)));
  }
  std::vector<boost::asio::ip::tcp::endpoint> out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    boost::asio::ip::tcp::endpoint e;
    // The raw copy brings the address family along, and the endpoint tells IPv4 from IPv6 by it.
    std::memcpy(e.data(), a->ai_addr, a->ai_addrlen);
    out.push_back(e);
  }
  freeaddrinfo(found);
  return out;
}

}  // namespace ovx::runtime
