// What the pool and a request's capture share about one connection: its record and whether it
// was poisoned.
#pragma once

#include <atomic>

#include "platform/http/client.hpp"

namespace ovx::http::detail {

struct ConnectionState {
  std::atomic<bool> poisoned{false};
  ConnectionMetadata metadata;
};

}  // namespace ovx::http::detail
