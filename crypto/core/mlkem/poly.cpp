// ML-KEM polynomial arithmetic, encodings and samplers, portable bodies.
#include <array>

#include "crypto/core/mlkem/bitpack.h"
#include "crypto/core/mlkem/internal.h"
#include "crypto/core/sha/internal.h"
#include "ovxlc/mem.h"
#include "ovxlc/sha.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Does arithmetic on 256-coefficient polynomials modulo q = 3329, samples them from SHAKE output
// and converts them to and from bytes. A product runs through mlkem_poly_ntt, a mulcache for the
// second factor, basemul_acc and invntt_tomont, whose extra factor 2^16 cancels the 2^-16 left by
// basemul_acc. Between steps coefficients are signed and loosely bounded, so mlkem_poly_reduce
// must bring them into [0, q) before compression or byte encoding. Many entry points hand over to
// an AVX2 kernel when usable() allows it.
constexpr int16_t kQinv = -3327;  // q^-1 mod 2^16
constexpr int16_t kMontSquare = 1353;  // 2^32 mod q
constexpr int16_t kInvScale = 1441;  // 2^32 / 128 mod q


// a * 2^-16 mod q for |a| < 2^15 * q; the result is below q in magnitude.
inline int16_t montgomery_reduce(int32_t a) {
  // t is a * q^-1 mod 2^16, so a - t * q ends in sixteen zero bits and the shift is exact: a = 1
  // gives t = -3327, then 11075584 >> 16 = 169. The product is unsigned because it would overflow
  // a signed int.
  const int16_t t = int16_t(uint16_t(uint32_t(a) * uint32_t(uint16_t(kQinv))));
  return int16_t((a - int32_t(t) * kMlkemQ) >> 16);
}
// One factor may be any int16_t as long as the other is below q in magnitude.
inline int16_t fqmul(int16_t a, int16_t b) { return montgomery_reduce(int32_t(a) * b); }
// Centred representative of a.
inline int16_t barrett_reduce(int16_t a) {
  // 20159 is 2^26 / q rounded, so t is a / q to the nearest integer: a = 3000 gives t = 1 and the
  // result -329.
  const int32_t t = (20159 * int32_t(a) + (1 << 25)) >> 26;
  return int16_t(a - t * kMlkemQ);
}

}  // namespace

void mlkem_poly_reduce(mlkem_poly *p) {
  if (usable(kMlkemAvx2)) return mlkem_poly_reduce_avx2(p);
  for (int16_t &c : p->coeffs) {
    const int16_t t = barrett_reduce(c);
    // Adds q to negative values without branching on the coefficient: -329 becomes 3000.
    const int16_t mask = int16_t(t >> 15);  // all ones when t < 0
    c = int16_t(t + (mask & kMlkemQ));
  }
}

void mlkem_poly_tomont(mlkem_poly *p) {
  if (usable(kMlkemAvx2)) return mlkem_poly_tomont_avx2(p);
  for (int16_t &c : p->coeffs) c = fqmul(c, kMontSquare);
}

void mlkem_poly_ntt(mlkem_poly *p) {
  if (usable(kMlkemAvx2)) return mlkem_poly_ntt_avx2(p);
  int16_t *a = p->coeffs;
  int k = 1;
  // Stopping at len 2 leaves 128 coefficient pairs, not 256 separate values. Nothing is reduced
  // between the seven layers: each adds less than q in magnitude, so input below q ends below 8q =
  // 26632 and fits int16_t.
  for (int len = 128; len >= 2; len >>= 1) {
    for (int s = 0; s < 256; s += 2 * len) {
      const int16_t zeta = kMlkemZetas[k++];
      for (int j = s; j < s + len; j++) {
        const int16_t t = fqmul(zeta, a[j + len]);
        a[j + len] = int16_t(a[j] - t);
        a[j] = int16_t(a[j] + t);
      }
    }
  }
}

