// AES by vector permutations, for SSSE3 without the AES instructions: every S-box and field step is
// a 16-entry table lookup with PSHUFB on the two 4-bit halves of each byte, so no memory address and
// no branch depends on the key or the data.
//
// Bytes are held in a basis where GF(2^8) is GF(2^4)^2: a byte with nibbles (j, i) stands for
// j + i (w + 1), w a root of t^2 + t + nu over GF(2^4). Its inverse comes from 1/x in GF(2^4) alone:
// with k = 1/(nu i), io = 1/(1/j + k) + (i + j) and jo = 1/(1/(i + j) + k) + j, the inverse is a
// GF(2)-linear function of 1/io plus one of 1/jo, so one table pair indexed by (io, jo) gives any
// linear function of it: the S-box output (without its constant), twice it for MixColumns, or
// multiples of the inverse S-box for InvMixColumns. 0x80 in the inversion tables stands for 1/0:
// PSHUFB turns an index with the top bit into 0, and two of them XOR back to index 0.
//
// ShiftRows is never done inside the rounds: the state drifts one column per row each round, the
// MixColumns rotations follow the drift (entry `round mod 4`), the round keys are stored drifted to
// match, and one permutation at the end puts the bytes back. The constant 0x63 rides in the round
// keys. Schedules (rounds 9, 11 or 13, as the AES-NI one) hold the keys in these forms and only
// work here.
#include <immintrin.h>
#include <string.h>

#include "crypto/core/aes/aesni_blocks.h"

#define OVX_LC_VPAES __attribute__((target("ssse3")))
#define OVX_LC_VPAES_INLINE __attribute__((target("ssse3"), always_inline)) inline

