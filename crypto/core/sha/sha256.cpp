// SHA-224 and SHA-256 (FIPS 180-4).
#include <cstddef>

#include "crypto/core/digest/md32_common.h"
#include "crypto/core/sha/internal.h"

using namespace OVX_LC_NAMESPACE;

namespace {

constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

int sha256_final_len(uint8_t *out, SHA256_CTX *sha, unsigned want_len) {
  crypto_md32_final(sha256_block_data_order, sha->h, sha->data, &sha->num, sha->Nl, sha->Nh, true);
  if (sha->md_len != want_len) {
    return 0;
  }
  for (unsigned i = 0; i < want_len / 4; i++) store_be32(out + 4 * i, sha->h[i]);
  return 1;
}

constexpr uint32_t kIv224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr uint32_t kIv256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
}  // namespace

namespace OVX_LC_NAMESPACE {

namespace {

constexpr size_t kBlock = 64;

// The one-shots' working state, wiped once: the chaining words, right in front of the buffer, and
// the bytes of the buffer that held message or key.
struct alignas(64) OneShotScratch {
  uint8_t gap[32];
  uint32_t h[8];
  uint8_t buf[4 * kBlock];
  // What to wipe after `held` bytes of buf held message or key: from h on.
  void wipe(size_t held) { OPENSSL_cleanse(h, sizeof h + held); }
};
static_assert(offsetof(OneShotScratch, buf) == 64 && offsetof(OneShotScratch, h) == 32);

// Hashes head (0 or 64 bytes) || data into s->h, from the IV of an out_len-byte digest; returns
// the bytes of buf that held message or key.
size_t one_shot_blocks(OneShotScratch *s, size_t out_len, const uint8_t *head, size_t head_len, const uint8_t *data,
                     size_t len) {
  std::memcpy(s->h, out_len == 28 ? kIv224 : kIv256, sizeof(s->h));
  if (head_len == 0) return hash_and_pad_tail<kBlock>(s->h, s->buf, data, len, sha256_block_function());
  size_t tail = 0;  // bytes of key and message in buf
  if (head_len + len + 9 <= sizeof(s->buf)) {
    if (head != s->buf) std::memcpy(s->buf, head, head_len);
    if (len != 0) std::memcpy(s->buf + head_len, data, len);
    tail = head_len + len;
  } else {
    sha256_block_data_order(s->h, head, 1);
    sha256_block_data_order(s->h, data, len / kBlock);
    tail = len % kBlock;
    if (tail != 0) std::memcpy(s->buf, data + len - tail, tail);
  }
  // FIPS 180-4, 5.1.1: 0x80, zeros, and the message length in bits, big-endian, ending a block.
  const size_t padded = (tail + 8) / kBlock * kBlock + kBlock;
  s->buf[tail] = 0x80;
  std::memset(s->buf + tail + 1, 0, padded - 8 - tail - 1);
  store_be64(s->buf + padded - 8, (uint64_t(head_len) + len) * 8);
  sha256_block_data_order(s->h, s->buf, padded / kBlock);
  return padded;  // the key block too, where it was written into buf
}

void write_digest(uint8_t *out, size_t out_len, const uint32_t *h) {
  for (size_t i = 0; i < out_len / 4; i++) store_be32(out + 4 * i, h[i]);
}

// The padded key block key ^ mask, 16 bytes at a time.
void xor_key(uint8_t *out, const uint8_t *key, uint8_t mask) {
  typedef uint8_t Lane __attribute__((vector_size(16)));
  for (size_t i = 0; i < kBlock; i += 16) {
    Lane v;
    std::memcpy(&v, key + i, 16);
    v ^= mask;
    std::memcpy(out + i, &v, 16);
  }
}

}  // namespace

void sha256_one_shot(uint8_t *out, size_t out_len, const uint8_t *head, size_t head_len, const uint8_t *data,
                     size_t len) {
  OVX_LC_ASSERT((out_len == 28 || out_len == 32) && (head_len == 0 || head_len == kBlock));
  OneShotScratch s;
  const size_t held = one_shot_blocks(&s, out_len, head, head_len, data, len);
  write_digest(out, out_len, s.h);
  s.wipe(held);
}

void sha256_hmac_one_shot(uint8_t *out, size_t out_len, const uint8_t key_block[64], const uint8_t *data,
                          size_t len) {
  OVX_LC_ASSERT(out_len == 28 || out_len == 32);
  OneShotScratch s;
  uint8_t inner[32];
  // The inner pad goes straight into the message buffer where the message fits beside it.
  const bool in_place = kBlock + len + 9 <= sizeof(s.buf);
  alignas(64) uint8_t ipad[kBlock];
  xor_key(in_place ? s.buf : ipad, key_block, 0x36);
  const size_t inner_padded = one_shot_blocks(&s, out_len, in_place ? s.buf : ipad, kBlock, data, len);
  write_digest(inner, out_len, s.h);
  xor_key(s.buf, key_block, 0x5c);
  const size_t outer_padded = one_shot_blocks(&s, out_len, s.buf, kBlock, inner, out_len);
  write_digest(out, out_len, s.h);
  s.wipe(inner_padded > outer_padded ? inner_padded : outer_padded);
  OPENSSL_cleanse(inner, sizeof(inner));
  if (!in_place) OPENSSL_cleanse(ipad, sizeof(ipad));
}

}  // namespace OVX_LC_NAMESPACE

