// A TCP Transport over the runtime's reactor, for the tools and the loopback tests (the HTTP layer
// brings its own streams). Must run inside a task of a Runtime.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "platform/runtime/task.hpp"
#include "platform/tls/stream.hpp"

namespace ovx::tls::tools {

// Resolves `host` on the blocking pool and connects to the first address that answers. Errors:
// the resolver's or the last connect attempt's text.
runtime::Task<std::expected<std::unique_ptr<Transport>, std::string>> connect_tcp(std::string host, uint16_t port);

}  // namespace ovx::tls::tools