namespace {

// Generated from the construction: GF(2^8) as GF(2^4)^2 over the basis {1, w + 1}, w^2 + w + nu = 0,
// nu = 0x0c, w = 0xae in the AES field; GF(2^4) bits on the subfield basis 0x01, 0x0c, 0x50, 0xb0.
enum : int {
  kInvert = 0,  // inversion tables: 1/x in GF(16), 1/(nu x); 0x80 marks 1/0
  kInBasis = 2,  // standard byte -> internal basis, low then high nibble
  kSboxMid = 4,  // B(S(y) ^ 0x63) from the index vectors
  kSboxMid2 = 6,  // B(2 * (S(y) ^ 0x63))
  kSboxLast = 8,  // S(y) ^ 0x63 in the standard basis
  kDecIn = 10,  // D: standard byte -> decryption basis
  kInvSbox = 12,  // D(m * InvS(z ^ 0x63)) for m = 9, 13, 11, 14
  kInvSboxLast = 20,  // InvS(z ^ 0x63) in the standard basis
  kDecKey = 22,  // B(K) -> D(13 K), D(11 K), D(14 K), D(9 K) ^ D(0x63): with rotations between, R(D(InvMixColumns(K) ^ c))
  kForward = 30,  // forward column rotations: out 4c + r <- in 4(c + i) + (r + 1)
  kBackward = 34,  // backward column rotations: out 4c + r <- in 4(c - i) + (r - 1)
  kShiftRows = 38,  // ShiftRows powers: out 4c + r <- in 4(c + e r) + r
};
alignas(16) constexpr uint8_t kConst[42][16] = {
    {0x80, 0x01, 0x08, 0x0d, 0x0f, 0x06, 0x05, 0x0e, 0x02, 0x0c, 0x0b, 0x0a, 0x09, 0x03, 0x07, 0x04},
    {0x80, 0x08, 0x0f, 0x05, 0x04, 0x03, 0x0a, 0x0c, 0x01, 0x0d, 0x06, 0x0e, 0x07, 0x09, 0x0b, 0x02},
    {0x00, 0x10, 0xd6, 0xc6, 0x8c, 0x9c, 0x5a, 0x4a, 0xac, 0xbc, 0x7a, 0x6a, 0x20, 0x30, 0xf6, 0xe6},
    {0x00, 0x67, 0x79, 0x1e, 0x27, 0x40, 0x5e, 0x39, 0x9e, 0xf9, 0xe7, 0x80, 0xb9, 0xde, 0xc0, 0xa7},
    {0x00, 0x17, 0x55, 0x58, 0xfc, 0xbe, 0x0d, 0xeb, 0xa4, 0x4f, 0xe6, 0xf1, 0x42, 0xb3, 0xa9, 0x1a},
    {0x00, 0x96, 0x9c, 0x54, 0xe2, 0xe8, 0xc8, 0x74, 0xb6, 0xc2, 0xbc, 0x2a, 0x0a, 0x20, 0x7e, 0x5e},
    {0x00, 0x83, 0x13, 0x57, 0x56, 0xc6, 0x44, 0xd5, 0x01, 0xd4, 0x91, 0x12, 0x90, 0x82, 0x45, 0xc7},
    {0x00, 0x6b, 0x7a, 0xa8, 0x08, 0x19, 0xd2, 0x63, 0xa0, 0xc3, 0xb1, 0xda, 0x11, 0xcb, 0x72, 0xb9},
    {0x00, 0x4d, 0x98, 0x83, 0x59, 0x8c, 0x1b, 0x14, 0xda, 0xce, 0x0f, 0x42, 0xd5, 0x97, 0xc1, 0x56},
    {0x00, 0x52, 0x05, 0x37, 0x69, 0x3e, 0x32, 0x3b, 0x5e, 0x65, 0x09, 0x5b, 0x57, 0x0c, 0x6c, 0x60},
    {0x00, 0x5d, 0x75, 0x28, 0xc5, 0x98, 0xb0, 0xed, 0x96, 0xcb, 0xe3, 0xbe, 0x53, 0x0e, 0x26, 0x7b},
    {0x00, 0x6b, 0x9b, 0xf0, 0x2f, 0x44, 0xb4, 0xdf, 0xe5, 0x8e, 0x7e, 0x15, 0xca, 0xa1, 0x51, 0x3a},
    {0x00, 0x99, 0x36, 0xc1, 0xb7, 0x18, 0xf7, 0x2e, 0x76, 0x58, 0xd9, 0x40, 0xaf, 0xef, 0x81, 0x6e},
    {0x00, 0x52, 0xf4, 0x29, 0xb8, 0x1e, 0xdd, 0xea, 0x91, 0x7b, 0x37, 0x65, 0xa6, 0xc3, 0x4c, 0x8f},
    {0x00, 0x6f, 0xdf, 0x56, 0x34, 0x84, 0x89, 0x5b, 0x62, 0x39, 0xd2, 0xbd, 0xb0, 0x0d, 0xeb, 0xe6},
    {0x00, 0x61, 0x97, 0x0b, 0x7e, 0x88, 0x9c, 0x1f, 0x75, 0x6a, 0x83, 0xe2, 0xf6, 0x14, 0xe9, 0xfd},
    {0x00, 0xd3, 0x2d, 0x9e, 0xa0, 0x5e, 0xb3, 0x73, 0x3e, 0x4d, 0xc0, 0x13, 0xfe, 0xed, 0x8d, 0x60},
    {0x00, 0x6d, 0x8e, 0x1c, 0x38, 0xdb, 0x92, 0x55, 0x24, 0x71, 0xc7, 0xaa, 0xe3, 0x49, 0xb6, 0xff},
    {0x00, 0x73, 0x4d, 0x8d, 0x9e, 0xa0, 0xc0, 0xed, 0x13, 0xfe, 0x2d, 0x5e, 0x3e, 0x60, 0xd3, 0xb3},
    {0x00, 0x55, 0x71, 0xb6, 0x1c, 0x38, 0xc7, 0x49, 0xaa, 0xe3, 0x8e, 0xdb, 0x24, 0xff, 0x6d, 0x92},
    {0x00, 0xa3, 0xd3, 0xfb, 0x2e, 0x5e, 0x28, 0x8d, 0xd5, 0x58, 0xa5, 0x06, 0x70, 0x76, 0xfd, 0x8b},
    {0x00, 0xa2, 0x63, 0x1a, 0xc3, 0x02, 0x79, 0x61, 0xd9, 0xb8, 0x18, 0xba, 0xc1, 0x7b, 0xa0, 0xdb},
    {0x00, 0x78, 0x79, 0x01, 0xac, 0xd4, 0xd5, 0xad, 0xd1, 0xa9, 0xa8, 0xd0, 0x7d, 0x05, 0x04, 0x7c},
    {0x00, 0x0e, 0x17, 0x19, 0x1b, 0x15, 0x0c, 0x02, 0x48, 0x46, 0x5f, 0x51, 0x53, 0x5d, 0x44, 0x4a},
    {0x00, 0xc9, 0xa1, 0x68, 0xf8, 0x31, 0x59, 0x90, 0x93, 0x5a, 0x32, 0xfb, 0x6b, 0xa2, 0xca, 0x03},
    {0x00, 0xbe, 0x1a, 0xa4, 0x9f, 0x21, 0x85, 0x3b, 0xa3, 0x1d, 0xb9, 0x07, 0x3c, 0x82, 0x26, 0x98},
    {0x00, 0xca, 0x32, 0xf8, 0x31, 0xfb, 0x03, 0xc9, 0x6b, 0xa1, 0x59, 0x93, 0x5a, 0x90, 0x68, 0xa2},
    {0x00, 0x26, 0xb9, 0x9f, 0x21, 0x07, 0x98, 0xbe, 0x3c, 0x1a, 0x85, 0xa3, 0x1d, 0x3b, 0xa4, 0x82},
    {0x9c, 0xe2, 0x0b, 0x75, 0xfd, 0x83, 0x6a, 0x14, 0x61, 0x1f, 0xf6, 0x88, 0x00, 0x7e, 0x97, 0xe9},
    {0x00, 0xcb, 0xe7, 0x2c, 0xe1, 0x2a, 0x06, 0xcd, 0xc2, 0x09, 0x25, 0xee, 0x23, 0xe8, 0xc4, 0x0f},
    {0x01, 0x02, 0x03, 0x00, 0x05, 0x06, 0x07, 0x04, 0x09, 0x0a, 0x0b, 0x08, 0x0d, 0x0e, 0x0f, 0x0c},
    {0x05, 0x06, 0x07, 0x04, 0x09, 0x0a, 0x0b, 0x08, 0x0d, 0x0e, 0x0f, 0x0c, 0x01, 0x02, 0x03, 0x00},
    {0x09, 0x0a, 0x0b, 0x08, 0x0d, 0x0e, 0x0f, 0x0c, 0x01, 0x02, 0x03, 0x00, 0x05, 0x06, 0x07, 0x04},
    {0x0d, 0x0e, 0x0f, 0x0c, 0x01, 0x02, 0x03, 0x00, 0x05, 0x06, 0x07, 0x04, 0x09, 0x0a, 0x0b, 0x08},
    {0x03, 0x00, 0x01, 0x02, 0x07, 0x04, 0x05, 0x06, 0x0b, 0x08, 0x09, 0x0a, 0x0f, 0x0c, 0x0d, 0x0e},
    {0x0f, 0x0c, 0x0d, 0x0e, 0x03, 0x00, 0x01, 0x02, 0x07, 0x04, 0x05, 0x06, 0x0b, 0x08, 0x09, 0x0a},
    {0x0b, 0x08, 0x09, 0x0a, 0x0f, 0x0c, 0x0d, 0x0e, 0x03, 0x00, 0x01, 0x02, 0x07, 0x04, 0x05, 0x06},
    {0x07, 0x04, 0x05, 0x06, 0x0b, 0x08, 0x09, 0x0a, 0x0f, 0x0c, 0x0d, 0x0e, 0x03, 0x00, 0x01, 0x02},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f},
    {0x00, 0x05, 0x0a, 0x0f, 0x04, 0x09, 0x0e, 0x03, 0x08, 0x0d, 0x02, 0x07, 0x0c, 0x01, 0x06, 0x0b},
    {0x00, 0x09, 0x02, 0x0b, 0x04, 0x0d, 0x06, 0x0f, 0x08, 0x01, 0x0a, 0x03, 0x0c, 0x05, 0x0e, 0x07},
    {0x00, 0x0d, 0x0a, 0x07, 0x04, 0x01, 0x0e, 0x0b, 0x08, 0x05, 0x02, 0x0f, 0x0c, 0x09, 0x06, 0x03},
};

