// Keccak-f[1600] (FIPS 202) and the sponge steps built on it. Byte i of the sponge is byte i mod 8 of
// lane i / 8, little-endian.
#include "crypto/core/sha/internal.h"

using namespace OVX_LC_NAMESPACE;

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000, 0x000000000000808b,
    0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008a, 0x0000000000000088,
    0x0000000080008009, 0x000000008000000a, 0x000000008000808b, 0x800000000000008b, 0x8000000000008089,
    0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Rotation offsets of rho, indexed by lane x + 5y.
constexpr int kRho[25] = {0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14};

void check_rate(size_t r) { OVX_LC_ASSERT(r < (25 * sizeof(uint64_t)) && (r % 8) == 0); }

}  // namespace

#include <immintrin.h>

namespace {
template <int n>
__attribute__((target("avx2"))) inline __m256i rotl_x4(__m256i v) {
  if constexpr (n == 0) {
    return v;
  } else {
    return _mm256_or_si256(_mm256_slli_epi64(v, n), _mm256_srli_epi64(v, 64 - n));
  }
}
__attribute__((target("avx2"))) inline __m256i xor5(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)), e);
}
}  // namespace

// Four Keccak-f[1600] permutations side by side: lane i of the four states sits in one vector. The
// steps are those of KeccakF1600, four at a time, written out lane by lane so that every index and
// rotation is a constant.
__attribute__((target("avx2"))) void KeccakF1600_x4_avx2(uint64_t A[100]) {
  __m256i a[25];
  for (int i = 0; i < 25; i++) {
    a[i] = _mm256_set_epi64x(int64_t(A[75 + i]), int64_t(A[50 + i]), int64_t(A[25 + i]), int64_t(A[i]));
  }
  for (int round = 0; round < 24; round++) {
    // theta
    __m256i c0, c1, c2, c3, c4, d;
    c0 = xor5(a[0], a[5], a[10], a[15], a[20]);
    c1 = xor5(a[1], a[6], a[11], a[16], a[21]);
    c2 = xor5(a[2], a[7], a[12], a[17], a[22]);
    c3 = xor5(a[3], a[8], a[13], a[18], a[23]);
    c4 = xor5(a[4], a[9], a[14], a[19], a[24]);
    d = _mm256_xor_si256(c4, rotl_x4<1>(c1));
    a[0] = _mm256_xor_si256(a[0], d); a[5] = _mm256_xor_si256(a[5], d); a[10] = _mm256_xor_si256(a[10], d); a[15] = _mm256_xor_si256(a[15], d); a[20] = _mm256_xor_si256(a[20], d);
    d = _mm256_xor_si256(c0, rotl_x4<1>(c2));
    a[1] = _mm256_xor_si256(a[1], d); a[6] = _mm256_xor_si256(a[6], d); a[11] = _mm256_xor_si256(a[11], d); a[16] = _mm256_xor_si256(a[16], d); a[21] = _mm256_xor_si256(a[21], d);
    d = _mm256_xor_si256(c1, rotl_x4<1>(c3));
    a[2] = _mm256_xor_si256(a[2], d); a[7] = _mm256_xor_si256(a[7], d); a[12] = _mm256_xor_si256(a[12], d); a[17] = _mm256_xor_si256(a[17], d); a[22] = _mm256_xor_si256(a[22], d);
    d = _mm256_xor_si256(c2, rotl_x4<1>(c4));
    a[3] = _mm256_xor_si256(a[3], d); a[8] = _mm256_xor_si256(a[8], d); a[13] = _mm256_xor_si256(a[13], d); a[18] = _mm256_xor_si256(a[18], d); a[23] = _mm256_xor_si256(a[23], d);
    d = _mm256_xor_si256(c3, rotl_x4<1>(c0));
    a[4] = _mm256_xor_si256(a[4], d); a[9] = _mm256_xor_si256(a[9], d); a[14] = _mm256_xor_si256(a[14], d); a[19] = _mm256_xor_si256(a[19], d); a[24] = _mm256_xor_si256(a[24], d);
    // rho and pi into b, then chi and iota back into a
    __m256i b[25];
    b[0] = rotl_x4<0>(a[0]);
    b[16] = rotl_x4<36>(a[5]);
    b[7] = rotl_x4<3>(a[10]);
    b[23] = rotl_x4<41>(a[15]);
    b[14] = rotl_x4<18>(a[20]);
    b[10] = rotl_x4<1>(a[1]);
    b[1] = rotl_x4<44>(a[6]);
    b[17] = rotl_x4<10>(a[11]);
    b[8] = rotl_x4<45>(a[16]);
    b[24] = rotl_x4<2>(a[21]);
    b[20] = rotl_x4<62>(a[2]);
    b[11] = rotl_x4<6>(a[7]);
    b[2] = rotl_x4<43>(a[12]);
    b[18] = rotl_x4<15>(a[17]);
    b[9] = rotl_x4<61>(a[22]);
    b[5] = rotl_x4<28>(a[3]);
    b[21] = rotl_x4<55>(a[8]);
    b[12] = rotl_x4<25>(a[13]);
    b[3] = rotl_x4<21>(a[18]);
    b[19] = rotl_x4<56>(a[23]);
    b[15] = rotl_x4<27>(a[4]);
    b[6] = rotl_x4<20>(a[9]);
    b[22] = rotl_x4<39>(a[14]);
    b[13] = rotl_x4<8>(a[19]);
    b[4] = rotl_x4<14>(a[24]);
    a[0] = _mm256_xor_si256(b[0], _mm256_andnot_si256(b[1], b[2]));
    a[1] = _mm256_xor_si256(b[1], _mm256_andnot_si256(b[2], b[3]));
    a[2] = _mm256_xor_si256(b[2], _mm256_andnot_si256(b[3], b[4]));
    a[3] = _mm256_xor_si256(b[3], _mm256_andnot_si256(b[4], b[0]));
    a[4] = _mm256_xor_si256(b[4], _mm256_andnot_si256(b[0], b[1]));
    a[5] = _mm256_xor_si256(b[5], _mm256_andnot_si256(b[6], b[7]));
    a[6] = _mm256_xor_si256(b[6], _mm256_andnot_si256(b[7], b[8]));
    a[7] = _mm256_xor_si256(b[7], _mm256_andnot_si256(b[8], b[9]));
    a[8] = _mm256_xor_si256(b[8], _mm256_andnot_si256(b[9], b[5]));
    a[9] = _mm256_xor_si256(b[9], _mm256_andnot_si256(b[5], b[6]));
    a[10] = _mm256_xor_si256(b[10], _mm256_andnot_si256(b[11], b[12]));
    a[11] = _mm256_xor_si256(b[11], _mm256_andnot_si256(b[12], b[13]));
    a[12] = _mm256_xor_si256(b[12], _mm256_andnot_si256(b[13], b[14]));
    a[13] = _mm256_xor_si256(b[13], _mm256_andnot_si256(b[14], b[10]));
    a[14] = _mm256_xor_si256(b[14], _mm256_andnot_si256(b[10], b[11]));
    a[15] = _mm256_xor_si256(b[15], _mm256_andnot_si256(b[16], b[17]));
    a[16] = _mm256_xor_si256(b[16], _mm256_andnot_si256(b[17], b[18]));
    a[17] = _mm256_xor_si256(b[17], _mm256_andnot_si256(b[18], b[19]));
    a[18] = _mm256_xor_si256(b[18], _mm256_andnot_si256(b[19], b[15]));
    a[19] = _mm256_xor_si256(b[19], _mm256_andnot_si256(b[15], b[16]));
    a[20] = _mm256_xor_si256(b[20], _mm256_andnot_si256(b[21], b[22]));
    a[21] = _mm256_xor_si256(b[21], _mm256_andnot_si256(b[22], b[23]));
    a[22] = _mm256_xor_si256(b[22], _mm256_andnot_si256(b[23], b[24]));
    a[23] = _mm256_xor_si256(b[23], _mm256_andnot_si256(b[24], b[20]));
    a[24] = _mm256_xor_si256(b[24], _mm256_andnot_si256(b[20], b[21]));
    a[0] = _mm256_xor_si256(a[0], _mm256_set1_epi64x(int64_t(kRoundConstants[round])));
  }
  for (int i = 0; i < 25; i++) {
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), a[i]);
    for (int k = 0; k < 4; k++) A[25 * k + i] = lanes[k];
  }
}

