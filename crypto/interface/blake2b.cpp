/*
 * Computes unkeyed BLAKE2b-512 over one or more chunks, keeping the library's context inside the
 * object from construction to finish. A failing library call stops the process, so callers get no
 * error result to handle.
 */
#include "crypto/interface/blake2b.hpp"

#include "crypto/interface/error.hpp"
#include "ovxlc/blake2.h"
#include "ovxlc/mem.h"

namespace ovx::lc {

static_assert(blake2b512_digest_length == BLAKE2B512_DIGEST_LENGTH);

Blake2b512::Blake2b512() {
  if (!BLAKE2B512_Init(m_ctx.get())) fatal_error("BLAKE2B512_Init failed");
}

// Runs on every path, so hashed state is also wiped when finish was never called.
Blake2b512::~Blake2b512() { OPENSSL_cleanse(m_ctx.get(), sizeof(BLAKE2B_CTX)); }

void Blake2b512::update(std::span<const uint8_t> data) {
  if (!BLAKE2B512_Update(m_ctx.get(), data.data(), data.size())) fatal_error("BLAKE2B512_Update failed");
}

std::array<uint8_t, blake2b512_digest_length> Blake2b512::finish() && {
  std::array<uint8_t, blake2b512_digest_length> out{};
  if (!BLAKE2B512_Final(out.data(), m_ctx.get())) fatal_error("BLAKE2B512_Final failed");
  return out;
}

std::array<uint8_t, blake2b512_digest_length> blake2b512(std::span<const uint8_t> data) {
  Blake2b512 ctx;
  ctx.update(data);
  return std::move(ctx).finish();
}

}  // namespace ovx::lc