void mlkem_poly_invntt_tomont(mlkem_poly *p) {
  if (usable(kMlkemAvx2)) return mlkem_poly_invntt_tomont_avx2(p);
  int16_t *a = p->coeffs;
  // Scaling first folds in the division by 128 and brings the coefficients below q, so the first
  // sums cannot overflow int16_t.
  for (int16_t &c : p->coeffs) c = fqmul(c, kInvScale);
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int s = 0; s < 256; s += 2 * len) {
      const int16_t zeta = kMlkemZetas[k--];
      for (int j = s; j < s + len; j++) {
        const int16_t t = a[j];
        // Without this reduction the sums could double at each layer; the other half is already
        // below q after fqmul.
        a[j] = barrett_reduce(int16_t(t + a[j + len]));
        // The inverse root is minus the zeta read in reverse order, and subtracting t from the
        // upper half supplies that sign.
        a[j + len] = fqmul(zeta, int16_t(a[j + len] - t));
      }
    }
  }
}

void mlkem_poly_mulcache_compute(mlkem_poly_mulcache *cache, const mlkem_poly *a) {
  if (usable(kMlkemAvx2)) return mlkem_poly_mulcache_compute_avx2(cache, a);
  // Neighbouring pairs use opposite roots, hence the negated zeta for coefficient 4i + 3. The
  // cache must be recomputed whenever a changes.
  for (int i = 0; i < 64; i++) {
    cache->coeffs[2 * i] = fqmul(a->coeffs[4 * i + 1], kMlkemZetas[64 + i]);
    cache->coeffs[2 * i + 1] = fqmul(a->coeffs[4 * i + 3], int16_t(-kMlkemZetas[64 + i]));
  }
}

void mlkem_polyvec_basemul_acc(mlkem_poly *r, const mlkem_poly *a, const mlkem_poly *b,
                               const mlkem_poly_mulcache *b_cache, int n) {
  if (usable(kMlkemAvx2)) return mlkem_polyvec_basemul_acc_avx2(r, a, b, b_cache, n);
  for (int i = 0; i < 128; i++) {
    // Products are summed in 32 bits and reduced once. With n = 4 and inputs below q in magnitude,
    // the sum stays under 8 * q^2 = 88657928, within the 2^15 * q = 109084672 that
    // montgomery_reduce needs.
    int32_t even = 0, odd = 0;
    for (int j = 0; j < n; j++) {
      const int32_t a0 = a[j].coeffs[2 * i], a1 = a[j].coeffs[2 * i + 1];
      const int32_t b0 = b[j].coeffs[2 * i], b1 = b[j].coeffs[2 * i + 1];
      even += a0 * b0 + a1 * b_cache[j].coeffs[i];
      odd += a0 * b1 + a1 * b0;
    }
    r->coeffs[2 * i] = montgomery_reduce(even);
    r->coeffs[2 * i + 1] = montgomery_reduce(odd);
  }
}

// Nothing is reduced, so the caller must leave room in int16_t: two inputs below q give a sum
// below 2q.
void mlkem_poly_add(mlkem_poly *r, const mlkem_poly *a) {
  for (int i = 0; i < 256; i++) r->coeffs[i] = int16_t(r->coeffs[i] + a->coeffs[i]);
}
void mlkem_poly_sub(mlkem_poly *r, const mlkem_poly *a, const mlkem_poly *b) {
  for (int i = 0; i < 256; i++) r->coeffs[i] = int16_t(a->coeffs[i] - b->coeffs[i]);
}

void mlkem_poly_tobytes(uint8_t out[384], const mlkem_poly *p) {
  if (usable(kMlkemAvx2)) return mlkem_poly_tobytes_avx2(out, p);
  for (int i = 0; i < 128; i++) {
    // Two 12-bit values fill three bytes: 0xABC and 0x123 become BC 3A 12. A negative coefficient
    // would spill its sign bits into the neighbour's nibble.
    const uint16_t t0 = uint16_t(p->coeffs[2 * i]), t1 = uint16_t(p->coeffs[2 * i + 1]);
    out[3 * i] = uint8_t(t0);
    out[3 * i + 1] = uint8_t((t0 >> 8) | (t1 << 4));
    out[3 * i + 2] = uint8_t(t1 >> 4);
  }
}

