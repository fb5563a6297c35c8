// BLAKE2b, RFC 7693. The portable compression function is written out round by round with the
// message schedule as constant indices; the AVX2 kernel (blake2_x86_64.cpp) replaces it.
#include "crypto/core/blake2/internal.h"

#include <cstring>

#include "ovxlc/mem.h"

namespace {

using OVX_LC_NAMESPACE::kBlake2bIv;
using OVX_LC_NAMESPACE::kBlake2bSigma;

inline uint64_t rotr(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline uint64_t load64_le(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // x86-64 only: the host is little-endian, as the words are
}

#define OVX_LC_B2B_G(a, b, c, d, x, y) \
  a = a + b + (x);                     \
  d = rotr(d ^ a, 32);                 \
  c = c + d;                           \
  b = rotr(b ^ c, 24);                 \
  a = a + b + (y);                     \
  d = rotr(d ^ a, 16);                 \
  c = c + d;                           \
  b = rotr(b ^ c, 63);

template <int R>
inline void round_(uint64_t v[16], const uint64_t m[16]) {
  constexpr const uint8_t *s = kBlake2bSigma[R];
  OVX_LC_B2B_G(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]])
  OVX_LC_B2B_G(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]])
  OVX_LC_B2B_G(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]])
  OVX_LC_B2B_G(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]])
  OVX_LC_B2B_G(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]])
  OVX_LC_B2B_G(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]])
  OVX_LC_B2B_G(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]])
  OVX_LC_B2B_G(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]])
}

#undef OVX_LC_B2B_G

// Advances the byte counter by `inc` and compresses the block; `last` marks the final one.
void compress(BLAKE2B_CTX *ctx, const uint8_t *block, size_t inc, bool last) {
  ctx->t_low += inc;
  if (ctx->t_low < inc) ctx->t_high++;
  OVX_LC_NAMESPACE::blake2b_compress(ctx->h, block, ctx->t_low, ctx->t_high, last);
}

}  // namespace

namespace OVX_LC_NAMESPACE {

void blake2b_compress_portable(uint64_t h[8], const uint8_t *block, uint64_t t_low, uint64_t t_high, bool last) {
  uint64_t m[16];
  for (int i = 0; i < 16; i++) m[i] = load64_le(block + 8 * i);
  uint64_t v[16];
  for (int i = 0; i < 8; i++) {
    v[i] = h[i];
    v[i + 8] = kBlake2bIv[i];
  }
  v[12] ^= t_low;
  v[13] ^= t_high;
  if (last) v[14] = ~v[14];
  round_<0>(v, m);
  round_<1>(v, m);
  round_<2>(v, m);
  round_<3>(v, m);
  round_<4>(v, m);
  round_<5>(v, m);
  round_<6>(v, m);
  round_<7>(v, m);
  round_<8>(v, m);
  round_<9>(v, m);
  round_<10>(v, m);
  round_<11>(v, m);
  for (int i = 0; i < 8; i++) h[i] ^= v[i] ^ v[i + 8];
}

void blake2b_compress(uint64_t h[8], const uint8_t *block, uint64_t t_low, uint64_t t_high, bool last) {
  if (usable(kBlake2bAvx512)) return blake2b_compress_avx512(h, block, t_low, t_high, last);
  if (usable(kBlake2bAvx2)) return blake2b_compress_avx2(h, block, t_low, t_high, last);
  blake2b_compress_portable(h, block, t_low, t_high, last);
}

int blake2b_init_keyed(BLAKE2B_CTX *ctx, size_t out_len, const uint8_t *key, size_t key_len) {
  if (ctx == nullptr || out_len == 0 || out_len > BLAKE2B512_DIGEST_LENGTH || key_len > 64 ||
      (key == nullptr && key_len != 0)) {
    return 0;
  }
  std::memset(ctx, 0, sizeof *ctx);
  std::memcpy(ctx->h, kBlake2bIv, sizeof kBlake2bIv);
  // The parameter block's first word: digest length, key length, fan-out 1, depth 1.
  ctx->h[0] ^= 0x01010000 ^ (uint64_t(key_len) << 8) ^ out_len;
  ctx->out_len = out_len;
  if (key_len != 0) {
    // The key, padded with zeros to a whole block, is the first block of the message.
    std::memcpy(ctx->block, key, key_len);
    ctx->block_used = BLAKE2B_CBLOCK;
  }
  return 1;
}

void blake2b_final(uint8_t *out, BLAKE2B_CTX *ctx) {
  std::memset(ctx->block + ctx->block_used, 0, BLAKE2B_CBLOCK - ctx->block_used);
  compress(ctx, ctx->block, ctx->block_used, true);
  uint8_t digest[BLAKE2B512_DIGEST_LENGTH];
  for (int i = 0; i < 8; i++) {
    for (int j = 0; j < 8; j++) digest[8 * i + j] = uint8_t(ctx->h[i] >> (8 * j));
  }
  std::memcpy(out, digest, ctx->out_len);
  OPENSSL_cleanse(digest, sizeof digest);
  OPENSSL_cleanse(ctx, sizeof *ctx);
}

}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

int BLAKE2B512_Init(BLAKE2B_CTX *b2b) { return blake2b_init_keyed(b2b, BLAKE2B512_DIGEST_LENGTH, nullptr, 0); }

int BLAKE2B512_Update(BLAKE2B_CTX *b2b, const void *data, size_t len) {
  if (b2b == nullptr || (data == nullptr && len != 0)) return 0;
  const uint8_t *in = static_cast<const uint8_t *>(data);
  // The last block is compressed with the final flag, so a full buffer waits until more input
  // shows that it is not the last.
  if (len == 0) return 1;
  const size_t room = BLAKE2B_CBLOCK - b2b->block_used;
  if (len <= room) {
    std::memcpy(b2b->block + b2b->block_used, in, len);
    b2b->block_used += len;
    return 1;
  }
  std::memcpy(b2b->block + b2b->block_used, in, room);
  compress(b2b, b2b->block, BLAKE2B_CBLOCK, false);
  in += room;
  len -= room;
  while (len > BLAKE2B_CBLOCK) {
    compress(b2b, in, BLAKE2B_CBLOCK, false);
    in += BLAKE2B_CBLOCK;
    len -= BLAKE2B_CBLOCK;
  }
  std::memcpy(b2b->block, in, len);
  b2b->block_used = len;
  return 1;
}

int BLAKE2B512_Final(uint8_t out[BLAKE2B512_DIGEST_LENGTH], BLAKE2B_CTX *b2b) {
  if (b2b == nullptr || b2b->out_len != BLAKE2B512_DIGEST_LENGTH) return 0;
  blake2b_final(out, b2b);
  return 1;
}

uint8_t *BLAKE2B512(const uint8_t *data, size_t len, uint8_t out[BLAKE2B512_DIGEST_LENGTH]) {
  BLAKE2B_CTX ctx;
  if (!BLAKE2B512_Init(&ctx) || !BLAKE2B512_Update(&ctx, data, len)) return nullptr;
  blake2b_final(out, &ctx);
  return out;
}

}  // extern "C"
