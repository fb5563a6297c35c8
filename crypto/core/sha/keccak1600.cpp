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

// The vector lanes carry 256-bit values between always-inlined helpers only; no call crosses an ABI
// boundary with them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Four lanes of one vector, for four states side by side.
using lanes_x4 = uint64_t __attribute__((vector_size(32)));

template <typename T>
[[gnu::always_inline]] inline T rotl(T x, int n) {
  return (x << n) | (x >> ((64 - n) & 63));
}

// One round from A into E. On entry C holds the column parities of A; on exit those of E, so the
// next round's theta costs no second pass over the state. Output row y of chi reads the lanes that
// rho and pi bring there: lane (x, y) moves to (y, 2x + 3y), so row y, column X comes from lane
// ((X + 3y) mod 5, X). Written for one state (uint64_t) and for four (lanes_x4) alike; the
// compiler unrolls everything, so every index and rotation is a constant.
template <typename T>
[[gnu::always_inline]] inline void keccak_round(const T *A, T *E, T C[5], uint64_t rc) {
  T D[5];
  // Unrolled: the lanes become registers only when the loops over them are written out; as loops
  // GCC indexes an array in memory.
#pragma GCC unroll 5
  for (int x = 0; x < 5; x++) D[x] = C[(x + 4) % 5] ^ rotl(C[(x + 1) % 5], 1);
#pragma GCC unroll 5
  for (int y = 0; y < 5; y++) {
    T B[5];
#pragma GCC unroll 5
    for (int X = 0; X < 5; X++) {
      const int x = (X + 3 * y) % 5, i = x + 5 * X;
      B[X] = rotl(A[i] ^ D[x], kRho[i]);
    }
#pragma GCC unroll 5
    for (int X = 0; X < 5; X++) {
      T e = B[X] ^ (~B[(X + 1) % 5] & B[(X + 2) % 5]);
      if (y == 0 && X == 0) e ^= rc;
      E[X + 5 * y] = e;
      C[X] = y == 0 ? e : C[X] ^ e;
    }
  }
}

// The 24 rounds, two per pass so that the state ping-pongs between A and a scratch copy.
template <typename T>
[[gnu::always_inline]] inline void keccak_rounds(T A[25]) {
  T E[25], C[5];
#pragma GCC unroll 5
  for (int x = 0; x < 5; x++) C[x] = A[x] ^ A[x + 5] ^ A[x + 10] ^ A[x + 15] ^ A[x + 20];
  for (int round = 0; round < 24; round += 2) {
    keccak_round(A, E, C, kRoundConstants[round]);
    keccak_round(E, A, C, kRoundConstants[round + 1]);
  }
}

}  // namespace

