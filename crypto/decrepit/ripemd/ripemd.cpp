// RIPEMD-160 (Dobbertin, Bosselaers, Preneel): two parallel five-round lines on little-endian words.
#include "crypto/core/digest/md32_common.h"
#include "ovxlc/ripemd.h"

using namespace OVX_LC_NAMESPACE;

namespace {

// Message word taken by the left line at step j; kRp serves the right line. Each run of 16 entries
// is one round and a permutation of 0 to 15, so a round uses every word once. The rows here hold
// 20 entries and do not line up with rounds.
constexpr int kR[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8, 9,  10, 11, 12, 13, 14, 15, 7, 4,  13, 1,
                        10, 6, 15, 3,  12, 0,  9,  5,  2, 14, 11, 8,  3,  10, 14, 4,  9, 15, 8,  1,
                        2,  7, 0,  6,  13, 11, 5,  12, 1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15,
                        14, 5, 6,  2,  4,  0,  5,  9,  7, 12, 2,  10, 14, 1,  3,  8,  11, 6, 15, 13};
constexpr int kRp[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7,
                         0,  13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,  15, 5,  1,  3,  7,  14, 6,  9,
                         11, 8,  12, 2,  10, 0,  4,  13, 8,  6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13,
                         9,  7,  10, 14, 12, 15, 10, 4,  1,  5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
// Rotation counts for the same steps. Both tables stay within 5 to 15, so rotl32 is not asked to
// rotate by 0 or 32.
constexpr int kS[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                        11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                        14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                        8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr int kSp[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                         12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                         12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                         12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
constexpr uint32_t kK[5] = {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
constexpr uint32_t kKp[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000};

uint32_t f(int j, uint32_t x, uint32_t y, uint32_t z) {
  switch (j / 16) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
  }
}

}  // namespace

extern "C" {
void ripemd160_block_data_order(uint32_t *state, const uint8_t *data, size_t blocks)
    OVX_LC_SYM(ripemd160_block_data_order);

void ripemd160_block_data_order(uint32_t *h, const uint8_t *data, size_t blocks) {
  uint32_t x[16];
  for (; blocks > 0; blocks--, data += 64) {
    for (int i = 0; i < 16; i++) x[i] = load_le32(data + 4 * i);
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
    uint32_t ar = h[0], br = h[1], cr = h[2], dr = h[3], er = h[4];
    for (int j = 0; j < 80; j++) {
      // t keeps the new b until the other registers have shifted, since c still needs the old b.
      // At j = 16 this adds word kR[16] = 7 and kK[1], then rotates by kS[16] = 7.
      uint32_t t = rotl32(al + f(j, bl, cl, dl) + x[kR[j]] + kK[j / 16], kS[j]) + el;
      al = el;
      el = dl;
      dl = rotl32(cl, 10);
      cl = bl;
      bl = t;
      t = rotl32(ar + f(79 - j, br, cr, dr) + x[kRp[j]] + kKp[j / 16], kSp[j]) + er;
      ar = er;
      er = dr;
      dr = rotl32(cr, 10);
      cr = br;
      br = t;
    }
    // The two lines are folded in crosswise, each sum using a different old state word. The new
    // h[0] waits in t because h[4] still needs the old h[0].
    uint32_t t = h[1] + cl + dr;
    h[1] = h[2] + dl + er;
    h[2] = h[3] + el + ar;
    h[3] = h[4] + al + br;
    h[4] = h[0] + bl + cr;
    h[0] = t;
  }
  // x still holds the words of the last message block.
  OPENSSL_cleanse(x, sizeof(x));
}

int RIPEMD160_Init(RIPEMD160_CTX *ctx) {
  // Also zeroes num, Nl and Nh, so a reused context starts with no buffered bytes and no length.
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->h[0] = 0x67452301;
  ctx->h[1] = 0xefcdab89;
  ctx->h[2] = 0x98badcfe;
  ctx->h[3] = 0x10325476;
  ctx->h[4] = 0xc3d2e1f0;
  return 1;
}

int RIPEMD160_Update(RIPEMD160_CTX *ctx, const void *data, size_t len) {
  crypto_md32_update(ripemd160_block_data_order, ctx->h, ctx->data, &ctx->num, &ctx->Nl, &ctx->Nh,
                     static_cast<const uint8_t *>(data), len);
  return 1;
}

int RIPEMD160_Final(uint8_t out[RIPEMD160_DIGEST_LENGTH], RIPEMD160_CTX *ctx) {
  crypto_md32_final(ripemd160_block_data_order, ctx->h, ctx->data, &ctx->num, ctx->Nl, ctx->Nh, false);
  // The state is the digest only after the final call above has run. Words go out low byte first,
  // so 0x67452301 would be written as 01 23 45 67.
  for (int i = 0; i < 5; i++) store_le32(out + 4 * i, ctx->h[i]);
  return 1;
}

}  // extern "C"
