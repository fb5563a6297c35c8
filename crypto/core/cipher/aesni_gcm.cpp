// AES-GCM in one pass over the data: six counter blocks go through the AES rounds while six blocks
// of ciphertext go through GHASH, the two instruction streams interleaved so that the AES and the
// carry-less-multiply units work at the same time. Only whole groups of six blocks (96 bytes) are
// handled; the GCM glue does the rest with counter mode and the AVX GHASH.
//
// The GHASH side reads the AVX table of gcm_clmul.cpp (twisted powers of H: H at entry 0, H^2 at 1,
// H^3 at 3, H^4 at 4, H^5 at 6, H^6 at 7) and reduces with the same two-step fold. Each product is
// formed from four 64 x 64 multiplications: they cost nothing extra here, since the multiplier sits
// idle while the AES rounds run, and they leave the Karatsuba entries unread.
//
// Encryption hashes the group it wrote two groups earlier, read back from the output, so its first
// two groups are encrypted alone and its last two hashed alone; that is why it starts at three
// groups (288 bytes). Decryption hashes the group it is decrypting, read before it is overwritten.
#include <immintrin.h>

#include "crypto/core/cipher/gcm.h"

#define OVX_LC_AES_GCM __attribute__((target("aes,pclmul,avx,ssse3,sse4.1")))
// The group steps share the accumulator, counter and powers; inlined, these stay in registers.
#define OVX_LC_AES_GCM_STEP __attribute__((target("aes,pclmul,avx,ssse3,sse4.1"), always_inline)) inline

namespace {

OVX_LC_AES_GCM inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
OVX_LC_AES_GCM inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

OVX_LC_AES_GCM inline __m128i reflect(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// The counter block with its last four bytes swapped, so that lane 3 is the counter as a number and
// a 32-bit lane addition is inc32. Applying it twice gives the block back.
OVX_LC_AES_GCM inline __m128i swap_counter(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12));
}

struct Product {
  __m128i lo, mid, hi;
};

OVX_LC_AES_GCM inline void mul_add(Product& p, __m128i x, __m128i h) {
  p.lo = _mm_xor_si128(p.lo, _mm_clmulepi64_si128(x, h, 0x00));
  p.hi = _mm_xor_si128(p.hi, _mm_clmulepi64_si128(x, h, 0x11));
  p.mid = _mm_xor_si128(p.mid, _mm_xor_si128(_mm_clmulepi64_si128(x, h, 0x01), _mm_clmulepi64_si128(x, h, 0x10)));
}

// Folds the 256-bit sum to 128 bits: twice, the low 64 bits times the polynomial's upper half added
// to the value with its halves swapped.
OVX_LC_AES_GCM inline __m128i reduce(const Product& p) {
  const __m128i poly = _mm_set_epi64x(int64_t(0xc200000000000000u), 1);
  __m128i lo = _mm_xor_si128(p.lo, _mm_slli_si128(p.mid, 8));
  const __m128i hi = _mm_xor_si128(p.hi, _mm_srli_si128(p.mid, 8));
  for (int i = 0; i < 2; i++) lo = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4e), _mm_clmulepi64_si128(lo, poly, 0x10));
  return _mm_xor_si128(lo, hi);
}

template <int kRounds>
struct Kernel6x {
  const __m128i* rk;
  __m128i ctr;       // swapped form of the next counter block
  __m128i x;         // the GHASH accumulator, reflected
  __m128i powers[6]; // H^6 .. H^1, in the order the six blocks of a group meet them

  OVX_LC_AES_GCM_STEP Kernel6x(const AES_KEY* key, const uint8_t Yi[16], const u128* htable, const uint8_t Xi[16])
      : rk(reinterpret_cast<const __m128i*>(key->rd_key)), ctr(swap_counter(load(Yi))), x(reflect(load(Xi))) {
    const auto* t = reinterpret_cast<const __m128i*>(htable);
    const int entry[6] = {7, 6, 4, 3, 1, 0};
        for (int i = 0; i < 6; i++) powers[i] = _mm_loadu_si128(t + entry[i]);
  }

  OVX_LC_AES_GCM_STEP void counters(__m128i (&b)[6]) {
    const __m128i k0 = _mm_loadu_si128(rk);
    // Unrolled: the six blocks of a step keep their registers only when the loops over them are
    // written out; as loops they go through memory and the step runs at half speed.
#pragma GCC unroll 6
    for (int i = 0; i < 6; i++) b[i] = _mm_xor_si128(swap_counter(_mm_add_epi32(ctr, _mm_setr_epi32(0, 0, 0, i))), k0);
    ctr = _mm_add_epi32(ctr, _mm_setr_epi32(0, 0, 0, 6));
  }

  // The last round with (last round key XOR input) as its key gives AES(counter) XOR input at once.
  OVX_LC_AES_GCM_STEP void finish(__m128i (&b)[6], const uint8_t* in, uint8_t* out) {
    const __m128i last = _mm_loadu_si128(rk + kRounds + 1);
#pragma GCC unroll 6
    for (int i = 0; i < 6; i++) b[i] = _mm_aesenclast_si128(b[i], _mm_xor_si128(last, load(in + 16 * i)));
#pragma GCC unroll 6
    for (int i = 0; i < 6; i++) store(out + 16 * i, b[i]);
  }

