// SHA-1 (FIPS 180-4). Kept for HMAC-SHA1, TLS 1.0-1.2 and old signature formats.
#include <cstddef>

#include "crypto/core/digest/md32_common.h"
#include "crypto/core/sha/internal.h"

using namespace OVX_LC_NAMESPACE;

namespace OVX_LC_NAMESPACE {

// Hashes a whole message without a SHA_CTX. The kernel is looked up once and handed to
// hash_and_pad_tail, which leaves the final chaining words in s.h.
void sha1_one_shot(uint8_t out[SHA_DIGEST_LENGTH], const uint8_t *data, size_t len) {
  constexpr size_t kBlock = 64;
  // The chaining words sit right in front of the buffer, so one wipe covers them and the tail.
  struct alignas(64) {
    // 44 unused bytes put the 20 bytes of h at offsets 44 to 63, so buf starts on a 64-byte
    // boundary with no hole between the two.
    uint8_t gap[64 - 20];
    uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    uint8_t buf[2 * kBlock];
  } s;
  static_assert(offsetof(decltype(s), buf) == 64 && offsetof(decltype(s), h) == 44);
  const size_t tail = hash_and_pad_tail<kBlock>(s.h, s.buf, data, len, sha1_block_function());
  for (int i = 0; i < 5; i++) store_be32(out + 4 * i, s.h[i]);
  // Starts at h and runs on into buf: with tail = 10 it clears 20 + 10 bytes. This holds only
  // while h and buf stay adjacent.
  OPENSSL_cleanse(s.h, sizeof s.h + tail);
}

}  // namespace OVX_LC_NAMESPACE

extern "C" {

// Portable kernel: updates state in place, one 64-byte block at a time; with blocks = 0 state is
// unchanged.
void sha1_block_data_order_nohw(uint32_t *state, const uint8_t *data, size_t blocks) {
  uint32_t w[80];
  for (; blocks > 0; blocks--, data += 64) {
    for (int t = 0; t < 16; t++) w[t] = load_be32(data + 4 * t);
    // Each word mixes four earlier ones, so the order must ascend: w[16] comes from w[13], w[8],
    // w[2] and w[0].
    for (int t = 16; t < 80; t++) w[t] = rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; t++) {
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      // Needs the old a to e, so it is computed before the shift below, which moves from e upwards
      // to avoid overwriting a value still to be copied. Sums wrap modulo 2^32.
      uint32_t tmp = rotl32(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = rotl32(b, 30);
      b = a;
      a = tmp;
    }
    // Adding the block's result to its input chaining value, instead of replacing it, is what
    // makes the compression one-way.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
  OPENSSL_cleanse(w, sizeof(w));
}

sha32_block_fn sha1_block_function(void) {
  // The first usable kernel wins, so the order of these tests is the order of preference.
  if (usable(kSha1Hw)) return sha1_block_data_order_hw;
  if (usable(kSha1Avx2)) return sha1_block_data_order_avx2;
  if (usable(kSha1Avx)) return sha1_block_data_order_avx;
  if (usable(kSha1Ssse3)) return sha1_block_data_order_ssse3;
  return sha1_block_data_order_nohw;
}

void sha1_block_data_order(uint32_t *state, const uint8_t *data, size_t blocks) {
  sha1_block_function()(state, data, blocks);
}

int SHA1_Init(SHA_CTX *sha) {
  std::memset(sha, 0, sizeof(*sha));
  sha->h[0] = 0x67452301;
  sha->h[1] = 0xefcdab89;
  sha->h[2] = 0x98badcfe;
  sha->h[3] = 0x10325476;
  sha->h[4] = 0xc3d2e1f0;
  return 1;
}

int SHA1_Update(SHA_CTX *sha, const void *data, size_t len) {
  crypto_md32_update(sha1_block_data_order, sha->h, sha->data, &sha->num, &sha->Nl, &sha->Nh,
                     static_cast<const uint8_t *>(data), len);
  return 1;
}

int SHA1_Final(uint8_t out[SHA_DIGEST_LENGTH], SHA_CTX *sha) {
  crypto_md32_final(sha1_block_data_order, sha->h, sha->data, &sha->num, sha->Nl, sha->Nh, true);
  for (int i = 0; i < 5; i++) store_be32(out + 4 * i, sha->h[i]);
  return 1;
}

uint8_t *SHA1(const uint8_t *data, size_t len, uint8_t out[SHA_DIGEST_LENGTH]) {
  sha1_one_shot(out, data, len);
  return out;
}

int SHA1_export_state(const SHA_CTX *ctx, uint8_t *out, uint64_t *out_bits) {
  return md32_export_state(ctx->h, 5, ctx->Nl, ctx->Nh, out, out_bits);
}

int SHA1_import_state(SHA_CTX *ctx, const uint8_t *in, uint64_t bits) {
  // An import carries no partial block, so the bit count must end on one: 1024 is accepted, 1000
  // is refused before ctx is touched.
  if (bits % 512 != 0) {
    return 0;
  }
  std::memset(ctx, 0, sizeof(*ctx));
  return md32_import_state(ctx->h, 5, &ctx->Nl, &ctx->Nh, in, bits);
}

}  // extern "C"
