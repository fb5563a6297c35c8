// MD4 (RFC 1320): three rounds on little-endian message words.
#include "crypto/core/digest/md32_common.h"
#include "ovxlc/md4.h"

using namespace OVX_LC_NAMESPACE;

extern "C" {
// Folds input 64 bytes at a time into four chaining words. MD4_Init loads the starting words, and
// MD4_Update and MD4_Final pass md4_block_data_order to the shared md32 helpers as the routine
// that absorbs whole blocks. All progress between calls lives in the context, so MD4_Init must
// come first and MD4_Final last.
void md4_block_data_order(uint32_t *state, const uint8_t *data, size_t blocks) OVX_LC_SYM(md4_block_data_order);

void md4_block_data_order(uint32_t *state, const uint8_t *data, size_t blocks) {
  static constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static constexpr int kShift1[4] = {3, 7, 11, 19}, kShift2[4] = {3, 5, 9, 13}, kShift3[4] = {3, 9, 11, 15};
  uint32_t x[16];
  for (; blocks > 0; blocks--, data += 64) {
    for (int i = 0; i < 16; i++) x[i] = load_le32(data + 4 * i);
    uint32_t s[4] = {state[0], state[1], state[2], state[3]};
    // Each step updates a, d, c, b in turn: word (4 - i) mod 4 of the rotating state.
    for (int i = 0; i < 48; i++) {
      // At i = 1 the target is s[3] while b, c and d read s[0], s[1] and s[2]; turning the indexes
      // saves moving the words after each step.
      uint32_t &a = s[(4 - i % 4) % 4];
      uint32_t b = s[(5 - i % 4) % 4], c = s[(6 - i % 4) % 4], d = s[(7 - i % 4) % 4];
      uint32_t v;
      if (i < 16) {
        v = a + ((b & c) | (~b & d)) + x[i];
        a = rotl32(v, kShift1[i % 4]);
      } else if (i < 32) {
        v = a + ((b & c) | (b & d) | (c & d)) + x[kOrder2[i - 16]] + 0x5a827999;
        a = rotl32(v, kShift2[i % 4]);
      } else {
        v = a + (b ^ c ^ d) + x[kOrder3[i - 32]] + 0x6ed9eba1;
        a = rotl32(v, kShift3[i % 4]);
      }
    }
    // Adding the block's input state back in keeps the 48 steps, which are invertible on their
    // own, from being run backwards.
    for (int i = 0; i < 4; i++) state[i] += s[i];
  }
  OPENSSL_cleanse(x, sizeof(x));
}

int MD4_Init(MD4_CTX *md4) {
  std::memset(md4, 0, sizeof(*md4));
  md4->h[0] = 0x67452301;
  md4->h[1] = 0xefcdab89;
  md4->h[2] = 0x98badcfe;
  md4->h[3] = 0x10325476;
  return 1;
}

int MD4_Update(MD4_CTX *md4, const void *data, size_t len) {
  crypto_md32_update(md4_block_data_order, md4->h, md4->data, &md4->num, &md4->Nl, &md4->Nh,
                     static_cast<const uint8_t *>(data), len);
  return 1;
}

int MD4_Final(uint8_t out[MD4_DIGEST_LENGTH], MD4_CTX *md4) {
  crypto_md32_final(md4_block_data_order, md4->h, md4->data, &md4->num, md4->Nl, md4->Nh, false);
  // The digest is the four words in order, each least significant byte first.
  for (int i = 0; i < 4; i++) store_le32(out + 4 * i, md4->h[i]);
  return 1;
}

}  // extern "C"
