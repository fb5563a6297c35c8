// P-384 and P-521: the x86-64 field and point kernels behind their methods, with
// generator tables of odd multiples, a comb over a regular signed recoding for k*G and a width-5 NAF
// over the same table for verification.
#include <cstring>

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
  const F f(group);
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
      f.neg(&neg_y, &entry.Y);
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
  f.neg(&minus_g.Y, &minus_g.Y);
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
  const F f(group);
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
      if (d < 0) f.neg(&tmp.Y, &tmp.Y);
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
      if (d < 0) f.neg(&entry.Y, &entry.Y);
      ecmont::add_affine<N, F>(group, &acc, &acc, &entry, ~BN_ULONG(0));
      started = true;
    }
  }
  *r = acc;
}

constexpr BaseTable<6> kP384Table = {kP384BaseTable, 384};
constexpr BaseTable<9> kP521Table = {kP521BaseTable, 521};

// P-384 and P-521 on the x86-64 kernels: the MULX/ADX form when the processor has BMI2 and ADX,
// the plain form otherwise. P-384's method keeps Montgomery form (R = 2^384), the form its kernels
// work in, and falls back to the generic method of its width when a test has switched both kernels
// off. P-521's method keeps the plain values its kernels work in; with both switched off it runs the
// shared point formulas over its field routines (baseline x86-64) instead of the kernels' doubling
// and scalar multiplication.

struct P384Kernels {
  static constexpr size_t N = 6, kBytes = 48;
  static constexpr bool kMontgomery = true;
  static constexpr const BaseTable<6> &table = kP384Table;
  static Kernel &mulx() { return kP384Mulx; }
  static Kernel &plain() { return kP384Plain; }
  static void order_inverse(BN_ULONG *r, const BN_ULONG *a) { p384_order_montinv(r, a); }
  static void mul(bool x, BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b) {
    (x ? p384_montmul_mulx : p384_montmul_plain)(r, a, b);
  }
  static void sqr(bool x, BN_ULONG *r, const BN_ULONG *a) { (x ? p384_montsqr_mulx : p384_montsqr_plain)(r, a); }
  // Between the method's Montgomery form and plain values, for the byte conversions.
  static void to_plain(bool x, BN_ULONG *r, const BN_ULONG *a) {
    (x ? p384_from_montgomery_mulx : p384_from_montgomery_plain)(r, a);
  }
  static void from_plain(bool x, BN_ULONG *r, const BN_ULONG *a) {
    (x ? p384_to_montgomery_mulx : p384_to_montgomery_plain)(r, a);
  }
  // Between the method's elements and the point kernels' coordinates: the same words.
  static void to_kernel(BN_ULONG *r, const BN_ULONG *a) { p384_felem_copy(r, a); }
  static void from_kernel(BN_ULONG *r, const BN_ULONG *a) { p384_felem_copy(r, a); }
  static void dbl(bool x, BN_ULONG *r, const BN_ULONG *a) { (x ? p384_montjdouble_mulx : p384_montjdouble_plain)(r, a); }
  static void scalar_mul(bool x, BN_ULONG *r, const BN_ULONG *k, const BN_ULONG *p) {
    (x ? p384_montjscalarmul_mulx : p384_montjscalarmul_plain)(r, k, p);
  }
  // Z^-2 from the divstep inversion of Z^2, and Z^-3 = Z^-2 Z^-2 Z.
  static void z_inverses(bool x, BN_ULONG *zi2, BN_ULONG *zi3, const BN_ULONG *z) {
    BN_ULONG z2[6];
    sqr(x, z2, z);
    p384_montinv(zi2, z2);
    sqr(x, zi3, zi2);
    mul(x, zi3, zi3, z);
  }
};

struct P521Kernels {
  static constexpr size_t N = 9, kBytes = 66;
  static constexpr bool kMontgomery = false;
  static constexpr const BaseTable<9> &table = kP521Table;
  static Kernel &mulx() { return kP521Mulx; }
  static Kernel &plain() { return kP521Plain; }
  static void order_inverse(BN_ULONG *r, const BN_ULONG *a) { p521_order_montinv(r, a); }
  static void mul(bool x, BN_ULONG *r, const BN_ULONG *a, const BN_ULONG *b) {
    (x ? p521_mul_mulx : p521_mul_plain)(r, a, b);
  }
  static void sqr(bool x, BN_ULONG *r, const BN_ULONG *a) { (x ? p521_sqr_mulx : p521_sqr_plain)(r, a); }
  // The method's elements are the kernels' plain values.
  static void to_plain(bool, BN_ULONG *r, const BN_ULONG *a) { lc_memcpy(r, a, 9 * sizeof(BN_ULONG)); }
  static void from_plain(bool, BN_ULONG *r, const BN_ULONG *a) { lc_memcpy(r, a, 9 * sizeof(BN_ULONG)); }
  static void to_kernel(BN_ULONG *r, const BN_ULONG *a) { lc_memcpy(r, a, 9 * sizeof(BN_ULONG)); }
  static void from_kernel(BN_ULONG *r, const BN_ULONG *a) { lc_memcpy(r, a, 9 * sizeof(BN_ULONG)); }
  static void dbl(bool x, BN_ULONG *r, const BN_ULONG *a) { (x ? p521_jdouble_mulx : p521_jdouble_plain)(r, a); }
  static void scalar_mul(bool x, BN_ULONG *r, const BN_ULONG *k, const BN_ULONG *p) {
    (x ? p521_jscalarmul_mulx : p521_jscalarmul_plain)(r, k, p);
  }
  // Z^-1 by the divstep inversion, then its square and cube.
  static void z_inverses(bool x, BN_ULONG *zi2, BN_ULONG *zi3, const BN_ULONG *z) {
    BN_ULONG zi[9];
    p521_inv(zi, z);
    sqr(x, zi2, zi);
    mul(x, zi3, zi2, zi);
  }
};

