// P-224 on 64-bit limbs in radix 2^56 (p = 2^224 - 2^96 + 1): field arithmetic with lazy carries,
// Jacobian formulas for a = -3, a two-table comb for k*G and signed 5-bit windows for k*P. The
// method exchanges plain (not Montgomery) field elements with the rest of the EC code.
//
// Limb bounds: a reduced felem has limbs 0-2 below 2^56 and limb 3 at most 2^56 + 2^16; inputs
// converted from outside are below 2^56 in every limb. Every sequence below keeps the limbs of
// products below 2^122 and of differences non-negative by adding the stated multiples of p first.
#include "crypto/core/ec/constants.h"
#include "crypto/core/ec/internal.h"
#include "crypto/core/ec/mont.h"

namespace OVX_LC_NAMESPACE {
namespace {

// The field operations are forced inline: the point formulas are chains of them.
using limb = uint64_t;
using widelimb = unsigned __int128;
using felem = limb[4];
using widefelem = widelimb[7];

constexpr limb kBottom56 = (limb(1) << 56) - 1;
constexpr limb kBottom40 = (limb(1) << 40) - 1;

// Jacobian point inside the method; Z = 0 is the point at infinity.
struct Point {
  felem X, Y, Z;
};

void felem_from_generic(felem out, const EC_FELEM *in) {
  const BN_ULONG *w = in->words;
  out[0] = w[0] & kBottom56;
  out[1] = ((w[0] >> 56) | (w[1] << 8)) & kBottom56;
  out[2] = ((w[1] >> 48) | (w[2] << 16)) & kBottom56;
  out[3] = ((w[2] >> 40) | (w[3] << 24)) & kBottom56;
}

[[gnu::always_inline]] inline void felem_assign(felem out, const felem in) {
  for (int i = 0; i < 4; i++) out[i] = in[i];
}

[[gnu::always_inline]] inline void felem_sum(felem out, const felem in) {
  for (int i = 0; i < 4; i++) out[i] += in[i];
}

[[gnu::always_inline]] inline void felem_scalar(felem out, limb k) {
  for (int i = 0; i < 4; i++) out[i] *= k;
}

[[gnu::always_inline]] inline void widefelem_scalar(widefelem out, limb k) {
  for (int i = 0; i < 7; i++) out[i] *= k;
}

// out = out + 4p - in; in must have limbs below 2^57 + 2^56 (any reduced value does).
[[gnu::always_inline]] inline void felem_diff(felem out, const felem in) {
  constexpr limb two58p2 = (limb(1) << 58) + 4;
  constexpr limb two58m2 = (limb(1) << 58) - 4;
  constexpr limb two58m42m2 = (limb(1) << 58) - (limb(1) << 42) - 4;
  out[0] += two58p2;
  out[1] += two58m42m2;
  out[2] += two58m2;
  out[3] += two58m2;
  for (int i = 0; i < 4; i++) out[i] -= in[i];
}

// Low four wide limbs of out, plus 2^8 * p, minus in (limbs below 2^63).
[[gnu::always_inline]] inline void felem_diff_128_64(widefelem out, const felem in) {
  constexpr widelimb two64p8 = (widelimb(1) << 64) + (1 << 8);
  constexpr widelimb two64m8 = (widelimb(1) << 64) - (1 << 8);
  constexpr widelimb two64m48m8 = (widelimb(1) << 64) - (widelimb(1) << 48) - (1 << 8);
  out[0] += two64p8;
  out[1] += two64m48m8;
  out[2] += two64m8;
  out[3] += two64m8;
  for (int i = 0; i < 4; i++) out[i] -= in[i];
}

// out = out + (a multiple of p) - in, for wide limbs of in below 2^120 - 2^104 - 2^64.
[[gnu::always_inline]] inline void widefelem_diff(widefelem out, const widefelem in) {
  constexpr widelimb two120 = widelimb(1) << 120;
  constexpr widelimb two120m64 = (widelimb(1) << 120) - (widelimb(1) << 64);
  constexpr widelimb two120m104m64 = (widelimb(1) << 120) - (widelimb(1) << 104) - (widelimb(1) << 64);
  out[0] += two120;
  out[1] += two120m64;
  out[2] += two120m64;
  out[3] += two120;
  out[4] += two120m104m64;
  out[5] += two120m64;
  out[6] += two120m64;
  for (int i = 0; i < 7; i++) out[i] -= in[i];
}

[[gnu::always_inline]] inline void felem_mul(widefelem out, const felem a, const felem b) {
  for (int k = 0; k < 7; k++) out[k] = 0;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) out[i + j] += widelimb(a[i]) * b[j];
  }
}