namespace {

void permute_x4(uint64_t A[100]) {
  if (usable(kKeccakX4Avx2)) return KeccakF1600_x4_avx2(A);
  for (int k = 0; k < 4; k++) KeccakF1600(A + 25 * k);
}

}  // namespace

extern "C" {

void KeccakF1600_XORBytes(uint64_t A[25], const uint8_t *in, size_t len) {
  OVX_LC_ASSERT(len <= SHA3_MAX_BLOCKSIZE && len % 8 == 0);
  for (size_t i = 0; i < len / 8; i++) A[i] ^= load_le64(in + 8 * i);
}

void KeccakF1600_ExtractBytes(const uint64_t A[25], uint8_t *out, size_t len) {
  OVX_LC_ASSERT(len <= SHA3_MAX_BLOCKSIZE);
  size_t i = 0;
  for (; i + 8 <= len; i += 8) store_le64(out + i, A[i / 8]);
  if (i < len) {
    uint8_t lane[8];
    store_le64(lane, A[i / 8]);
    std::memcpy(out + i, lane, len - i);
  }
}

void KeccakF1600(uint64_t A[25]) {
  // Lanes are kept in locals and the loops fully unrolled, so every index below is a constant.
  uint64_t a[25];
  std::memcpy(a, A, sizeof(a));
  for (int round = 0; round < 24; round++) {
    // theta
    uint64_t c[5], d[5];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++) d[x] = c[(x + 4) % 5] ^ rotl64(c[(x + 1) % 5], 1);
#pragma GCC unroll 25
    for (int i = 0; i < 25; i++) a[i] ^= d[i % 5];
    // rho and pi: lane (x, y) moves to (y, 2x + 3y)
    uint64_t b[25];
#pragma GCC unroll 25
    for (int i = 0; i < 25; i++) {
      const int x = i % 5, y = i / 5;
      b[y + 5 * ((2 * x + 3 * y) % 5)] = rotl64(a[i], kRho[i]);
    }
    // chi
#pragma GCC unroll 25
    for (int i = 0; i < 25; i++) {
      const int x = i % 5, row = i - x;
      a[i] = b[i] ^ (~b[row + (x + 1) % 5] & b[row + (x + 2) % 5]);
    }
    // iota
    a[0] ^= kRoundConstants[round];
  }
  std::memcpy(A, a, sizeof(a));
}

