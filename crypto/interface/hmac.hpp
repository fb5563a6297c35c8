// HMAC of the interface layer: a key holds a library HMAC context keyed once; every tag is computed
// on a clone, so one key serves any number of messages and threads (one clone per thread).
#pragma once

#include <array>
#include <span>

#include "crypto/interface/digest.hpp"
#include "ovxlc/hmac.h"

namespace ovx::lc {

// The library context, wiped when released.
class LcHmacCtx {
 public:
  LcHmacCtx() { HMAC_CTX_init(&m_ctx); }
  LcHmacCtx(const LcHmacCtx &) = delete;
  LcHmacCtx &operator=(const LcHmacCtx &) = delete;
  // The context holds no pointers to heap memory: moving copies its bytes and wipes the source.
  LcHmacCtx(LcHmacCtx &&other) noexcept {
    HMAC_CTX_copy_ex(&m_ctx, &other.m_ctx);
    HMAC_CTX_cleanse(&other.m_ctx);
  }
  ~LcHmacCtx() { HMAC_CTX_cleanse(&m_ctx); }

  // A copy of the keyed state ("Unable to clone LcHmacCtx").
  LcHmacCtx try_clone() const;
  HMAC_CTX *get() { return &m_ctx; }
  const HMAC_CTX *get() const { return &m_ctx; }

 private:
  HMAC_CTX m_ctx;
};

class HmacTag {
 public:
  explicit HmacTag(std::span<const uint8_t> bytes);
  std::span<const uint8_t> bytes() const { return {m_value.data(), m_len}; }

 private:
  std::array<uint8_t, max_output_len> m_value{};
  size_t m_len = 0;
};

class HmacKey {
 public:
  // Keys a context for the algorithm ("Unable to create HmacContext" on failure). The key bytes are
  // not kept: they live on only inside the hashed pads.
  HmacKey(const DigestAlgorithm &algorithm, std::span<const uint8_t> key);

  const DigestAlgorithm &algorithm() const { return *m_algorithm; }
  const LcHmacCtx &context() const { return m_ctx; }

 private:
  const DigestAlgorithm *m_algorithm;
  LcHmacCtx m_ctx;
};

// The tag of a whole message.
HmacTag hmac_sign(const HmacKey &key, std::span<const uint8_t> data);

// An incremental tag computation on a clone of the key's context.
class HmacContext {
 public:
  explicit HmacContext(const HmacKey &key) : m_ctx(key.context().try_clone()) {}
  void update(std::span<const uint8_t> data);  // "HMAC_Update failed"
  HmacTag sign() &&;                           // "HMAC_Final failed"

 private:
  LcHmacCtx m_ctx;
};

}  // namespace ovx::lc