[[gnu::always_inline]] inline void felem_square(widefelem out, const felem a) {
  const limb a1x2 = a[1] << 1, a2x2 = a[2] << 1;
  out[0] = widelimb(a[0]) * a[0];
  out[1] = widelimb(a[0]) * a1x2;
  out[2] = widelimb(a[0]) * a2x2 + widelimb(a[1]) * a[1];
  out[3] = widelimb(a[0]) * (a[3] << 1) + widelimb(a[1]) * a2x2;
  out[4] = widelimb(a[1]) * (a[3] << 1) + widelimb(a[2]) * a[2];
  out[5] = widelimb(a[2]) * (a[3] << 1);
  out[6] = widelimb(a[3]) * a[3];
}

// Wide limbs below 2^126 to a felem below 2p (limbs 0-2 below 2^56, limb 3 at most 2^56 + 2^16),
// with 2^224 = 2^96 - 1 (mod p): x at limb i + 4 becomes x * 2^40 at limb i + 1 and -x at limb i.
[[gnu::always_inline]] inline void felem_reduce(felem out, const widefelem in) {
  constexpr widelimb two127p15 = (widelimb(1) << 127) + (widelimb(1) << 15);
  constexpr widelimb two127m71 = (widelimb(1) << 127) - (widelimb(1) << 71);
  constexpr widelimb two127m71m55 = (widelimb(1) << 127) - (widelimb(1) << 71) - (widelimb(1) << 55);
  widelimb w[5];
  // 2^15 * p, so that no limb goes negative below.
  w[0] = in[0] + two127p15;
  w[1] = in[1] + two127m71m55;
  w[2] = in[2] + two127m71;
  w[3] = in[3];
  w[4] = in[4];

  w[4] += in[6] >> 16;
  w[3] += (in[6] & 0xffff) << 40;
  w[2] -= in[6];

  w[3] += in[5] >> 16;
  w[2] += (in[5] & 0xffff) << 40;
  w[1] -= in[5];

  w[2] += w[4] >> 16;
  w[1] += (w[4] & 0xffff) << 40;
  w[0] -= w[4];

  w[3] += w[2] >> 56;
  w[2] &= kBottom56;
  w[4] = w[3] >> 56;
  w[3] &= kBottom56;

  // w[4] < 2^72 now.
  w[2] += w[4] >> 16;
  w[1] += (w[4] & 0xffff) << 40;
  w[0] -= w[4];

  w[1] += w[0] >> 56;
  out[0] = limb(w[0]) & kBottom56;
  w[2] += w[1] >> 56;
  out[1] = limb(w[1]) & kBottom56;
  w[3] += w[2] >> 56;
  out[2] = limb(w[2]) & kBottom56;
  out[3] = limb(w[3]);
}

// The canonical value (below p) of a reduced felem, packed into the first four words.
void felem_contract(EC_FELEM *out, const felem in) {
  int64_t t[4] = {int64_t(in[0]), int64_t(in[1]), int64_t(in[2]), int64_t(in[3])};
  // Fold bit 224 and up: in >= 2^224 becomes in - 2^224 + 2^96 - 1, which is below p.
  int64_t a = int64_t(in[3] >> 56);
  t[0] -= a;
  t[1] += a << 40;
  t[3] &= int64_t(kBottom56);
  // All ones exactly when p <= in < 2^224: limbs 3 and 2 and the top 16 bits of limb 1 all ones,
  // and limb 0 plus the low 40 bits of limb 1 not zero.
  limb high = ((in[3] & in[2] & (in[1] | kBottom40)) + 1) & kBottom56;
  const limb mask = constant_time_is_zero_w(high) & ~constant_time_is_zero_w(in[0] + (in[1] & kBottom40));
  t[3] &= int64_t(~mask);
  t[2] &= int64_t(~mask);
  t[1] &= int64_t(~mask | kBottom40);
  t[0] -= int64_t(mask & 1);
  // t[0] may now be negative; t[1] is then non-zero, so one borrow settles it.
  int64_t neg = t[0] >> 63;
  t[0] += int64_t(limb(1) << 56) & neg;
  t[1] -= 1 & neg;
  t[2] += t[1] >> 56;
  t[1] &= int64_t(kBottom56);
  t[3] += t[2] >> 56;
  t[2] &= int64_t(kBottom56);

  const limb l0 = limb(t[0]), l1 = limb(t[1]), l2 = limb(t[2]), l3 = limb(t[3]);
  lc_memset(out, 0, sizeof(EC_FELEM));
  out->words[0] = l0 | (l1 << 56);
  out->words[1] = (l1 >> 8) | (l2 << 48);
  out->words[2] = (l2 >> 16) | (l3 << 40);
  out->words[3] = l3 >> 24;
}

