// ECB, CBC and XTS with the AES instructions. Each entry runs its work in a separate frame and then
// scrubs that frame and the vector registers, since blocks, tweaks and round keys pass through both.
#include <string.h>

#include "crypto/core/aes/aesni_blocks.h"

namespace {

using namespace OVX_LC_NAMESPACE::aesni;

// n (at most N) blocks through N-block routines; the unused lanes carry zero blocks.
template <int N, bool kEncrypt>
OVX_LC_AESNI_INLINE void ecb_group(const uint8_t* in, uint8_t* out, size_t n, const AES_KEY* key, unsigned rounds) {
  __m128i b[N];
  // Unrolled: each block of a group keeps its own register only when the loops over the group are
  // written out; as loops GCC keeps the blocks in memory.
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) b[j] = size_t(j) < n ? load(in + 16 * j) : _mm_setzero_si128();
  crypt<kEncrypt>(b, key, rounds);
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) {
    if (size_t(j) < n) store(out + 16 * j, b[j]);
  }
}

template <bool kEncrypt>
__attribute__((noinline)) OVX_LC_AESNI void ecb(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key) {
  const unsigned rounds = key->rounds;
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) ecb_group<8, kEncrypt>(in, out, 8, key, rounds);
  if (blocks >= 5) {
    ecb_group<8, kEncrypt>(in, out, blocks, key, rounds);
  } else if (blocks >= 3) {
    ecb_group<4, kEncrypt>(in, out, blocks, key, rounds);
  } else if (blocks > 0) {
    ecb_group<2, kEncrypt>(in, out, blocks, key, rounds);
  }
}

// CBC encryption is a chain: one block at a time. A trailing partial block is encrypted as if
// padded with zeros, so out receives a whole block for it.
__attribute__((noinline)) OVX_LC_AESNI void cbc_encrypt(const uint8_t* in, uint8_t* out, size_t length,
                                                        const AES_KEY* key, uint8_t ivec[16]) {
  const unsigned rounds = key->rounds;
  __m128i v = load(ivec);
  for (; length > 0; in += 16, out += 16) {
    __m128i p;
    if (length >= 16) {
      p = load(in);
      length -= 16;
    } else {
      uint8_t last[16] = {};
      memcpy(last, in, length);
      p = load(last);
      OPENSSL_cleanse(last, sizeof last);
      length = 0;
    }
    __m128i b[1] = {_mm_xor_si128(p, v)};
    crypt<true>(b, key, rounds);
    v = b[0];
    store(out, v);
  }
  store(ivec, v);
}

// Decryption has no chain between the block operations: eight at a time, each output XORed with
// the ciphertext before it. All eight inputs are read before any output is written, so in and out
// may be the same buffer.
template <int N>
OVX_LC_AESNI_INLINE void cbc_decrypt_group(const uint8_t* in, uint8_t* out, size_t n, const AES_KEY* key,
                                           unsigned rounds, __m128i& v) {
  __m128i c[N], b[N];
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) b[j] = c[j] = size_t(j) < n ? load(in + 16 * j) : _mm_setzero_si128();
  crypt<false>(b, key, rounds);
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) {
    if (size_t(j) < n) {
      store(out + 16 * j, _mm_xor_si128(b[j], v));
      v = c[j];
    }
  }
}

__attribute__((noinline)) OVX_LC_AESNI void cbc_decrypt(const uint8_t* in, uint8_t* out, size_t blocks,
                                                        const AES_KEY* key, uint8_t ivec[16]) {
  const unsigned rounds = key->rounds;
  __m128i v = load(ivec);
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) cbc_decrypt_group<8>(in, out, 8, key, rounds, v);
  if (blocks >= 5) {
    cbc_decrypt_group<8>(in, out, blocks, key, rounds, v);
  } else if (blocks >= 3) {
    cbc_decrypt_group<4>(in, out, blocks, key, rounds, v);
  } else if (blocks > 0) {
    cbc_decrypt_group<2>(in, out, blocks, key, rounds, v);
  }
  store(ivec, v);
}

// The next XTS tweak, T times x in GF(2^128) with the little-endian convention of IEEE 1619: each
// 64-bit half shifted left by one, the bit out of the low half carried into the high half and the
// bit out of the high half folded back as 0x87, both by mask, without a branch.
OVX_LC_AESNI_INLINE __m128i next_tweak(__m128i t) {
  const __m128i carries = _mm_srai_epi32(_mm_shuffle_epi32(t, 0x13), 31);
  return _mm_xor_si128(_mm_add_epi64(t, t), _mm_and_si128(carries, _mm_setr_epi32(0x87, 0, 1, 0)));
}

