// P-384 and P-521: the generic Montgomery arithmetic with generator tables of odd multiples, a comb
// over a regular signed recoding for k*G and a width-5 NAF over the same table for verification.
#include "crypto/core/ec/constants.h"
#include "crypto/core/ec/internal.h"
#include "crypto/core/ec/mont.h"
#include "crypto/core/ec/nistp_x86_64.h"

namespace OVX_LC_NAMESPACE {

void ec_scalar_signed_window_recode(int16_t *out, const EC_SCALAR *scalar, size_t bits) {
  // Treats the scalar as odd (the low bit forced to one); callers correct even scalars.
  const size_t width = EC_MAX_WORDS;
  const size_t num_windows = (bits + 4) / 5;
  crypto_word_t window = (scalar->words[0] & 63) | 1;
  for (size_t i = 0; i + 1 < num_windows; i++) {
    crypto_word_t d = (window & 63) - 32;
    out[i] = int16_t(int64_t(d));
    window = (window - d) >> 5;
    for (size_t b = 1; b <= 5; b++) {
      const size_t pos = 5 * (i + 1) + b;
      if (pos < bits) window += crypto_word_t(bn_is_bit_set_words(scalar->words, width, pos)) << b;
    }
  }
  out[num_windows - 1] = int16_t(window);
}

namespace {

template <size_t N>
struct BaseTable {
  const BN_ULONG (*table)[16][2 * N];
  size_t bits;
};

// Entry index of a sub-table, reading all 16 so that the address does not depend on it.
template <size_t N>
void select_w5(EC_AFFINE *out, const BN_ULONG (*sub)[2 * N], crypto_word_t index) {
  BN_ULONG acc[2 * N] = {};
  for (size_t j = 0; j < 16; j++) {
    const BN_ULONG mask = constant_time_eq_w(index, j);
    for (size_t w = 0; w < 2 * N; w++) acc[w] |= sub[j][w] & mask;
  }
  lc_memset(out, 0, sizeof(EC_AFFINE));
  lc_memcpy(out->X.words, acc, N * sizeof(BN_ULONG));
  lc_memcpy(out->Y.words, acc + N, N * sizeof(BN_ULONG));
}

template <size_t N>
void table_entry(EC_AFFINE *out, const BN_ULONG (*sub)[2 * N], size_t index) {
  lc_memset(out, 0, sizeof(EC_AFFINE));
  lc_memcpy(out->X.words, sub[index], N * sizeof(BN_ULONG));
  lc_memcpy(out->Y.words, sub[index] + N, N * sizeof(BN_ULONG));
}

// Window i (weight 2^(5i)) reads sub-table i / 4 (weight 2^(20(i/4))); the four passes over
// i mod 4 = 3, 2, 1, 0 with five doublings between them supply the remaining 2^(5(i mod 4)).
template <size_t N, class F = ecmont::Field<N>>
void comb_mul_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar, const BaseTable<N> &t) {
  const size_t num_windows = (t.bits + 4) / 5;
  int16_t digits[(EC_MAX_WORDS * 64 + 4) / 5];
  ec_scalar_signed_window_recode(digits, scalar, t.bits);
  EC_JACOBIAN acc;
  lc_memset(&acc, 0, sizeof(acc));
  const BN_ULONG all = ~BN_ULONG(0);
  for (size_t pass = 4; pass-- > 0;) {
    for (size_t i = num_windows; i-- > 0;) {
      if (i % 4 != pass) continue;
      const crypto_word_t d = crypto_word_t(int64_t(digits[i]));
      const crypto_word_t sign = 0 - (d >> 63);
      const crypto_word_t abs = (d ^ sign) - sign;
      EC_AFFINE entry;
      select_w5<N>(&entry, t.table[i / 4], abs >> 1);
      EC_FELEM neg_y;
      ec_felem_neg(group, &neg_y, &entry.Y);
      ec_felem_select(group, &entry.Y, sign, &neg_y, &entry.Y);
      ecmont::add_affine<N, F>(group, &acc, &acc, &entry, all);
    }
    if (pass != 0) {
      for (int k = 0; k < 5; k++) group->meth->dbl(group, &acc, &acc);
    }
  }
  // The recoding made the scalar odd: subtract G again for even scalars.
  EC_AFFINE minus_g;
  table_entry<N>(&minus_g, t.table[0], 0);
  ec_felem_neg(group, &minus_g.Y, &minus_g.Y);
  EC_JACOBIAN corrected;
  ecmont::add_affine<N, F>(group, &corrected, &acc, &minus_g, all);
  const BN_ULONG odd = 0 - (scalar->words[0] & 1);
  ec_point_select(group, r, odd, &acc, &corrected);
  OPENSSL_cleanse(digits, sizeof(digits));
}

// g*G + p*P for public scalars: width-5 NAFs over the table's first sub-table for G and over 16 odd
// multiples of P.
template <size_t N, class F = ecmont::Field<N>>
void table_mul_public(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                      const EC_SCALAR *p_scalar, const BaseTable<N> &t) {
  constexpr int kW = 5;
  const size_t bits = t.bits;
  int8_t g_naf[EC_MAX_WORDS * 64 + 1], p_naf[EC_MAX_WORDS * 64 + 1];
  ec_compute_wNAF(group, g_naf, g_scalar, bits, kW);
  ec_compute_wNAF(group, p_naf, p_scalar, bits, kW);
  EC_JACOBIAN table[16], two_p;
  table[0] = *p;
  group->meth->dbl(group, &two_p, p);
  for (size_t j = 1; j < 16; j++) ecmont::add<N, F>(group, &table[j], &table[j - 1], &two_p);
  EC_JACOBIAN acc;
  lc_memset(&acc, 0, sizeof(acc));
  bool started = false;
  for (size_t k = bits + 1; k-- > 0;) {
    if (started) group->meth->dbl(group, &acc, &acc);
    if (int d = p_naf[k]; d != 0) {
      EC_JACOBIAN tmp = table[(d < 0 ? -d : d) >> 1];
      if (d < 0) ec_felem_neg(group, &tmp.Y, &tmp.Y);
      if (started) {
        ecmont::add<N, F>(group, &acc, &acc, &tmp);
      } else {
        acc = tmp;
      }
      started = true;
    }
    if (int d = g_naf[k]; d != 0) {
      EC_AFFINE entry;
      table_entry<N>(&entry, t.table[0], size_t((d < 0 ? -d : d) >> 1));
      if (d < 0) ec_felem_neg(group, &entry.Y, &entry.Y);
      ecmont::add_affine<N, F>(group, &acc, &acc, &entry, ~BN_ULONG(0));
      started = true;
    }
  }
  *r = acc;
}

constexpr BaseTable<6> kP384Table = {kP384BaseTable, 384};
constexpr BaseTable<9> kP521Table = {kP521BaseTable, 521};

// P-384 on the x86-64 kernels: MULX/ADX when the processor has BMI2 and ADX, the plain form
// otherwise, and the generic width-6 method only when a test has switched both off.
namespace p384 {

const EC_METHOD &generic() { return *ec_mont_method(6); }
bool kernels() { return usable(kP384Mulx) || usable(kP384Plain); }

void felem_mul_words(BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b) {
  if (usable(kP384Mulx)) return p384_montmul_mulx(r, a, b);
  p384_montmul_plain(r, a, b);
}
void felem_sqr_words(BN_ULONG *r, const BN_ULONG *a) {
  if (usable(kP384Mulx)) return p384_montsqr_mulx(r, a);
  p384_montsqr_plain(r, a);
}

void felem_mul(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  if (!kernels()) return generic().felem_mul(group, r, a, b);
  felem_mul_words(r->words, a->words, b->words);
}
void felem_sqr(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a) {
  if (!kernels()) return generic().felem_sqr(group, r, a);
  felem_sqr_words(r->words, a->words);
}

void felem_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len, const EC_FELEM *in) {
  if (!kernels()) return generic().felem_to_bytes(group, out, out_len, in);
  BN_ULONG plain[6];
  p384_felem_copy(plain, in->words);
  if (usable(kP384Mulx)) {
    p384_from_montgomery_mulx(plain, plain);
  } else {
    p384_from_montgomery_plain(plain, plain);
  }
  bn_words_to_big_endian(out, 48, plain, 6);
  *out_len = 48;
}

int felem_from_bytes(const EC_GROUP *group, EC_FELEM *out, const uint8_t *in, size_t len) {
  if (!kernels()) return generic().felem_from_bytes(group, out, in, len);
  EC_FELEM v = {};
  if (len != 48 || (bn_big_endian_to_words(v.words, 6, in, len), !bn_less_than_words(v.words, kCurve_p384.p, 6))) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  if (usable(kP384Mulx)) {
    p384_to_montgomery_mulx(v.words, v.words);
  } else {
    p384_to_montgomery_plain(v.words, v.words);
  }
  *out = v;
  return 1;
}

// The Jacobian point as the kernels' 18 contiguous words, and back.
void gather(BN_ULONG out[18], const EC_JACOBIAN *p) {
  p384_felem_copy(out, p->X.words);
  p384_felem_copy(out + 6, p->Y.words);
  p384_felem_copy(out + 12, p->Z.words);
}
void scatter(EC_JACOBIAN *r, const BN_ULONG in[18]) {
  lc_memset(r, 0, sizeof(EC_JACOBIAN));
  p384_felem_copy(r->X.words, in);
  p384_felem_copy(r->Y.words, in + 6);
  p384_felem_copy(r->Z.words, in + 12);
}

void dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  if (!kernels()) return generic().dbl(group, r, a);
  BN_ULONG in[18], out[18];
  gather(in, a);
  if (usable(kP384Mulx)) {
    p384_montjdouble_mulx(out, in);
  } else {
    p384_montjdouble_plain(out, in);
  }
  scatter(r, out);
}