// -in, reduced: (2^8 * p - in) in the wide form.
void felem_neg(felem out, const felem in) {
  widefelem tmp = {};
  felem_diff_128_64(tmp, in);
  felem_reduce(out, tmp);
}

// All ones when the reduced input is 0, p or 2p, else zero.
[[gnu::always_inline]] inline limb felem_is_zero(const felem in) {
  limb zero = in[0] | in[1] | in[2] | in[3];
  limb is_p = (in[0] ^ 1) | (in[1] ^ 0x00ffff0000000000) | (in[2] ^ kBottom56) | (in[3] ^ kBottom56);
  limb is_2p = (in[0] ^ 2) | (in[1] ^ 0x00fffe0000000000) | (in[2] ^ kBottom56) | (in[3] ^ 0x01ffffffffffffff);
  return constant_time_is_zero_w(zero) | constant_time_is_zero_w(is_p) | constant_time_is_zero_w(is_2p);
}

[[gnu::always_inline]] inline void copy_conditional(felem out, const felem in, limb mask) {
  for (int i = 0; i < 4; i++) out[i] ^= mask & (in[i] ^ out[i]);
}

// out = in^(2^n) (n squarings).
void felem_square_n(felem out, const felem in, int n) {
  widefelem tmp;
  felem_assign(out, in);
  for (int i = 0; i < n; i++) {
    felem_square(tmp, out);
    felem_reduce(out, tmp);
  }
}

[[gnu::always_inline]] inline void felem_mul_reduce(felem out, const felem a, const felem b) {
  widefelem tmp;
  felem_mul(tmp, a, b);
  felem_reduce(out, tmp);
}

// out = in^(p-2) = in^(2^224 - 2^96 - 1), a fixed chain.
void felem_inv(felem out, const felem in) {
  felem e2, e3, e6, e12, e24, e48, e96, t;
  felem_square_n(t, in, 1);
  felem_mul_reduce(e2, t, in);       // 2^2 - 1
  felem_square_n(t, e2, 1);
  felem_mul_reduce(e3, t, in);       // 2^3 - 1
  felem_square_n(t, e3, 3);
  felem_mul_reduce(e6, t, e3);       // 2^6 - 1
  felem_square_n(t, e6, 6);
  felem_mul_reduce(e12, t, e6);      // 2^12 - 1
  felem_square_n(t, e12, 12);
  felem_mul_reduce(e24, t, e12);     // 2^24 - 1
  felem_square_n(t, e24, 24);
  felem_mul_reduce(e48, t, e24);     // 2^48 - 1
  felem_square_n(t, e48, 48);
  felem_mul_reduce(e96, t, e48);     // 2^96 - 1
  felem_square_n(t, e96, 24);
  felem_mul_reduce(t, t, e24);       // 2^120 - 1
  felem_square_n(t, t, 6);
  felem_mul_reduce(t, t, e6);        // 2^126 - 1
  felem_square_n(t, t, 1);
  felem_mul_reduce(t, t, in);        // 2^127 - 1
  felem_square_n(t, t, 97);          // 2^224 - 2^97
  felem_mul_reduce(out, t, e96);     // 2^224 - 2^96 - 1
}

