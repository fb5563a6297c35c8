// x86-64 ChaCha20 kernels: one block per pass on 128-bit rows (SSSE3), four blocks word-sliced on
// 128-bit vectors (SSSE3) and eight blocks word-sliced on 256-bit vectors (AVX2). All write the same
// bytes as the portable kernel; branches depend on the length only.
#include <immintrin.h>

#include <string.h>

#include "crypto/chacha/internal.h"
#include "crypto/chacha/avx2_blocks.h"

namespace {

// The target attribute lets these helpers use SSSE3 without a flag for the whole file. Being
// always inlined, they may be called only from functions whose own target includes SSSE3.
#define OVX_SSSE3 __attribute__((target("ssse3"), always_inline)) inline

using OVX_LC_NAMESPACE::chacha_avx2::kRot16;
using OVX_LC_NAMESPACE::chacha_avx2::kRot8;
using OVX_LC_NAMESPACE::chacha_avx2::kSigma;

// Unaligned access, since callers' buffers, keys and counters need not be 16-byte aligned.
OVX_SSSE3 __m128i load128(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
OVX_SSSE3 void store128(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }

template <int n>
OVX_SSSE3 __m128i rotl(__m128i x) {
  // Rotations by 16 and 8 move whole bytes, so one shuffle does them; 12 and 7 need two shifts and
  // an OR.
  if constexpr (n == 16) return _mm_shuffle_epi8(x, load128(kRot16));
  if constexpr (n == 8) return _mm_shuffle_epi8(x, load128(kRot8));
  return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// The quarter round on whatever vector type holds the words (rows or slices).
#define OVX_QR(T, a, b, c, d)                       \
  a = add(a, b), d = rotl<16>(T(d, a));             \
  c = add(c, d), b = rotl<12>(T(b, c));             \
  a = add(a, b), d = rotl<8>(T(d, a));              \
  c = add(c, d), b = rotl<7>(T(b, c))

// OVX_QR calls add by this name, so a new vector type would need its own overload.
OVX_SSSE3 __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
OVX_SSSE3 __m128i xor_(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }

// XORs the last len (< one pass) bytes against key stream already in a buffer.
inline void xor_tail(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *stream) {
  // Each byte is read before it is written, so out may equal in.
  for (size_t i = 0; i < len; i++) out[i] = in[i] ^ stream[i];
}

// One block on four rows; the diagonal round rotates rows 1-3 into columns and back.
OVX_SSSE3 void block_rows(__m128i out[4], const __m128i in[4]) {
  __m128i a = in[0], b = in[1], c = in[2], d = in[3];
  for (int i = 0; i < 10; i++) {
    OVX_QR(xor_, a, b, c, d);
    // Rotates rows b, c and d left by one, two and three words, so the first column holds words 0,
    // 5, 10 and 15 and the same quarter round now works on diagonals. The shuffles after it undo
    // this: 0x39 and 0x93 reverse each other, and 0x4e reverses itself.
    b = _mm_shuffle_epi32(b, 0x39), c = _mm_shuffle_epi32(c, 0x4e), d = _mm_shuffle_epi32(d, 0x93);
    OVX_QR(xor_, a, b, c, d);
    b = _mm_shuffle_epi32(b, 0x93), c = _mm_shuffle_epi32(c, 0x4e), d = _mm_shuffle_epi32(d, 0x39);
  }
  out[0] = add(a, in[0]), out[1] = add(b, in[1]), out[2] = add(c, in[2]), out[3] = add(d, in[3]);
}

// 4 x 4 transpose of 32-bit words.
OVX_SSSE3 void transpose4(__m128i &a, __m128i &b, __m128i &c, __m128i &d) {
  // The first step gives a0 b0 c0 d0 in two halves, a0 b0 a1 b1 and c0 d0 c1 d1; the 64-bit step
  // joins the matching halves.
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1), b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3), d = _mm_unpackhi_epi64(t2, t3);
}

// Ten double rounds on sixteen word slices, then the input added back.
#define OVX_ROUNDS_SLICED(attr, V)                      \
  attr void rounds_sliced(V x[16], const V in[16]) {    \
    for (int w = 0; w < 16; w++) x[w] = in[w];          \
    for (int i = 0; i < 10; i++) {                      \
      OVX_QR(xor_, x[0], x[4], x[8], x[12]);            \
      OVX_QR(xor_, x[1], x[5], x[9], x[13]);            \
      OVX_QR(xor_, x[2], x[6], x[10], x[14]);           \
      OVX_QR(xor_, x[3], x[7], x[11], x[15]);           \
      OVX_QR(xor_, x[0], x[5], x[10], x[15]);           \
      OVX_QR(xor_, x[1], x[6], x[11], x[12]);           \
      OVX_QR(xor_, x[2], x[7], x[8], x[13]);            \
      OVX_QR(xor_, x[3], x[4], x[9], x[14]);            \
    }                                                   \
    for (int w = 0; w < 16; w++) x[w] = add(x[w], in[w]); \
  }
// The result is still sliced, with x[w] holding word w of all four blocks, so the caller has to
// transpose it before use.
OVX_ROUNDS_SLICED(OVX_SSSE3, __m128i)
#undef OVX_ROUNDS_SLICED

}  // namespace

