/*
 * Computes HMAC tags along two paths. HmacKey runs the keying once into a library context;
 * HmacContext clones that context, takes data through update and finishes in sign, so the key's
 * own state stays unchanged, and hmac_sign wraps these steps for a whole message. hmac_sha256
 * bypasses those classes and builds both hash passes itself on stack buffers. A failed clone,
 * keying, update or finish ends the process through fatal_error, so callers get no error to check.
 */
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

// Only the address of the algorithm is stored, so the algorithm object must outlive the key.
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

// Callable only on an rvalue because finishing uses up the context; hmac_sign moves ctx for this
// reason.
HmacTag HmacContext::sign() && {
  std::array<uint8_t, EVP_MAX_MD_SIZE> out{};
  unsigned len = 0;
  if (!HMAC_Final(m_ctx.get(), out.data(), &len) || len > max_output_len) {
    fatal_error("HMAC_Final failed");
  }
  HmacTag tag(std::span(out.data(), len));
  // The tag holds its own copy of the bytes, so the local buffer can be wiped before returning.
  OPENSSL_cleanse(out.data(), out.size());
  return tag;
}

HmacTag hmac_sign(const HmacKey &key, std::span<const uint8_t> data) {
  HmacContext ctx(key);
  ctx.update(data);
  return std::move(ctx).sign();
}

namespace {

// SHA-256 of a 64-byte block followed by `data`, with the padding (FIPS 180-4, 5.1.1) written here:
// the padded message goes to the block function in one call, where Update and Final would make
// two. `buf` holds at most 320 bytes; a longer message takes the usual path.
void sha256_after_block(const uint8_t block[SHA256_CBLOCK], std::span<const uint8_t> data, uint8_t out[32],
                        uint8_t (&buf)[5 * SHA256_CBLOCK], SHA256_CTX &ctx) {
  const size_t total = SHA256_CBLOCK + data.size();
  // The 0x80 byte and the 8-byte length need 9 bytes past total, rounded up to whole blocks. A
  // total of 96 gives 104 / 64 = 1, so 128; 119 still gives 128, but 120 gives 192. The buffer
  // path therefore takes up to 247 bytes of data.
  const size_t padded = (total + 8) / SHA256_CBLOCK * SHA256_CBLOCK + SHA256_CBLOCK;
  SHA256_Init(&ctx);
  if (padded > sizeof buf) {
    SHA256_Update(&ctx, block, SHA256_CBLOCK);
    SHA256_Update(&ctx, data.data(), data.size());
    SHA256_Final(out, &ctx);
    return;
  }
  std::memcpy(buf, block, SHA256_CBLOCK);
  if (!data.empty()) std::memcpy(buf + SHA256_CBLOCK, data.data(), data.size());
  buf[total] = 0x80;
  std::memset(buf + total + 1, 0, padded - total - 1);
  // The length field is big-endian, and the swap presumes a little-endian host. A total of 96
  // bytes is 768 bits, stored as six zero bytes, then 03 00.
  const uint64_t bits = __builtin_bswap64(uint64_t(total) * 8);
  std::memcpy(buf + padded - 8, &bits, 8);
  // The padding is already in the buffer, so SHA256_Final must not follow: it would pad a second
  // time. The digest is read from the state words instead.
  SHA256_Update(&ctx, buf, padded);
  for (int i = 0; i < 8; ++i) {
    const uint32_t word = __builtin_bswap32(ctx.h[i]);
    std::memcpy(out + 4 * i, &word, 4);
  }
}

}  // namespace

Sha256Tag hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  // The padded key, the message buffer, the inner digest and the state: all wiped once.
  struct Secrets {
    uint8_t pad[SHA256_CBLOCK];
    uint8_t buf[5 * SHA256_CBLOCK];
    Sha256Tag inner;
    SHA256_CTX ctx;
  } s;
  // A 64-byte key is used as it stands; a 65-byte key becomes its 32-byte digest followed by 32
  // zeros.
  if (key.size() > sizeof s.pad) {
    SHA256(key.data(), key.size(), s.pad);
    std::memset(s.pad + SHA256_DIGEST_LENGTH, 0, sizeof s.pad - SHA256_DIGEST_LENGTH);
  } else {
    if (!key.empty()) std::memcpy(s.pad, key.data(), key.size());
    std::memset(s.pad + key.size(), 0, sizeof s.pad - key.size());
  }
  for (uint8_t &b : s.pad) b ^= 0x36;
  sha256_after_block(s.pad, data, s.inner.data(), s.buf, s.ctx);
  // Removes the inner mask and applies the outer one in a single pass: a zero fill byte, now 0x36,
  // becomes 0x5c. This must wait until the inner hash has read the pad.
  for (uint8_t &b : s.pad) b ^= 0x36 ^ 0x5c;
  Sha256Tag tag;
  sha256_after_block(s.pad, s.inner, tag.data(), s.buf, s.ctx);
  OPENSSL_cleanse(&s, sizeof s);
  return tag;
}

}  // namespace ovx::lc
