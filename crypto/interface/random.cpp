/*
 * Fills a buffer with RAND_bytes and turns any result but 1 into Unspecified.
 */
#include "crypto/interface/random.hpp"

#include "ovxlc/rand.h"

namespace ovx::lc {

std::expected<void, Unspecified> rand_fill(std::span<uint8_t> buffer) {
  if (RAND_bytes(buffer.data(), buffer.size()) != 1) return std::unexpected(Unspecified{});
  return {};
}

}  // namespace ovx::lc
