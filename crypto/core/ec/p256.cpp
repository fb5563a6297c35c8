// P-256: a 151 KB table of generator multiples, so that k*G needs 37 additions and no doubling, and
// a verification path that reads the same table. Every entry runs on the x86-64 kernels
// (p256_x86_64.h) while either kernel family is usable, and on the generic width-4 Montgomery
// arithmetic with the modulus as a constant otherwise.
#include "crypto/core/ec/constants.h"
#include "crypto/core/ec/internal.h"
#include "crypto/core/ec/mont.h"
#include "crypto/core/ec/p256_field_x86_64.h"

namespace OVX_LC_NAMESPACE {
namespace {

using ecmont::P256Field;

constexpr size_t kWindows = 37;  // 7-bit windows cover 259 bits

// The kernels run while either family is usable; tests switch both off to reach the portable code.
bool kernels() { return usable(kP256Adx) || usable(kP256Nohw); }

void to_point(p256_point *out, const EC_JACOBIAN *in) {
  p256k::copy4(out->X, in->X.words);
  p256k::copy4(out->Y, in->Y.words);
  p256k::copy4(out->Z, in->Z.words);
}
void from_point(EC_JACOBIAN *out, const p256_point *in) {
  lc_memset(out, 0, sizeof(*out));
  p256k::copy4(out->X.words, in->X);
  p256k::copy4(out->Y.words, in->Y);
  p256k::copy4(out->Z.words, in->Z);
}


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

const p256_point_affine *kernel_table(size_t window) {
  return reinterpret_cast<const p256_point_affine *>(kP256BaseTable[window]);
}

// y = -y under mask (all ones or zero).
void neg_y_if(BN_ULONG y[4], BN_ULONG mask) {
  BN_ULONG neg[4];
  ecp_nistz256_neg(neg, y);
  p256k::select4(y, mask, neg, y);
}

void p256_mul_base_kernel(EC_JACOBIAN *r, const EC_SCALAR *scalar) {
  uint8_t s[33];
  scalar_string(s, scalar);
  p256_point acc;
  p256_point_affine entry;
  for (size_t i = 0; i < kWindows; i++) {
    crypto_word_t sign, digit;
    booth_recode_w7(&sign, &digit, window_w7(s, i));
    ecp_nistz256_select_w7(&entry, kernel_table(i), uint32_t(digit));
    neg_y_if(entry.Y, 0 - sign);
    if (i == 0) {
      // The first entry starts the sum, Z = 1 (or 0 for the digit 0).
      p256k::copy4(acc.X, entry.X);
      p256k::copy4(acc.Y, entry.Y);
      static constexpr BN_ULONG kZero[4] = {};
      p256k::select4(acc.Z, constant_time_is_zero_w(digit), kZero, p256k::kOne);
    } else {
      ecp_nistz256_point_add_affine(&acc, &acc, &entry);
    }
  }
  from_point(r, &acc);
  OPENSSL_cleanse(s, sizeof(s));
  OPENSSL_cleanse(&acc, sizeof(acc));
  OPENSSL_cleanse(&entry, sizeof(entry));
}

// g*G + p*P for public scalars: the generator part reads the table entries directly and skips zero
// digits; the point part walks signed 5-bit windows over the table of 1·P to 16·P.
void p256_mul_public_kernel(EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                            const EC_SCALAR *p_scalar) {
  uint8_t s[33];
  scalar_string(s, g_scalar);
  p256_point acc = {};
  for (size_t i = 0; i < kWindows; i++) {
    crypto_word_t sign, digit;
    booth_recode_w7(&sign, &digit, window_w7(s, i));
    if (digit == 0) continue;
    p256_point_affine entry = kernel_table(i)[digit - 1];
    if (sign) ecp_nistz256_neg(entry.Y, entry.Y);
    ecp_nistz256_point_add_affine(&acc, &acc, &entry);
  }

  alignas(32) p256_point table[16];
  to_point(&table[0], p);
  ecp_nistz256_point_double(&table[1], &table[0]);
  for (size_t j = 2; j < 16; j++) ecp_nistz256_point_add(&table[j], &table[j - 1], &table[0]);
  scalar_string(s, p_scalar);
  // Window i holds bits 5i-1 .. 5i+4; 52 windows cover 257 bits (the scalar is below n).
  auto window_w5 = [&](size_t i) -> crypto_word_t {
    if (i == 0) return (crypto_word_t(s[0]) << 1) & 0x3f;
    size_t bit = 5 * i - 1, k = bit / 8;
    return ((crypto_word_t(s[k]) | (crypto_word_t(s[k + 1]) << 8)) >> (bit % 8)) & 0x3f;
  };
  p256_point sum, tmp;
  for (size_t i = 52; i-- > 0;) {
    crypto_word_t sign, digit;
    ec_GFp_nistp_recode_scalar_bits(&sign, &digit, window_w5(i));
    ecp_nistz256_select_w5(&tmp, table, uint32_t(digit));
    if (sign) ecp_nistz256_neg(tmp.Y, tmp.Y);
    if (i == 51) {
      sum = tmp;
      continue;
    }
    for (int d = 0; d < 5; d++) ecp_nistz256_point_double(&sum, &sum);
    ecp_nistz256_point_add(&sum, &sum, &tmp);
  }
  ecp_nistz256_point_add(&sum, &sum, &acc);
  from_point(r, &sum);
}

void p256_mul_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar) {
  if (kernels()) return p256_mul_base_kernel(r, scalar);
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
  if (kernels()) return p256_mul_public_kernel(r, g_scalar, p, p_scalar);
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
void p256_felem_inv(EC_FELEM *out, const EC_FELEM *a) {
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
  if (kernels()) {
    // 2^512 / (Z^2 R) is Z^-2 in Montgomery form.
    EC_FELEM z_inv2 = {}, t = {};
    ecp_nistz256_sqr_mont(t.words, point->Z.words);
    p256_montinv(z_inv2.words, t.words);
    if (x != nullptr) {
      *x = EC_FELEM{};
      ecp_nistz256_mul_mont(x->words, point->X.words, z_inv2.words);
    }
    if (y != nullptr) {
      ecp_nistz256_sqr_mont(t.words, z_inv2.words);
      ecp_nistz256_mul_mont(t.words, t.words, point->Z.words);
      *y = EC_FELEM{};
      ecp_nistz256_mul_mont(y->words, point->Y.words, t.words);
    }
    return 1;
  }
  P256Field f(group);
  EC_FELEM z_inv2, t;
  f.sqr(&t, &point->Z);
  p256_felem_inv(&z_inv2, &t);
  if (x != nullptr) f.mul(x, &point->X, &z_inv2);
  if (y != nullptr) {
    // Y * Z * (Z^-2)^2 = Y / Z^3
    f.sqr(&t, &z_inv2);
    f.mul(&t, &t, &point->Z);
    f.mul(y, &point->Y, &t);
  }
  return 1;
}

// in^(n-2) modulo the order, Montgomery form in and out, by a fixed addition chain (0 maps to 0);
// mul(r, a, b) and sqr_n(r, a, k) work modulo n.
template <class Mul, class SqrN>
void scalar_inv_chain(EC_SCALAR *out, const EC_SCALAR *in, Mul mul, SqrN sqr_n) {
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

void p256_scalar_inv0_montgomery(const EC_GROUP *group, EC_SCALAR *out, const EC_SCALAR *in) {
  OVX_LC_ASSERT(group->order.N.d[0] == kN[0] && group->order.ninv[0] == kN0);
  if (kernels()) {
    scalar_inv_chain(
        out, in, [](EC_SCALAR *r, const EC_SCALAR *a, const EC_SCALAR *b) { ecp_nistz256_ord_mul_mont(r->words, a->words, b->words); },
        [](EC_SCALAR *r, const EC_SCALAR *a, size_t k) { ecp_nistz256_ord_sqr_mont(r->words, a->words, k); });
    return;
  }
  scalar_inv_chain(
      out, in,
      [](EC_SCALAR *r, const EC_SCALAR *a, const EC_SCALAR *b) {
        ecfield::mont_mul<4>(r->words, a->words, b->words, kN, kN0);
      },
      [](EC_SCALAR *r, const EC_SCALAR *a, size_t k) {
        *r = *a;
        for (size_t i = 0; i < k; i++) ecfield::mont_sqr<4>(r->words, r->words, kN, kN0);
      });
}

// The binary inversion of a public scalar (the s of a signature under verification), brought into
// the Montgomery domain of n by one multiplication with R^2.
int p256_scalar_to_montgomery_inv_vartime(const EC_GROUP *group, EC_SCALAR *out, const EC_SCALAR *in) {
  constexpr uint32_t kAvx_1 = 0x10000000;
  if (kernels() && (OPENSSL_ia32cap_P[1] & kAvx_1) != 0) {
    BN_ULONG inv[4];
    if (!p256_scalar_inverse_vartime(inv, in->words, kN)) return 0;
    *out = EC_SCALAR{};
    ecp_nistz256_ord_mul_mont(out->words, inv, kCurve_p256.n_rr);
    return 1;
  }
  if (ec_scalar_is_zero(group, in)) return 0;
  // The plain input read as Montgomery inverts to a^-1 * R^2; one reduction leaves a^-1 * R.
  p256_scalar_inv0_montgomery(group, out, in);
  ec_scalar_from_montgomery(group, out, out);
  return 1;
}

// ---- The method's entries on the kernels. ----

void p256_add(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  if (!kernels()) return ecmont::add<4, P256Field>(group, r, a, b);
  p256_point A, B;
  to_point(&A, a);
  to_point(&B, b);
  ecp_nistz256_point_add(&A, &A, &B);
  from_point(r, &A);
}

void p256_dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  if (!kernels()) return ecmont::dbl<4, P256Field>(group, r, a);
  p256_point A;
  to_point(&A, a);
  ecp_nistz256_point_double(&A, &A);
  from_point(r, &A);
}

void p256_mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *scalar) {
  if (!kernels()) return ecmont::mul<4, P256Field>(group, r, p, scalar);
  p256_point P, out;
  to_point(&P, p);
  if (usable(kP256Adx)) {
    p256_montjscalarmul_mulx(out.X, scalar->words, P.X);
  } else {
    p256_montjscalarmul_plain(out.X, scalar->words, P.X);
  }
  from_point(r, &out);
  OPENSSL_cleanse(&out, sizeof(out));
}

void p256_felem_mul(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  if (!kernels()) return P256Field(group).mul(r, a, b);
  ecp_nistz256_mul_mont(r->words, a->words, b->words);
}

void p256_felem_sqr(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a) {
  if (!kernels()) return P256Field(group).sqr(r, a);
  ecp_nistz256_sqr_mont(r->words, a->words);
}

EC_METHOD g_p256_method;
CRYPTO_once_t g_p256_once = CRYPTO_ONCE_INIT;

void init_p256_method() {
  g_p256_method = ecmont::p256_base_method();
  g_p256_method.mul_base = p256_mul_base;
  g_p256_method.mul_public = p256_mul_public;
  g_p256_method.point_get_affine_coordinates = p256_point_get_affine;
  g_p256_method.add = p256_add;
  g_p256_method.dbl = p256_dbl;
  g_p256_method.mul = p256_mul;
  g_p256_method.felem_mul = p256_felem_mul;
  g_p256_method.felem_sqr = p256_felem_sqr;
  g_p256_method.scalar_inv0_montgomery = p256_scalar_inv0_montgomery;
  g_p256_method.scalar_to_montgomery_inv_vartime = p256_scalar_to_montgomery_inv_vartime;
}

}  // namespace

const EC_METHOD *ec_p256_method() {
  CRYPTO_once(&g_p256_once, init_p256_method);
  return &g_p256_method;
}

}  // namespace OVX_LC_NAMESPACE
