// AES with the processor's AES instructions: key schedules, one block, and counter mode (ECB, CBC
// and XTS are in aes_hw_modes.cpp).
//
// The schedule is the FIPS 197 expansion in cipher-state byte order, but `rounds` holds Nr - 1 (9, 11
// or 13): the count of full AESENC rounds between the whitening key and the AESENCLAST key. Only the
// rounds + 2 round keys in use and the `rounds` word are ever written.
#include <immintrin.h>
#include <string.h>

#include "crypto/core/aes/aesni_blocks.h"

namespace {

using namespace OVX_LC_NAMESPACE::aesni;

// SubWord(RotWord(w)) XOR rcon in lane 0 (rotate: true) or SubWord(w) alone (rotate: false).
// AESKEYGENASSIST form: lane 1 of its result is RotWord(SubWord(w)) ^ rcon, lane 0 SubWord(w).
OVX_LC_AESNI uint32_t sub_word_keygenassist(uint32_t w, uint32_t rcon, bool rotate) {
  __m128i v = _mm_shuffle_epi32(_mm_cvtsi32_si128(int(w)), 0);
  // The round constant is an immediate: one instruction per constant.
  switch (rcon) {
#define OVX_LC_RCON(c) \
  case c:              \
    v = _mm_aeskeygenassist_si128(v, c); break;
    OVX_LC_RCON(0x00) OVX_LC_RCON(0x01) OVX_LC_RCON(0x02) OVX_LC_RCON(0x04) OVX_LC_RCON(0x08)
    OVX_LC_RCON(0x10) OVX_LC_RCON(0x20) OVX_LC_RCON(0x40) OVX_LC_RCON(0x80) OVX_LC_RCON(0x1b)
    OVX_LC_RCON(0x36)
#undef OVX_LC_RCON
    default: __builtin_unreachable();
  }
  return uint32_t(_mm_cvtsi128_si32(rotate ? _mm_shuffle_epi32(v, 0x55) : v));
}

// Byte-shuffle form: broadcast the (rotated) word, then AESENCLAST with four copies of rcon. With
// all four columns equal ShiftRows changes nothing, leaving SubBytes and the rcon XOR.
OVX_LC_AESNI uint32_t sub_word_aesenclast(uint32_t w, uint32_t rcon, bool rotate) {
  const __m128i rot = _mm_setr_epi8(1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0);
  const __m128i bcast = _mm_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
  __m128i v = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(w)), rotate ? rot : bcast);
  v = _mm_aesenclast_si128(v, _mm_set1_epi32(int(rcon)));
  return uint32_t(_mm_cvtsi128_si32(v));
}

// The FIPS 197 key expansion (words as they sit in memory: byte 0 of a word is its first byte, so a
// little-endian load makes RotWord a right rotation by 8 bits, handled inside the SubWord helpers).
OVX_LC_AESNI void expand_key(const uint8_t* user_key, unsigned nk, uint32_t* w, unsigned total,
                             bool shuffle_form) {
  memcpy(w, user_key, 4 * nk);
  uint32_t rcon = 1;
  for (unsigned i = nk; i < total; i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = shuffle_form ? sub_word_aesenclast(t, rcon, true) : sub_word_keygenassist(t, rcon, true);
      rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x11b : 0);
    } else if (nk == 8 && i % nk == 4) {
      t = shuffle_form ? sub_word_aesenclast(t, 0, false) : sub_word_keygenassist(t, 0, false);
    }
    w[i] = w[i - nk] ^ t;
  }
}

// Counter mode in its own frame, so that the entry can scrub it in a build that spills. The counter
// stays in a vector (native order, lane 3) so that no scalar copy of it can become the loop's
// induction variable: callers may treat the IV as secret.
// Swaps the last four bytes: lane 3 becomes the counter as a number, and back.
OVX_LC_AESNI_INLINE __m128i swap_counter(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12));
}

template <int N>
OVX_LC_AESNI_INLINE void ctr32_group(const uint8_t* in, uint8_t* out, size_t n, const AES_KEY* key,
                                     __m128i& ctr, unsigned rounds) {
  __m128i b[N];
  // Unrolled: each block of a group keeps its own register only when the loops over the group are
  // written out; as loops GCC keeps the blocks in memory.
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) b[j] = swap_counter(_mm_add_epi32(ctr, _mm_setr_epi32(0, 0, 0, j)));
  ctr = _mm_add_epi32(ctr, _mm_setr_epi32(0, 0, 0, int(n)));
  full_rounds<true>(b, key, rounds);
  // The input XOR rides in the last round key. A short group computes all N blocks and keeps n.
  const __m128i last = round_key(key, rounds + 1);
