// What the pool and a request's capture share about one connection: its record and whether it
// was poisoned.
#pragma once

#include <atomic>

#include "platform/http/client.hpp"

namespace ovx::http::detail {

struct ConnectionState {
  std::atomic<bool> poisoned{false};
  ConnectionMetadata metadata;  // written once, before the connection carries a request
};

// The record of a connection as its responses hold it: shares the state, copies nothing.
inline std::shared_ptr<const ConnectionMetadata> shared_metadata(const std::shared_ptr<ConnectionState>& state) {
  return {state, &state->metadata};
}

}  // namespace ovx::http::detail