OVX_LC_VPAES_INLINE __m128i k(int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kConst[i])); }
OVX_LC_VPAES_INLINE __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
OVX_LC_VPAES_INLINE void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
OVX_LC_VPAES_INLINE __m128i slot(const AES_KEY* key, unsigned i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(key->rd_key) + i);
}
OVX_LC_VPAES_INLINE void set_slot(AES_KEY* key, unsigned i, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(key->rd_key) + i, v);
}

OVX_LC_VPAES_INLINE __m128i low_nibbles(__m128i x) { return _mm_and_si128(x, _mm_set1_epi8(0x0f)); }
OVX_LC_VPAES_INLINE __m128i high_nibbles(__m128i x) { return _mm_and_si128(_mm_srli_epi16(x, 4), _mm_set1_epi8(0x0f)); }

// A GF(2)-linear (or affine) byte map given by its table pair: L[low nibble] ^ H[high nibble].
OVX_LC_VPAES_INLINE __m128i transform(__m128i x, int pair) {
  return _mm_xor_si128(_mm_shuffle_epi8(k(pair), low_nibbles(x)), _mm_shuffle_epi8(k(pair + 1), high_nibbles(x)));
}

struct Indexes {
  __m128i io, jo;
};

OVX_LC_VPAES_INLINE Indexes invert(__m128i x) {
  const __m128i i = low_nibbles(x), j = high_nibbles(x), ij = _mm_xor_si128(i, j);
  const __m128i t1 = k(kInvert), kk = _mm_shuffle_epi8(k(kInvert + 1), i);
  const __m128i a = _mm_xor_si128(_mm_shuffle_epi8(t1, j), kk);
  const __m128i b = _mm_xor_si128(_mm_shuffle_epi8(t1, ij), kk);
  return {_mm_xor_si128(_mm_shuffle_epi8(t1, a), ij), _mm_xor_si128(_mm_shuffle_epi8(t1, b), j)};
}

