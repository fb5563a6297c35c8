// SHA-384, SHA-512, SHA-512/224 and SHA-512/256 (FIPS 180-4): one 128-byte-block compression with a
// 128-bit bit count, truncated per variant on output.
#include <cstddef>

#include "crypto/core/digest/md32_common.h"
#include "crypto/core/sha/internal.h"

using namespace OVX_LC_NAMESPACE;

namespace {

alignas(16) constexpr uint64_t kK[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

int sha512_init(SHA512_CTX *sha, const uint64_t (&iv)[8], unsigned md_len) {
  std::memcpy(sha->h, iv, sizeof(iv));
  sha->Nl = sha->Nh = 0;
  sha->num = 0;
  sha->md_len = md_len;
  return 1;
}

constexpr uint64_t kIv384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                                0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t kIv512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                                0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
constexpr uint64_t kIv512_224[8] = {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82, 0x679dd514582f9fcf,
                                    0x0f6d2b697bd44da8, 0x77e36f7304c48942, 0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
constexpr uint64_t kIv512_256[8] = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151, 0x963877195940eabd,
                                    0x96283ee2a88effe3, 0xbe5e1e2553863992, 0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};

int sha512_import(SHA512_CTX *ctx, const uint8_t *in, uint64_t bits, unsigned md_len) {
  if (bits % 1024 != 0) {
    return 0;
  }
  std::memset(ctx, 0, sizeof(*ctx));
  for (int i = 0; i < 8; i++) ctx->h[i] = load_be64(in + 8 * i);
  ctx->Nl = bits;
  ctx->md_len = md_len;
  return 1;
}

// Two consecutive schedule words, in the 128-bit lanes the compiler has on every x86-64 processor.
using words_x2 = uint64_t __attribute__((vector_size(16)));

inline words_x2 sigma0_x2(words_x2 x) { return (x >> 1 ^ x << 63) ^ (x >> 8 ^ x << 56) ^ (x >> 7); }
inline words_x2 sigma1_x2(words_x2 x) { return (x >> 19 ^ x << 45) ^ (x >> 61 ^ x << 3) ^ (x >> 6); }
// The upper word of lo and the lower word of hi: the pair that starts at an odd index.
inline words_x2 straddle(words_x2 lo, words_x2 hi) { return __builtin_shufflevector(lo, hi, 1, 2); }
inline words_x2 constants_x2(int t) { return words_x2{kK[t], kK[t + 1]}; }

}  // namespace

namespace OVX_LC_NAMESPACE {

void sha512_one_shot(uint8_t *out, size_t out_len, const uint8_t *data, size_t len) {
  constexpr size_t kBlock = SHA512_CBLOCK;
  struct {
    uint64_t h[8];
    alignas(64) uint8_t buf[2 * kBlock];
  } s;
  std::memcpy(s.h, out_len == SHA384_DIGEST_LENGTH ? kIv384 : kIv512, sizeof(s.h));
  const size_t padded = pad_and_hash<kBlock, 16>(s.h, s.buf, data, len, sha512_block_data_order);
  for (size_t i = 0; i < out_len / 8; i++) store_be64(out + 8 * i, s.h[i]);
  OPENSSL_cleanse(&s, offsetof(decltype(s), buf) + padded);
}

}  // namespace OVX_LC_NAMESPACE

extern "C" {

void sha512_block_data_order_nohw(uint64_t *state, const uint8_t *data, size_t blocks) {
  // The rounds are bound by how many instructions the processor can issue and by the rotations,
  // which only some integer units run. So the message schedule runs two words at a time in vector
  // lanes, where its shifts cost no integer unit, fifteen rounds ahead of the rounds that use it; the
  // rounds read W[t] + K[t] from a 16-word ring in memory, adding it straight from there. Both
  // pointers to the ring pass through empty asm so the compiler cannot forward the sums through
  // registers (it would move them lane by lane into integer registers, costing more than the load).
  alignas(16) uint64_t ring[16];
  uint64_t *wk_out = ring;
  const uint64_t *wk = ring;
  __asm__("" : "+r"(wk_out), "+r"(wk));
  for (; blocks > 0; blocks--, data += 128) {
    words_x2 w[8];  // w[i] holds the schedule words 2i and 2i + 1, modulo 16
    // Unrolled: the message schedule and rounds keep their words in registers only when written
    // out.
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) {
      w[i] = words_x2{load_be64(data + 16 * i), load_be64(data + 16 * i + 8)};
      const words_x2 sum = w[i] + constants_x2(2 * i);
      std::memcpy(wk_out + 2 * i, &sum, sizeof(sum));
    }
    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint64_t bc = b ^ c;
#pragma GCC unroll 80
    for (int t = 0; t < 80; t++) {
      sha512_round(a, b, d, e, f, g, h, bc, wk[t & 15]);
      const uint64_t new_a = h;
      h = g;
      g = f;
      f = e;
      e = d;
      d = c;
      c = b;
      b = a;
      a = new_a;
      if (t % 2 == 1 && t < 64) {
        // Words t - 1 and t are used up: their slots take words t + 15 and t + 16.
        const int p = (t / 2) % 8;
        w[p] += sigma0_x2(straddle(w[p], w[(p + 1) % 8])) + straddle(w[(p + 4) % 8], w[(p + 5) % 8]) +
                sigma1_x2(w[(p + 7) % 8]);
        const words_x2 sum = w[p] + constants_x2(t + 15);
        std::memcpy(wk_out + (t + 15) % 16, &sum, sizeof(sum));
      }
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
  OPENSSL_cleanse(ring, sizeof(ring));
}

void sha512_block_data_order(uint64_t *state, const uint8_t *data, size_t blocks) {
  if (usable(kSha512Avx2)) return sha512_block_data_order_avx2(state, data, blocks);
  if (usable(kSha512Avx)) return sha512_block_data_order_avx(state, data, blocks);
  sha512_block_data_order_nohw(state, data, blocks);
}

int SHA384_Init(SHA512_CTX *sha) { return sha512_init(sha, kIv384, SHA384_DIGEST_LENGTH); }
int SHA512_Init(SHA512_CTX *sha) { return sha512_init(sha, kIv512, SHA512_DIGEST_LENGTH); }
int SHA512_224_Init(SHA512_CTX *sha) { return sha512_init(sha, kIv512_224, SHA512_224_DIGEST_LENGTH); }
int SHA512_256_Init(SHA512_CTX *sha) { return sha512_init(sha, kIv512_256, SHA512_256_DIGEST_LENGTH); }

// Copies bytes into the partial block eight at a time. The kernel soon reads the block back in 8-byte
// words, and a word cannot be forwarded from the wider stores of a library memcpy: each such load
// would wait for the stores to reach the cache. The empty asm keeps the compiler from turning the
// loop back into a memcpy call.
static void buffer_bytes(uint8_t *dst, const uint8_t *src, size_t len) {
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t word = load_le64(src + i);
    __asm__("" : "+r"(word));
    store_le64(dst + i, word);
  }
  for (; i < len; i++) dst[i] = src[i];
}

int SHA512_Update(SHA512_CTX *sha, const void *in_void, size_t len) {
  if (len == 0) {
    return 1;
  }
  auto *in = static_cast<const uint8_t *>(in_void);
  uint64_t l = sha->Nl + (uint64_t(len) << 3);
  if (l < sha->Nl) {
    sha->Nh++;
  }
  sha->Nh += uint64_t(len) >> 61;
  sha->Nl = l;

  if (sha->num != 0) {
    size_t n = SHA512_CBLOCK - sha->num;
    if (len < n) {
      buffer_bytes(sha->p + sha->num, in, len);
      sha->num += unsigned(len);
      return 1;
    }
    buffer_bytes(sha->p + sha->num, in, n);
    sha->num = 0;
    sha512_block_data_order(sha->h, sha->p, 1);
    in += n;
    len -= n;
  }
  if (len >= SHA512_CBLOCK) {
    sha512_block_data_order(sha->h, in, len / SHA512_CBLOCK);
    in += len / SHA512_CBLOCK * SHA512_CBLOCK;
    len %= SHA512_CBLOCK;
  }
  if (len != 0) {
    buffer_bytes(sha->p, in, len);
    sha->num = unsigned(len);
  }
  return 1;
}

int SHA384_Update(SHA512_CTX *sha, const void *data, size_t len) { return SHA512_Update(sha, data, len); }
int SHA512_224_Update(SHA512_CTX *sha, const void *data, size_t len) { return SHA512_Update(sha, data, len); }
int SHA512_256_Update(SHA512_CTX *sha, const void *data, size_t len) { return SHA512_Update(sha, data, len); }

int sha512_final_impl(uint8_t *out, SHA512_CTX *sha) {
  uint8_t *p = sha->p;
  size_t n = sha->num;
  p[n++] = 0x80;
  if (n > SHA512_CBLOCK - 16) {
    std::memset(p + n, 0, SHA512_CBLOCK - n);
    sha512_block_data_order(sha->h, p, 1);
    n = 0;
  }
  std::memset(p + n, 0, SHA512_CBLOCK - 16 - n);
  store_be64(p + SHA512_CBLOCK - 16, sha->Nh);
  store_be64(p + SHA512_CBLOCK - 8, sha->Nl);
  sha512_block_data_order(sha->h, p, 1);

  if (out == nullptr) {
    return 0;
  }
  OVX_LC_ASSERT(sha->md_len % 8 == 0 || sha->md_len == 28);
  const size_t words = sha->md_len / 8;
  for (size_t i = 0; i < words; i++) store_be64(out + 8 * i, sha->h[i]);
  if (sha->md_len == 28) {
    store_be32(out + 24, uint32_t(sha->h[3] >> 32));  // the upper half of the fourth word
  }
  return 1;
}

int SHA384_Final(uint8_t out[SHA384_DIGEST_LENGTH], SHA512_CTX *sha) {
  OVX_LC_ASSERT(sha->md_len == SHA384_DIGEST_LENGTH);
  return sha512_final_impl(out, sha);
}
int SHA512_Final(uint8_t out[SHA512_DIGEST_LENGTH], SHA512_CTX *sha) { return sha512_final_impl(out, sha); }
int SHA512_224_Final(uint8_t out[SHA512_224_DIGEST_LENGTH], SHA512_CTX *sha) {
  OVX_LC_ASSERT(sha->md_len == SHA512_224_DIGEST_LENGTH);
  return sha512_final_impl(out, sha);
}
int SHA512_256_Final(uint8_t out[SHA512_256_DIGEST_LENGTH], SHA512_CTX *sha) {
  OVX_LC_ASSERT(sha->md_len == SHA512_256_DIGEST_LENGTH);
  return sha512_final_impl(out, sha);
}

uint8_t *SHA384(const uint8_t *data, size_t len, uint8_t out[SHA384_DIGEST_LENGTH]) {
  sha512_one_shot(out, SHA384_DIGEST_LENGTH, data, len);
  return out;
}

uint8_t *SHA512(const uint8_t *data, size_t len, uint8_t out[SHA512_DIGEST_LENGTH]) {
  sha512_one_shot(out, SHA512_DIGEST_LENGTH, data, len);
  return out;
}

static int sha512_export(const SHA512_CTX *ctx, uint8_t *out, uint64_t *out_bits) {
  if (ctx->Nl % 1024 != 0 || ctx->Nh != 0) {
    return 0;
  }
  for (int i = 0; i < 8; i++) store_be64(out + 8 * i, ctx->h[i]);
  *out_bits = ctx->Nl;
  return 1;
}

int SHA384_export_state(const SHA512_CTX *ctx, uint8_t *out, uint64_t *bits) { return sha512_export(ctx, out, bits); }
int SHA512_export_state(const SHA512_CTX *ctx, uint8_t *out, uint64_t *bits) { return sha512_export(ctx, out, bits); }
int SHA512_224_export_state(const SHA512_CTX *ctx, uint8_t *out, uint64_t *bits) {
  return sha512_export(ctx, out, bits);
}
int SHA512_256_export_state(const SHA512_CTX *ctx, uint8_t *out, uint64_t *bits) {
  return sha512_export(ctx, out, bits);
}

int SHA384_import_state(SHA512_CTX *ctx, const uint8_t *in, uint64_t bits) {
  return sha512_import(ctx, in, bits, SHA384_DIGEST_LENGTH);
}
int SHA512_import_state(SHA512_CTX *ctx, const uint8_t *in, uint64_t bits) {
  return sha512_import(ctx, in, bits, SHA512_DIGEST_LENGTH);
}
int SHA512_224_import_state(SHA512_CTX *ctx, const uint8_t *in, uint64_t bits) {
  return sha512_import(ctx, in, bits, SHA512_224_DIGEST_LENGTH);
}
int SHA512_256_import_state(SHA512_CTX *ctx, const uint8_t *in, uint64_t bits) {
  return sha512_import(ctx, in, bits, SHA512_256_DIGEST_LENGTH);
}

}  // extern "C"
