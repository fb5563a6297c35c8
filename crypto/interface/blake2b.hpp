// BLAKE2b-512 of the interface layer (RFC 7693, no key): the digest of minisign's prehashed
// signatures. A context belongs to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "detail/lc_types.hpp"

namespace ovx::lc {

inline constexpr size_t blake2b512_digest_length = 64;

class Blake2b512 {
 public:
  Blake2b512();
  Blake2b512(const Blake2b512 &) = delete;
  Blake2b512 &operator=(const Blake2b512 &) = delete;
  ~Blake2b512();

  void update(std::span<const uint8_t> data);
  // The digest; the context is wiped and cannot be fed afterwards.
  std::array<uint8_t, blake2b512_digest_length> finish() &&;

 private:
  detail::LcStorage<BLAKE2B_CTX, 224, 8> m_ctx;
};

std::array<uint8_t, blake2b512_digest_length> blake2b512(std::span<const uint8_t> data);

}  // namespace ovx::lc
