// The generic method over Montgomery-form field elements, one instance per field width: field
// operations, Jacobian addition and doubling, affine conversion, x-coordinate comparison, and the
// scalar multiplications (constant-time windows, signed batch windows, combs, and the
// variable-time wNAF sum used by verification).
#include "crypto/core/ec/internal.h"
#include "crypto/core/ec/mont.h"
#include "crypto/core/ec/mont_field.h"

namespace OVX_LC_NAMESPACE::ecmont {

// ---- Field ----------------------------------------------------------------------------------

template <size_t N>
void felem_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len, const EC_FELEM *in) {
  // Montgomery multiplication by plain 1 strips the factor R: (x*R)*1*R^-1 = x mod p. The element
  // has to leave Montgomery form before its words mean anything outside this field code.
  BN_ULONG one[N] = {1}, plain[N];
  ecfield::mont_mul<N>(plain, in->words, one, group->field.N.d, group->field.ninv[0]);
  size_t len = ec_field_bytes(group);
  bn_words_to_big_endian(out, len, plain, N);
  *out_len = len;
}

template <size_t N>
int felem_from_bytes(const EC_GROUP *group, EC_FELEM *out, const uint8_t *in, size_t len) {
  // The length must match the field size exactly, so a shortened encoding without its leading
  // zeros is rejected rather than padded.
  if (len != ec_field_bytes(group)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  EC_FELEM plain = {};
  bn_big_endian_to_words(plain.words, N, in, len);
  // A value of p or more is refused, not reduced, so each field element has exactly one accepted
  // encoding and the "always fully reduced" rule of EC_FELEM holds from the start.
  if (!bn_less_than_words(plain.words, group->field.N.d, N)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  lc_memset(out, 0, sizeof(EC_FELEM));
  // RR is R^2 mod p, so the product x*R^2*R^-1 leaves x*R, the Montgomery form. The memset above
  // keeps the words beyond N at zero.
  ecfield::mont_mul<N>(out->words, plain.words, group->field.RR.d, group->field.N.d, group->field.ninv[0]);
  return 1;
}

void felem_reduce(const EC_GROUP *group, EC_FELEM *out, const BN_ULONG *words, size_t num) {
  // words * R^-1, then into Montgomery form twice: words * R mod p.
  size_t width = size_t(group->field.N.width);
  lc_memset(out, 0, sizeof(EC_FELEM));
  // The Montgomery reduction comes first because it can take the wide input. The first conversion
  // back up then yields the plain value mod p, and only the second yields its Montgomery form.
  bn_from_montgomery_small(out->words, width, words, num, &group->field);
  bn_to_montgomery_small(out->words, out->words, width, &group->field);
  bn_to_montgomery_small(out->words, out->words, width, &group->field);
}

template <size_t N>
void felem_exp(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a, const BN_ULONG *exp, size_t num_exp) {
  ecfield::mont_exp<N>(out->words, a->words, exp, num_exp, group->field.N.d, group->field.ninv[0],
                       ec_felem_one(group)->words);
}

// Inverts a Montgomery-form element, with result in the same form. Zero has no inverse, so both
// callers test for it before coming here.
template <size_t N>
void felem_inv(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a) {
  ecfield::mont_inv<N>(out->words, a->words, group->field.N.d, group->field.ninv[0], ec_felem_one(group)->words);
}

// ---- Affine conversion ---------------------------------------------------------------------

template <size_t N>
int point_get_affine_coordinates(const EC_GROUP *group, const EC_JACOBIAN *point, EC_FELEM *x, EC_FELEM *y) {
  // Whether the point is infinity becomes public here, while the coordinates themselves stay
  // secret. The test must precede the inversion, as Z = 0 has no affine form.
  if (constant_time_declassify_w(ec_felem_non_zero_mask(group, &point->Z)) == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  Field<N> f(group);
  EC_FELEM z_inv, z_inv2;
  // x = X/Z^2 and y = Y/Z^3, so one inversion serves both outputs. Either output pointer may be
  // null when the caller needs a single coordinate.
  felem_inv<N>(group, &z_inv, &point->Z);
  f.sqr(&z_inv2, &z_inv);
  if (x != nullptr) f.mul(x, &point->X, &z_inv2);
  if (y != nullptr) {
    // z_inv2 is reused to hold Z^-3 from here on, which is why x has to be computed before y.
    f.mul(&z_inv2, &z_inv2, &z_inv);
    f.mul(y, &point->Y, &z_inv2);
  }
  return 1;
}

// Converts num points at the cost of one inversion plus a few multiplications per point. One point
// at infinity fails the whole batch, and out then holds leftover prefix products, so it is usable
// only when 1 is returned.
template <size_t N>
int jacobian_to_affine_batch(const EC_GROUP *group, EC_AFFINE *out, const EC_JACOBIAN *in, size_t num) {
  if (num == 0) return 1;
  Field<N> f(group);
  // Prefix products of the Z coordinates in out[i].X, one inversion, then back to front.
  out[0].X = in[0].Z;
  for (size_t i = 1; i < num; i++) f.mul(&out[i].X, &out[i - 1].X, &in[i].Z);
  // Modulo a prime a product is zero only if a factor is, so this single test of the last prefix
  // product covers the Z of every input point.
  if (constant_time_declassify_w(ec_felem_non_zero_mask(group, &out[num - 1].X)) == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EC_FELEM z_inv, zz_inv, zzz_inv;
  felem_inv<N>(group, &z_inv, &out[num - 1].X);
  // With three points z_inv starts as 1/(z0*z1*z2). At i = 2, multiplying by the prefix z0*z1
  // gives 1/z2, and multiplying z_inv by z2 leaves 1/(z0*z1) for the next round. Going backwards
  // is required: out[i].X is overwritten only after its prefix product has served round i + 1.
  for (size_t i = num; i-- > 0;) {
    EC_FELEM this_inv;
    if (i == 0) {
      this_inv = z_inv;
    } else {
      f.mul(&this_inv, &z_inv, &out[i - 1].X);
      f.mul(&z_inv, &z_inv, &in[i].Z);
    }
    f.sqr(&zz_inv, &this_inv);
    f.mul(&zzz_inv, &zz_inv, &this_inv);
    f.mul(&out[i].X, &in[i].X, &zz_inv);
    f.mul(&out[i].Y, &in[i].Y, &zzz_inv);
  }
  return 1;
}

// ---- Point arithmetic ----------------------------------------------------------------------

template <size_t N, class F>
void dbl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  // Doubles a point without a branch for special inputs. If Z is 0, Z3 = (Y + Z)^2 - Y^2 - Z^2
  // comes out as 0, so infinity doubles to infinity, and Y = 0 gives 0 as well. r may be the same
  // object as a.
  F f(group);
  // With a = -3 the slope numerator 3*X^2 + a*Z^4 factors into 3*(X - Z^2)*(X + Z^2), which needs
  // one multiplication instead of separate squarings and a product with a.
  if (group->a_is_minus3) {
    EC_FELEM delta, gamma, beta, ftmp, ftmp2, alpha;
    f.sqr(&delta, &a->Z);
    f.sqr(&gamma, &a->Y);
    f.mul(&beta, &a->X, &gamma);
    f.sub(&ftmp, &a->X, &delta);
    f.add(&ftmp2, &a->X, &delta);
    f.add(&alpha, &ftmp2, &ftmp2);
    f.add(&alpha, &alpha, &ftmp2);
    f.mul(&alpha, &alpha, &ftmp);
    // Z3 before X3 and Y3, which may overwrite a when r aliases it.
    f.add(&ftmp, &a->Y, &a->Z);
    // (Y + Z)^2 - Y^2 - Z^2 = 2*Y*Z, which trades a multiplication for a squaring, since both
    // squares are already known as gamma and delta.
    f.sqr(&ftmp, &ftmp);
    f.sub(&ftmp, &ftmp, &gamma);
    f.sub(&r->Z, &ftmp, &delta);
    f.add(&ftmp, &beta, &beta);
    f.add(&ftmp, &ftmp, &ftmp);  // 4 beta
    f.add(&ftmp2, &ftmp, &ftmp);  // 8 beta
    // X3 = alpha^2 - 8*beta, then Y3 = alpha*(4*beta - X3) - 8*gamma^2. Y3 depends on the finished
    // X3, so the order matters.
    f.sqr(&r->X, &alpha);
    f.sub(&r->X, &r->X, &ftmp2);
    f.sub(&ftmp, &ftmp, &r->X);
    f.mul(&ftmp, &alpha, &ftmp);
    f.sqr(&gamma, &gamma);
    f.add(&gamma, &gamma, &gamma);
    f.add(&gamma, &gamma, &gamma);
    f.add(&gamma, &gamma, &gamma);  // 8 gamma^2
    f.sub(&r->Y, &ftmp, &gamma);
    return;
  }
  // The general case works for any curve coefficient a. The input is read for the last time before
  // r->Z is written, so aliasing is fine on this path too.
  EC_FELEM xx, yy, yyyy, zz, s, m, t;
  f.sqr(&xx, &a->X);
  f.sqr(&yy, &a->Y);
  f.sqr(&yyyy, &yy);
  f.sqr(&zz, &a->Z);
  // s becomes 2*((X + Y^2)^2 - X^2 - Y^4) = 4*X*Y^2, again using a squaring in place of a product.
  f.add(&s, &a->X, &yy);
  f.sqr(&s, &s);
  f.sub(&s, &s, &xx);
  f.sub(&s, &s, &yyyy);
  f.add(&s, &s, &s);
  // m is the slope numerator 3*X^2 + a*Z^4. group->a is already in Montgomery form, so it
  // multiplies directly.
  f.add(&m, &xx, &xx);
  f.add(&m, &m, &xx);
  f.sqr(&t, &zz);
  f.mul(&t, &t, &group->a);
  f.add(&m, &m, &t);
  f.add(&t, &a->Y, &a->Z);
  f.sqr(&t, &t);
  f.sub(&t, &t, &yy);
  f.sub(&r->Z, &t, &zz);
  f.sqr(&r->X, &m);
  f.sub(&r->X, &r->X, &s);
  f.sub(&r->X, &r->X, &s);
  f.sub(&s, &s, &r->X);
  f.mul(&s, &m, &s);
  f.add(&yyyy, &yyyy, &yyyy);
  f.add(&yyyy, &yyyy, &yyyy);
  f.add(&yyyy, &yyyy, &yyyy);
  f.sub(&r->Y, &s, &yyyy);
}

// The inlined select at a compile-time width, for the point formulas.
template <size_t N>
OVX_EC_INLINE void select_n(EC_FELEM *out, BN_ULONG mask, const EC_FELEM *a, const EC_FELEM *b) {
  // The mask must be all ones (take a) or zero (take b); any other value would mix bits of both.
  // The barrier keeps the optimizer from deducing that and turning the select into a branch. Only
  // N words of out are written, and out may alias a or b.
  mask = value_barrier(mask);
  OVX_EC_UNROLL for (size_t i = 0; i < N; i++) out->words[i] = (a->words[i] & mask) | (b->words[i] & ~mask);
}

// r = a + b for any inputs. When b_affine is set, b's Z is taken as one (a mixed addition) unless
// z2nz says b is infinity; otherwise z2nz is computed from z2.
template <size_t N, class F>
void add_impl(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_FELEM *x2, const EC_FELEM *y2,
              const EC_FELEM *z2, bool b_affine, BN_ULONG z2nz) {
  F f(group);
  EC_FELEM z1z1, z2z2, u1, u2, s1, s2, h, rr, two_z1z2, t, x_out, y_out, z_out;
  // These masks are taken before r is touched, because the final selects depend on them after r,
  // which may alias a, has started to change.
  BN_ULONG z1nz = f.nonzero_mask(&a->Z);
  if (!b_affine) z2nz = f.nonzero_mask(z2);
  f.sqr(&z1z1, &a->Z);
  // With Z2 = 1 the products by Z2^2 and Z2^3 vanish: u1 is X1, s1 is Y1, and 2*Z1*Z2 is just
  // 2*Z1.
  if (b_affine) {
    u1 = a->X;
    s1 = a->Y;
    f.add(&two_z1z2, &a->Z, &a->Z);
  } else {
    // Brings both points to a common denominator: u1 = X1*Z2^2 and s1 = Y1*Z2^3, to be compared
    // with u2 = X2*Z1^2 and s2 = Y2*Z1^3. 2*Z1*Z2 comes from (Z1 + Z2)^2 - Z1^2 - Z2^2.
    f.sqr(&z2z2, z2);
    f.mul(&u1, &a->X, &z2z2);
    f.add(&two_z1z2, &a->Z, z2);
    f.sqr(&two_z1z2, &two_z1z2);
    f.sub(&two_z1z2, &two_z1z2, &z1z1);
    f.sub(&two_z1z2, &two_z1z2, &z2z2);
    f.mul(&s1, z2, &z2z2);
    f.mul(&s1, &s1, &a->Y);
  }
  f.mul(&u2, x2, &z1z1);
  // For finite points h is zero exactly when the affine x coordinates agree. If b = -a, h is zero
  // while rr is not, so z_out becomes 0 and the sum is infinity without a case of its own.
  f.sub(&h, &u2, &u1);
  BN_ULONG xneq = f.nonzero_mask(&h);
  f.mul(&z_out, &h, &two_z1z2);
  f.mul(&t, &z1z1, &a->Z);
  f.mul(&s2, &t, y2);
  f.sub(&rr, &s2, &s1);
  // rr is twice s2 - s1. Since p is odd, doubling cannot turn a nonzero difference into zero, so
  // the mask below still tells whether the y coordinates differ.
  f.add(&rr, &rr, &rr);
  BN_ULONG yneq = f.nonzero_mask(&rr);
  // Two equal finite points need the doubling formula. No constant-time caller reaches this on
  // secret data except with negligible probability, so the branch is on a public event.
  if (constant_time_declassify_w(~xneq & ~yneq & z1nz & z2nz)) {
    dbl<N, F>(group, r, a);
    return;
  }
  EC_FELEM i, j, v;
  // With i = (2h)^2, j = h*i and v = u1*i, the sum is X3 = rr^2 - j - 2*v and Y3 = rr*(v - X3) -
  // 2*s1*j.
  f.add(&i, &h, &h);
  f.sqr(&i, &i);
  f.mul(&j, &h, &i);
  f.mul(&v, &u1, &i);
  f.sqr(&x_out, &rr);
  f.sub(&x_out, &x_out, &j);
  f.sub(&x_out, &x_out, &v);
  f.sub(&x_out, &x_out, &v);
  f.sub(&y_out, &v, &x_out);
  f.mul(&y_out, &y_out, &rr);
  f.mul(&s1, &s1, &j);
  f.add(&s1, &s1, &s1);
  f.sub(&y_out, &y_out, &s1);
  // a at infinity: the result is b; b at infinity: the result is a.
  const EC_FELEM *one = ec_felem_one(group);
  const EC_FELEM *z2_or_one = b_affine ? one : z2;
  // The select for b at infinity comes second, so when both inputs are infinity the result takes
  // a's zero Z. Each coordinate of r is written only after the same coordinate of a and b has been
  // read for the last time, so r may alias either input.
  select_n<N>(&x_out, z1nz, &x_out, x2);
  select_n<N>(&r->X, z2nz, &x_out, &a->X);
  select_n<N>(&y_out, z1nz, &y_out, y2);
  select_n<N>(&r->Y, z2nz, &y_out, &a->Y);
  select_n<N>(&z_out, z1nz, &z_out, z2_or_one);
  select_n<N>(&r->Z, z2nz, &z_out, &a->Z);
}

template <size_t N, class F>
void add(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  // A shortcut for the same object passed twice. Equal points held at different addresses are
  // caught inside add_impl.
  if (a == b) {
    dbl<N, F>(group, r, a);
    return;
  }
  add_impl<N, F>(group, r, a, &b->X, &b->Y, &b->Z, false, 0);
}

template <size_t N, class F>
void add_affine(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_AFFINE *b, BN_ULONG b_nz) {
  // The null z2 is never read, because b_affine is true on this call. An affine pair cannot
  // express infinity, so b_nz must be zero when b stands for it and all ones otherwise.
  add_impl<N, F>(group, r, a, &b->X, &b->Y, nullptr, true, b_nz);
}

// Tests whether the affine x of p, reduced modulo n, equals r. The early returns make its timing
// depend on the values, so it suits public verification data only.
template <size_t N>
int cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p, const EC_SCALAR *r) {
  // The shortcut below reads r as a field element and adds n within N words, so it needs n < p and
  // equal widths. Other curves take the path with the inversion.
  if (!group->field_greater_than_order || group->field.N.width != group->order.N.width) {
    return cmp_x_coordinate_simple(group, p, r);
  }
  if (ec_felem_non_zero_mask(group, &p->Z) == 0) return 0;
  // x == r*Z^2 (mod p) avoids the inversion. r is plain; Z^2 is Montgomery, so their Montgomery
  // product is the plain r*Z^2, compared with the plain X.
  Field<N> f(group);
  EC_FELEM z2, rz2, x_plain;
  BN_ULONG one[N] = {1};
  f.sqr(&z2, &p->Z);
  lc_memset(&x_plain, 0, sizeof(x_plain));
  ecfield::mont_mul<N>(x_plain.words, p->X.words, one, group->field.N.d, group->field.ninv[0]);
  EC_FELEM r_felem = {};
  // r < n < p here, so its words already form a reduced field value and can be copied without a
  // reduction.
  lc_memcpy(r_felem.words, r->words, N * sizeof(BN_ULONG));
  f.mul(&rz2, &r_felem, &z2);
  if (ec_felem_equal(group, &rz2, &x_plain)) return 1;
  // Or x == r + n, possible when r + n < p.
  BN_ULONG carry = bn_add_words(r_felem.words, r->words, group->order.N.d, N);
  if (carry == 0 && bn_less_than_words(r_felem.words, group->field.N.d, N)) {
    f.mul(&rz2, &r_felem, &z2);
    if (ec_felem_equal(group, &rz2, &x_plain)) return 1;
  }
  return 0;
}

// ---- Constant-time scalar multiplication -----------------------------------------------------

// Unsigned 5-bit fixed windows over a 32-entry table scanned in full for every window.
template <size_t N, class F>
void mul(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *scalar) {
  // table[j] holds j*p, and table[0] with Z = 0 is infinity, so a zero window needs no special
  // treatment. The table is complete before r is first written, so r may alias p.
  EC_JACOBIAN table[32];
  lc_memset(&table[0], 0, sizeof(EC_JACOBIAN));
  table[1] = *p;
  for (size_t j = 2; j < 32; j++) {
    if (j & 1) {
      add<N, F>(group, &table[j], &table[j - 1], p);
    } else {
      dbl<N, F>(group, &table[j], &table[j / 2]);
    }
  }
  size_t width = size_t(group->order.N.width);
  unsigned bits = BN_num_bits(&group->order.N);
  bool r_is_at_infinity = true;
  for (unsigned i = bits; i-- > 0;) {
    // Until the first window is loaded r is uninitialised, so doubling it is skipped. The flag
    // depends on the loop position alone, not on scalar bits.
    if (!r_is_at_infinity) dbl<N, F>(group, r, r);
    // Windows start at multiples of 5. A 256-bit order gives 52 of them, the first at bit 255; it
    // reaches past the top of the order, and those positions have to read as zero.
    if (i % 5 == 0) {
      crypto_word_t window = 0;
      for (unsigned b = 0; b < 5; b++) {
        window |= crypto_word_t(bn_is_bit_set_words(scalar->words, width, i + b)) << b;
      }
      EC_JACOBIAN tmp;
      lc_memset(&tmp, 0, sizeof(tmp));
      // Every entry is visited and the match is kept by mask, so neither branches nor memory
      // addresses reveal the window.
      for (size_t j = 0; j < 32; j++) {
        ec_point_select(group, &tmp, constant_time_eq_w(j, window), &table[j], &tmp);
      }
      if (r_is_at_infinity) {
        *r = tmp;
        r_is_at_infinity = false;
      } else {
        add<N, F>(group, r, r, &tmp);
      }
    }
  }
  if (r_is_at_infinity) lc_memset(r, 0, sizeof(EC_JACOBIAN));
}

template <size_t N>
void mul_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar) {
  mul<N>(group, r, &group->generator.raw, scalar);
}

// Signed 5-bit windows: one 17-entry table per point; each entry is scanned in full and its Y
// negated by a mask for negative digits.
template <size_t N>
void mul_batch(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p0, const EC_SCALAR *s0,
               const EC_JACOBIAN *p1, const EC_SCALAR *s1, const EC_JACOBIAN *p2, const EC_SCALAR *s2) {
  // Signed digits lie between -16 and 16, so entries 0 to 16 suffice instead of 32. Negation is
  // nearly free because -(X, Y) = (X, -Y).
  EC_JACOBIAN tables[3][17];
  const EC_JACOBIAN *points[3] = {p0, p1, p2};
  const EC_SCALAR *scalars[3] = {s0, s1, s2};
  // A null p2 selects the two-term sum, in which case s2 is not read. The first two points are
  // required.
  size_t num = p2 == nullptr ? 2 : 3;
  for (size_t k = 0; k < num; k++) {
    lc_memset(&tables[k][0], 0, sizeof(EC_JACOBIAN));
    tables[k][1] = *points[k];
    for (size_t j = 2; j < 17; j++) {
      if (j & 1) {
        add<N>(group, &tables[k][j], &tables[k][j - 1], points[k]);
      } else {
        dbl<N>(group, &tables[k][j], &tables[k][j / 2]);
      }
    }
  }
  size_t width = size_t(group->order.N.width);
  unsigned bits = BN_num_bits(&group->order.N);
  bool r_is_at_infinity = true;
  // Starts one position above the order because signed recoding can carry out of the top window.
  // For a 320-bit order the window at bit 320 picks up the carry left by bit 319; starting at 319
  // would lose it.
  for (unsigned i = bits + 1; i-- > 0;) {
    if (!r_is_at_infinity) dbl<N>(group, r, r);
    if (i % 5 != 0) continue;
    for (size_t k = 0; k < num; k++) {
      crypto_word_t window = 0;
      // The window has six bits: the five at i to i + 4, and bit i - 1 as the lowest. If the five
      // bits are 10111 (23) and the bit below is 0, the digit is 23 - 32 = -9, and the next window
      // up adds the missing 32 by seeing this window's top bit as its own lowest.
      for (unsigned b = 0; b < 5; b++) {
        window |= crypto_word_t(bn_is_bit_set_words(scalars[k]->words, width, i + b)) << (b + 1);
      }
      if (i > 0) window |= crypto_word_t(bn_is_bit_set_words(scalars[k]->words, width, i - 1));
      crypto_word_t sign, digit;
      ec_GFp_nistp_recode_scalar_bits(&sign, &digit, window);
      EC_JACOBIAN tmp;
      lc_memset(&tmp, 0, sizeof(tmp));
      for (size_t j = 0; j < 17; j++) {
        ec_point_select(group, &tmp, constant_time_eq_w(j, digit), &tables[k][j], &tmp);
      }
      // The negated Y is computed for each digit, positive or not, and 0 - sign turns a sign of 1
      // into an all-ones mask, so the sign does not show in the timing.
      EC_FELEM neg_y;
      ec_felem_neg(group, &neg_y, &tmp.Y);
      ec_felem_select(group, &tmp.Y, 0 - sign, &neg_y, &tmp.Y);
      if (r_is_at_infinity) {
        *r = tmp;
        r_is_at_infinity = false;
      } else {
        // All points add into the same r, so one chain of doublings serves the whole sum.
        add<N>(group, r, r, &tmp);
      }
    }
  }
  if (r_is_at_infinity) lc_memset(r, 0, sizeof(EC_JACOBIAN));
}

// Comb with five teeth: a window gathers bit i + t*stride of the scalar for t = 0..4.
static unsigned comb_stride(const EC_GROUP *group) { return (BN_num_bits(&group->order.N) + 4) / 5; }

template <size_t N>
int init_precomp(const EC_GROUP *group, EC_PRECOMP *out, const EC_JACOBIAN *p) {
  EC_JACOBIAN comb[31];
  comb[0] = *p;
  // The stride is the order's bit length divided by five, rounded up: 52 for 256 bits, so the five
  // teeth cover 260 positions.
  unsigned stride = comb_stride(group);
  for (unsigned i = 1; i < 5; i++) {
    // Index bit holds the entry for k = 2^i, namely 2^(i*stride)*P. It is the previous tooth
    // doubled stride times: once from the old entry, then stride - 1 times in place.
    size_t bit = (size_t{1} << i) - 1;
    dbl<N>(group, &comb[bit], &comb[(size_t{1} << (i - 1)) - 1]);
    for (unsigned j = 1; j < stride; j++) dbl<N>(group, &comb[bit], &comb[bit]);
    // Fills k = 2^i + j from the new tooth and the finished entry for j. For i = 2, comb[4],
    // comb[5] and comb[6] are comb[3] plus comb[0], comb[1] and comb[2].
    for (size_t j = 1; j < bit + 1; j++) add<N>(group, &comb[bit + j], &comb[bit], &comb[j - 1]);
  }
  // Affine entries allow the cheaper mixed additions later. The conversion fails if an entry is
  // infinity, so a p at infinity makes this return 0.
  return jacobian_to_affine_batch<N>(group, out->comb, comb, 31);
}

template <size_t N>
static void precomp_select(const EC_GROUP *group, EC_AFFINE *out, BN_ULONG *out_nz, const EC_PRECOMP *precomp,
                           const EC_SCALAR *scalar, unsigned i, unsigned stride) {
  size_t width = size_t(group->order.N.width);
  crypto_word_t window = 0;
  for (unsigned t = 0; t < 5; t++) {
    // With stride 52 and i = 3 this collects scalar bits 3, 55, 107, 159 and 211 as bits 0 to 4 of
    // the window.
    window |= crypto_word_t(bn_is_bit_set_words(scalar->words, width, i + t * stride)) << t;
  }
  lc_memset(out, 0, sizeof(EC_AFFINE));
  // The scan starts at 1 because the comb has no entry for zero. A zero window leaves X and Y at
  // zero, which is no usable point, so the caller must heed out_nz.
  for (size_t k = 1; k < 32; k++) {
    BN_ULONG mask = constant_time_eq_w(window, k);
    ec_felem_select(group, &out->X, mask, &precomp->comb[k - 1].X, &out->X);
    ec_felem_select(group, &out->Y, mask, &precomp->comb[k - 1].Y, &out->Y);
  }
  *out_nz = ~constant_time_is_zero_w(window);
}

template <size_t N>
void mul_precomp(const EC_GROUP *group, EC_JACOBIAN *r, const EC_PRECOMP *p0, const EC_SCALAR *s0,
                 const EC_PRECOMP *p1, const EC_SCALAR *s1, const EC_PRECOMP *p2, const EC_SCALAR *s2) {
  unsigned stride = comb_stride(group);
  const EC_PRECOMP *tables[3] = {p0, p1, p2};
  const EC_SCALAR *scalars[3] = {s0, s1, s2};
  bool r_is_at_infinity = true;
  // The teeth cover the scalar in parallel, so the loop has stride rounds: 51 doublings for a
  // 256-bit order, where the window method needs about 255.
  for (unsigned i = stride; i-- > 0;) {
    if (!r_is_at_infinity) dbl<N>(group, r, r);
    for (size_t k = 0; k < 3; k++) {
      // A null table drops its term. Which terms are present is visible in the timing, but their
      // scalars are not.
      if (tables[k] == nullptr) continue;
      EC_AFFINE entry;
      BN_ULONG nz;
      precomp_select<N>(group, &entry, &nz, tables[k], scalars[k], i, stride);
      if (r_is_at_infinity) {
        r->X = entry.X;
        r->Y = entry.Y;
        EC_FELEM zero = {};
        // The first entry is loaded rather than added. Its Z is one for a real point and zero for
        // an empty window, chosen by mask so that an empty window starts r at infinity.
        ec_felem_select(group, &r->Z, nz, ec_felem_one(group), &zero);
        r_is_at_infinity = false;
      } else {
        add_affine<N>(group, r, r, &entry, nz);
      }
    }
  }
  if (r_is_at_infinity) lc_memset(r, 0, sizeof(EC_JACOBIAN));
}

// ---- Variable-time multi-scalar multiplication ----------------------------------------------

template <size_t N>
static void odd_multiples(const EC_GROUP *group, EC_JACOBIAN *out, const EC_JACOBIAN *p, size_t count) {
  // out[j] becomes (2j + 1)*P, so eight entries reach 15*P, enough for the odd digits of a wNAF
  // with w = 4.
  out[0] = *p;
  EC_JACOBIAN two_p;
  dbl<N>(group, &two_p, p);
  for (size_t j = 1; j < count; j++) add<N>(group, &out[j], &out[j - 1], &two_p);
}

template <size_t N>
static void add_digit(const EC_GROUP *group, EC_JACOBIAN *r, bool *r_is_inf, const EC_JACOBIAN *table, int8_t d) {
  if (d == 0) return;
  // Halving the magnitude gives the index of an odd multiple: d = 7 reads entry 3, which is 7*P,
  // and d = -5 reads entry 2, 5*P, negated on the next line. The lookup and the skipped zeros
  // depend on the digit, so scalars must be public.
  EC_JACOBIAN tmp = table[(d < 0 ? -d : d) >> 1];
  if (d < 0) ec_felem_neg(group, &tmp.Y, &tmp.Y);
  if (*r_is_inf) {
    *r = tmp;
    *r_is_inf = false;
  } else {
    add<N>(group, r, r, &tmp);
  }
}

constexpr size_t kWnafMax = EC_MAX_WORDS * 64 + 1;  // 529 digits cover 521-bit orders
// Up to this many points are handled in stack arrays. More go to the heap, which is the only way
// mul_public_batch can fail.
constexpr size_t kStackPoints = 3;

template <size_t N>
int mul_public_batch(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                     const EC_JACOBIAN *points, const EC_SCALAR *scalars, size_t num) {
  size_t bits = BN_num_bits(&group->order.N);
  // A wNAF can be one digit longer than its scalar: the five-bit value 31 becomes 32 - 1, with
  // digits at positions 5 and 0.
  size_t wnaf_len = bits + 1;
  OVX_LC_ASSERT(wnaf_len <= kWnafMax);
  int8_t g_wnaf[kWnafMax];
  EC_JACOBIAN g_table[8];
  int8_t stack_wnaf[kStackPoints][kWnafMax];
  EC_JACOBIAN stack_tables[kStackPoints * 8];
  int8_t(*wnaf)[kWnafMax] = stack_wnaf;
  EC_JACOBIAN *tables = stack_tables;
  if (num > kStackPoints) {
    wnaf = static_cast<int8_t(*)[kWnafMax]>(OPENSSL_calloc(num, sizeof(wnaf[0])));
    tables = static_cast<EC_JACOBIAN *>(OPENSSL_calloc(num * 8, sizeof(EC_JACOBIAN)));
    // Either allocation may have failed alone, so both pointers are released before returning; r
    // has not been written at this point.
    if (wnaf == nullptr || tables == nullptr) {
      OPENSSL_free(wnaf);
      OPENSSL_free(tables);
      return 0;
    }
  }
  // A null g_scalar leaves the generator out. g_wnaf and g_table then stay uninitialised, so the
  // main loop repeats this test before using them.
  if (g_scalar != nullptr) {
    ec_compute_wNAF(group, g_wnaf, g_scalar, bits, 4);
    odd_multiples<N>(group, g_table, &group->generator.raw, 8);
  }
  for (size_t i = 0; i < num; i++) {
    ec_compute_wNAF(group, wnaf[i], &scalars[i], bits, 4);
    // The tables lie end to end, with point i owning slots 8*i to 8*i + 7, the same indexing the
    // main loop uses.
    odd_multiples<N>(group, &tables[8 * i], &points[i], 8);
  }
  bool r_is_inf = true;
  for (size_t k = wnaf_len; k-- > 0;) {
    if (!r_is_inf) dbl<N>(group, r, r);
    if (g_scalar != nullptr) add_digit<N>(group, r, &r_is_inf, g_table, g_wnaf[k]);
    for (size_t i = 0; i < num; i++) add_digit<N>(group, r, &r_is_inf, &tables[8 * i], wnaf[i][k]);
  }
  // If every digit was zero, or there were no terms at all, r was never written, so it is set to
  // infinity explicitly.
  if (r_is_inf) lc_memset(r, 0, sizeof(EC_JACOBIAN));
  // The condition must match the one for allocating, since otherwise the pointers refer to the
  // stack arrays.
  if (num > kStackPoints) {
    OPENSSL_free(wnaf);
    OPENSSL_free(tables);
  }
  return 1;
}

template <size_t N>
void felem_mul_slot(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  // EC_METHOD holds plain function pointers, so this wrapper gives the field object's
  // multiplication the signature its slot expects.
  Field<N>(group).mul(r, a, b);
}
template <size_t N>
void felem_sqr_slot(const EC_GROUP *group, EC_FELEM *r, const EC_FELEM *a) {
  Field<N>(group).sqr(r, a);
}

template <size_t N>
constexpr EC_METHOD make_method() {
  // The initializers are positional and must follow the member order of EC_METHOD. A member added
  // there needs an entry at the same place here.
  return EC_METHOD{
      point_get_affine_coordinates<N>,
      jacobian_to_affine_batch<N>,
      add<N>,
      dbl<N>,
      mul<N>,
      mul_base<N>,
      mul_batch<N>,
      nullptr,  // mul_public: the batch form serves single points too
      mul_public_batch<N>,
      init_precomp<N>,
      mul_precomp<N>,
      felem_mul_slot<N>,
      felem_sqr_slot<N>,
      felem_to_bytes<N>,
      felem_from_bytes<N>,
      felem_reduce,
      felem_exp<N>,
      nullptr,  // scalar inversion: Fermat over the order's Montgomery context
      nullptr,
      cmp_x_coordinate<N>,
  };
}

// The point formulas over P-256's constant field, for the P-256 method.
template void dbl<4, P256Field>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *);
// The templates are defined in this source file, so other translation units can link only against
// the instantiations it emits. Using a formula elsewhere with a new width or field type needs a
// line here.
template void add<4, P256Field>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *, const EC_JACOBIAN *);
template void add_affine<4, P256Field>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *, const EC_AFFINE *,
                                       BN_ULONG);
