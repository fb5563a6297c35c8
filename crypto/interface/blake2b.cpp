#include "crypto/interface/blake2b.hpp"

#include "crypto/interface/error.hpp"
#include "ovxlc/mem.h"

namespace ovx::lc {

Blake2b512::Blake2b512() {
  if (!BLAKE2B512_Init(&m_ctx)) fatal_error("BLAKE2B512_Init failed");
}

Blake2b512::~Blake2b512() { OPENSSL_cleanse(&m_ctx, sizeof m_ctx); }

void Blake2b512::update(std::span<const uint8_t> data) {
  if (!BLAKE2B512_Update(&m_ctx, data.data(), data.size())) fatal_error("BLAKE2B512_Update failed");
}

std::array<uint8_t, BLAKE2B512_DIGEST_LENGTH> Blake2b512::finish() && {
  std::array<uint8_t, BLAKE2B512_DIGEST_LENGTH> out{};
  if (!BLAKE2B512_Final(out.data(), &m_ctx)) fatal_error("BLAKE2B512_Final failed");
  return out;
}

std::array<uint8_t, BLAKE2B512_DIGEST_LENGTH> blake2b512(std::span<const uint8_t> data) {
  Blake2b512 ctx;
  ctx.update(data);
  return std::move(ctx).finish();
}

}  // namespace ovx::lc
