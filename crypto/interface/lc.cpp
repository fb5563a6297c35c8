/*
 * Holds the layer's process-wide pieces: fatal_error prints to stderr and aborts, so code after a
 * call to it never runs, and init guards the library's start-up, which fips_mode_status triggers
 * before its query.
 */
#include "crypto/interface/lc.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ovxlc/thread.h"

namespace ovx::lc {

void fatal_error(std::string_view message) {
  // A string_view need not end in a zero byte, so the precision bounds the read.
  std::fprintf(stderr, "ovx-lc fatal error: %.*s\n", int(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void fatal_error(std::string_view message, std::string_view inner) {
  std::fprintf(stderr, "ovx-lc fatal error: %.*s: %.*s\n", int(message.size()), message.data(), int(inner.size()),
               inner.data());
  std::fflush(stderr);
  std::abort();
}

void init() {
  static std::once_flag once;
  std::call_once(once, [] { CRYPTO_library_init(); });
}

std::expected<void, FipsModeNotEnabled> fips_mode_status() {
  init();
  if (FIPS_mode() == 1) {
    return {};
  }
  return std::unexpected(FipsModeNotEnabled{});
}

}  // namespace ovx::lc