void mlkem_poly_frombytes(mlkem_poly *p, const uint8_t in[384]) {
  if (usable(kMlkemAvx2)) return mlkem_poly_frombytes_avx2(p, in);
  for (int i = 0; i < 128; i++) {
    const uint16_t b0 = in[3 * i], b1 = in[3 * i + 1], b2 = in[3 * i + 2];
    // Fields come out as 0 to 4095; values from q upwards are not reduced.
    p->coeffs[2 * i] = int16_t(b0 | ((b1 & 0x0F) << 8));
    p->coeffs[2 * i + 1] = int16_t((b1 >> 4) | (b2 << 4));
  }
}

namespace {

// round(2^d * x / q) mod 2^d for x in [0, q), with one multiplication, addition and shift.
template <int d>
inline uint32_t compress_value(uint32_t x) {
  // For d up to 5 the wrap at 2^32 is the reduction mod 2^d: x = 3328 with d = 1 reaches
  // 5367420928, wraps to 1072453632 and yields 0.
  if constexpr (d == 1) return (x * 1290168u + (1u << 30)) >> 31;
  if constexpr (d == 4) return (x * 1290160u + (1u << 27)) >> 28;
  if constexpr (d == 5) return (x * 1290176u + (1u << 26)) >> 27;
  // The 64-bit sum does not wrap at 2^d, so the mask reduces it: x = 3328 rounds to 1024 and
  // becomes 0.
  if constexpr (d == 10) return uint32_t((uint64_t{x} * 2642263040u + (uint64_t{1} << 32)) >> 33) & 0x3FF;
  if constexpr (d == 11) return uint32_t((uint64_t{x} * 5284526080u + (uint64_t{1} << 32)) >> 33) & 0x7FF;
}

// One instance per d, so that the loops see constant widths.
template <int d>
void compress_d(uint8_t *out, const mlkem_poly *p) {
  uint32_t values[256];
  for (int i = 0; i < 256; i++) values[i] = compress_value<d>(uint32_t(p->coeffs[i]));
  bitpack_256(out, values, d);
  OPENSSL_cleanse(values, sizeof(values));
}

template <int d>
void decompress_d(mlkem_poly *p, const uint8_t *in) {
  uint32_t values[256];
  bitunpack_256(values, in, d);
  // Adding half of 2^d rounds to nearest: for d = 1, a set bit gives (3329 + 1) >> 1 = 1665.
  for (int i = 0; i < 256; i++) p->coeffs[i] = int16_t((values[i] * kMlkemQ + (1u << (d - 1))) >> d);
  OPENSSL_cleanse(values, sizeof(values));
}

}  // namespace

void mlkem_poly_compress(uint8_t *out, const mlkem_poly *p, int d) {
  // The AVX2 switch has no case for d = 1 and would treat it as 11.
  if (d != 1 && usable(kMlkemAvx2)) return mlkem_poly_compress_avx2(out, p, d);
  switch (d) {
    case 1: return compress_d<1>(out, p);
    case 4: return compress_d<4>(out, p);
    case 5: return compress_d<5>(out, p);
    case 10: return compress_d<10>(out, p);
    default: return compress_d<11>(out, p);
  }
}

void mlkem_poly_decompress(mlkem_poly *p, const uint8_t *in, int d) {
  if (d != 1 && usable(kMlkemAvx2)) return mlkem_poly_decompress_avx2(p, in, d);
  switch (d) {
    case 1: return decompress_d<1>(p, in);
    case 4: return decompress_d<4>(p, in);
    case 5: return decompress_d<5>(p, in);
    case 10: return decompress_d<10>(p, in);
    default: return decompress_d<11>(p, in);
  }
}