template <class C>
struct KernelMethod {
  static constexpr size_t N = C::N;
  using Field = ecmont::KernelField<N>;

  static bool on() { return usable(C::mulx()) || usable(C::plain()); }
  static bool mulx() { return usable(C::mulx()); }
  static const EC_METHOD &generic() { return *ec_mont_method(N); }
  // The generic Montgomery method stands in for the kernels only where the representation is its
  // own; P-521's plain values stay on the field routines, and only its doubling and scalar
  // multiplication turn to the shared formulas.
  static bool generic_fallback() { return C::kMontgomery && !on(); }

  static void felem_mul(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
    if (generic_fallback()) return generic().felem_mul(group, r, a, b);
    C::mul(mulx(), r->words, a->words, b->words);
  }
  static void felem_sqr(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a) {
    if (generic_fallback()) return generic().felem_sqr(group, r, a);
    C::sqr(mulx(), r->words, a->words);
  }

  static void felem_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len, const EC_FELEM *in) {
    if (generic_fallback()) return generic().felem_to_bytes(group, out, out_len, in);
    BN_ULONG plain[N];
    C::to_plain(mulx(), plain, in->words);
    bn_words_to_big_endian(out, C::kBytes, plain, N);
    *out_len = C::kBytes;
  }

  static int felem_from_bytes(const EC_GROUP *group, EC_FELEM *out, const uint8_t *in, size_t len) {
    if (generic_fallback()) return generic().felem_from_bytes(group, out, in, len);
    BN_ULONG v[N] = {};
    if (len == C::kBytes) bn_big_endian_to_words(v, N, in, len);
    if (len != C::kBytes || !bn_less_than_words(v, group->field.N.d, N)) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      return 0;
    }
    lc_memset(out, 0, sizeof(EC_FELEM));
    C::from_plain(mulx(), out->words, v);
    return 1;
  }

  // The Jacobian point as the kernels' 3N contiguous words, and back.
  static void gather(BN_ULONG *out, const EC_JACOBIAN *p) {
    C::to_kernel(out, p->X.words);
    C::to_kernel(out + N, p->Y.words);
    C::to_kernel(out + 2 * N, p->Z.words);
  }
  static void scatter(EC_JACOBIAN *r, const BN_ULONG *in) {
    lc_memset(r, 0, sizeof(EC_JACOBIAN));
    C::from_kernel(r->X.words, in);
    C::from_kernel(r->Y.words, in + N);
    C::from_kernel(r->Z.words, in + 2 * N);
  }

  static void dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
    if (!on()) {
      if constexpr (C::kMontgomery) {
        return generic().dbl(group, r, a);
      } else {
        return ecmont::dbl<N, Field>(group, r, a);
      }
    }
    BN_ULONG in[3 * N], out[3 * N];
    gather(in, a);
    C::dbl(mulx(), out, in);
    scatter(r, out);
  }

  static void add(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
    if (generic_fallback()) return generic().add(group, r, a, b);
    ecmont::add<N, Field>(group, r, a, b);
  }

  // A variable point times a secret scalar (ECDH): the kernels' signed-window multiplication.
  static void mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *scalar) {
    if (!on()) {
      if constexpr (C::kMontgomery) {
        return generic().mul(group, r, p, scalar);
      } else {
        return ecmont::mul<N, Field>(group, r, p, scalar);
      }
    }
    BN_ULONG point[3 * N], out[3 * N];
    gather(point, p);
    C::scalar_mul(mulx(), out, scalar->words, point);
    scatter(r, out);
  }

  static void mul_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar) {
    if (generic_fallback()) return comb_mul_base<N>(group, r, scalar, C::table);
    comb_mul_base<N, Field>(group, r, scalar, C::table);
  }

  static void mul_public(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *g, const EC_JACOBIAN *p,
                         const EC_SCALAR *s) {
    if (generic_fallback()) return table_mul_public<N>(group, r, g, p, s, C::table);
    table_mul_public<N, Field>(group, r, g, p, s, C::table);
  }

  static int point_get_affine_coordinates(const EC_GROUP *group, const EC_JACOBIAN *point, EC_FELEM *x,
                                          EC_FELEM *y) {
    if (generic_fallback()) return generic().point_get_affine_coordinates(group, point, x, y);
    if (constant_time_declassify_w(Field(group).nonzero_mask(&point->Z)) == 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
      return 0;
    }
    const bool m = mulx();
    BN_ULONG zi2[N], zi3[N];
    C::z_inverses(m, zi2, zi3, point->Z.words);
    if (x != nullptr) {
      lc_memset(x, 0, sizeof(EC_FELEM));
      C::mul(m, x->words, point->X.words, zi2);
    }
    if (y != nullptr) {
      lc_memset(y, 0, sizeof(EC_FELEM));
      C::mul(m, y->words, point->Y.words, zi3);
    }
    return 1;
  }

  // ECDSA verification on P-384: does the affine x of p, reduced modulo n, equal r (public values)?
  // x = X/Z^2 is tested as X == r Z^2 without an inversion: r is plain and Z^2 in Montgomery form, so their
  // Montgomery product is the plain r Z^2, compared with the plain X; then with r + n where that is
  // still below p (x may lie in [n, p)).
  static int cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p, const EC_SCALAR *r) {
    if (generic_fallback()) return generic().cmp_x_coordinate(group, p, r);
    OVX_LC_ASSERT(group->field.N.width == group->order.N.width);
    if (Field(group).nonzero_mask(&p->Z) == 0) return 0;
    const bool m = mulx();
    BN_ULONG z2[N], rz2[N], x[N], candidate[N];
    lc_memcpy(z2, p->Z.words, sizeof(z2));
    C::mul(m, z2, z2, z2);
    C::to_plain(m, x, p->X.words);
    C::mul(m, rz2, r->words, z2);
    if (std::memcmp(rz2, x, sizeof(x)) == 0) return 1;
    if (bn_add_words(candidate, r->words, group->order.N.d, N) == 0 &&
        bn_less_than_words(candidate, group->field.N.d, N)) {
      C::mul(m, rz2, candidate, z2);
      if (std::memcmp(rz2, x, sizeof(x)) == 0) return 1;
    }
    return 0;
  }

  static void install(EC_METHOD *meth) {
    if constexpr (C::kMontgomery) {
      *meth = generic();
      meth->cmp_x_coordinate = cmp_x_coordinate;
    } else {
      // Plain values: none of the generic method's Montgomery entries (the affine batch, the batch,
      // comb and public-batch multiplications, the reduction and exponentiation); ECDSA's comparison
      // goes through the affine x.
      *meth = EC_METHOD{};
      meth->cmp_x_coordinate = cmp_x_coordinate_simple;
    }
    meth->point_get_affine_coordinates = point_get_affine_coordinates;
    meth->add = add;
    meth->dbl = dbl;
    meth->mul = mul;
    meth->mul_base = mul_base;
    meth->mul_public = mul_public;
    meth->felem_mul = felem_mul;
    meth->felem_sqr = felem_sqr;
    meth->felem_to_bytes = felem_to_bytes;
    meth->felem_from_bytes = felem_from_bytes;
    meth->scalar_inv0_montgomery = scalar_inv0_montgomery;
  }

  // The inverse of a secret scalar (an ECDSA nonce) modulo n, in and out in Montgomery form: the
  // divstep inversion, a fixed count of steps, in place of Fermat's hundreds of squarings.
  static void scalar_inv0_montgomery(const EC_GROUP *, EC_SCALAR *r, const EC_SCALAR *a) {
    C::order_inverse(r->words, a->words);
  }
};

