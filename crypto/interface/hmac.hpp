// HMAC of the interface layer: a key holds a library HMAC context keyed once; every tag is computed
// on a clone, so one key serves any number of messages and threads (one clone per thread).
#pragma once

#include <array>
#include <span>

#include "detail/lc_types.hpp"
#include "crypto/interface/digest.hpp"

namespace ovx::lc {

// The library context, wiped when released.
class LcHmacCtx {
 public:
  LcHmacCtx();
  LcHmacCtx(const LcHmacCtx &) = delete;
  LcHmacCtx &operator=(const LcHmacCtx &) = delete;
  // The context holds no pointers to heap memory: moving copies its bytes and wipes the source.
  LcHmacCtx(LcHmacCtx &&other) noexcept;
  ~LcHmacCtx();

  // A copy of the keyed state ("Unable to clone LcHmacCtx").
  LcHmacCtx try_clone() const;
  HMAC_CTX *get();
  const HMAC_CTX *get() const;

 private:
  detail::LcStorage<HMAC_CTX, 1224, 8> m_ctx;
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

using Sha256Tag = std::array<uint8_t, 32>;
// HMAC-SHA256 (RFC 2104) of a whole message under a key used for that message alone, as in a chain
// of derived keys: no keyed context is built to be cloned, so it costs the four compressions of the
// pads and the two finals only. The pads and the inner digest are wiped; the caller wipes the tag
// when it is a key. Any thread.
Sha256Tag hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data);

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