// n (at most 6) blocks of XTS: out = E(in ^ T) ^ T, the tweaks advanced past the group.
template <bool kEncrypt>
OVX_LC_AESNI_INLINE void xts_group(const uint8_t* in, uint8_t* out, size_t n, const AES_KEY* key, unsigned rounds,
                                   __m128i& t) {
  __m128i tw[6], b[6];
#pragma GCC unroll 6
  for (int j = 0; j < 6; j++) {
    tw[j] = t;
    b[j] = size_t(j) < n ? _mm_xor_si128(load(in + 16 * j), t) : _mm_setzero_si128();
    if (size_t(j) < n) t = next_tweak(t);
  }
  crypt<kEncrypt>(b, key, rounds);
#pragma GCC unroll 6
  for (int j = 0; j < 6; j++) {
    if (size_t(j) < n) store(out + 16 * j, _mm_xor_si128(b[j], tw[j]));
  }
}

template <bool kEncrypt>
OVX_LC_AESNI_INLINE __m128i xts_block(__m128i in, const AES_KEY* key, unsigned rounds, __m128i t) {
  __m128i b[1] = {_mm_xor_si128(in, t)};
  crypt<kEncrypt>(b, key, rounds);
  return _mm_xor_si128(b[0], t);
}

template <bool kEncrypt>
__attribute__((noinline)) OVX_LC_AESNI void xts(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key1,
                                                const AES_KEY* key2, const uint8_t iv[16]) {
  const unsigned rounds = key1->rounds;
  __m128i t[1] = {load(iv)};
  crypt<true>(t, key2, key2->rounds);
  const size_t tail = length % 16;
  // With a partial block, decryption holds the last whole block back: it needs the tweak after its own.
  size_t blocks = length / 16 - (!kEncrypt && tail != 0 ? 1 : 0);
  for (; blocks >= 6; blocks -= 6, in += 96, out += 96) xts_group<kEncrypt>(in, out, 6, key1, rounds, t[0]);
  if (blocks > 0) {
    xts_group<kEncrypt>(in, out, blocks, key1, rounds, t[0]);
    in += 16 * blocks, out += 16 * blocks;
  }
  if (tail == 0) return;
  // Ciphertext stealing. Encryption: the last whole output block gives up its first bytes as the
  // short final block and is rebuilt from the trailing input and its own remaining bytes, then
  // encrypted with the next tweak. Decryption undoes it with the two tweaks in the other order.
  __m128i last_whole;
  if (kEncrypt) {
    last_whole = load(out - 16);
    out -= 16;
  } else {
    last_whole = xts_block<false>(load(in), key1, rounds, next_tweak(t[0]));
    in += 16;
  }
  uint8_t buf[16];
  store(buf, last_whole);
  uint8_t stolen[16];
  memcpy(stolen, buf, tail);
  memcpy(buf, in, tail);
  store(out, xts_block<kEncrypt>(load(buf), key1, rounds, t[0]));
  memcpy(out + 16, stolen, tail);
  OPENSSL_cleanse(buf, sizeof buf);
  OPENSSL_cleanse(stolen, sizeof stolen);
}

template <bool kEncrypt>
OVX_LC_AESNI_INLINE void xts_entry(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key1,
                                   const AES_KEY* key2, const uint8_t iv[16]) {
  if (length < 16) return;
  xts<kEncrypt>(in, out, length, key1, key2, iv);
  scrub_stack();
  clear_xmm();
}

}  // namespace

extern "C" {

OVX_LC_AESNI void aes_hw_ecb_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key, int enc) {
  if (length < 16) return;
  if (enc) {
    ecb<true>(in, out, length / 16, key);
  } else {
    ecb<false>(in, out, length / 16, key);
  }
  scrub_stack();
  clear_xmm();
}

OVX_LC_AESNI void aes_hw_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key,
                                     uint8_t ivec[16], int enc) {
  if (length == 0) return;
  if (enc) {
    cbc_encrypt(in, out, length, key, ivec);
  } else {
    cbc_decrypt(in, out, length / 16, key, ivec);
  }
  scrub_stack();
  clear_xmm();
}

OVX_LC_AESNI void aes_hw_xts_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key1,
                                     const AES_KEY* key2, const uint8_t iv[16]) {
  xts_entry<true>(in, out, length, key1, key2, iv);
}

OVX_LC_AESNI void aes_hw_xts_decrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key1,
                                     const AES_KEY* key2, const uint8_t iv[16]) {
  xts_entry<false>(in, out, length, key1, key2, iv);
}
}