// A linear function of the inverse, from its output table pair.
OVX_LC_VPAES_INLINE __m128i output(const Indexes& x, int pair) {
  return _mm_xor_si128(_mm_shuffle_epi8(k(pair), x.io), _mm_shuffle_epi8(k(pair + 1), x.jo));
}

OVX_LC_VPAES_INLINE __m128i permute(__m128i x, int table) { return _mm_shuffle_epi8(x, k(table)); }

// The S-box on every byte (standard basis in and out), for the key expansion.
OVX_LC_VPAES_INLINE __m128i sub_bytes(__m128i x) {
  return _mm_xor_si128(output(invert(transform(x, kInBasis)), kSboxLast), _mm_set1_epi8(0x63));
}

// N blocks through the cipher, their steps side by side.
template <int N>
OVX_LC_VPAES_INLINE void encrypt_core(__m128i (&s)[N], const AES_KEY* key) {
  const unsigned rounds = key->rounds;
  const __m128i k0 = slot(key, 0);
  // Unrolled: the two blocks interleave in registers only when the loops over them are written out.
#pragma GCC unroll 2
  for (int n = 0; n < N; n++) s[n] = _mm_xor_si128(transform(s[n], kInBasis), k0);
  for (unsigned r = 1; r <= rounds; r++) {
    const int rot = int(r % 4);
    const __m128i rk = slot(key, r);
#pragma GCC unroll 2
    for (int n = 0; n < N; n++) {
      const Indexes x = invert(s[n]);
      const __m128i a = _mm_xor_si128(output(x, kSboxMid), rk), a2 = output(x, kSboxMid2);
      // 2 a_r + 3 a_(r+1) + a_(r+2) + a_(r+3), rows taken along the drifted columns.
      const __m128i u = _mm_xor_si128(permute(a, kForward + rot), a2);
      const __m128i w = _mm_xor_si128(permute(a, kBackward + rot), u);
      s[n] = _mm_xor_si128(permute(u, kForward + rot), w);
    }
  }
  const __m128i last = slot(key, rounds + 1);
#pragma GCC unroll 2
  for (int n = 0; n < N; n++) {
    s[n] = permute(_mm_xor_si128(output(invert(s[n]), kSboxLast), last), kShiftRows + int((rounds + 1) % 4));
  }
}