// Doubling for a = -3; outputs may alias inputs; infinity (Z = 0) stays infinity.
void point_double(felem x3, felem y3, felem z3, const felem x1, const felem y1, const felem z1) {
  widefelem tmp, tmp2;
  felem delta, gamma, beta, alpha, ftmp, ftmp2;
  felem_assign(ftmp, x1);
  felem_assign(ftmp2, x1);
  felem_square(tmp, z1);
  felem_reduce(delta, tmp);
  felem_square(tmp, y1);
  felem_reduce(gamma, tmp);
  felem_mul(tmp, x1, gamma);
  felem_reduce(beta, tmp);

  // alpha = 3 * (x1 - delta) * (x1 + delta)
  felem_diff(ftmp, delta);
  felem_sum(ftmp2, delta);
  felem_scalar(ftmp2, 3);
  felem_mul(tmp, ftmp, ftmp2);
  felem_reduce(alpha, tmp);

  // z3 = (y1 + z1)^2 - gamma - delta, before x3 or y3 may overwrite y1 and z1.
  felem zsum, gd;
  felem_assign(zsum, y1);
  felem_sum(zsum, z1);
  felem_assign(gd, delta);
  felem_sum(gd, gamma);
  widefelem ztmp;
  felem_square(ztmp, zsum);
  felem_diff_128_64(ztmp, gd);

  // x3 = alpha^2 - 8 * beta
  felem_square(tmp, alpha);
  felem_assign(ftmp, beta);
  felem_scalar(ftmp, 8);
  felem_diff_128_64(tmp, ftmp);
  felem x_out;
  felem_reduce(x_out, tmp);

  // y3 = alpha * (4 * beta - x3) - 8 * gamma^2
  felem_scalar(beta, 4);
  felem_diff(beta, x_out);
  felem_mul(tmp, alpha, beta);
  felem_square(tmp2, gamma);
  widefelem_scalar(tmp2, 8);
  widefelem_diff(tmp, tmp2);
  felem_reduce(y3, tmp);
  felem_reduce(z3, ztmp);
  felem_assign(x3, x_out);
}

// (x3, y3, z3) = (x1, y1, z1) + (x2, y2, z2). With mixed set, the second point has Z = 1 or is the
// all-zero infinity entry of a table. Outputs may alias inputs.
void point_add(felem x3, felem y3, felem z3, const felem x1, const felem y1, const felem z1, int mixed,
               const felem x2, const felem y2, const felem z2) {
  felem ftmp, ftmp2, ftmp3, ftmp4, ftmp5, x_out, y_out, z_out;
  widefelem tmp, tmp2;
  if (!mixed) {
    // u1 = x1 * z2^2, s1 = y1 * z2^3
    felem_square(tmp, z2);
    felem_reduce(ftmp2, tmp);
    felem_mul(tmp, ftmp2, z2);
    felem_reduce(ftmp4, tmp);
    felem_mul(tmp2, ftmp4, y1);
    felem_reduce(ftmp4, tmp2);
    felem_mul(tmp2, ftmp2, x1);
    felem_reduce(ftmp2, tmp2);
  } else {
    felem_assign(ftmp4, y1);
    felem_assign(ftmp2, x1);
  }
  // z1z1 = z1^2; s2 = y2 * z1^3; r = s2 - s1
  felem_square(tmp, z1);
  felem_reduce(ftmp, tmp);
  felem_mul(tmp, ftmp, z1);
  felem_reduce(ftmp3, tmp);
  felem_mul(tmp, ftmp3, y2);
  felem_diff_128_64(tmp, ftmp4);
  felem_reduce(ftmp3, tmp);
  // u2 = x2 * z1z1; h = u2 - u1
  felem_mul(tmp, ftmp, x2);
  felem_diff_128_64(tmp, ftmp2);
  felem_reduce(ftmp, tmp);

  const limb x_equal = felem_is_zero(ftmp), y_equal = felem_is_zero(ftmp3);
  const limb z1_zero = felem_is_zero(z1), z2_zero = felem_is_zero(z2);
  // The formulas fail for two equal finite points; that case (public in every use with secret
  // scalars, where it cannot occur) is a doubling.
  if (constant_time_declassify_w(x_equal & y_equal & ~z1_zero & ~z2_zero)) {
    point_double(x3, y3, z3, x1, y1, z1);
    return;
  }

  // z3 = h * z1 * z2
  if (!mixed) {
    felem_mul(tmp, z1, z2);
    felem_reduce(ftmp5, tmp);
  } else {
    felem_assign(ftmp5, z1);
  }
  felem_mul(tmp, ftmp, ftmp5);
  felem_reduce(z_out, tmp);

  // ftmp = h^2, ftmp5 = h^3
  felem_assign(ftmp5, ftmp);
  felem_square(tmp, ftmp);
  felem_reduce(ftmp, tmp);
  felem_mul(tmp, ftmp, ftmp5);
  felem_reduce(ftmp5, tmp);
  // ftmp2 = u1 * h^2
  felem_mul(tmp, ftmp2, ftmp);
  felem_reduce(ftmp2, tmp);
  // tmp = s1 * h^3
  felem_mul(tmp, ftmp4, ftmp5);
  // x3 = r^2 - h^3 - 2 * u1 * h^2
  felem_square(tmp2, ftmp3);
  felem_diff_128_64(tmp2, ftmp5);
  felem_assign(ftmp5, ftmp2);
  felem_scalar(ftmp5, 2);
  felem_diff_128_64(tmp2, ftmp5);
  felem_reduce(x_out, tmp2);
  // y3 = r * (u1 * h^2 - x3) - s1 * h^3
  felem_diff(ftmp2, x_out);
  felem_mul(tmp2, ftmp3, ftmp2);
  widefelem_diff(tmp2, tmp);
  felem_reduce(y_out, tmp2);

  // An input at infinity: the result is the other input.
  copy_conditional(x_out, x2, z1_zero);
  copy_conditional(x_out, x1, z2_zero);
  copy_conditional(y_out, y2, z1_zero);
  copy_conditional(y_out, y1, z2_zero);
  copy_conditional(z_out, z2, z1_zero);
  copy_conditional(z_out, z1, z2_zero);
  felem_assign(x3, x_out);
  felem_assign(y3, y_out);
  felem_assign(z3, z_out);
}