template void mul<4, P256Field>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *, const EC_SCALAR *);

// And over the generic fields of P-384 and P-521, for their base-point combs.
template void dbl<6>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *);
template void add<6>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *, const EC_JACOBIAN *);
template void add_affine<6>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *, const EC_AFFINE *, BN_ULONG);
template void dbl<9>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *);
template void add<9>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *, const EC_JACOBIAN *);
template void add_affine<9>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *, const EC_AFFINE *, BN_ULONG);

// And over the kernel fields of P-384 and P-521, for their methods.
template void add<6, KernelField<6>>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *, const EC_JACOBIAN *);
template void add_affine<6, KernelField<6>>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *, const EC_AFFINE *,
                                            BN_ULONG);
template void dbl<9, KernelField<9>>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *);
template void mul<9, KernelField<9>>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *, const EC_SCALAR *);
template void add<9, KernelField<9>>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *, const EC_JACOBIAN *);
template void add_affine<9, KernelField<9>>(const EC_GROUP *, EC_JACOBIAN *, const EC_JACOBIAN *, const EC_AFFINE *,
                                            BN_ULONG);

// Returned by value, so the P-256 method can replace entries in its own copy without altering the
// shared four-word record.
EC_METHOD p256_base_method() { return make_method<4>(); }

}  // namespace OVX_LC_NAMESPACE::ecmont

namespace OVX_LC_NAMESPACE {

// The general comparison: it converts to affine, reduces x modulo n and compares with r. Infinity
// gives 0, and so does a failed conversion.
int cmp_x_coordinate_simple(const EC_GROUP *group, const EC_JACOBIAN *p, const EC_SCALAR *r) {
  if (ec_felem_non_zero_mask(group, &p->Z) == 0) return 0;
  EC_SCALAR x;
  return ec_get_x_coordinate_as_scalar(group, &x, p) && ec_scalar_equal_vartime(group, &x, r);
}

const EC_METHOD *ec_mont_method(size_t width) {
  static constexpr EC_METHOD kMethods[] = {ecmont::make_method<4>(), ecmont::make_method<5>(),
                                           ecmont::make_method<6>(), ecmont::make_method<7>(),
                                           ecmont::make_method<8>(), ecmont::make_method<9>()};
  OVX_LC_ASSERT(width >= 4 && width <= EC_MAX_WORDS);
  // The table starts at width 4, so width 4 maps to index 0 and width 9 to index 5. Its static
  // storage keeps the returned pointer valid for the life of the program.
  return &kMethods[width - 4];
}

}  // namespace OVX_LC_NAMESPACE
