// Portable GHASH without tables: carry-less products come from ordinary integer multiplications of
// operands thinned to every fourth bit, so no branch or memory index depends on H or the data.
#include "crypto/core/cipher/gcm.h"
#include "crypto/internal.h"

#include <string.h>

namespace {

typedef unsigned __int128 uint128;
using OVX_LC_NAMESPACE::load_be64;
using OVX_LC_NAMESPACE::store_be64;

}  // namespace

extern "C" {

void gcm_mul64_portable(uint64_t* out_lo, uint64_t* out_hi, uint64_t x, uint64_t y) {
  const uint64_t m0 = 0x1111111111111111, m1 = 0x2222222222222222;
  const uint64_t m2 = 0x4444444444444444, m3 = 0x8888888888888888;
  // Without its lowest four bits each class of x has at most 15 bits, so no column sum reaches 16
  // and no carry lands on the next bit of the same class.
  uint64_t x0 = x & (m0 & ~uint64_t(0xf)), x1 = x & (m1 & ~uint64_t(0xf));
  uint64_t x2 = x & (m2 & ~uint64_t(0xf)), x3 = x & (m3 & ~uint64_t(0xf));
  uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  auto mul = [](uint64_t a, uint64_t b) { return uint128(a) * b; };
  uint128 z0 = mul(x0, y0) ^ mul(x1, y3) ^ mul(x2, y2) ^ mul(x3, y1);
  uint128 z1 = mul(x0, y1) ^ mul(x1, y0) ^ mul(x2, y3) ^ mul(x3, y2);
  uint128 z2 = mul(x0, y2) ^ mul(x1, y1) ^ mul(x2, y0) ^ mul(x3, y3);
  uint128 z3 = mul(x0, y3) ^ mul(x1, y2) ^ mul(x2, y1) ^ mul(x3, y0);
  auto keep = [](uint128 z, uint64_t m) { return z & ((uint128(m) << 64) | m); };
  uint128 r = keep(z0, m0) | keep(z1, m1) | keep(z2, m2) | keep(z3, m3);
  for (int t = 0; t < 4; t++) {
    uint64_t mask = 0 - ((x >> t) & 1);
    r ^= (uint128(y) << t) & ((uint128(mask) << 64) | mask);
  }
  *out_lo = uint64_t(r);
  *out_hi = uint64_t(r >> 64);
}

void gcm_gmult_portable(uint8_t Xi[16], const uint64_t key[2]) {
  const uint64_t w0 = key[0], w1 = key[1];
  uint64_t x_hi = load_be64(Xi), x_lo = load_be64(Xi + 8);
  uint64_t r0_lo, r0_hi, r2_lo, r2_hi, m_lo, m_hi;
  gcm_mul64_portable(&r0_lo, &r0_hi, x_lo, w1);
  gcm_mul64_portable(&r2_lo, &r2_hi, x_hi, w0);
  gcm_mul64_portable(&m_lo, &m_hi, x_hi ^ x_lo, w0 ^ w1);
  uint64_t z0 = r0_lo;
  uint64_t z1 = r0_hi ^ m_lo ^ r0_lo ^ r2_lo;
  uint64_t z2 = r2_lo ^ m_hi ^ r0_hi ^ r2_hi;
  uint64_t z3 = r2_hi;
  // Two folding rounds by x^128 + x^127 + x^126 + x^121 + 1 in the bit-reflected domain.
  uint64_t l = z1 ^ (z0 << 63) ^ (z0 << 62) ^ (z0 << 57);
  uint64_t b = z2 ^ z0 ^ (z0 >> 1) ^ (z0 >> 2) ^ (z0 >> 7) ^ (l << 63) ^ (l << 62) ^ (l << 57);
  uint64_t a = z3 ^ l ^ (l >> 1) ^ (l >> 2) ^ (l >> 7);
  store_be64(Xi, a);
  store_be64(Xi + 8, b);
}

void gcm_init_nohw(u128 Htable[16], const uint64_t H[2]) {
  // H times x: shift left by one; the bit shifted out folds back as 0xc2...01.
  uint64_t carry = H[0] >> 63;
  uint64_t mask = 0 - carry;
  Htable[0].hi = ((H[0] << 1) | (H[1] >> 63)) ^ (mask & 0xc200000000000000);
  Htable[0].lo = (H[1] << 1) ^ carry;
}

void gcm_init_ssse3(u128 Htable[16], const uint64_t H[2]) {
  // Entries 8, 4, 2, 1 are H times 1, x, x^2, x^3 (a right shift in GCM's bit order, folding the
  // bit shifted out back in as 0xe1 in the top byte); every other entry is the XOR of those its
  // index bits select.
  uint64_t hi[16] = {}, lo[16] = {};
  hi[8] = H[0];
  lo[8] = H[1];
  for (int i = 4; i > 0; i >>= 1) {
    uint64_t mask = 0 - (lo[2 * i] & 1);
    lo[i] = (lo[2 * i] >> 1) | (hi[2 * i] << 63);
    hi[i] = (hi[2 * i] >> 1) ^ (mask & 0xe100000000000000);
  }
  for (int i = 2; i < 16; i <<= 1) {
    for (int j = 1; j < i; j++) {
      hi[i + j] = hi[i] ^ hi[j];
      lo[i + j] = lo[i] ^ lo[j];
    }
  }
  // Low half first, then the table is transposed as a 16 x 16 byte matrix: the SSSE3 routine looks
  // up byte i of every multiple at once with one shuffle.
  uint8_t rows[16][16], cols[16][16];
  for (int i = 0; i < 16; i++) {
    memcpy(rows[i], &lo[i], 8);
    memcpy(rows[i] + 8, &hi[i], 8);
  }
  for (int i = 0; i < 16; i++) {
    for (int j = 0; j < 16; j++) cols[i][j] = rows[j][i];
  }
  memcpy(Htable, cols, sizeof cols);
  OPENSSL_cleanse(hi, sizeof hi);
  OPENSSL_cleanse(lo, sizeof lo);
  OPENSSL_cleanse(rows, sizeof rows);
  OPENSSL_cleanse(cols, sizeof cols);
}

void gcm_gmult_nohw(uint8_t Xi[16], const u128 Htable[16]) {
  const uint64_t key[2] = {Htable[0].hi, Htable[0].lo};
  gcm_gmult_portable(Xi, key);
}

void gcm_ghash_nohw(uint8_t Xi[16], const u128 Htable[16], const uint8_t* in, size_t len) {
  const uint64_t key[2] = {Htable[0].hi, Htable[0].lo};
  for (; len >= 16; in += 16, len -= 16) {
    for (int i = 0; i < 16; i++) Xi[i] ^= in[i];
    gcm_gmult_portable(Xi, key);
  }
}
}