void point_from_jacobian(Point *out, const EC_JACOBIAN *in) {
  felem_from_generic(out->X, &in->X);
  felem_from_generic(out->Y, &in->Y);
  felem_from_generic(out->Z, &in->Z);
}

void point_to_jacobian(EC_JACOBIAN *out, const Point *in) {
  felem_contract(&out->X, in->X);
  felem_contract(&out->Y, in->Y);
  felem_contract(&out->Z, in->Z);
}

// Affine x and y (each optional) of a finite point.
void point_to_affine(const Point *p, EC_FELEM *x, EC_FELEM *y) {
  felem z_inv, z_inv2, t;
  widefelem tmp;
  felem_inv(z_inv, p->Z);
  felem_square(tmp, z_inv);
  felem_reduce(z_inv2, tmp);
  if (x != nullptr) {
    felem_mul_reduce(t, p->X, z_inv2);
    felem_contract(x, t);
  }
  if (y != nullptr) {
    felem_mul_reduce(t, p->Y, z_inv2);
    felem_mul_reduce(t, t, z_inv);
    felem_contract(y, t);
  }
}

limb scalar_bit(const EC_SCALAR *s, size_t i) {
  if (i >= 224) return 0;
  return (s->words[i / 64] >> (i % 64)) & 1;
}

// Constant time: every entry is read.
void select_point(felem out[3], limb index, const felem table[][3], size_t size) {
  for (int c = 0; c < 3; c++) lc_memset(out[c], 0, sizeof(felem));
  for (size_t i = 0; i < size; i++) {
    limb mask = constant_time_eq_w(i, index);
    for (int c = 0; c < 3; c++) {
      for (int k = 0; k < 4; k++) out[c][k] |= table[i][c][k] & mask;
    }
  }
}

limb comb_index(const EC_SCALAR *s, size_t i, size_t shift) {
  return scalar_bit(s, i + shift) | scalar_bit(s, i + shift + 56) << 1 | scalar_bit(s, i + shift + 112) << 2 |
         scalar_bit(s, i + shift + 168) << 3;
}

// The 6-bit window ending at bit b (bits b+4 .. b, then b-1).
limb window_bits(const EC_SCALAR *s, size_t b) {
  limb w = scalar_bit(s, b + 4) << 5 | scalar_bit(s, b + 3) << 4 | scalar_bit(s, b + 2) << 3 |
           scalar_bit(s, b + 1) << 2 | scalar_bit(s, b) << 1;
  if (b > 0) w |= scalar_bit(s, b - 1);
  return w;
}