void add(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  if (!kernels()) return generic().add(group, r, a, b);
  ecmont::add<6, ecmont::P384Field>(group, r, a, b);
}

// A variable point times a secret scalar (ECDH): the kernels' signed-window multiplication.
void mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *scalar) {
  if (!kernels()) return generic().mul(group, r, p, scalar);
  BN_ULONG point[18], out[18];
  gather(point, p);
  if (usable(kP384Mulx)) {
    p384_montjscalarmul_mulx(out, scalar->words, point);
  } else {
    p384_montjscalarmul_plain(out, scalar->words, point);
  }
  scatter(r, out);
}

void mul_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar) {
  if (!kernels()) return comb_mul_base<6>(group, r, scalar, kP384Table);
  comb_mul_base<6, ecmont::P384Field>(group, r, scalar, kP384Table);
}

void mul_public(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *g, const EC_JACOBIAN *p,
                const EC_SCALAR *s) {
  if (!kernels()) return table_mul_public<6>(group, r, g, p, s, kP384Table);
  table_mul_public<6, ecmont::P384Field>(group, r, g, p, s, kP384Table);
}

// Z^-2 from the divstep inversion of Z^2, then Z^-3 = Z^-2 * Z^-2 * Z.
int point_get_affine_coordinates(const EC_GROUP *group, const EC_JACOBIAN *point, EC_FELEM *x, EC_FELEM *y) {
  if (!kernels()) return generic().point_get_affine_coordinates(group, point, x, y);
  if (constant_time_declassify_w(ec_felem_non_zero_mask(group, &point->Z)) == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  BN_ULONG z2[6], zinv2[6], zinv3[6];
  felem_sqr_words(z2, point->Z.words);
  p384_montinv(zinv2, z2);
  if (x != nullptr) {
    lc_memset(x, 0, sizeof(EC_FELEM));
    felem_mul_words(x->words, point->X.words, zinv2);
  }
  if (y != nullptr) {
    felem_sqr_words(zinv3, zinv2);
    felem_mul_words(zinv3, zinv3, point->Z.words);
    lc_memset(y, 0, sizeof(EC_FELEM));
    felem_mul_words(y->words, point->Y.words, zinv3);
  }
  return 1;
}

}  // namespace p384