extern "C" {

void sha256_block_data_order_nohw(uint32_t *state, const uint8_t *data, size_t blocks) {
  uint32_t w[64];
  for (; blocks > 0; blocks--, data += 64) {
    for (int t = 0; t < 16; t++) w[t] = load_be32(data + 4 * t);
    // Unrolled: the message schedule and rounds keep their words in registers only when written
    // out.
#pragma GCC unroll 48
    for (int t = 16; t < 64; t++) {
      uint32_t s0 = rotr32(w[t - 15], 7) ^ rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
      uint32_t s1 = rotr32(w[t - 2], 17) ^ rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 64
    for (int t = 0; t < 64; t++) {
      uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) + kK[t] + w[t];
      uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
  OPENSSL_cleanse(w, sizeof(w));
}

sha32_block_fn sha256_block_function(void) {
  if (usable(kSha256Hw)) return sha256_block_data_order_hw;
  if (usable(kSha256Avx)) return sha256_block_data_order_avx;
  if (usable(kSha256Ssse3)) return sha256_block_data_order_ssse3;
  return sha256_block_data_order_nohw;
}

// Asked on every call of the streaming path (Update, Final, HMAC's blocks): the checks inline and
// each kernel a direct call, which a call of sha256_block_function and its pointer would slow.
void sha256_block_data_order(uint32_t *state, const uint8_t *data, size_t blocks) {
  if (usable(kSha256Hw)) return sha256_block_data_order_hw(state, data, blocks);
  if (usable(kSha256Avx)) return sha256_block_data_order_avx(state, data, blocks);
  if (usable(kSha256Ssse3)) return sha256_block_data_order_ssse3(state, data, blocks);
  sha256_block_data_order_nohw(state, data, blocks);
}

int SHA224_Init(SHA256_CTX *sha) {
  std::memset(sha, 0, sizeof(*sha));
  std::memcpy(sha->h, kIv224, sizeof(kIv224));
  sha->md_len = SHA224_DIGEST_LENGTH;
  return 1;
}

int SHA256_Init(SHA256_CTX *sha) {
  std::memset(sha, 0, sizeof(*sha));
  std::memcpy(sha->h, kIv256, sizeof(kIv256));
  sha->md_len = SHA256_DIGEST_LENGTH;
  return 1;
}

int SHA256_Update(SHA256_CTX *sha, const void *data, size_t len) {
  crypto_md32_update(sha256_block_data_order, sha->h, sha->data, &sha->num, &sha->Nl, &sha->Nh,
                     static_cast<const uint8_t *>(data), len);
  return 1;
}

int SHA224_Update(SHA256_CTX *sha, const void *data, size_t len) { return SHA256_Update(sha, data, len); }

int SHA224_Final(uint8_t out[SHA224_DIGEST_LENGTH], SHA256_CTX *sha) {
  return sha256_final_len(out, sha, SHA224_DIGEST_LENGTH);
}

int SHA256_Final(uint8_t out[SHA256_DIGEST_LENGTH], SHA256_CTX *sha) {
  return sha256_final_len(out, sha, SHA256_DIGEST_LENGTH);
}

uint8_t *SHA224(const uint8_t *data, size_t len, uint8_t out[SHA224_DIGEST_LENGTH]) {
  sha256_one_shot(out, SHA224_DIGEST_LENGTH, nullptr, 0, data, len);
  return out;
}

uint8_t *SHA256(const uint8_t *data, size_t len, uint8_t out[SHA256_DIGEST_LENGTH]) {
  sha256_one_shot(out, SHA256_DIGEST_LENGTH, nullptr, 0, data, len);
  return out;
}

int SHA256_export_state(const SHA256_CTX *ctx, uint8_t *out, uint64_t *out_bits) {
  // All eight words, also for SHA-224.
  return md32_export_state(ctx->h, 8, ctx->Nl, ctx->Nh, out, out_bits);
}

int SHA224_export_state(const SHA256_CTX *ctx, uint8_t *out, uint64_t *out_bits) {
  return SHA256_export_state(ctx, out, out_bits);
}

static int sha256_import(SHA256_CTX *ctx, const uint8_t *in, uint64_t bits, unsigned md_len) {
  if (bits % 512 != 0) {
    return 0;
  }
  std::memset(ctx, 0, sizeof(*ctx));
  ctx->md_len = md_len;
  return md32_import_state(ctx->h, 8, &ctx->Nl, &ctx->Nh, in, bits);
}

int SHA224_import_state(SHA256_CTX *ctx, const uint8_t *in, uint64_t bits) {
  return sha256_import(ctx, in, bits, SHA224_DIGEST_LENGTH);
}

int SHA256_import_state(SHA256_CTX *ctx, const uint8_t *in, uint64_t bits) {
  return sha256_import(ctx, in, bits, SHA256_DIGEST_LENGTH);
}

}  // extern "C"