  // One group through counter mode alone.
  OVX_LC_AES_GCM_STEP void ctr_6x(const uint8_t* in, uint8_t* out) {
    __m128i b[6];
    counters(b);
#pragma GCC unroll 16
    for (int r = 1; r <= kRounds; r++) {
      const __m128i k = _mm_loadu_si128(rk + r);
#pragma GCC unroll 6
      for (int i = 0; i < 6; i++) b[i] = _mm_aesenc_si128(b[i], k);
    }
    finish(b, in, out);
  }

  // One group of six blocks hashed alone.
  OVX_LC_AES_GCM_STEP void ghash_6x(const uint8_t* c) {
    Product p{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
#pragma GCC unroll 6
    for (int i = 0; i < 6; i++) {
      const __m128i blk = reflect(load(c + 16 * i));
      mul_add(p, i == 0 ? _mm_xor_si128(x, blk) : blk, powers[i]);
    }
    x = reduce(p);
  }

  // One group through counter mode while the six blocks at c are hashed; one multiplication follows
  // each of the first six rounds, and the reduction overlaps the remaining ones.
  OVX_LC_AES_GCM_STEP void ctr_ghash_6x(const uint8_t* in, uint8_t* out, const uint8_t* c) {
    __m128i b[6];
    counters(b);
    Product p{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
#pragma GCC unroll 16
    for (int r = 1; r <= kRounds; r++) {
      const __m128i k = _mm_loadu_si128(rk + r);
#pragma GCC unroll 6
      for (int i = 0; i < 6; i++) b[i] = _mm_aesenc_si128(b[i], k);
      if (r <= 6) {
        const __m128i blk = reflect(load(c + 16 * (r - 1)));
        mul_add(p, r == 1 ? _mm_xor_si128(x, blk) : blk, powers[r - 1]);
      }
      if (r == 7) x = reduce(p);
    }
    finish(b, in, out);
  }

  OVX_LC_AES_GCM_STEP void write_back(uint8_t Yi[16], uint8_t Xi[16]) {
    // Only the counter word changes; bytes 0-11 of Yi are left as they are.
    const uint32_t next = uint32_t(_mm_extract_epi32(swap_counter(ctr), 3));
    __builtin_memcpy(Yi + 12, &next, 4);
    store(Xi, reflect(x));
  }
};

template <int kRounds>
OVX_LC_AES_GCM size_t encrypt(const uint8_t* in, uint8_t* out, size_t groups, const AES_KEY* key, uint8_t Yi[16],
                              const u128* htable, uint8_t Xi[16]) {
  Kernel6x<kRounds> k(key, Yi, htable, Xi);
  k.ctr_6x(in, out);
  k.ctr_6x(in + 96, out + 96);
  for (size_t g = 2; g < groups; g++) k.ctr_ghash_6x(in + 96 * g, out + 96 * g, out + 96 * (g - 2));
  k.ghash_6x(out + 96 * (groups - 2));
  k.ghash_6x(out + 96 * (groups - 1));
  k.write_back(Yi, Xi);
  return 96 * groups;
}

template <int kRounds>
OVX_LC_AES_GCM size_t decrypt(const uint8_t* in, uint8_t* out, size_t groups, const AES_KEY* key, uint8_t Yi[16],
                              const u128* htable, uint8_t Xi[16]) {
  Kernel6x<kRounds> k(key, Yi, htable, Xi);
  for (size_t g = 0; g < groups; g++) k.ctr_ghash_6x(in + 96 * g, out + 96 * g, in + 96 * g);
  k.write_back(Yi, Xi);
  return 96 * groups;
}

// The loop's round count follows `rounds`: 10 AES rounds below 11, 12 at 11, 14 above.
template <bool kEncrypt>
OVX_LC_AES_GCM size_t whole_groups(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key, uint8_t Yi[16],
                                   const u128* htable, uint8_t Xi[16]) {
  const size_t groups = len / 96;
  if (groups < (kEncrypt ? 3 : 1)) return 0;
  _mm256_zeroupper();
  size_t done;
  if (key->rounds < 11) {
    done = (kEncrypt ? encrypt<9> : decrypt<9>)(in, out, groups, key, Yi, htable, Xi);
  } else if (key->rounds == 11) {
    done = (kEncrypt ? encrypt<11> : decrypt<11>)(in, out, groups, key, Yi, htable, Xi);
  } else {
    done = (kEncrypt ? encrypt<13> : decrypt<13>)(in, out, groups, key, Yi, htable, Xi);
  }
  // Key and data passed through the vector registers: clear them all, upper halves included.
  _mm256_zeroall();
  return done;
}

}  // namespace

extern "C" {

OVX_LC_AES_GCM size_t aesni_gcm_encrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key,
                                        uint8_t Yi[16], const u128 h_powers[16], uint8_t Xi[16]) {
  return whole_groups<true>(in, out, len, key, Yi, h_powers, Xi);
}

OVX_LC_AES_GCM size_t aesni_gcm_decrypt(const uint8_t* in, uint8_t* out, size_t len, const AES_KEY* key,
                                        uint8_t Yi[16], const u128 h_powers[16], uint8_t Xi[16]) {
  return whole_groups<false>(in, out, len, key, Yi, h_powers, Xi);
}
}
