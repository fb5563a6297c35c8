// P-256: the generic width-4 Montgomery arithmetic plus a 151 KB table of generator multiples, so
// that k*G needs 37 additions and no doubling, and a verification path that reads the same table.
#include "crypto/core/ec/constants.h"
#include "crypto/core/ec/internal.h"
#include "crypto/core/ec/mont.h"

namespace OVX_LC_NAMESPACE {
namespace {

using ecmont::P256Field;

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

// Entry digit - 1 of a sub-table (all zeros for digit 0), reading all 64 entries so that the memory
// access does not depend on the digit; 16-byte lanes keep the scan short.
void select_w7(EC_AFFINE *out, const BN_ULONG (*table)[8], crypto_word_t digit) {
  typedef BN_ULONG lane __attribute__((vector_size(16)));
  lane acc[4] = {};
  for (size_t j = 0; j < 64; j++) {
    const BN_ULONG m = constant_time_eq_w(digit, j + 1);
    const lane mask = {m, m};
    lane entry[4];
    lc_memcpy(entry, table[j], sizeof(entry));
    for (size_t w = 0; w < 4; w++) acc[w] |= entry[w] & mask;
  }
  lc_memset(out, 0, sizeof(EC_AFFINE));
  lc_memcpy(out->X.words, &acc[0], 4 * sizeof(BN_ULONG));
  lc_memcpy(out->Y.words, &acc[2], 4 * sizeof(BN_ULONG));
}

void p256_mul_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar) {
  uint8_t s[33];
  scalar_string(s, scalar);
  lc_memset(r, 0, sizeof(EC_JACOBIAN));
  for (size_t i = 0; i < kWindows; i++) {
    crypto_word_t sign, digit;
    booth_recode_w7(&sign, &digit, window_w7(s, i));
    EC_AFFINE entry;
    select_w7(&entry, kP256BaseTable[i], digit);
    EC_FELEM neg_y;
    ec_felem_neg(group, &neg_y, &entry.Y);
    ec_felem_select(group, &entry.Y, 0 - sign, &neg_y, &entry.Y);
    ecmont::add_affine<4, P256Field>(group, r, r, &entry, ~constant_time_is_zero_w(digit));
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
    ecmont::add_affine<4, P256Field>(group, &acc, &acc, &entry, ~BN_ULONG(0));
  }

  constexpr int kW = 5;
  int8_t naf[257];
  ec_compute_wNAF(group, naf, p_scalar, 256, kW);
  EC_JACOBIAN table[16], two_p;
  table[0] = *p;
  ecmont::dbl<4, P256Field>(group, &two_p, p);
  for (size_t j = 1; j < 16; j++) ecmont::add<4, P256Field>(group, &table[j], &table[j - 1], &two_p);
  EC_JACOBIAN sum;
  bool sum_is_inf = true;
  for (size_t k = 257; k-- > 0;) {
    if (!sum_is_inf) ecmont::dbl<4, P256Field>(group, &sum, &sum);
    int d = naf[k];
    if (d == 0) continue;
    EC_JACOBIAN tmp = table[(d < 0 ? -d : d) >> 1];
    if (d < 0) ec_felem_neg(group, &tmp.Y, &tmp.Y);
    if (sum_is_inf) {
      sum = tmp;
      sum_is_inf = false;
    } else {
      ecmont::add<4, P256Field>(group, &sum, &sum, &tmp);
    }
  }
  if (sum_is_inf) {
    *r = acc;
  } else {
    ecmont::add<4, P256Field>(group, r, &acc, &sum);
  }
}

// The order as a compile-time constant, like the field in P256Field.
constexpr const BN_ULONG *kN = kCurve_p256.n;
constexpr BN_ULONG kN0 = kCurve_p256.n_n0;

// a^(p-2) by an addition chain: 255 squarings and 11 multiplications.
void p256_felem_inv(const EC_GROUP *, EC_FELEM *out, const EC_FELEM *a) {
  P256Field f(nullptr);
  auto sqr_n = [&](EC_FELEM *r, const EC_FELEM *x, size_t k) {
    *r = *x;
    for (size_t i = 0; i < k; i++) f.sqr(r, r);
  };
  EC_FELEM x2, x3, x6, x12, x15, x30, x32, r;
  f.sqr(&x2, a);
  f.mul(&x2, &x2, a);
  f.sqr(&x3, &x2);
  f.mul(&x3, &x3, a);
  sqr_n(&x6, &x3, 3);
  f.mul(&x6, &x6, &x3);
  sqr_n(&x12, &x6, 6);
  f.mul(&x12, &x12, &x6);
  sqr_n(&x15, &x12, 3);
  f.mul(&x15, &x15, &x3);
  sqr_n(&x30, &x15, 15);
  f.mul(&x30, &x30, &x15);
  sqr_n(&x32, &x30, 2);
  f.mul(&x32, &x32, &x2);
  sqr_n(&r, &x32, 32);  // ffffffff 00000001
  f.mul(&r, &r, a);
  sqr_n(&r, &r, 128);
  f.mul(&r, &r, &x32);
  sqr_n(&r, &r, 32);
  f.mul(&r, &r, &x32);
  sqr_n(&r, &r, 30);
  f.mul(&r, &r, &x30);
  sqr_n(&r, &r, 2);
  f.mul(out, &r, a);
}

int p256_point_get_affine(const EC_GROUP *group, const EC_JACOBIAN *point, EC_FELEM *x, EC_FELEM *y) {
  if (constant_time_declassify_w(ec_felem_non_zero_mask(group, &point->Z)) == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  P256Field f(group);
  EC_FELEM z_inv2, t;
  f.sqr(&t, &point->Z);
  p256_felem_inv(group, &z_inv2, &t);
  if (x != nullptr) f.mul(x, &point->X, &z_inv2);
  if (y != nullptr) {
    // Y * Z * (Z^-2)^2 = Y / Z^3
    f.sqr(&t, &z_inv2);
    f.mul(&t, &t, &point->Z);
    f.mul(y, &point->Y, &t);
  }
  return 1;
}

// in^(n-2) modulo the order, Montgomery form in and out, by a fixed addition chain (0 maps to 0).
void p256_scalar_inv0_montgomery(const EC_GROUP *group, EC_SCALAR *out, const EC_SCALAR *in) {
  OVX_LC_ASSERT(group->order.N.d[0] == kN[0] && group->order.ninv[0] == kN0);
  auto mul = [](EC_SCALAR *r, const EC_SCALAR *a, const EC_SCALAR *b) {
    ecfield::mont_mul<4>(r->words, a->words, b->words, kN, kN0);
  };
  auto sqr_n = [](EC_SCALAR *r, const EC_SCALAR *a, size_t k) {
    *r = *a;
    for (size_t i = 0; i < k; i++) ecfield::mont_sqr<4>(r->words, r->words, kN, kN0);
  };
  EC_SCALAR p10, p11, p101, p111, p1010, p1111, p10101, p101010, p101111, x6, x8, x16, x32, r;
  lc_memset(&r, 0, sizeof(r));
  sqr_n(&p10, in, 1);
  mul(&p11, &p10, in);
  mul(&p101, &p11, &p10);
  mul(&p111, &p101, &p10);
  sqr_n(&p1010, &p101, 1);
  mul(&p1111, &p1010, &p101);
  sqr_n(&p10101, &p1010, 1);
  mul(&p10101, &p10101, in);
  sqr_n(&p101010, &p10101, 1);
  mul(&p101111, &p101010, &p101);
  mul(&x6, &p101010, &p10101);
  sqr_n(&x8, &x6, 2);
  mul(&x8, &x8, &p11);
  sqr_n(&x16, &x8, 8);
  mul(&x16, &x16, &x8);
  sqr_n(&x32, &x16, 16);
  mul(&x32, &x32, &x16);
  sqr_n(&r, &x32, 64);
  mul(&r, &r, &x32);
  const struct {
    uint8_t squarings;
    const EC_SCALAR *power;
  } kSteps[] = {{32, &x32},    {6, &p101111}, {5, &p111},  {4, &p11},    {5, &p1111},   {5, &p10101}, {4, &p101},
                {3, &p101},    {3, &p101},    {5, &p111},  {9, &p101111}, {6, &p1111},  {2, in},      {5, in},
                {6, &p1111},   {5, &p111},    {4, &p111},  {5, &p111},   {5, &p101},    {3, &p11},    {10, &p101111},
                {2, &p11},     {5, &p11},     {5, &p11},   {3, in},      {7, &p10101},  {6, &p1111}};
  for (const auto &step : kSteps) {
    sqr_n(&r, &r, step.squarings);
    mul(&r, &r, step.power);
  }
  *out = r;
  // Powers of the nonce.
  for (EC_SCALAR *v : {&p10, &p11, &p101, &p111, &p1010, &p1111, &p10101, &p101010, &p101111, &x6, &x8, &x16, &x32,
                       &r}) {
    OPENSSL_cleanse(v, sizeof(*v));
  }
}

EC_METHOD g_p256_method;
CRYPTO_once_t g_p256_once = CRYPTO_ONCE_INIT;

void init_p256_method() {
  g_p256_method = ecmont::p256_base_method();
  g_p256_method.mul_base = p256_mul_base;
  g_p256_method.mul_public = p256_mul_public;
  g_p256_method.point_get_affine_coordinates = p256_point_get_affine;
  g_p256_method.add = ecmont::add<4, P256Field>;
  g_p256_method.dbl = ecmont::dbl<4, P256Field>;
  g_p256_method.mul = ecmont::mul<4, P256Field>;
  g_p256_method.scalar_inv0_montgomery = p256_scalar_inv0_montgomery;
}

}  // namespace

const EC_METHOD *ec_p256_method() {
  CRYPTO_once(&g_p256_once, init_p256_method);
  return &g_p256_method;
}

}  // namespace OVX_LC_NAMESPACE