EC_METHOD g_p384_method, g_p521_method;
CRYPTO_once_t g_p384_once = CRYPTO_ONCE_INIT, g_p521_once = CRYPTO_ONCE_INIT;

void init_p384_method() { KernelMethod<P384Kernels>::install(&g_p384_method); }
void init_p521_method() { KernelMethod<P521Kernels>::install(&g_p521_method); }

}  // namespace

namespace ecmont {

template <>
KernelField<6>::KernelField(const EC_GROUP *) {
  const bool x = usable(kP384Mulx);
  mul_fn = x ? p384_montmul_mulx : p384_montmul_plain;
  sqr_fn = x ? p384_montsqr_mulx : p384_montsqr_plain;
  add_fn = p384_montadd;
  sub_fn = p384_montsub;
  neg_fn = p384_montneg;
  nonzero_fn = p384_felem_nonzero;
}

template <>
KernelField<9>::KernelField(const EC_GROUP *) {
  const bool x = usable(kP521Mulx);
  mul_fn = x ? p521_mul_mulx : p521_mul_plain;
  sqr_fn = x ? p521_sqr_mulx : p521_sqr_plain;
  add_fn = p521_add;
  sub_fn = p521_sub;
  neg_fn = p521_neg;
  nonzero_fn = nullptr;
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