size_t Keccak1600_Absorb(uint64_t A[25], const uint8_t *in, size_t len, size_t r) {
  check_rate(r);
  while (len >= r) {
    KeccakF1600_XORBytes(A, in, r);
    KeccakF1600(A);
    in += r;
    len -= r;
  }
  return len;
}

void Keccak1600_Squeeze(uint64_t A[25], uint8_t *out, size_t len, size_t r, int padded) {
  check_rate(r);
  if (len == 0) {
    return;
  }
  if (padded) {
    KeccakF1600(A);
  }
  for (;;) {
    size_t n = len < r ? len : r;
    KeccakF1600_ExtractBytes(A, out, n);
    out += n;
    len -= n;
    if (len == 0) {
      return;
    }
    KeccakF1600(A);
  }
}

void Keccak1600_Absorb_once_x4(uint64_t A[100], const uint8_t *in0, const uint8_t *in1, const uint8_t *in2,
                               const uint8_t *in3, size_t in_len, size_t r, uint8_t pad) {
  OVX_LC_ASSERT(r <= SHA3_MAX_BLOCKSIZE);
  check_rate(r);
  const uint8_t *in[4] = {in0, in1, in2, in3};
  while (in_len >= r) {
    for (int k = 0; k < 4; k++) {
      KeccakF1600_XORBytes(A + 25 * k, in[k], r);
      in[k] += r;
    }
    permute_x4(A);
    in_len -= r;
  }
  uint8_t last[4][SHA3_MAX_BLOCKSIZE] = {};
  for (int k = 0; k < 4; k++) {
    lc_memcpy(last[k], in[k], in_len);
    last[k][in_len] ^= pad;
    last[k][r - 1] ^= 0x80;
    KeccakF1600_XORBytes(A + 25 * k, last[k], r);
  }
  // The first squeeze permutes.
  OPENSSL_cleanse(last, sizeof(last));
}

void Keccak1600_Squeezeblocks_x4(uint64_t A[100], uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3,
                                 size_t blocks, size_t r) {
  uint8_t *out[4] = {out0, out1, out2, out3};
  for (; blocks > 0; blocks--) {
    permute_x4(A);
    for (int k = 0; k < 4; k++) {
      KeccakF1600_ExtractBytes(A + 25 * k, out[k], r);
      out[k] += r;
    }
  }
}

}  // extern "C"
