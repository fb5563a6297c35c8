// Buffering shared by the 64-byte-block Merkle-Damgard hashes (SHA-1, SHA-256, MD4, MD5, RIPEMD-160):
// whole blocks are compressed straight from the caller's buffer, only a partial block is copied.
#ifndef OVX_LC_CRYPTO_CORE_DIGEST_MD32_COMMON_H
#define OVX_LC_CRYPTO_CORE_DIGEST_MD32_COMMON_H

#include "crypto/internal.h"

namespace OVX_LC_NAMESPACE {

using md32_block_fn = void (*)(uint32_t *state, const uint8_t *data, size_t blocks);

inline void crypto_md32_update(md32_block_fn block, uint32_t *h, uint8_t *data, unsigned *num, uint32_t *Nl,
                               uint32_t *Nh, const uint8_t *in, size_t len) {
  constexpr size_t kBlock = 64;
  if (len == 0) {
    return;
  }
  uint32_t l = *Nl + (uint32_t(len) << 3);
  if (l < *Nl) {
    (*Nh)++;
  }
  *Nh += uint32_t(uint64_t(len) >> 29);
  *Nl = l;

  size_t n = *num;
  if (n != 0) {
    if (len < kBlock && n + len < kBlock) {
      std::memcpy(data + n, in, len);
      *num += unsigned(len);
      return;
    }
    std::memcpy(data + n, in, kBlock - n);
    block(h, data, 1);
    in += kBlock - n;
    len -= kBlock - n;
    *num = 0;
    std::memset(data, 0, kBlock);
  }
  if (len >= kBlock) {
    block(h, in, len / kBlock);
    in += len / kBlock * kBlock;
    len %= kBlock;
  }
  if (len != 0) {
    std::memcpy(data, in, len);
    *num = unsigned(len);
  }
}

// Pads, appends the 64-bit bit count (big- or little-endian) and compresses the last block(s). The
// chaining value is left for the caller to write out in its algorithm's byte order.
inline void crypto_md32_final(md32_block_fn block, uint32_t *h, uint8_t *data, unsigned *num, uint32_t Nl,
                              uint32_t Nh, bool big_endian_length) {
  constexpr size_t kBlock = 64;
  size_t n = *num;
  OVX_LC_ASSERT(n < kBlock && "n < block_size");
  data[n++] = 0x80;
  if (n > kBlock - 8) {
    std::memset(data + n, 0, kBlock - n);
    block(h, data, 1);
    n = 0;
  }
  std::memset(data + n, 0, kBlock - 8 - n);
  if (big_endian_length) {
    store_be32(data + kBlock - 8, Nh);
    store_be32(data + kBlock - 4, Nl);
  } else {
    store_le32(data + kBlock - 8, Nl);
    store_le32(data + kBlock - 4, Nh);
  }
  block(h, data, 1);
  *num = 0;
  std::memset(data, 0, kBlock);
}

// Exports the chaining words big-endian with the 64-bit bit count; refuses (0) while bytes are
// buffered, that is unless the count is a whole number of 512-bit blocks.
inline int md32_export_state(const uint32_t *h, size_t words, uint32_t Nl, uint32_t Nh, uint8_t *out,
                             uint64_t *out_bits) {
  if (Nl % 512 != 0) {
    return 0;
  }
  for (size_t i = 0; i < words; i++) store_be32(out + 4 * i, h[i]);
  *out_bits = (uint64_t{Nh} << 32) | Nl;
  return 1;
}

// The inverse on a context the caller has zeroed; refuses a count that is not block-aligned.
inline int md32_import_state(uint32_t *h, size_t words, uint32_t *Nl, uint32_t *Nh, const uint8_t *in,
                             uint64_t bits) {
  if (bits % 512 != 0) {
    return 0;
  }
  for (size_t i = 0; i < words; i++) h[i] = load_be32(in + 4 * i);
  *Nl = uint32_t(bits);
  *Nh = uint32_t(bits >> 32);
  return 1;
}

// A one-shot hash on a local context, wiped before returning.
template <typename Ctx>
uint8_t *one_shot_digest(int (*init)(Ctx *), int (*update)(Ctx *, const void *, size_t),
                         int (*final)(uint8_t *, Ctx *), const uint8_t *data, size_t len, uint8_t *out) {
  Ctx ctx;
  init(&ctx);
  update(&ctx, data, len);
  final(out, &ctx);
  OPENSSL_cleanse(&ctx, sizeof(ctx));
  return out;
}

}  // namespace OVX_LC_NAMESPACE

#endif