// Four Keccak-f[1600] permutations side by side: lane i of the four states sits in one vector. The
// states are transposed four lanes at a time on the way in and out.
__attribute__((target("avx2"))) void KeccakF1600_x4_avx2(uint64_t A[100]) {
  lanes_x4 a[25];
  for (int i = 0; i < 24; i += 4) {
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(A + i));
    const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(A + 25 + i));
    const __m256i s2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(A + 50 + i));
    const __m256i s3 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(A + 75 + i));
    const __m256i t0 = _mm256_unpacklo_epi64(s0, s1), t1 = _mm256_unpackhi_epi64(s0, s1);
    const __m256i t2 = _mm256_unpacklo_epi64(s2, s3), t3 = _mm256_unpackhi_epi64(s2, s3);
    a[i] = lanes_x4(_mm256_permute2x128_si256(t0, t2, 0x20));
    a[i + 1] = lanes_x4(_mm256_permute2x128_si256(t1, t3, 0x20));
    a[i + 2] = lanes_x4(_mm256_permute2x128_si256(t0, t2, 0x31));
    a[i + 3] = lanes_x4(_mm256_permute2x128_si256(t1, t3, 0x31));
  }
  a[24] = lanes_x4{A[24], A[49], A[74], A[99]};
  keccak_rounds(a);
  for (int i = 0; i < 24; i += 4) {
    const __m256i t0 = _mm256_unpacklo_epi64(__m256i(a[i]), __m256i(a[i + 1]));
    const __m256i t1 = _mm256_unpackhi_epi64(__m256i(a[i]), __m256i(a[i + 1]));
    const __m256i t2 = _mm256_unpacklo_epi64(__m256i(a[i + 2]), __m256i(a[i + 3]));
    const __m256i t3 = _mm256_unpackhi_epi64(__m256i(a[i + 2]), __m256i(a[i + 3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(A + i), _mm256_permute2x128_si256(t0, t2, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(A + 25 + i), _mm256_permute2x128_si256(t1, t3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(A + 50 + i), _mm256_permute2x128_si256(t0, t2, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(A + 75 + i), _mm256_permute2x128_si256(t1, t3, 0x31));
  }
  A[24] = a[24][0];
  A[49] = a[24][1];
  A[74] = a[24][2];
  A[99] = a[24][3];
}

// The same rounds with BMI1, whose ANDN does chi's complement-and-mask in one instruction.
__attribute__((target("bmi"))) void KeccakF1600_bmi1(uint64_t A[25]) { keccak_rounds(A); }

namespace {

// Without AVX2 only the states in `live` (bit k for state k) are permuted.
void permute_x4(uint64_t A[100], unsigned live = 0xF) {
  if (usable(kKeccakX4Avx2)) return KeccakF1600_x4_avx2(A);
  for (int k = 0; k < 4; k++) {
    if (live & (1u << k)) KeccakF1600(A + 25 * k);
  }
}

}  // namespace

namespace OVX_LC_NAMESPACE {

void keccak_x4_sponges(uint64_t A[100], const KeccakSponge sponges[4]) {
  std::memset(A, 0, 100 * sizeof(uint64_t));
  size_t perms[4] = {}, total = 0;
  unsigned live = 0;
  for (int k = 0; k < 4; k++) {
    const KeccakSponge &s = sponges[k];
    if (s.out_len == 0) continue;
    check_rate(s.rate);
    perms[k] = keccak_sponge_permutations(s.in_len, s.out_len, s.rate);
    total = perms[k] > total ? perms[k] : total;
    live |= 1u << k;
  }
  for (size_t t = 0; t < total; t++) {
    for (int k = 0; k < 4; k++) {
      const KeccakSponge &s = sponges[k];
      if (!(live & (1u << k))) continue;
      const size_t whole = s.in_len / s.rate;
      if (t < whole) {
        KeccakF1600_XORBytes(A + 25 * k, s.in + t * s.rate, s.rate);
      } else if (t == whole) {
        uint8_t last[SHA3_MAX_BLOCKSIZE] = {};
        const size_t rest = s.in_len - whole * s.rate;
        lc_memcpy(last, s.in + whole * s.rate, rest);
        last[rest] ^= s.pad;
        last[s.rate - 1] ^= 0x80;
        KeccakF1600_XORBytes(A + 25 * k, last, s.rate);
        OPENSSL_cleanse(last, sizeof(last));
      }
    }
    permute_x4(A, live);
    for (int k = 0; k < 4; k++) {
      const KeccakSponge &s = sponges[k];
      if (!(live & (1u << k))) continue;
      const size_t whole = s.in_len / s.rate;
      if (t < whole) continue;
      const size_t at = (t - whole) * s.rate, n = s.out_len - at < s.rate ? s.out_len - at : s.rate;
      KeccakF1600_ExtractBytes(A + 25 * k, s.out + at, n);
      if (t + 1 == perms[k]) live &= ~(1u << k);
    }
  }
}

}  // namespace OVX_LC_NAMESPACE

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
  if (usable(kKeccakBmi1)) return KeccakF1600_bmi1(A);
  keccak_rounds(A);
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