OVX_LC_VPAES_INLINE void decrypt_core(__m128i& s, const AES_KEY* key) {
  const unsigned rounds = key->rounds;
  s = _mm_xor_si128(transform(s, kDecIn), slot(key, 0));
  for (unsigned r = 1; r <= rounds; r++) {
    // 14 a_r + 11 a_(r+1) + 13 a_(r+2) + 9 a_(r+3) by three rotations; the drift runs backwards.
    const int rot = int((4 - r % 4) % 4);
    const Indexes x = invert(s);
    s = _mm_xor_si128(output(x, kInvSbox), slot(key, r));
    for (int m = 1; m < 4; m++) s = _mm_xor_si128(permute(s, kForward + rot), output(x, kInvSbox + 2 * m));
  }
  s = _mm_xor_si128(output(invert(s), kInvSboxLast), slot(key, rounds + 1));
  s = permute(s, kShiftRows + int((4 - (rounds + 1) % 4) % 4));
}

// The FIPS 197 expansion in the standard basis, SubWord through the vector S-box.
OVX_LC_VPAES_INLINE void expand(const uint8_t* user_key, unsigned nk, uint32_t* w, unsigned total) {
  memcpy(w, user_key, 4 * nk);
  uint32_t rcon = 1;
  for (unsigned i = nk; i < total; i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0 || (nk == 8 && i % nk == 4)) {
      if (i % nk == 0) t = (t >> 8) | (t << 24);  // RotWord on the little-endian load
      t = uint32_t(_mm_cvtsi128_si32(sub_bytes(_mm_cvtsi32_si128(int(t)))));
      if (i % nk == 0) {
        t ^= rcon;
        rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x11b : 0);
      }
    }
    w[i] = w[i - nk] ^ t;
  }
}

OVX_LC_VPAES_INLINE __m128i rotate_rows(__m128i x) { return permute(x, kForward); }

// Round key i of the expansion, in the form the rounds read.
OVX_LC_VPAES_INLINE __m128i encrypt_slot(__m128i rk, unsigned i, unsigned nr) {
  const __m128i c = _mm_set1_epi8(0x63);
  if (i == 0) return transform(rk, kInBasis);
  const int drift = kShiftRows + int((4 - i % 4) % 4);
  if (i == nr) return permute(_mm_xor_si128(rk, c), drift);
  // The rounds add the key before their rotations, which turn it into R + R^2 + R^3 of itself; that
  // map is its own inverse, so the key is stored through it.
  const __m128i b = transform(_mm_xor_si128(rk, c), kInBasis);
  const __m128i r1 = rotate_rows(b), r2 = rotate_rows(r1), r3 = rotate_rows(r2);
  return permute(_mm_xor_si128(r1, _mm_xor_si128(r2, r3)), drift);
}

OVX_LC_VPAES_INLINE __m128i decrypt_slot(__m128i rk, unsigned i, unsigned nr) {
  const unsigned e0 = nr % 4;  // the final drift: 2 for 10 and 14 rounds, 0 for 12
  if (i == nr) return transform(_mm_xor_si128(rk, _mm_set1_epi8(0x63)), kDecIn);
  if (i == 0) return permute(rk, kShiftRows + int(e0));
  const __m128i b = transform(rk, kInBasis);
  __m128i t = transform(b, kDecKey);
  for (int m = 1; m < 4; m++) t = _mm_xor_si128(rotate_rows(t), transform(b, kDecKey + 2 * m));
  return permute(t, kShiftRows + int((8 - e0 - i % 4) % 4));
}

