// MD5 (RFC 1321), on the md32 buffering with a little-endian length and output.
#include "crypto/core/digest/md32_common.h"
#include "crypto/core/md5/internal.h"
#include "ovxlc/md5.h"

using namespace OVX_LC_NAMESPACE;

namespace {

// RFC 1321 3.4: per-round shifts and the sine-derived constants T[i] = floor(2^32 |sin(i + 1)|).
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
// The sine's argument is in radians: |sin(1)| is about 0.84147, and times 2^32 this gives
// 0xd76aa478, the first entry. Each two rows serve one round.
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Buffered updates, finishing and the one-shot all come through here, so both transforms must give
// identical states for the same blocks.
void md5_block_data_order(uint32_t *state, const uint8_t *data, size_t blocks) {
  if (usable(kMd5Asm)) return md5_block_asm_data_order(state, data, blocks);
  md5_block_data_order_nohw(state, data, blocks);
}

}  // namespace

extern "C" {

void md5_block_data_order_nohw(uint32_t *state, const uint8_t *data, size_t blocks) {
  uint32_t x[16];
  for (; blocks > 0; blocks--, data += 64) {
    for (int i = 0; i < 16; i++) x[i] = load_le32(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
      uint32_t f;
      int g;
      if (i < 16) {
        // Picks the bit of c where b is 1 and the bit of d where b is 0.
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (b & d) | (c & ~d);
        // Each round reads all 16 words once in its own order. Here i = 16 gives 81 % 16 = 1 and i
        // = 17 gives 86 % 16 = 6.
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // The order of these moves matters: f was taken from the old values, d is saved before it is
      // overwritten, and the sum reads a before a receives the saved d.
      uint32_t t = d;
      d = c;
      c = b;
      b = b + rotl32(a + f + kT[i] + x[g], kShift[i]);
      a = t;
    }
    // The block's input state is added back modulo 2^32, and the result is the input of the next
    // block.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
  // The words are copies of message data. One wipe after the loop is enough, since each block
  // overwrites the same array.
  OPENSSL_cleanse(x, sizeof(x));
}

int MD5_Init(MD5_CTX *md5) {
  // Clears the buffered byte count and both halves of the bit length along with the buffer.
  std::memset(md5, 0, sizeof(*md5));
  md5->h[0] = 0x67452301;
  md5->h[1] = 0xefcdab89;
  md5->h[2] = 0x98badcfe;
  md5->h[3] = 0x10325476;
  return 1;
}

int MD5_Update(MD5_CTX *md5, const void *data, size_t len) {
  crypto_md32_update(md5_block_data_order, md5->h, md5->data, &md5->num, &md5->Nl, &md5->Nh,
                     static_cast<const uint8_t *>(data), len);
  return 1;
}

int MD5_Final(uint8_t out[MD5_DIGEST_LENGTH], MD5_CTX *md5) {
  crypto_md32_final(md5_block_data_order, md5->h, md5->data, &md5->num, md5->Nl, md5->Nh, false);
  // Four words of four bytes, least significant byte first, make the 16-byte digest.
  for (int i = 0; i < 4; i++) store_le32(out + 4 * i, md5->h[i]);
  return 1;
}

uint8_t *MD5(const uint8_t *data, size_t len, uint8_t out[MD5_DIGEST_LENGTH]) {
  return one_shot_digest<MD5_CTX>(MD5_Init, MD5_Update, MD5_Final, data, len, out);
}

int MD5_export_state(const MD5_CTX *ctx, uint8_t *out, uint64_t *out_bits) {
  // Big-endian words like the SHA family, although MD5 itself is little-endian.
  return md32_export_state(ctx->h, 4, ctx->Nl, ctx->Nh, out, out_bits);
}

int MD5_import_state(MD5_CTX *ctx, const uint8_t *in, uint64_t bits) {
  // Only whole 64-byte blocks can be resumed, because the exported state carries no buffered
  // bytes: 1024 bits is accepted, 520 is not. The refusal comes before the memset, so it leaves
  // the context as it was.
  if (bits % 512 != 0) {
    return 0;
  }
  std::memset(ctx, 0, sizeof(*ctx));
  return md32_import_state(ctx->h, 4, &ctx->Nl, &ctx->Nh, in, bits);
}

}  // extern "C"
