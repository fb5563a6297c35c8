// ChaCha20. The kernels never wrap the 32-bit block counter inside one call: a request that crosses
// block 0xffffffff is split and the second part starts again at counter 0 with the same nonce.
#include "ovxlc/chacha.h"

#include <string.h>

#include "crypto/chacha/internal.h"
#include "crypto/internal.h"

namespace {

using OVX_LC_NAMESPACE::load_le32;
using OVX_LC_NAMESPACE::rotl32;

// The four steps depend on each other in this order, each using the word just changed. Additions
// wrap modulo 2^32, as the cipher requires.
inline void quarter_round(uint32_t x[16], int a, int b, int c, int d) {
  x[a] += x[b], x[d] = rotl32(x[d] ^ x[a], 16);
  x[c] += x[d], x[b] = rotl32(x[b] ^ x[c], 12);
  x[a] += x[b], x[d] = rotl32(x[d] ^ x[a], 8);
  x[c] += x[d], x[b] = rotl32(x[b] ^ x[c], 7);
}

// Makes one 64-byte key stream block. The state is a 4 x 4 matrix of words: four constants, eight
// key words, the block counter and three nonce words.
void chacha_block(uint8_t out[64], const uint32_t key[8], uint32_t counter, const uint32_t nonce[3]) {
  uint32_t input[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, key[0], key[1],
                              key[2],     key[3],     key[4],     key[5],     key[6], key[7],
                              counter,    nonce[0],   nonce[1],   nonce[2]};
  uint32_t x[16];
  memcpy(x, input, sizeof x);
  for (int i = 0; i < 10; i++) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    // The first four calls mixed the columns; these four mix the diagonals, for instance words 0,
    // 5, 10 and 15. Ten such pairs make the twenty rounds.
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // Without adding the input back, the rounds could be run in reverse to recover the key.
  for (int i = 0; i < 16; i++) x[i] += input[i];
  memcpy(out, x, 64);
  OPENSSL_cleanse(x, sizeof x);
  OPENSSL_cleanse(input, sizeof input);
}

bool buffers_alias(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  uintptr_t pa = uintptr_t(a), pb = uintptr_t(b);
  // Half-open ranges: adjacent buffers do not overlap, and two empty ones never do.
  return pa < pb + b_len && pb < pa + a_len;
}

// Up to 128 bytes the plain kernel wins: it needs no vector set-up. Between 129 and 192 bytes the
// one-block SSSE3 kernel is preferred on the processors (MOVBE without XSAVE) whose four-block pass
// costs more than the blocks it wastes.
void chacha20_chunk(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8], const uint32_t counter[4]) {
  using OVX_LC_NAMESPACE::usable;
  if (len <= 128) return ChaCha20_ctr32_nohw(out, in, len, key, counter);
  if (usable(OVX_LC_NAMESPACE::kChaChaAvx2)) return ChaCha20_ctr32_avx2(out, in, len, key, counter);
  if (usable(OVX_LC_NAMESPACE::kChaChaSsse3x4) && usable(OVX_LC_NAMESPACE::kChaChaSsse3)) {
    const uint32_t word1 = OPENSSL_ia32cap_P[1];
    const bool movbe_no_xsave = (word1 & (1u << 22)) != 0 && (word1 & (1u << 26)) == 0;
    // A request of 129 to 192 bytes is three blocks, so a four-block pass would throw one away.
    if (len <= 192 && movbe_no_xsave) return ChaCha20_ctr32_ssse3(out, in, len, key, counter);
    return ChaCha20_ctr32_ssse3_4x(out, in, len, key, counter);
  }
  // Reached when the one-block kernel is ruled out; the four-block kernel does not depend on it.
  if (usable(OVX_LC_NAMESPACE::kChaChaSsse3x4)) return ChaCha20_ctr32_ssse3_4x(out, in, len, key, counter);
  if (usable(OVX_LC_NAMESPACE::kChaChaSsse3)) return ChaCha20_ctr32_ssse3(out, in, len, key, counter);
  ChaCha20_ctr32_nohw(out, in, len, key, counter);
}

}  // namespace

extern "C" {

void ChaCha20_ctr32_nohw(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                         const uint32_t counter[4]) {
  uint8_t block[64];
  uint32_t ctr = counter[0];
  while (len > 0) {
    // counter + 1 points at the three nonce words, which stay fixed while the counter moves.
    chacha_block(block, key, ctr++, counter + 1);
    // A short last block uses only the front of its key stream; the rest is discarded, so a later
    // call cannot continue from the middle of a block.
    size_t todo = len < 64 ? len : 64;
    for (size_t i = 0; i < todo; i++) out[i] = in[i] ^ block[i];
    in += todo, out += todo, len -= todo;
  }
  OPENSSL_cleanse(block, sizeof block);
}

void CRYPTO_chacha_20(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t key[32],
                      const uint8_t nonce[12], uint32_t counter) {
  // Exact in-place use is allowed because the kernels read each piece before writing it. With a
  // partial overlap, output would overwrite input not yet read.
  OVX_LC_ASSERT(!buffers_alias(out, in_len, in, in_len) || in == out);
  uint32_t key_words[8];
  for (int i = 0; i < 8; i++) key_words[i] = load_le32(key + 4 * i);
  uint32_t block[4] = {counter, load_le32(nonce), load_le32(nonce + 4), load_le32(nonce + 8)};
  while (in_len > 0) {
    uint64_t until_wrap = (uint64_t(1) << 32) - block[0];
    size_t chunk = in_len;
    // Whole blocks decide the split. With counter 0xffffffff one block is left, so 100 bytes
    // become 64 and then 36 from counter 0. With two blocks left, 100 / 64 = 1 is below 2 and the
    // request stays whole.
    if (until_wrap < (uint64_t(1) << 58) && chunk / 64 >= until_wrap) chunk = size_t(until_wrap * 64);
    chacha20_chunk(out, in, chunk, key_words, block);
    in += chunk, out += chunk, in_len -= chunk;
    // The loop runs again only after a split, and the second part then starts at counter 0.
    block[0] = 0;
  }
  OPENSSL_cleanse(key_words, sizeof key_words);
}
}
