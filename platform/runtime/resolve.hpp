// Name lookup for TCP connections. Blocking: call it on the blocking pool (spawn_blocking), never
// on a reactor thread. Thread-safe.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace ovx::runtime {

// Every stream address of host:port, in the resolver's order (IPv4 and IPv6; only families this
// machine has an address of). The error text is "<host>: <resolver message>".
[[nodiscard]] std::expected<std::vector<boost::asio::ip::tcp::endpoint>, std::string> resolve_tcp(const std::string& host,
                                                                                                  uint16_t port);

}  // namespace ovx::runtime
