// ML-DSA polynomial arithmetic, rounding, hints, encodings and samplers, portable bodies.
#include <array>

#include "crypto/core/mldsa/internal.h"
#include "crypto/core/mlkem/bitpack.h"
#include "crypto/core/sha/internal.h"
#include "ovxlc/mem.h"
#include "ovxlc/sha.h"

namespace OVX_LC_NAMESPACE {
namespace {

// Transforms, rounds, packs and samples 256-coefficient polynomials modulo q. Where
// usable(kMldsaAvx2) holds, many entry points hand over to a vector kernel; the scalar loops must
// give the same coefficients. A product goes through the forward transform, a pointwise Montgomery
// product and the inverse transform, whose scaling cancels the factor the product leaves.
// Coefficients are signed and stay unreduced between steps, so a sum needs mldsa_poly_reduce32 and
// then mldsa_poly_cond_add_q before rounding, which expects [0, q). The matrix and eta samplers
// squeeze SHAKE output until 256 candidates are accepted.
constexpr int32_t kQ = kMldsaQ;
constexpr uint32_t kQinv = 58728449;  // q^-1 mod 2^32
constexpr int32_t kInvScale = 41978;  // 2^64 / 256 mod q

// All ones when x < 0.
inline int32_t sign_mask(int32_t x) { return x >> 31; }

}  // namespace

// Returns a value congruent to a * 2^-32 mod q, in (-q, q) while |a| < 2^31 * q. t is chosen so
// that a - t*q has 32 zero low bits, which makes the shift exact: a = 2^32 gives t = 0 and result
// 1.
int32_t mldsa_montgomery_reduce(int64_t a) {
  const int32_t t = int32_t(uint32_t(uint64_t(a) * kQinv));
  return int32_t((a - int64_t(t) * kQ) >> 32);
}

void mldsa_poly_ntt(mldsa_poly *p) {
  if (usable(kMldsaAvx2)) return mldsa_poly_ntt_avx2(p);
  int32_t *a = p->coeffs;
  int k = 0;
  for (int len = 128; len >= 1; len >>= 1) {
    for (int start = 0; start < 256; start += 2 * len) {
      // The index is raised before use, so the layers consume entries 1 to 255 and entry 0 is
      // skipped.
      const int64_t zeta = kMldsaZetas[++k];
      for (int j = start; j < start + len; j++) {
        const int32_t t = mldsa_montgomery_reduce(zeta * a[j + len]);
        // t lies in (-q, q), so a layer adds less than q to the magnitude. Inputs below q end
        // below 9q after eight layers, which fits int32_t without reducing. a[j + len] is written
        // first because it needs the old a[j].
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

void mldsa_poly_invntt_tomont(mldsa_poly *p) {
  if (usable(kMldsaAvx2)) return mldsa_poly_invntt_tomont_avx2(p);
  int32_t *a = p->coeffs;
  int k = 256;
  for (int len = 1; len < 256; len <<= 1) {
    for (int start = 0; start < 256; start += 2 * len) {
      // Walks the table backwards, 255 down to 1, negated, to undo the forward layers in reverse
      // order.
      const int64_t zeta = -kMldsaZetas[--k];
      for (int j = start; j < start + len; j++) {
        const int32_t t = a[j];
        // These sums are not reduced and can double in each of the eight layers. Inputs must be
        // below q in magnitude: 256 * q is 2145386752, just under 2^31.
        a[j] = t + a[j + len];
        a[j + len] = mldsa_montgomery_reduce(zeta * (t - a[j + len]));
      }
    }
  }
  // The reduction takes 2^-32 out of 2^64 / 256, leaving 2^32 / 256. The 1/256 completes the
  // inverse; the 2^32 cancels the 2^-32 from a pointwise product.
  for (int32_t &c : p->coeffs) c = mldsa_montgomery_reduce(int64_t{kInvScale} * c);
}

void mldsa_poly_pointwise_montgomery(mldsa_poly *a, const mldsa_poly *b) {
  if (usable(kMldsaAvx2)) return mldsa_poly_pointwise_montgomery_avx2(a, b);
  for (int i = 0; i < 256; i++) a->coeffs[i] = mldsa_montgomery_reduce(int64_t{a->coeffs[i]} * b->coeffs[i]);
}

void mldsa_polyvec_pointwise_acc(mldsa_poly *out, const mldsa_poly *a, const mldsa_poly *b, int l) {
  if (usable(kMldsaAvx2)) return mldsa_polyvec_pointwise_acc_avx2(out, a, b, l);
  for (int i = 0; i < 256; i++) {
    int64_t sum = 0;
    for (int j = 0; j < l; j++) sum += int64_t{a[j].coeffs[i]} * b[j].coeffs[i];
    // One reduction serves the whole sum, so the l products together must stay below 2^31 * q in
    // magnitude.
    out->coeffs[i] = mldsa_montgomery_reduce(sum);
  }
}

void mldsa_poly_add(mldsa_poly *r, const mldsa_poly *a) {
  for (int i = 0; i < 256; i++) r->coeffs[i] += a->coeffs[i];
}
void mldsa_poly_sub(mldsa_poly *r, const mldsa_poly *a) {
  for (int i = 0; i < 256; i++) r->coeffs[i] -= a->coeffs[i];
}
void mldsa_poly_shiftl(mldsa_poly *a) {
  // Shifting as unsigned keeps negative values defined. The product must fit 32 bits; the largest
  // 10-bit value, 1023, gives 8380416, which is q - 1.
  for (int32_t &c : a->coeffs) c = int32_t(uint32_t(c) << 13);
}

void mldsa_poly_reduce32(mldsa_poly *a) {
  if (usable(kMldsaAvx2)) return mldsa_poly_reduce32_avx2(a);
  // Subtracts q times c / 2^23 rounded, which works because 2^23 is q + 8191. c + 2^22 must not
  // overflow. The result is small but not canonical: 4194303 rounds to 0 and stays as it is.
  for (int32_t &c : a->coeffs) c -= ((c + (1 << 22)) >> 23) * kQ;
}

void mldsa_poly_cond_add_q(mldsa_poly *a) {
  if (usable(kMldsaAvx2)) return mldsa_poly_cond_add_q_avx2(a);
  // Selects c + q for negative c by mask, not by branch, taking (-q, q) to [0, q): -1 becomes
  // 8380416.
  for (int32_t &c : a->coeffs) c ^= sign_mask(c) & (c ^ (c + kQ));
}

int mldsa_poly_norm_exceeds(const mldsa_poly *a, int32_t bound) {
  if (usable(kMldsaAvx2)) return mldsa_poly_norm_exceeds_avx2(a, bound);
  int32_t acc = 0;
  for (int32_t c : a->coeffs) {
    const int32_t m = sign_mask(c);
    const int32_t abs = (c ^ m) - m;
    // Goes negative exactly when abs >= bound, so equality counts as exceeding: bound 5 and c = -5
    // give 4 - 5 = -1. Signs are gathered without an early exit, so timing does not show which
    // coefficient failed.
    acc |= (bound - 1 - abs) >> 31;
  }
  return int(acc & 1);
}

void mldsa_poly_power2round(mldsa_poly *a, mldsa_poly *t1) {
  for (int i = 0; i < 256; i++) {
    // Adding 4095 rather than 4096 puts the low part in [-4095, 4096], the range mldsa_polyt0_pack
    // can hold: 4096 splits into (0, 4096), 4097 into (1, -4095).
    const int32_t hi = (a->coeffs[i] + 4095) >> 13;
    t1->coeffs[i] = hi;
    a->coeffs[i] -= hi * 8192;
  }
}

namespace {

// Low parts above (q-1)/2 are taken down by q, without a branch.
inline int32_t centre_low(int32_t a0) { return a0 - (sign_mask(4190208 - a0) & kQ); }

inline void decompose_88(int32_t a, int32_t *a1, int32_t *a0) {
  int32_t hi = (a + 127) >> 7;
  // Together with the shift by 7 this divides by 190464, rounding to nearest, since 2^24 / 11275
  // is about 1488 = 190464 / 128.
  hi = (hi * 11275 + (1 << 23)) >> 24;
  // Turns a high part of 44 into 0. For a = q - 1 the quotient is 44, hi becomes 0, and centre_low
  // takes the remainder 8380416 down to -1.
  hi &= ~sign_mask(43 - hi);
  *a1 = hi;
  *a0 = centre_low(a - hi * 190464);
}

inline void decompose_32(int32_t a, int32_t *a1, int32_t *a0) {
  int32_t hi = (a + 127) >> 7;
  // Same method for 523776, which is 128 * 4092; the mask wraps a quotient of 16 to 0.
  hi = ((hi * 1025 + (1 << 21)) >> 22) & 15;
  *a1 = hi;
  *a0 = centre_low(a - hi * 523776);
}

}  // namespace

void mldsa_poly_decompose_88(mldsa_poly *a1, mldsa_poly *a) {
  if (usable(kMldsaAvx2)) return mldsa_poly_decompose_88_avx2(a1, a);
  for (int i = 0; i < 256; i++) decompose_88(a->coeffs[i], &a1->coeffs[i], &a->coeffs[i]);
}
void mldsa_poly_decompose_32(mldsa_poly *a1, mldsa_poly *a) {
  if (usable(kMldsaAvx2)) return mldsa_poly_decompose_32_avx2(a1, a);
  for (int i = 0; i < 256; i++) decompose_32(a->coeffs[i], &a1->coeffs[i], &a->coeffs[i]);
}

int mldsa_make_hint(int32_t a0, int32_t a1, int32_t gamma2) {
  // One unsigned compare covers both ends: a0 below -gamma2 wraps to a huge value. The lower edge
  // itself is a valid low part only when a1 is 0, hence the next test.
  const int outside = uint32_t(a0 + gamma2) > uint32_t(2 * gamma2);
  return outside | (a0 == -gamma2 && a1 != 0);
}

// Verification works on public data only, so these may branch.
void mldsa_poly_use_hint_88(mldsa_poly *a, const mldsa_poly *hint) {
  if (usable(kMldsaAvx2)) return mldsa_poly_use_hint_88_avx2(a, hint);
  for (int i = 0; i < 256; i++) {
    int32_t a1, a0;
    decompose_88(a->coeffs[i], &a1, &a0);
    // A zero low part steps down, like a negative one. High parts form a ring of 44, so 43 steps
    // up to 0 and 0 steps down to 43.
    if (hint->coeffs[i] != 0) a1 = a0 > 0 ? (a1 == 43 ? 0 : a1 + 1) : (a1 == 0 ? 43 : a1 - 1);
    a->coeffs[i] = a1;
  }
}
void mldsa_poly_use_hint_32(mldsa_poly *a, const mldsa_poly *hint) {
  if (usable(kMldsaAvx2)) return mldsa_poly_use_hint_32_avx2(a, hint);
  for (int i = 0; i < 256; i++) {
    int32_t a1, a0;
    decompose_32(a->coeffs[i], &a1, &a0);
    if (hint->coeffs[i] != 0) a1 = (a0 > 0 ? a1 + 1 : a1 - 1) & 15;
    a->coeffs[i] = a1;
  }
}

namespace {

// v_i = offset - c_i (or c_i when offset is 0) in w bits.
void pack_offset(uint8_t *out, const mldsa_poly *a, int32_t offset, int w) {
  uint32_t v[256];
  // Coefficients must already be in range, as nothing here checks that the difference fits w bits.
  // For eta 2, the values 2 to -2 become 0 to 4 in three bits.
  for (int i = 0; i < 256; i++) v[i] = uint32_t(offset == 0 ? a->coeffs[i] : offset - a->coeffs[i]);
  bitpack_256(out, v, w);
  OPENSSL_cleanse(v, sizeof(v));
}
void unpack_offset(mldsa_poly *a, const uint8_t *in, int32_t offset, int w) {
  uint32_t v[256];
  bitunpack_256(v, in, w);
  for (int i = 0; i < 256; i++) a->coeffs[i] = offset == 0 ? int32_t(v[i]) : offset - int32_t(v[i]);
  OPENSSL_cleanse(v, sizeof(v));
}

}  // namespace

void mldsa_polyt1_pack(uint8_t out[320], const mldsa_poly *a) { pack_offset(out, a, 0, 10); }
void mldsa_polyt1_unpack(mldsa_poly *a, const uint8_t in[320]) { unpack_offset(a, in, 0, 10); }
void mldsa_polyt0_pack(uint8_t out[416], const mldsa_poly *a) { pack_offset(out, a, 4096, 13); }
void mldsa_polyt0_unpack(mldsa_poly *a, const uint8_t in[416]) { unpack_offset(a, in, 4096, 13); }
void mldsa_polyeta_pack(uint8_t *out, const mldsa_poly *a, int eta) {
  pack_offset(out, a, eta, eta == 2 ? 3 : 4);
}
void mldsa_polyeta_unpack(mldsa_poly *a, const uint8_t *in, int eta) {
  unpack_offset(a, in, eta, eta == 2 ? 3 : 4);
}
void mldsa_polyz_pack(uint8_t *out, const mldsa_poly *a, int gamma1_bits) {
  pack_offset(out, a, int32_t{1} << gamma1_bits, gamma1_bits + 1);
}
void mldsa_polyz_unpack(mldsa_poly *a, const uint8_t *in, int gamma1_bits) {
  // The vector path treats any gamma1_bits other than 17 as 19.
  if (usable(kMldsaAvx2)) return gamma1_bits == 17 ? mldsa_polyz_unpack_17_avx2(a, in) : mldsa_polyz_unpack_19_avx2(a, in);
  unpack_offset(a, in, int32_t{1} << gamma1_bits, gamma1_bits + 1);
}
void mldsa_polyw1_pack(uint8_t *out, const mldsa_poly *a, int bits) { pack_offset(out, a, 0, bits); }

unsigned mldsa_rej_uniform(int32_t *a, unsigned count, const uint8_t *buf, size_t buflen) {
  // The kernel reads a fixed 840 bytes and writes from index 0, so it serves only a fresh
  // polynomial with exactly five blocks.
  if (count == 0 && buflen == 5 * kShake128Rate && usable(kMldsaAvx2)) return mldsa_rej_uniform_avx2(a, buf);
  // Matrix candidates derive from the public rho.
  for (size_t pos = 0; count < 256 && pos + 3 <= buflen; pos += 3) {
    // Keeps 23 bits; bytes FF FF FF give 8388607, which is at least q and is dropped. Reducing it
    // instead would bias small values. A 168-byte block holds 56 whole candidates, so none
    // straddles two squeezes.
    const uint32_t t = (uint32_t(buf[pos]) | (uint32_t(buf[pos + 1]) << 8) | (uint32_t(buf[pos + 2]) << 16)) & 0x7FFFFF;
    if (t < uint32_t(kQ)) a[count++] = int32_t(t);
  }
  return count;
}

// eta must be 2 or 4. Other values accept no nibble, and the loop in mldsa_poly_uniform_eta would
// not end.
unsigned mldsa_rej_eta(int32_t *a, unsigned count, const uint8_t *buf, size_t buflen, int eta) {
  if (count == 0 && usable(kMldsaAvx2)) {
    if (eta == 2 && buflen == kShake256Rate) return mldsa_rej_eta2_avx2(a, buf);
    if (eta == 4 && buflen == 2 * kShake256Rate) return mldsa_rej_eta4_avx2(a, buf);
  }
  for (size_t pos = 0; count < 256 && pos < buflen; pos++) {
    const uint32_t nibbles[2] = {uint32_t(buf[pos] & 15), uint32_t(buf[pos] >> 4)};
    for (uint32_t t : nibbles) {
      if (count == 256) break;
      if (eta == 2 && t < 15) {
        // 205 * t >> 10 equals t / 5 for t below 15: t = 14 gives 2, remainder 4, coefficient -2.
        // Dropping 15 leaves three nibbles for each residue.
        a[count++] = 2 - int32_t(t - (205 * t >> 10) * 5);  // t mod 5
      } else if (eta == 4 && t < 9) {
        a[count++] = 4 - int32_t(t);
      }
    }
  }
  return count;
}

void mldsa_expand_matrix(mldsa_poly *a, const uint8_t rho[32], int k, int l) {
  alignas(32) uint8_t lanes[4][64] = {};
  for (auto &lane : lanes) lc_memcpy(lane, rho, 32);
  const int entries = k * l;
  int e = 0;
  for (; e + 4 <= entries; e += 4) {
    for (int n = 0; n < 4; n++) {
      // Column first, then row, with entries stored row by row: for l = 5, entry 7 gets column 2
      // and row 1.
      lanes[n][32] = uint8_t((e + n) % l);
      lanes[n][33] = uint8_t((e + n) / l);
    }
    uint64_t state[100] = {};
    alignas(32) uint8_t buf[4][5 * kShake128Rate];
    Keccak1600_Absorb_once_x4(state, lanes[0], lanes[1], lanes[2], lanes[3], 34, kShake128Rate, 0x1F);
    Keccak1600_Squeezeblocks_x4(state, buf[0], buf[1], buf[2], buf[3], 5, kShake128Rate);
    unsigned count[4];
    for (int n = 0; n < 4; n++) count[n] = mldsa_rej_uniform(a[e + n].coeffs, 0, buf[n], sizeof(buf[n]));
    while (count[0] < 256 || count[1] < 256 || count[2] < 256 || count[3] < 256) {
      Keccak1600_Squeezeblocks_x4(state, buf[0], buf[1], buf[2], buf[3], 1, kShake128Rate);
      // The four lanes squeeze in step. A lane that already has 256 coefficients returns at once
      // and ignores its extra block.
      for (int n = 0; n < 4; n++) count[n] = mldsa_rej_uniform(a[e + n].coeffs, count[n], buf[n], kShake128Rate);
    }
    OPENSSL_cleanse(buf, sizeof(buf));
  }
  for (; e < entries; e++) {  // ML-DSA-65's last two entries
    lanes[0][32] = uint8_t(e % l);
    lanes[0][33] = uint8_t(e / l);
    KECCAK1600_CTX ctx;
    uint8_t buf[5 * kShake128Rate];
    SHAKE_Init(&ctx, kShake128Rate);
    SHA3_Update(&ctx, lanes[0], 34);
    SHAKE_Squeeze(buf, &ctx, sizeof(buf));
    unsigned count = mldsa_rej_uniform(a[e].coeffs, 0, buf, sizeof(buf));
    while (count < 256) {
      SHAKE_Squeeze(buf, &ctx, kShake128Rate);
      count = mldsa_rej_uniform(a[e].coeffs, count, buf, kShake128Rate);
    }
    OPENSSL_cleanse(buf, sizeof(buf));
  }
  OPENSSL_cleanse(lanes, sizeof(lanes));
}

namespace {

void shake256_seed_nonce(KECCAK1600_CTX *ctx, const uint8_t seed[64], uint16_t nonce) {
  uint8_t input[66];
  lc_memcpy(input, seed, 64);
  // The nonce goes in low byte first: 0x0102 is absorbed as 02 01.
  input[64] = uint8_t(nonce);
  input[65] = uint8_t(nonce >> 8);
  SHAKE_Init(ctx, kShake256Rate);
  SHA3_Update(ctx, input, sizeof(input));
  OPENSSL_cleanse(input, sizeof(input));
}

}  // namespace

void mldsa_poly_uniform_eta(mldsa_poly *a, const uint8_t seed[64], uint16_t nonce, int eta) {
  KECCAK1600_CTX ctx;
  uint8_t buf[2 * kShake256Rate];
  shake256_seed_nonce(&ctx, seed, nonce);
  // These lengths match what the vector kernels in mldsa_rej_eta require; another first length
  // would fall back to the scalar loop.
  const size_t first = eta == 2 ? kShake256Rate : 2 * kShake256Rate;
  SHAKE_Squeeze(buf, &ctx, first);
  unsigned count = mldsa_rej_eta(a->coeffs, 0, buf, first, eta);
  while (count < 256) {
    SHAKE_Squeeze(buf, &ctx, kShake256Rate);
    count = mldsa_rej_eta(a->coeffs, count, buf, kShake256Rate, eta);
  }
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

void mldsa_poly_uniform_gamma1(mldsa_poly *a, const uint8_t seed[64], uint16_t nonce, int gamma1_bits) {
  KECCAK1600_CTX ctx;
  uint8_t buf[5 * kShake256Rate];
  shake256_seed_nonce(&ctx, seed, nonce);
  // 680 bytes cover the larger encoding, 640 bytes at 20 bits a field; the surplus is unused. No
  // retry loop is needed, as each field value maps to a valid coefficient.
  SHAKE_Squeeze(buf, &ctx, sizeof(buf));
  mldsa_polyz_unpack(a, buf, gamma1_bits);
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

void mldsa_poly_challenge(mldsa_poly *c, const uint8_t *seed, size_t seed_len, int tau) {
  KECCAK1600_CTX ctx;
  uint8_t buf[kShake256Rate];
  SHAKE_Init(&ctx, kShake256Rate);
  SHA3_Update(&ctx, seed, seed_len);
  SHAKE_Squeeze(buf, &ctx, sizeof(buf));
  // The first eight bytes supply one sign bit per nonzero coefficient, so tau can be at most 64.
  // Positions are drawn from byte 8 onwards.
  uint64_t signs = load_le64(buf);
  size_t pos = 8;
  lc_memset(c->coeffs, 0, sizeof(c->coeffs));
  for (int i = 256 - tau; i < 256; i++) {
    uint8_t b;
    do {
      if (pos == sizeof(buf)) {
        SHAKE_Squeeze(buf, &ctx, sizeof(buf));
        pos = 0;
      }
      b = buf[pos++];
    } while (b > i);
    // The old c[b] must move to i before it is overwritten, so each round adds exactly one nonzero
    // and tau remain at the end. If b equals i, the copy changes nothing and the sign lands on i.
    c->coeffs[i] = c->coeffs[b];
    c->coeffs[b] = 1 - 2 * int32_t(signs & 1);
    signs >>= 1;
  }
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&signs, sizeof(signs));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

}  // namespace OVX_LC_NAMESPACE