void mlkem_poly_frommsg(mlkem_poly *p, const uint8_t msg[32]) {
  for (int i = 0; i < 32; i++) {
    for (int j = 0; j < 8; j++) {
      const int16_t bit = int16_t((msg[i] >> j) & 1);
      // The negated bit is a mask of all zeros or all ones, so no branch depends on the message.
      p->coeffs[8 * i + j] = int16_t(int16_t(0 - bit) & 1665);
    }
  }
}

// Coefficients 833 to 2496 decode to 1 and the rest of [0, q) to 0, so a bit encoded by
// mlkem_poly_frommsg survives an error of up to 831.
void mlkem_poly_tomsg(uint8_t msg[32], const mlkem_poly *p) { mlkem_poly_compress(msg, p, 1); }

uint8_t mlkem_ct_differs(const uint8_t *a, const uint8_t *b, size_t n) {
  uint8_t acc = 0;
  for (size_t i = 0; i < n; i++) acc = uint8_t(acc | (a[i] ^ b[i]));
  // A nonzero acc makes the difference negative and the shift yields 0xFF; equal inputs, or n = 0,
  // yield 0.
  return uint8_t((0 - int32_t(value_barrier(acc))) >> 16);
}

// Appends accepted values from index count and returns the new count, so a caller can resume with
// the next block. The AVX2 kernel starts at index 0 and takes whole 12-byte groups, hence its
// conditions.
unsigned mlkem_rej_uniform(int16_t *coeffs, unsigned count, const uint8_t *buf, size_t buflen) {
  // The candidates come from the public seed rho: branching on them reveals nothing.
  if (count == 0 && buflen % 12 == 0 && usable(kMlkemAvx2)) return mlkem_rej_uniform_avx2(coeffs, buf, buflen);
  size_t pos = 0;
  while (count < 256 && pos + 3 <= buflen) {
    const uint16_t b0 = buf[pos], b1 = buf[pos + 1], b2 = buf[pos + 2];
    pos += 3;
    // Bytes FF 0F 00 give the candidates 4095, which is dropped, and 0, which is kept.
    const uint16_t d1 = uint16_t(b0 | ((b1 & 0x0F) << 8));
    const uint16_t d2 = uint16_t((b1 >> 4) | (b2 << 4));
    if (d1 < kMlkemQ) coeffs[count++] = int16_t(d1);
    // The first candidate may have filled the last slot, so count is checked again.
    if (count < 256 && d2 < kMlkemQ) coeffs[count++] = int16_t(d2);
  }
  return count;
}

