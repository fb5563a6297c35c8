// Random bytes for the interface layer's callers, from the library's per-thread generator.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "crypto/interface/error.hpp"

namespace ovx::lc {

[[nodiscard]] std::expected<void, Unspecified> rand_fill(std::span<uint8_t> buffer);

// A stateless random source; every fill goes to rand_fill.
class SystemRandom {
 public:
  static constexpr std::string_view debug_text = "SystemRandom";
  [[nodiscard]] std::expected<void, Unspecified> fill(std::span<uint8_t> buffer) const {
    return rand_fill(buffer);
  }
};

}  // namespace ovx::lc
