#include "crypto/interface/hmac.hpp"

#include <cstring>

#include "crypto/interface/error.hpp"
#include "ovxlc/hmac.h"
#include "ovxlc/mem.h"
#include "ovxlc/sha.h"

namespace ovx::lc {

LcHmacCtx::LcHmacCtx() { HMAC_CTX_init(m_ctx.get()); }

LcHmacCtx::LcHmacCtx(LcHmacCtx &&other) noexcept {
  HMAC_CTX_copy_ex(m_ctx.get(), other.m_ctx.get());
  HMAC_CTX_cleanse(other.m_ctx.get());
}

LcHmacCtx::~LcHmacCtx() { HMAC_CTX_cleanse(m_ctx.get()); }

HMAC_CTX *LcHmacCtx::get() { return m_ctx.get(); }
const HMAC_CTX *LcHmacCtx::get() const { return m_ctx.get(); }

LcHmacCtx LcHmacCtx::try_clone() const {
  LcHmacCtx copy;
  if (!HMAC_CTX_copy_ex(copy.m_ctx.get(), m_ctx.get())) {
    fatal_error("Unable to clone LcHmacCtx");
  }
  return copy;
}

HmacTag::HmacTag(std::span<const uint8_t> bytes) : m_len(bytes.size()) {
  if (bytes.size() > m_value.size()) {
    fatal_error("HMAC_Final failed");
  }
  std::memcpy(m_value.data(), bytes.data(), bytes.size());
}

HmacKey::HmacKey(const DigestAlgorithm &algorithm, std::span<const uint8_t> key) : m_algorithm(&algorithm) {
  if (!HMAC_Init_ex(m_ctx.get(), key.data(), key.size(), digest_algorithm_md(algorithm.id), nullptr)) {
    fatal_error("Unable to create HmacContext");
  }
}

void HmacContext::update(std::span<const uint8_t> data) {
  if (!HMAC_Update(m_ctx.get(), data.data(), data.size())) {
    fatal_error("HMAC_Update failed");
  }
}

HmacTag HmacContext::sign() && {
  std::array<uint8_t, EVP_MAX_MD_SIZE> out{};
  unsigned len = 0;
  if (!HMAC_Final(m_ctx.get(), out.data(), &len) || len > max_output_len) {
    fatal_error("HMAC_Final failed");
  }
  HmacTag tag(std::span(out.data(), len));
  OPENSSL_cleanse(out.data(), out.size());
  return tag;
}

HmacTag hmac_sign(const HmacKey &key, std::span<const uint8_t> data) {
  HmacContext ctx(key);
  ctx.update(data);
  return std::move(ctx).sign();
}

Sha256Tag hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  // The padded key, then the inner digest, in one buffer wiped once.
  struct Secrets {
    uint8_t pad[SHA256_CBLOCK];
    Sha256Tag inner;
    SHA256_CTX ctx;
  } s;
  if (key.size() > sizeof s.pad) {
    SHA256(key.data(), key.size(), s.pad);
    std::memset(s.pad + SHA256_DIGEST_LENGTH, 0, sizeof s.pad - SHA256_DIGEST_LENGTH);
  } else {
    if (!key.empty()) std::memcpy(s.pad, key.data(), key.size());
    std::memset(s.pad + key.size(), 0, sizeof s.pad - key.size());
  }
  for (uint8_t &b : s.pad) b ^= 0x36;
  Sha256Tag tag;
  SHA256_Init(&s.ctx);
  SHA256_Update(&s.ctx, s.pad, sizeof s.pad);
  SHA256_Update(&s.ctx, data.data(), data.size());
  SHA256_Final(s.inner.data(), &s.ctx);
  for (uint8_t &b : s.pad) b ^= 0x36 ^ 0x5c;
  SHA256_Init(&s.ctx);
  SHA256_Update(&s.ctx, s.pad, sizeof s.pad);
  SHA256_Update(&s.ctx, s.inner.data(), s.inner.size());
  SHA256_Final(tag.data(), &s.ctx);
  OPENSSL_cleanse(&s, sizeof s);
  return tag;
}

}  // namespace ovx::lc