void p521_mul_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar) {
  comb_mul_base<9>(group, r, scalar, kP521Table);
}
void p521_mul_public(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *g, const EC_JACOBIAN *p,
                     const EC_SCALAR *s) {
  table_mul_public<9>(group, r, g, p, s, kP521Table);
}

EC_METHOD g_p384_method, g_p521_method;
CRYPTO_once_t g_p384_once = CRYPTO_ONCE_INIT, g_p521_once = CRYPTO_ONCE_INIT;

void init_p384_method() {
  g_p384_method = *ec_mont_method(6);
  g_p384_method.point_get_affine_coordinates = p384::point_get_affine_coordinates;
  g_p384_method.add = p384::add;
  g_p384_method.dbl = p384::dbl;
  g_p384_method.mul = p384::mul;
  g_p384_method.mul_base = p384::mul_base;
  g_p384_method.mul_public = p384::mul_public;
  g_p384_method.felem_mul = p384::felem_mul;
  g_p384_method.felem_sqr = p384::felem_sqr;
  g_p384_method.felem_to_bytes = p384::felem_to_bytes;
  g_p384_method.felem_from_bytes = p384::felem_from_bytes;
}

void init_p521_method() {
  g_p521_method = *ec_mont_method(9);
  g_p521_method.mul_base = p521_mul_base;
  g_p521_method.mul_public = p521_mul_public;
}

}  // namespace

namespace ecmont {

void P384Field::mul(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const {
  p384::felem_mul_words(r->words, a->words, b->words);
}
void P384Field::sqr(EC_FELEM *r, const EC_FELEM *a) const { p384::felem_sqr_words(r->words, a->words); }
void P384Field::add(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const {
  p384_montadd(r->words, a->words, b->words);
}
void P384Field::sub(EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) const {
  p384_montsub(r->words, a->words, b->words);
}

}  // namespace ecmont

const EC_METHOD *ec_p384_method() {
  CRYPTO_once(&g_p384_once, init_p384_method);
  return &g_p384_method;
}

const EC_METHOD *ec_p521_method() {
  CRYPTO_once(&g_p521_once, init_p521_method);
  return &g_p521_method;
}

}  // namespace OVX_LC_NAMESPACE
