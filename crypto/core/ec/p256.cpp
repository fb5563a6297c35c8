// P-256: the generic width-4 Montgomery arithmetic plus a 151 KB table of generator multiples, so
// that k*G needs 37 additions and no doubling, and a verification path that reads the same table.
#include "crypto/core/ec/constants.h"
#include "crypto/core/ec/internal.h"
#include "crypto/core/ec/mont.h"

namespace OVX_LC_NAMESPACE {
namespace {

constexpr size_t kWindows = 37;  // 7-bit windows cover 259 bits

// Booth recoding of an 8-bit window (bits 7i+6 .. 7i-1): digit in 0..64 and its sign.
inline void booth_recode_w7(crypto_word_t *sign, crypto_word_t *digit, crypto_word_t in) {
  crypto_word_t s = 0 - ((in >> 7) & 1);
  crypto_word_t d = (0xff - in) & 0xff;
  d = (d & s) | (in & ~s);
  *sign = s & 1;
  *digit = (d >> 1) + (d & 1);
}

// The 8-bit window ending at bit 7i - 1 of the 33-byte little-endian string s.
inline crypto_word_t window_w7(const uint8_t s[33], size_t i) {
  if (i == 0) return (crypto_word_t(s[0]) << 1) & 0xff;
  size_t bit = 7 * i - 1;
  size_t k = bit / 8;
  return ((crypto_word_t(s[k]) | (crypto_word_t(s[k + 1]) << 8)) >> (bit % 8)) & 0xff;
}

void scalar_string(uint8_t s[33], const EC_SCALAR *scalar) {
  for (size_t i = 0; i < 4; i++) store_le64(s + 8 * i, scalar->words[i]);
  s[32] = 0;
}

void table_entry(EC_AFFINE *out, size_t window, size_t index) {
  lc_memset(out, 0, sizeof(EC_AFFINE));
  lc_memcpy(out->X.words, &kP256BaseTable[window][index][0], 4 * sizeof(BN_ULONG));
  lc_memcpy(out->Y.words, &kP256BaseTable[window][index][4], 4 * sizeof(BN_ULONG));
}

void p256_mul_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar) {
  uint8_t s[33];
  scalar_string(s, scalar);
  lc_memset(r, 0, sizeof(EC_JACOBIAN));
  for (size_t i = 0; i < kWindows; i++) {
    crypto_word_t sign, digit;
    booth_recode_w7(&sign, &digit, window_w7(s, i));
    // Scan all 64 entries so that the memory access does not depend on the digit.
    BN_ULONG acc[8] = {};
    for (size_t j = 0; j < 64; j++) {
      BN_ULONG mask = constant_time_eq_w(digit, j + 1);
      for (size_t w = 0; w < 8; w++) acc[w] |= kP256BaseTable[i][j][w] & mask;
    }
    EC_AFFINE entry;
    lc_memset(&entry, 0, sizeof(entry));
    lc_memcpy(entry.X.words, acc, 4 * sizeof(BN_ULONG));
    lc_memcpy(entry.Y.words, acc + 4, 4 * sizeof(BN_ULONG));
    EC_FELEM neg_y;
    ec_felem_neg(group, &neg_y, &entry.Y);
    ec_felem_select(group, &entry.Y, 0 - sign, &neg_y, &entry.Y);
    ecmont::add_affine<4>(group, r, r, &entry, ~constant_time_is_zero_w(digit));
  }
  OPENSSL_cleanse(s, sizeof(s));
}

// g*G + p*P for public scalars: the generator part reads the table directly and skips zero
// digits; the point part is a width-5 NAF over the odd multiples P, 3P, ..., 31P.
void p256_mul_public(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                     const EC_SCALAR *p_scalar) {
  uint8_t s[33];
  scalar_string(s, g_scalar);
  EC_JACOBIAN acc;
  lc_memset(&acc, 0, sizeof(acc));
  for (size_t i = 0; i < kWindows; i++) {
    crypto_word_t sign, digit;
    booth_recode_w7(&sign, &digit, window_w7(s, i));
    if (digit == 0) continue;
    EC_AFFINE entry;
    table_entry(&entry, i, digit - 1);
    if (sign) ec_felem_neg(group, &entry.Y, &entry.Y);
    ecmont::add_affine<4>(group, &acc, &acc, &entry, ~BN_ULONG(0));
  }

  constexpr int kW = 5;
  int8_t naf[257];
  ec_compute_wNAF(group, naf, p_scalar, 256, kW);
  EC_JACOBIAN table[16], two_p;
  table[0] = *p;
  ecmont::dbl<4>(group, &two_p, p);
  for (size_t j = 1; j < 16; j++) ecmont::add<4>(group, &table[j], &table[j - 1], &two_p);
  EC_JACOBIAN sum;
  bool sum_is_inf = true;
  for (size_t k = 257; k-- > 0;) {
    if (!sum_is_inf) ecmont::dbl<4>(group, &sum, &sum);
    int d = naf[k];
    if (d == 0) continue;
    EC_JACOBIAN tmp = table[(d < 0 ? -d : d) >> 1];
    if (d < 0) ec_felem_neg(group, &tmp.Y, &tmp.Y);
    if (sum_is_inf) {
      sum = tmp;
      sum_is_inf = false;
    } else {
      ecmont::add<4>(group, &sum, &sum, &tmp);
    }
  }
  if (sum_is_inf) {
    *r = acc;
  } else {
    ecmont::add<4>(group, r, &acc, &sum);
  }
}

EC_METHOD g_p256_method;
CRYPTO_once_t g_p256_once = CRYPTO_ONCE_INIT;

void init_p256_method() {
  g_p256_method = ecmont::p256_base_method();
  g_p256_method.mul_base = p256_mul_base;
  g_p256_method.mul_public = p256_mul_public;
}

}  // namespace

const EC_METHOD *ec_p256_method() {
  CRYPTO_once(&g_p256_once, init_p256_method);
  return &g_p256_method;
}

}  // namespace OVX_LC_NAMESPACE