namespace {

// Four matrix entries from four 34-byte seed lanes (64 bytes apart).
void poly_rej_uniform_x4(mlkem_poly *out[4], const uint8_t lanes[4][64]) {
  uint64_t state[100] = {};
  alignas(32) uint8_t buf[4][512];
  Keccak1600_Absorb_once_x4(state, lanes[0], lanes[1], lanes[2], lanes[3], 34, kShake128Rate, 0x1F);
  // Three blocks give 336 candidates, of which about 273 are expected to pass, so further blocks
  // are seldom needed.
  Keccak1600_Squeezeblocks_x4(state, buf[0], buf[1], buf[2], buf[3], 3, kShake128Rate);
  unsigned count[4];
  for (int l = 0; l < 4; l++) count[l] = mlkem_rej_uniform(out[l]->coeffs, 0, buf[l], 3 * kShake128Rate);
  while (count[0] < 256 || count[1] < 256 || count[2] < 256 || count[3] < 256) {
    // The four states advance together; output for lanes already full is ignored.
    Keccak1600_Squeezeblocks_x4(state, buf[0], buf[1], buf[2], buf[3], 1, kShake128Rate);
    for (int l = 0; l < 4; l++) {
      if (count[l] < 256) count[l] = mlkem_rej_uniform(out[l]->coeffs, count[l], buf[l], kShake128Rate);
    }
  }
  OPENSSL_cleanse(buf, sizeof(buf));
}

void poly_rej_uniform(mlkem_poly *out, const uint8_t lane[64]) {
  KECCAK1600_CTX ctx;
  uint8_t buf[3 * kShake128Rate];
  SHAKE_Init(&ctx, kShake128Rate);
  SHA3_Update(&ctx, lane, 34);
  SHAKE_Squeeze(buf, &ctx, sizeof(buf));
  mlkem_poly_rej_uniform_stream(out, buf, sizeof(buf), ctx.A);
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

}  // namespace

void mlkem_poly_rej_uniform_stream(mlkem_poly *out, const uint8_t *buf, size_t len, uint64_t state[25]) {
  OVX_LC_ASSERT(len >= 3 * kShake128Rate && len % kShake128Rate == 0);
  unsigned count = mlkem_rej_uniform(out->coeffs, 0, buf, 3 * kShake128Rate);
  // Blocks already in buf are used before new ones are squeezed, so state must stand just after
  // those len bytes.
  for (size_t at = 3 * kShake128Rate; count < 256 && at < len; at += kShake128Rate) {
    count = mlkem_rej_uniform(out->coeffs, count, buf + at, kShake128Rate);
  }
  if (count < 256) {
    uint8_t block[kShake128Rate];
    while (count < 256) {
      Keccak1600_Squeeze(state, block, kShake128Rate, kShake128Rate, 1);
      count = mlkem_rej_uniform(out->coeffs, count, block, kShake128Rate);
    }
    OPENSSL_cleanse(block, sizeof(block));
  }
}

void mlkem_gen_matrix_x4(mlkem_poly *a, const uint8_t rho[32], bool transposed, int k) {
  alignas(32) uint8_t lanes[4][64] = {};
  for (auto &lane : lanes) lc_memcpy(lane, rho, 32);
  // Batches of four cover k = 2 and k = 4 fully; k = 3 leaves entry 8 to mlkem_gen_matrix.
  for (int e = 0; e + 4 <= k * k; e += 4) {
    mlkem_poly *out[4];
    for (int l = 0; l < 4; l++) {
      const int i = (e + l) / k, j = (e + l) % k;
      // Entry 5 with k = 3 is row 1, column 2: its seed ends in 2, 1, or in 1, 2 when transposed.
      lanes[l][32] = uint8_t(transposed ? i : j);
      lanes[l][33] = uint8_t(transposed ? j : i);
      out[l] = &a[e + l];
    }
    poly_rej_uniform_x4(out, lanes);
  }
  OPENSSL_cleanse(lanes, sizeof(lanes));
}

void mlkem_gen_matrix(mlkem_poly *a, const uint8_t rho[32], bool transposed, int k) {
  mlkem_gen_matrix_x4(a, rho, transposed, k);
  if (k == 3) {  // entry 8, (2, 2) either way
    alignas(32) uint8_t lane[64] = {};
    mlkem_matrix_last_seed(lane, rho);
    poly_rej_uniform(&a[8], lane);
    OPENSSL_cleanse(lane, sizeof(lane));
  }
}

void mlkem_matrix_last_seed(uint8_t seed[34], const uint8_t rho[32]) {
  lc_memcpy(seed, rho, 32);
  seed[32] = 2;
  seed[33] = 2;
}

void mlkem_prf_x4(const uint8_t *in0, const uint8_t *in1, const uint8_t *in2, const uint8_t *in3,
                  size_t inlen, uint8_t *out0, uint8_t *out1, uint8_t *out2, uint8_t *out3,
                  size_t outlen) {
  uint64_t state[100] = {};
  Keccak1600_Absorb_once_x4(state, in0, in1, in2, in3, inlen, kShake256Rate, 0x1F);
  const size_t blocks = outlen / kShake256Rate, rest = outlen % kShake256Rate;
  if (blocks > 0) Keccak1600_Squeezeblocks_x4(state, out0, out1, out2, out3, blocks, kShake256Rate);
  // Squeezing writes whole blocks, so a partial last one goes through tail to stay within outlen:
  // 192 bytes are one block of 136 plus 56 from tail.
  if (rest > 0) {
    uint8_t tail[4][kShake256Rate];
    Keccak1600_Squeezeblocks_x4(state, tail[0], tail[1], tail[2], tail[3], 1, kShake256Rate);
    const size_t at = blocks * kShake256Rate;
    lc_memcpy(out0 + at, tail[0], rest);
    lc_memcpy(out1 + at, tail[1], rest);
    lc_memcpy(out2 + at, tail[2], rest);
    lc_memcpy(out3 + at, tail[3], rest);
    OPENSSL_cleanse(tail, sizeof(tail));
  }
  OPENSSL_cleanse(state, sizeof(state));
}

void mlkem_poly_cbd2(mlkem_poly *p, const uint8_t buf[128]) {
  for (int w = 0; w < 32; w++) {
    const uint32_t t = load_le32(buf + 4 * w);
    // Each 2-bit field now counts two input bits, and a coefficient is the difference of two
    // counts, from -2 to 2: the nibble 0111 gives 2 - 1 = 1.
    const uint32_t d = (t & 0x55555555) + ((t >> 1) & 0x55555555);
    for (int j = 0; j < 8; j++) {
      p->coeffs[8 * w + j] = int16_t(int((d >> (4 * j)) & 3) - int((d >> (4 * j + 2)) & 3));
    }
  }
}

void mlkem_poly_cbd3(mlkem_poly *p, const uint8_t buf[192]) {
  for (int w = 0; w < 64; w++) {
    const uint32_t t = uint32_t(buf[3 * w]) | (uint32_t(buf[3 * w + 1]) << 8) | (uint32_t(buf[3 * w + 2]) << 16);
    // Each 3-bit field counts three input bits; a count of at most 3 cannot carry into the next
    // field. Coefficients range from -3 to 3.
    const uint32_t d = (t & 0x249249) + ((t >> 1) & 0x249249) + ((t >> 2) & 0x249249);
    for (int j = 0; j < 4; j++) {
      p->coeffs[4 * w + j] = int16_t(int((d >> (6 * j)) & 7) - int((d >> (6 * j + 3)) & 7));
    }
  }
}

void mlkem_poly_getnoise_eta2_x4(mlkem_poly *poly0, mlkem_poly *poly1, mlkem_poly *poly2,
                                 mlkem_poly *poly3, const uint8_t seed[32], uint8_t nonce0,
                                 uint8_t nonce1, uint8_t nonce2, uint8_t nonce3) {
  alignas(32) uint8_t lanes[4][64] = {};
  alignas(32) uint8_t out[4][128];
  // Lanes differ only in this byte, so equal nonces would give equal polynomials.
  const uint8_t nonces[4] = {nonce0, nonce1, nonce2, nonce3};
  for (int l = 0; l < 4; l++) {
    lc_memcpy(lanes[l], seed, 32);
    lanes[l][32] = nonces[l];
  }
  mlkem_prf_x4(lanes[0], lanes[1], lanes[2], lanes[3], 33, out[0], out[1], out[2], out[3], 128);
  mlkem_poly_cbd2(poly0, out[0]);
  mlkem_poly_cbd2(poly1, out[1]);
  mlkem_poly_cbd2(poly2, out[2]);
  // A caller needing three polynomials passes null here; the fourth lane is still computed and
  // then wiped.
  if (poly3 != nullptr) mlkem_poly_cbd2(poly3, out[3]);
  OPENSSL_cleanse(out, sizeof(out));
  OPENSSL_cleanse(lanes, sizeof(lanes));
}

}  // namespace OVX_LC_NAMESPACE