// Entry i is i*P for i = 0..16 (entry 0 all zero).
void make_precomp(felem table[17][3], const Point *p) {
  lc_memset(table[0], 0, sizeof(table[0]));
  felem_assign(table[1][0], p->X);
  felem_assign(table[1][1], p->Y);
  felem_assign(table[1][2], p->Z);
  for (size_t i = 2; i <= 16; i++) {
    if (i % 2 == 0) {
      point_double(table[i][0], table[i][1], table[i][2], table[i / 2][0], table[i / 2][1], table[i / 2][2]);
    } else {
      point_add(table[i][0], table[i][1], table[i][2], table[i - 1][0], table[i - 1][1], table[i - 1][2], 0,
                table[1][0], table[1][1], table[1][2]);
    }
  }
}

// ---- Method slots ---------------------------------------------------------------------------

int p224_point_get_affine_coordinates(const EC_GROUP *group, const EC_JACOBIAN *p, EC_FELEM *x, EC_FELEM *y) {
  if (constant_time_declassify_w(ec_felem_non_zero_mask(group, &p->Z)) == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  Point pt;
  point_from_jacobian(&pt, p);
  point_to_affine(&pt, x, y);
  return 1;
}

void p224_add(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  Point pa, pb;
  point_from_jacobian(&pa, a);
  point_from_jacobian(&pb, b);
  point_add(pa.X, pa.Y, pa.Z, pa.X, pa.Y, pa.Z, 0, pb.X, pb.Y, pb.Z);
  point_to_jacobian(r, &pa);
}

void p224_dbl(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a) {
  Point pa;
  point_from_jacobian(&pa, a);
  point_double(pa.X, pa.Y, pa.Z, pa.X, pa.Y, pa.Z);
  point_to_jacobian(r, &pa);
}

void p224_mul(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *scalar) {
  Point pt, acc;
  point_from_jacobian(&pt, p);
  felem table[17][3];
  make_precomp(table, &pt);
  lc_memset(&acc, 0, sizeof(acc));
  for (size_t b = 220;; b--) {
    if (b % 5 == 0) {
      crypto_word_t sign, digit;
      ec_GFp_nistp_recode_scalar_bits(&sign, &digit, window_bits(scalar, b));
      felem entry[3], neg_y;
      select_point(entry, digit, table, 17);
      felem_neg(neg_y, entry[1]);
      copy_conditional(entry[1], neg_y, 0 - limb(sign));
      if (b == 220) {
        felem_assign(acc.X, entry[0]);
        felem_assign(acc.Y, entry[1]);
        felem_assign(acc.Z, entry[2]);
      } else {
        point_add(acc.X, acc.Y, acc.Z, acc.X, acc.Y, acc.Z, 0, entry[0], entry[1], entry[2]);
      }
    }
    if (b == 0) break;
    point_double(acc.X, acc.Y, acc.Z, acc.X, acc.Y, acc.Z);
  }
  point_to_jacobian(r, &acc);
}

void p224_mul_base(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *scalar) {
  Point acc;
  for (size_t i = 27;; i--) {
    felem entry[3];
    select_point(entry, comb_index(scalar, i, 28), kP224CombTable[1], 16);
    if (i == 27) {
      felem_assign(acc.X, entry[0]);
      felem_assign(acc.Y, entry[1]);
      felem_assign(acc.Z, entry[2]);
    } else {
      point_add(acc.X, acc.Y, acc.Z, acc.X, acc.Y, acc.Z, 1, entry[0], entry[1], entry[2]);
    }
    select_point(entry, comb_index(scalar, i, 0), kP224CombTable[0], 16);
    point_add(acc.X, acc.Y, acc.Z, acc.X, acc.Y, acc.Z, 1, entry[0], entry[1], entry[2]);
    if (i == 0) break;
    point_double(acc.X, acc.Y, acc.Z, acc.X, acc.Y, acc.Z);
  }
  point_to_jacobian(r, &acc);
}

// Variable time: public scalars only (signature verification).
void p224_mul_public(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                     const EC_SCALAR *p_scalar) {
  Point pt, acc;
  point_from_jacobian(&pt, p);
  felem table[17][3];
  make_precomp(table, &pt);
  lc_memset(&acc, 0, sizeof(acc));
  bool skip = true;
  for (size_t b = 220;; b--) {
    if (!skip) point_double(acc.X, acc.Y, acc.Z, acc.X, acc.Y, acc.Z);
    if (b <= 27) {
      OVX_LC_ASSERT(!skip);
      const felem *e1 = kP224CombTable[1][comb_index(g_scalar, b, 28)];
      point_add(acc.X, acc.Y, acc.Z, acc.X, acc.Y, acc.Z, 1, e1[0], e1[1], e1[2]);
      const felem *e0 = kP224CombTable[0][comb_index(g_scalar, b, 0)];
      point_add(acc.X, acc.Y, acc.Z, acc.X, acc.Y, acc.Z, 1, e0[0], e0[1], e0[2]);
    }
    if (b % 5 == 0) {
      crypto_word_t sign, digit;
      ec_GFp_nistp_recode_scalar_bits(&sign, &digit, window_bits(p_scalar, b));
      felem y;
      felem_assign(y, table[digit][1]);
      if (sign) felem_neg(y, y);
      if (skip) {
        felem_assign(acc.X, table[digit][0]);
        felem_assign(acc.Y, y);
        felem_assign(acc.Z, table[digit][2]);
        skip = false;
      } else {
        point_add(acc.X, acc.Y, acc.Z, acc.X, acc.Y, acc.Z, 0, table[digit][0], y, table[digit][2]);
      }
    }
    if (b == 0) break;
  }
  point_to_jacobian(r, &acc);
}

void p224_felem_mul(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b) {
  felem fa, fb, out;
  felem_from_generic(fa, a);
  felem_from_generic(fb, b);
  felem_mul_reduce(out, fa, fb);
  felem_contract(r, out);
}

void p224_felem_sqr(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a) {
  felem fa, out;
  widefelem tmp;
  felem_from_generic(fa, a);
  felem_square(tmp, fa);
  felem_reduce(out, tmp);
  felem_contract(r, out);
}

// Plain field elements as big-endian bytes.
void p224_felem_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len, const EC_FELEM *in) {
  size_t len = ec_field_bytes(group);
  bn_words_to_big_endian(out, len, in->words, 4);
  *out_len = len;
}