#pragma GCC unroll 8
  for (int j = 0; j < N; j++) {
    if (size_t(j) < n) store(out + 16 * j, _mm_aesenclast_si128(b[j], _mm_xor_si128(last, load(in + 16 * j))));
  }
}

__attribute__((noinline)) OVX_LC_AESNI void ctr32_blocks(const uint8_t* in, uint8_t* out, size_t blocks,
                                                         const AES_KEY* key, const uint8_t ivec[16]) {
  const unsigned rounds = key->rounds;
  __m128i ctr = swap_counter(load(ivec));
  // Eight blocks in flight hide the AESENC latency.
  for (; blocks >= 8; blocks -= 8, in += 128, out += 128) ctr32_group<8>(in, out, 8, key, ctr, rounds);
  if (blocks >= 4) {
    ctr32_group<8>(in, out, blocks, key, ctr, rounds);
  } else if (blocks > 0) {
    ctr32_group<3>(in, out, blocks, key, ctr, rounds);
  }
}

}  // namespace

extern "C" {

OVX_LC_AESNI int aes_hw_set_encrypt_key(const uint8_t* user_key, unsigned bits, AES_KEY* key) {
  if (user_key == nullptr || key == nullptr) return -1;
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  const unsigned nk = unsigned(bits) / 32, rounds = nk + 5, total = 4 * (rounds + 2);
  // AVX without bit 11 takes the shuffle form; the library's capability set-up always clears bit 11.
  const bool shuffle_form = (OPENSSL_ia32cap_P[1] & 0x10000800u) == 0x10000000u;
  uint32_t w[60];
  expand_key(user_key, nk, w, total, shuffle_form);
  memcpy(key->rd_key, w, 4 * total);
  key->rounds = rounds;
  OPENSSL_cleanse(w, sizeof w);
  clear_xmm();
  return 0;
}

OVX_LC_AESNI int aes_hw_set_decrypt_key(const uint8_t* user_key, unsigned bits, AES_KEY* key) {
  int ret = aes_hw_set_encrypt_key(user_key, bits, key);
  if (ret != 0) return ret;
  // The equivalent inverse cipher: keys in reverse order, the inner ones through InvMixColumns.
  __m128i* rk = reinterpret_cast<__m128i*>(key->rd_key);
  const unsigned nr = key->rounds + 1;
  __m128i a = _mm_loadu_si128(rk), b = _mm_loadu_si128(rk + nr);
  _mm_storeu_si128(rk, b);
  _mm_storeu_si128(rk + nr, a);
  for (unsigned i = 1, j = nr - 1; i < j; i++, j--) {
    a = _mm_aesimc_si128(_mm_loadu_si128(rk + i));
    b = _mm_aesimc_si128(_mm_loadu_si128(rk + j));
    _mm_storeu_si128(rk + i, b);
    _mm_storeu_si128(rk + j, a);
  }
  _mm_storeu_si128(rk + nr / 2, _mm_aesimc_si128(_mm_loadu_si128(rk + nr / 2)));
  clear_xmm();
  return 0;
}

OVX_LC_AESNI void aes_hw_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) {
  const unsigned rounds = key->rounds;
  __m128i b[1] = {load(in)};
  crypt<true>(b, key, rounds);
  store(out, b[0]);
  clear_xmm();
}

OVX_LC_AESNI void aes_hw_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) {
  __m128i b[1] = {load(in)};
  crypt<false>(b, key, key->rounds);
  store(out, b[0]);
  clear_xmm();
}

OVX_LC_AESNI void aes_hw_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks,
                                              const AES_KEY* key, const uint8_t ivec[16]) {
  if (blocks == 0) return;
  ctr32_blocks(in, out, blocks, key, ivec);
  // Optimised, the loop keeps its blocks, counter and round keys in vector registers and stores
  // nothing to its frame (ovx_lc_stack_free_kernels checks the object code), so only the registers
  // need clearing. Unoptimised code keeps every local in the frame.
#ifndef __OPTIMIZE__
  scrub_stack();
#endif
  clear_xmm();
}
}