extern "C" {

__attribute__((target("ssse3"))) void ChaCha20_ctr32_ssse3(uint8_t *out, const uint8_t *in, size_t len,
                                                           const uint32_t key[8], const uint32_t counter[4]) {
  __m128i state[4] = {load128(kSigma), load128(key), load128(key + 4), load128(counter)};
  // Only the lowest lane counts up; the other three hold the nonce and must not change.
  const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
  alignas(16) uint8_t tail[64];
  for (;;) {
    __m128i ks[4];
    block_rows(ks, state);
    // Also taken for an empty input, where xor_tail does nothing.
    if (len < 64) {
      for (int r = 0; r < 4; r++) store128(tail + 16 * r, ks[r]);
      xor_tail(out, in, len, tail);
      OPENSSL_cleanse(tail, sizeof(tail));
      return;
    }
    for (int r = 0; r < 4; r++) store128(out + 16 * r, xor_(load128(in + 16 * r), ks[r]));
    in += 64, out += 64, len -= 64;
    // Leaving here for an exact multiple of 64 saves computing a block that nobody would use.
    if (len == 0) return;
    state[3] = add(state[3], one);
  }
}

__attribute__((target("ssse3"))) void ChaCha20_ctr32_ssse3_4x(uint8_t *out, const uint8_t *in, size_t len,
                                                              const uint32_t key[8], const uint32_t counter[4]) {
  __m128i in_state[16];
  for (int w = 0; w < 4; w++) in_state[w] = _mm_set1_epi32(int(kSigma[w]));
  for (int w = 0; w < 8; w++) in_state[4 + w] = _mm_set1_epi32(int(key[w]));
  // One lane per block: with counter 7 the lanes hold 7, 8, 9 and 10.
  in_state[12] = _mm_add_epi32(_mm_set1_epi32(int(counter[0])), _mm_setr_epi32(0, 1, 2, 3));
  for (int w = 0; w < 3; w++) in_state[13 + w] = _mm_set1_epi32(int(counter[1 + w]));
  alignas(16) uint8_t pass[256];
  for (;;) {
    __m128i x[16];
    rounds_sliced(x, in_state);
    // Rows of block j: (word group g, lane j) after the transposes.
    for (int g = 0; g < 4; g++) transpose4(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
    if (len >= 256) {
      for (int j = 0; j < 4; j++) {
        for (int g = 0; g < 4; g++) {
          // After the transposes, x[4 * g + j] holds words 4g to 4g + 3 of block j. Block 2, group
          // 1 is x[6] and goes to byte 2 * 64 + 16 = 144.
          const size_t off = 64 * size_t(j) + 16 * size_t(g);
          store128(out + off, xor_(load128(in + off), x[4 * g + j]));
        }
      }
      in += 256, out += 256, len -= 256;
      if (len == 0) return;
      // Each lane skips the four blocks just used, so counters 0 to 3 become 4 to 7.
      in_state[12] = _mm_add_epi32(in_state[12], _mm_set1_epi32(4));
      continue;
    }
    // A full pass is stored even for a short tail, and only len bytes of it are used. A request of
    // 300 bytes takes one direct pass and then 44 bytes from here.
    for (int j = 0; j < 4; j++) {
      for (int g = 0; g < 4; g++) store128(pass + 64 * j + 16 * g, x[4 * g + j]);
    }
    xor_tail(out, in, len, pass);
    OPENSSL_cleanse(pass, sizeof(pass));
    return;
  }
}

__attribute__((target("avx2"))) void ChaCha20_ctr32_avx2(uint8_t *out, const uint8_t *in, size_t len,
                                                         const uint32_t key[8], const uint32_t counter[4]) {
  using namespace OVX_LC_NAMESPACE::chacha_avx2;
  _mm256_zeroupper();
  __m256i in_state[16];
  load_state(in_state, key, counter);
  alignas(32) uint8_t pass[512];
  for (;;) {
    __m256i blocks[16];
    // The plain stream has no work to interleave with the rounds, so the callback is empty.
    keystream(blocks, in_state, [](int, int) {});
    if (len >= 512) {
      xor512(out, in, blocks);
      in += 512, out += 512, len -= 512;
      if (len == 0) break;
      // Moves all eight lanes on by 8, and only when more input follows.
      next_state(in_state);
      continue;
    }
    // The aligned store relies on pass being aligned to 32 bytes.
    for (int i = 0; i < 16; i++) _mm256_store_si256(reinterpret_cast<__m256i *>(pass + 32 * i), blocks[i]);
    xor_tail(out, in, len, pass);
    OPENSSL_cleanse(pass, sizeof(pass));
    // Both exits leave by break and not return, so that they reach the register clearing below.
    break;
  }
  // Wipes key stream and state from the vector registers, and leaves the upper halves zero so that
  // SSE code run afterwards pays no transition penalty.
  _mm256_zeroall();
}

}  // extern "C"