int p224_felem_from_bytes(const EC_GROUP *group, EC_FELEM *out, const uint8_t *in, size_t len) {
  if (len != ec_field_bytes(group)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  EC_FELEM v = {};
  bn_big_endian_to_words(v.words, 4, in, len);
  if (!bn_less_than_words(v.words, group->field.N.d, 4)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return 0;
  }
  *out = v;
  return 1;
}

EC_METHOD g_p224_method;
CRYPTO_once_t g_p224_once = CRYPTO_ONCE_INIT;

void init_p224_method() {
  lc_memset(&g_p224_method, 0, sizeof(g_p224_method));
  g_p224_method.point_get_affine_coordinates = p224_point_get_affine_coordinates;
  g_p224_method.add = p224_add;
  g_p224_method.dbl = p224_dbl;
  g_p224_method.mul = p224_mul;
  g_p224_method.mul_base = p224_mul_base;
  g_p224_method.mul_public = p224_mul_public;
  g_p224_method.felem_mul = p224_felem_mul;
  g_p224_method.felem_sqr = p224_felem_sqr;
  g_p224_method.felem_to_bytes = p224_felem_to_bytes;
  g_p224_method.felem_from_bytes = p224_felem_from_bytes;
  // Scalar inversion: the Fermat inversion over the order's Montgomery context (empty slots).
  g_p224_method.cmp_x_coordinate = cmp_x_coordinate_simple;
}

}  // namespace

const EC_METHOD *EC_GFp_nistp224_method() {
  CRYPTO_once(&g_p224_once, init_p224_method);
  return &g_p224_method;
}

// The internal operations, for tests.
namespace p224 {

void contract(EC_FELEM *out, const uint64_t in[4]) { felem_contract(out, in); }
uint64_t is_zero(const uint64_t in[4]) { return felem_is_zero(in); }

}  // namespace p224

}  // namespace OVX_LC_NAMESPACE
