#include "crypto/interface/hmac.hpp"

#include <cstring>

#include "crypto/interface/error.hpp"
#include "ovxlc/mem.h"

namespace ovx::lc {

LcHmacCtx LcHmacCtx::try_clone() const {
  LcHmacCtx copy;
  if (!HMAC_CTX_copy_ex(&copy.m_ctx, &m_ctx)) {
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

}  // namespace ovx::lc