template <bool kEncrypt>
OVX_LC_VPAES void set_key(const uint8_t* user_key, unsigned bits, AES_KEY* key) {
  const unsigned nk = bits / 32, nr = nk + 6;
  uint32_t w[60];
  expand(user_key, nk, w, 4 * (nr + 1));
  for (unsigned i = 0; i <= nr; i++) {
    const __m128i rk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * i));
    // Decryption reads the slots upwards from the last round key.
    if (kEncrypt) {
      set_slot(key, i, encrypt_slot(rk, i, nr));
    } else {
      set_slot(key, nr - i, decrypt_slot(rk, i, nr));
    }
  }
  key->rounds = nr - 1;
  OPENSSL_cleanse(w, sizeof w);
  OVX_LC_NAMESPACE::aesni::clear_xmm();
}

// Swaps the last four bytes: lane 3 becomes the counter as a number, and back.
OVX_LC_VPAES_INLINE __m128i swap_counter(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12));
}

}  // namespace

extern "C" {

OVX_LC_VPAES int vpaes_set_encrypt_key(const uint8_t* user_key, unsigned bits, AES_KEY* key) {
  set_key<true>(user_key, bits, key);
  return 0;
}

OVX_LC_VPAES int vpaes_set_decrypt_key(const uint8_t* user_key, unsigned bits, AES_KEY* key) {
  set_key<false>(user_key, bits, key);
  return 0;
}

OVX_LC_VPAES void vpaes_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) {
  __m128i s[1] = {load(in)};
  encrypt_core(s, key);
  store(out, s[0]);
  OVX_LC_NAMESPACE::aesni::clear_xmm();
}

OVX_LC_VPAES void vpaes_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY* key) {
  __m128i s = load(in);
  decrypt_core(s, key);
  store(out, s);
  OVX_LC_NAMESPACE::aesni::clear_xmm();
}

OVX_LC_VPAES void vpaes_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY* key,
                                             const uint8_t ivec[16]) {
  if (blocks == 0) return;
  // The counter in lane form, so that a 32-bit lane addition is inc32.
  __m128i ctr = swap_counter(load(ivec));
  if (blocks % 2 == 1) {
    __m128i s[1] = {swap_counter(ctr)};
    encrypt_core(s, key);
    store(out, _mm_xor_si128(s[0], load(in)));
    ctr = _mm_add_epi32(ctr, _mm_setr_epi32(0, 0, 0, 1));
    in += 16, out += 16, blocks--;
  }
  for (; blocks > 0; blocks -= 2, in += 32, out += 32) {
    __m128i s[2] = {swap_counter(ctr), swap_counter(_mm_add_epi32(ctr, _mm_setr_epi32(0, 0, 0, 1)))};
    encrypt_core(s, key);
    store(out, _mm_xor_si128(s[0], load(in)));
    store(out + 16, _mm_xor_si128(s[1], load(in + 16)));
    ctr = _mm_add_epi32(ctr, _mm_setr_epi32(0, 0, 0, 2));
  }
  OVX_LC_NAMESPACE::aesni::clear_xmm();
}

OVX_LC_VPAES void vpaes_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY* key,
                                    uint8_t ivec[16], int enc) {
  if (length < 16) return;
  __m128i v = load(ivec);
  for (; length >= 16; length -= 16, in += 16, out += 16) {
    const __m128i c = load(in);
    if (enc) {
      __m128i s[1] = {_mm_xor_si128(c, v)};
      encrypt_core(s, key);
      v = s[0];
      store(out, v);
    } else {
      __m128i s = c;
      decrypt_core(s, key);
      store(out, _mm_xor_si128(s, v));
      v = c;
    }
  }
  store(ivec, v);
  OVX_LC_NAMESPACE::aesni::clear_xmm();
}
}
