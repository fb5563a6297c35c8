// Built-in groups, the public point object and the scalar-multiplication entry points.
#include "crypto/core/ec/constants.h"
#include "crypto/core/ec/internal.h"
#include "ovxlc/nid.h"

#include <initializer_list>

namespace OVX_LC_NAMESPACE {
namespace {

// Keeps the table of built-in curves and fills a group from its constants on first use, then
// offers the point operations that run on those groups. A request by nid or by accessor goes
// through builtin, which runs init_curve once and hands out a pointer to the static group. The
// internal functions work on raw Jacobian and affine coordinates and leave field multiplication
// and scalar multiplication to group->meth; the EC_POINT functions wrap them with group checks and
// BIGNUM conversion. Groups are shared and not counted, so EC_GROUP_dup returns its argument and
// EC_GROUP_free does nothing.
struct BuiltinCurve {
  // The nid in here can be read before the group is initialised, which lets
  // EC_GROUP_new_by_curve_name search the table without setting up the curves it passes over.
  const CurveConstants *constants;
  const char *comment;
  uint8_t oid[9];
  // Number of bytes of oid in use; shorter identifiers leave the rest of the array zero.
  uint8_t oid_len;
  // Chosen through a function pointer so that the table holds no method address itself; init_curve
  // calls it with the word width of the constants.
  const EC_METHOD *(*method)(size_t width);
  // Guards group, so concurrent first uses of a curve run init_curve once and the later callers
  // see the finished group.
  CRYPTO_once_t once;
  // Empty until init_curve has run. Take its address through builtin, not from the table directly.
  EC_GROUP group;
};

// These adapters drop the width argument so that methods tied to one curve fit the same pointer
// type as ec_mont_method, which does take a width.
const EC_METHOD *p256_method(size_t) { return ec_p256_method(); }
const EC_METHOD *p384_method(size_t) { return ec_p384_method(); }
const EC_METHOD *p521_method(size_t) { return ec_p521_method(); }
const EC_METHOD *p224_method(size_t) { return EC_GFp_nistp224_method(); }

// Search order of the parsers: P-224, P-256, P-384, P-521, secp256k1, then the brainpool curves.
BuiltinCurve g_curves[kNumBuiltinCurves] = {
    {&kCurve_p224, "NIST P-224", {0x2b, 0x81, 0x04, 0x00, 0x21}, 5, p224_method, CRYPTO_ONCE_INIT, {}},
    {&kCurve_p256, "NIST P-256", {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}, 8, p256_method,
     CRYPTO_ONCE_INIT, {}},
    {&kCurve_p384, "NIST P-384", {0x2b, 0x81, 0x04, 0x00, 0x22}, 5, p384_method, CRYPTO_ONCE_INIT, {}},
    {&kCurve_p521, "NIST P-521", {0x2b, 0x81, 0x04, 0x00, 0x23}, 5, p521_method, CRYPTO_ONCE_INIT, {}},
    {&kCurve_secp256k1, "secp256k1", {0x2b, 0x81, 0x04, 0x00, 0x0a}, 5, ec_mont_method, CRYPTO_ONCE_INIT, {}},
    // 1.3.36.3.3.2.8.1.1.{5,7,9,11,13}
    {&kCurve_brainpoolP224r1, "brainpoolP224r1", {0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x05}, 9,
     ec_mont_method, CRYPTO_ONCE_INIT, {}},
    {&kCurve_brainpoolP256r1, "brainpoolP256r1", {0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07}, 9,
     ec_mont_method, CRYPTO_ONCE_INIT, {}},
    {&kCurve_brainpoolP320r1, "brainpoolP320r1", {0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x09}, 9,
     ec_mont_method, CRYPTO_ONCE_INIT, {}},
    {&kCurve_brainpoolP384r1, "brainpoolP384r1", {0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0b}, 9,
     ec_mont_method, CRYPTO_ONCE_INIT, {}},
    {&kCurve_brainpoolP512r1, "brainpoolP512r1", {0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0d}, 9,
     ec_mont_method, CRYPTO_ONCE_INIT, {}},
};

// Runs under the entry's once flag, so it may write the shared group without a lock. Later steps
// depend on earlier ones: the form conversion needs both the field modulus and the chosen method.
void init_curve(BuiltinCurve *curve) {
  const CurveConstants &c = *curve->constants;
  EC_GROUP *g = &curve->group;
  g->comment = curve->comment;
  g->curve_name = c.nid;
  lc_memcpy(g->oid, curve->oid, sizeof(g->oid));
  g->oid_len = curve->oid_len;
  bn_set_static_words(&g->field.N, c.p, c.width);
  bn_set_static_words(&g->field.RR, c.p_rr, c.width);
  // The reduction constant that goes with p; Montgomery multiplication modulo p needs it together
  // with N. The order gets its own one below.
  g->field.ninv[0] = c.p_n0;
  bn_set_static_words(&g->order.N, c.n, c.width);
  bn_set_static_words(&g->order.RR, c.n_rr, c.width);
  g->order.ninv[0] = c.n_n0;
  // Trim the static numbers to their minimal widths where the top words are zero (never for the
  // built-in curves, whose p and n fill their words), so BN_num_bits and comparisons see the value.
  bn_set_minimal_width(&g->field.N);
  bn_set_minimal_width(&g->order.N);
  // Set before the coordinates are finished, because the test below compares this pointer to
  // decide which form they must take.
  g->meth = curve->method(c.width);
  // The generator is embedded in the group and points back at it, so it passes the group checks of
  // the EC_POINT functions without an allocation.
  g->generator.group = g;
  lc_memcpy(g->generator.raw.X.words, c.gx, sizeof(c.gx));
  lc_memcpy(g->generator.raw.Y.words, c.gy, sizeof(c.gy));
  // Z is one in the form the method uses, which makes the generator affine and also gives
  // ec_felem_one its value.
  lc_memcpy(g->generator.raw.Z.words, c.one, sizeof(c.one));
  lc_memcpy(g->a.words, c.a, sizeof(c.a));
  lc_memcpy(g->b.words, c.b, sizeof(c.b));
  if (g->meth == EC_GFp_nistp224_method() || g->meth == ec_p521_method()) {
    // The constants are written in Montgomery form; these methods work on plain values.
    for (EC_FELEM *f : {&g->generator.raw.X, &g->generator.raw.Y, &g->generator.raw.Z, &g->a, &g->b}) {
      // Converts in place, dividing by R modulo p. Z shows the effect: it is stored as R mod p and
      // becomes the plain value 1. Leaving out one of the five elements would mix the two forms in
      // the curve equation.
      bn_from_montgomery_small(f->words, c.width, f->words, c.width, &g->field);
    }
  }
  // Lets ec_point_is_on_curve replace a multiplication by a with additions. The flag must be true
  // only where a = p - 3, so the secp256k1 and brainpool entries leave it 0.
  g->a_is_minus3 = c.nid == NID_secp224r1 || c.nid == NID_X9_62_prime256v1 || c.nid == NID_secp384r1 ||
                   c.nid == NID_secp521r1;
  g->has_order = 1;
  // Holds for each curve in the table: p is larger than n, so an x-coordinate can be n or more and
  // may need reducing to become a scalar.
  g->field_greater_than_order = 1;
  g->conv_form = POINT_CONVERSION_UNCOMPRESSED;
  // Together with a non-zero curve_name this marks the group as static, which is_static tests and
  // EC_GROUP_dup asserts.
  g->mutable_ec_group = 0;
}

// CRYPTO_once takes a function without arguments, so the index is baked in as a template
// parameter, giving one function per table entry.
template <size_t I>
void init_curve_n() {
  init_curve(&g_curves[I]);
}

// The one path to an initialised group. Calls after the first cost little more than the once
// check, and the returned pointer stays valid for the life of the program.
template <size_t I>
const EC_GROUP *builtin() {
  CRYPTO_once(&g_curves[I].once, init_curve_n<I>);
  return &g_curves[I].group;
}

// Turns a run-time index into the matching template instance. The order must follow g_curves, and
// a curve added there needs an entry here as well.
constexpr const EC_GROUP *(*kAccessors[kNumBuiltinCurves])() = {
    builtin<0>, builtin<1>, builtin<2>, builtin<3>, builtin<4>, builtin<5>, builtin<6>, builtin<7>, builtin<8>, builtin<9>};

bool is_static(const EC_GROUP *group) { return group->mutable_ec_group == 0 && group->curve_name != 0; }

// Compares by identity or curve name, so it is cheap enough to run at the start of the public
// point functions.
bool groups_match(const EC_GROUP *a, const EC_GROUP *b) { return EC_GROUP_cmp(a, b, nullptr) == 0; }

}  // namespace

// There is no bounds check: i must be below kNumBuiltinCurves.
const EC_GROUP *ec_builtin_curve(size_t i) { return kAccessors[i](); }

// Borrowed from the generator, so the result is already in the method's own form, be it Montgomery
// or plain, and lives as long as the group.
const EC_FELEM *ec_felem_one(const EC_GROUP *group) { return &group->generator.raw.Z; }

// Gives an output a defined value after a failure, so that a caller who ignores the return code
// does not go on with leftover or off-curve coordinates.
void ec_set_to_safe_point(const EC_GROUP *group, EC_JACOBIAN *out) {
  if (group->has_order) {
    *out = group->generator.raw;
  } else {
    // All-zero coordinates have Z = 0, which is the point at infinity.
    lc_memset(out, 0, sizeof(EC_JACOBIAN));
  }
}

// With Z = 1 the Jacobian point (X, Y, 1) stands for (X/1, Y/1), so the coordinates carry over
// unchanged. The input cannot express infinity.
void ec_affine_to_jacobian(const EC_GROUP *group, EC_JACOBIAN *out, const EC_AFFINE *in) {
  out->X = in->X;
  out->Y = in->Y;
  out->Z = *ec_felem_one(group);
}

int ec_jacobian_to_affine(const EC_GROUP *group, EC_AFFINE *out, const EC_JACOBIAN *in) {
  return group->meth->point_get_affine_coordinates(group, in, &out->X, &out->Y);
}

// Batch conversion is optional for a method. Where it is missing the call fails with an error
// instead of falling back to converting one point at a time.
int ec_jacobian_to_affine_batch(const EC_GROUP *group, EC_AFFINE *out, const EC_JACOBIAN *in, size_t num) {
  if (group->meth->jacobian_to_affine_batch == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  return group->meth->jacobian_to_affine_batch(group, out, in, num);
}

// Accepts x and y only if they satisfy the curve equation; this is the gate through which outside
// coordinates become an EC_AFFINE. Both must already be reduced and in the method's form.
int ec_point_set_affine_coordinates(const EC_GROUP *group, EC_AFFINE *out, const EC_FELEM *x, const EC_FELEM *y) {
  // y^2 = (x^2 + a) * x + b
  const EC_METHOD *meth = group->meth;
  EC_FELEM lhs, rhs;
  meth->felem_sqr(group, &lhs, y);
  meth->felem_sqr(group, &rhs, x);
  ec_felem_add(group, &rhs, &rhs, &group->a);
  meth->felem_mul(group, &rhs, &rhs, x);
  ec_felem_add(group, &rhs, &rhs, &group->b);
  if (!ec_felem_equal(group, &lhs, &rhs)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_IS_NOT_ON_CURVE);
    // The failure path still fills out with a point that is on the curve, in case the caller
    // overlooks the return value.
    if (group->has_order) {
      out->X = group->generator.raw.X;
      out->Y = group->generator.raw.Y;
    }
    return 0;
  }
  out->X = *x;
  out->Y = *y;
  return 1;
}

// Works on Jacobian coordinates directly and so avoids an inversion. Infinity counts as being on
// the curve; callers that must refuse it, such as EC_KEY_check_key, test for it separately.
int ec_point_is_on_curve(const EC_GROUP *group, const EC_JACOBIAN *p) {
  // Y^2 = X^3 + a*X*Z^4 + b*Z^6, as (X^2 + a*Z^4)*X + b*Z^6.
  const EC_METHOD *meth = group->meth;
  EC_FELEM rh, tmp, z4, z6;
  meth->felem_sqr(group, &rh, &p->X);
  meth->felem_sqr(group, &tmp, &p->Z);
  meth->felem_sqr(group, &z4, &tmp);
  meth->felem_mul(group, &z6, &z4, &tmp);
  if (group->a_is_minus3) {
    // a is -3 here, so a*Z^4 is subtracted as 3*Z^4, formed by two additions: z4 + z4, then + z4.
    ec_felem_add(group, &tmp, &z4, &z4);
    ec_felem_add(group, &tmp, &tmp, &z4);
    ec_felem_sub(group, &rh, &rh, &tmp);
  } else {
    meth->felem_mul(group, &tmp, &z4, &group->a);
    ec_felem_add(group, &rh, &rh, &tmp);
  }
  meth->felem_mul(group, &rh, &rh, &p->X);
  meth->felem_mul(group, &tmp, &group->b, &z6);
  ec_felem_add(group, &rh, &rh, &tmp);
  EC_FELEM y2;
  meth->felem_sqr(group, &y2, &p->Y);
  // Builds an all-ones or all-zero word without branching. If Z is non-zero and the sides agree, 0
  // - 1 is all ones, its complement is 0 and the point passes. If they differ, the result is all
  // ones. If Z is zero, the first mask clears the word whatever the sides were.
  BN_ULONG not_equal = ec_felem_non_zero_mask(group, &p->Z) & ~BN_ULONG(0 - BN_ULONG(ec_felem_equal(group, &y2, &rh)));
  return constant_time_declassify_w(not_equal) == 0;
}

// Cross-multiplies by the other point's Z powers, because one point has many Jacobian forms. For
// example (X, Y, Z) and (4X, 8Y, 2Z) give u1 = u2 = 4*X*Z^2 and s1 = s2 = 8*Y*Z^3, so they compare
// equal though no coordinate matches.
int ec_points_equal(const EC_GROUP *group, const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  // X1*Z2^2 == X2*Z1^2 and Y1*Z2^3 == Y2*Z1^3, or both at infinity.
  const EC_METHOD *meth = group->meth;
  EC_FELEM z1z1, z2z2, u1, u2, s1, s2, t;
  meth->felem_sqr(group, &z1z1, &a->Z);
  meth->felem_sqr(group, &z2z2, &b->Z);
  meth->felem_mul(group, &u1, &a->X, &z2z2);
  meth->felem_mul(group, &u2, &b->X, &z1z1);
  meth->felem_mul(group, &t, &b->Z, &z2z2);
  meth->felem_mul(group, &s1, &a->Y, &t);
  meth->felem_mul(group, &t, &a->Z, &z1z1);
  meth->felem_mul(group, &s2, &b->Y, &t);
  ec_felem_sub(group, &u1, &u1, &u2);
  ec_felem_sub(group, &s1, &s1, &s2);
  BN_ULONG a_nz = ec_felem_non_zero_mask(group, &a->Z), b_nz = ec_felem_non_zero_mask(group, &b->Z);
  BN_ULONG coords_equal = ~(ec_felem_non_zero_mask(group, &u1) | ec_felem_non_zero_mask(group, &s1));
  // The Z masks are needed because infinity has Z = 0 and makes products vanish on both sides:
  // without them, infinity would compare equal to other points. One infinite and one finite point
  // clear both terms.
  BN_ULONG equal = (a_nz & b_nz & coords_equal) | (~a_nz & ~b_nz);
  return int(equal & 1);
}

// Picks a when mask is all ones and b when it is zero, touching both inputs either way. Other mask
// values would blend the two points.
void ec_point_select(const EC_GROUP *group, EC_JACOBIAN *out, BN_ULONG mask, const EC_JACOBIAN *a,
                     const EC_JACOBIAN *b) {
  ec_felem_select(group, &out->X, mask, &a->X, &b->X);
  ec_felem_select(group, &out->Y, mask, &a->Y, &b->Y);
  ec_felem_select(group, &out->Z, mask, &a->Z, &b->Z);
}

// Writes x as a fixed-length big-endian string of ec_field_bytes bytes, leading zeros kept: 66
// bytes for P-521, since 521 bits round up. A short buffer is refused before anything is written.
int ec_get_x_coordinate_as_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len, size_t max_out,
                                 const EC_JACOBIAN *p) {
  size_t len = ec_field_bytes(group);
  OVX_LC_ASSERT(len <= EC_MAX_BYTES);
  if (max_out < len) {
    OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  EC_FELEM x;
  // The null y tells the method that this coordinate is not wanted.
  if (!group->meth->point_get_affine_coordinates(group, p, &x, nullptr)) return 0;
  group->meth->felem_to_bytes(group, out, out_len, &x);
  *out_len = len;
  return 1;
}

// Yields x mod n. It goes through bytes because the field element may be in Montgomery form and
// its modulus is p, not n.
int ec_get_x_coordinate_as_scalar(const EC_GROUP *group, EC_SCALAR *out, const EC_JACOBIAN *p) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  if (!ec_get_x_coordinate_as_bytes(group, bytes, &len, sizeof(bytes), p)) return 0;
  // p < 2n for every curve of prime order (Hasse), so one conditional subtraction reduces x.
  size_t width = size_t(group->order.N.width);
  // One word more than the order, so that an x wider than n is not cut off; that top word is
  // passed to the reduction as the carry. With toy values n = 7 and x = 9, the single subtraction
  // gives 2.
  BN_ULONG words[EC_MAX_WORDS + 1] = {};
  bn_big_endian_to_words(words, width + 1, bytes, len);
  bn_reduce_once(out->words, words, words[width], group->order.N.d, width);
  return 1;
}

// Left to the method, which can compare against r without first converting the point to affine
// form.
int ec_cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p, const EC_SCALAR *r) {
  return group->meth->cmp_x_coordinate(group, p, r);
}

// Run on results while they are still in a local variable, so the caller's point is overwritten
// only after the check has passed. Infinity passes, as a multiple of a point may legitimately be
// infinity.
static int check_result(const EC_GROUP *group, const EC_JACOBIAN *r) {
  if (!ec_point_is_on_curve(group, r)) {
    // A fault in the arithmetic must never leave the library.
    OPENSSL_PUT_ERROR(EC, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

// Sets r to scalar times p. The product is built in out, so r may be the same object as p and
// keeps its old value on failure.
int ec_point_mul_scalar(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *scalar) {
  if (p == nullptr || scalar == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EC_JACOBIAN out;
  group->meth->mul(group, &out, p, scalar);
  if (!check_result(group, &out)) return 0;
  *r = out;
  return 1;
}

// Same steps as ec_point_mul_scalar, with the generator implied, so that the method can use its
// own base-point routine.
int ec_point_mul_scalar_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar) {
  if (scalar == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EC_JACOBIAN out;
  group->meth->mul_base(group, &out, scalar);
  if (!check_result(group, &out)) return 0;
  *r = out;
  return 1;
}

// Sums up to three products in one call. Only methods with a mul_batch entry support it; as above,
// r is written after the check and may overlap an input.
int ec_point_mul_scalar_batch(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p0, const EC_SCALAR *s0,
                              const EC_JACOBIAN *p1, const EC_SCALAR *s1, const EC_JACOBIAN *p2,
                              const EC_SCALAR *s2) {
  if (group->meth->mul_batch == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  EC_JACOBIAN out;
  group->meth->mul_batch(group, &out, p0, s0, p1, s1, p2, s2);
  if (!check_result(group, &out)) return 0;
  *r = out;
  return 1;
}

// Prepares a table for a point that will be multiplied repeatedly. The result is tied to this
// group's method and is meant for ec_point_mul_scalar_precomp with the same group.
int ec_init_precomp(const EC_GROUP *group, EC_PRECOMP *out, const EC_JACOBIAN *p) {
  if (group->meth->init_precomp == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  return group->meth->init_precomp(group, out, p);
}

// The counterpart of the batch call for tables made by ec_init_precomp; the tables must come from
// the same group.
int ec_point_mul_scalar_precomp(const EC_GROUP *group, EC_JACOBIAN *r, const EC_PRECOMP *p0, const EC_SCALAR *s0,
                                const EC_PRECOMP *p1, const EC_SCALAR *s1, const EC_PRECOMP *p2,
                                const EC_SCALAR *s2) {
  if (group->meth->mul_precomp == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  EC_JACOBIAN out;
  group->meth->mul_precomp(group, &out, p0, s0, p1, s1, p2, s2);
  if (!check_result(group, &out)) return 0;
  *r = out;
  return 1;
}

int ec_point_mul_scalar_public(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                               const EC_JACOBIAN *p, const EC_SCALAR *p_scalar) {
  if (g_scalar == nullptr || p == nullptr || p_scalar == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // A method supplies either the single form or the batch form. Without the single one, the batch
  // form is called with one point, so a method that leaves both out cannot be used here.
  if (group->meth->mul_public == nullptr) {
    return group->meth->mul_public_batch(group, r, g_scalar, p, p_scalar, 1);
  }
  group->meth->mul_public(group, r, g_scalar, p, p_scalar);
  return 1;
}

// Takes num points with num matching scalars, next to one scalar for the generator. Unlike the
// single call above, it has no fallback when the method lacks a batch form.
int ec_point_mul_scalar_public_batch(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                                     const EC_JACOBIAN *points, const EC_SCALAR *scalars, size_t num) {
  if (group->meth->mul_public_batch == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  return group->meth->mul_public_batch(group, r, g_scalar, points, scalars, num);
}

}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

// The index must match the curve's position in g_curves; reordering that table without changing
// these accessors would silently return the wrong curve.
const EC_GROUP *EC_group_p224(void) { return builtin<0>(); }
const EC_GROUP *EC_group_p256(void) { return builtin<1>(); }
const EC_GROUP *EC_group_p384(void) { return builtin<2>(); }
const EC_GROUP *EC_group_p521(void) { return builtin<3>(); }
const EC_GROUP *EC_group_secp256k1(void) { return builtin<4>(); }
const EC_GROUP *EC_group_brainpoolP224r1(void) { return builtin<5>(); }
const EC_GROUP *EC_group_brainpoolP256r1(void) { return builtin<6>(); }
const EC_GROUP *EC_group_brainpoolP320r1(void) { return builtin<7>(); }
const EC_GROUP *EC_group_brainpoolP384r1(void) { return builtin<8>(); }
const EC_GROUP *EC_group_brainpoolP512r1(void) { return builtin<9>(); }

// The const_cast only serves the return type. The group is static and shared, so callers must not
// modify it.
EC_GROUP *EC_GROUP_new_by_curve_name(int nid) {
  for (size_t i = 0; i < kNumBuiltinCurves; i++) {
    if (g_curves[i].constants->nid == nid) return const_cast<EC_GROUP *>(ec_builtin_curve(i));
  }
  OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
  return nullptr;
}

// Knows the four NIST names only, matched exactly and with case; anything else gives 0, without an
// error on the queue.
int EC_curve_nist2nid(const char *name) {
  static const struct {
    const char *name;
    int nid;
  } kNames[] = {{"P-224", NID_secp224r1}, {"P-256", NID_X9_62_prime256v1}, {"P-384", NID_secp384r1},
                {"P-521", NID_secp521r1}};
  for (const auto &row : kNames) {
    if (strcmp(name, row.name) == 0) return row.nid;
  }
  return 0;
}

void EC_GROUP_free(EC_GROUP *group) {
  // Every group of this library is static; there is nothing to release.
  (void)group;
}

// Returns the same pointer rather than a copy, so two points on one curve share their group and
// EC_GROUP_cmp can stop at its first test.
EC_GROUP *EC_GROUP_dup(const EC_GROUP *group) {
  if (group == nullptr) return nullptr;
  OVX_LC_ASSERT(is_static(group));
  return const_cast<EC_GROUP *>(group);
}

// Returns 0 for equal and 1 for different, like strcmp and unlike a predicate. Two distinct groups
// without a curve name count as different, since nothing else is compared.
int EC_GROUP_cmp(const EC_GROUP *a, const EC_GROUP *b, BN_CTX *) {
  if (a == b) return 0;
  if (a->curve_name != b->curve_name) return 1;
  return a->curve_name != 0 ? 0 : 1;
}

const EC_POINT *EC_GROUP_get0_generator(const EC_GROUP *group) {
  return group->has_order ? &group->generator : nullptr;
}

const BIGNUM *EC_GROUP_get0_order(const EC_GROUP *group) {
  OVX_LC_ASSERT(group->has_order);
  return &group->order.N;
}

// Bit length of n, not of p; EC_GROUP_get_degree gives the latter.
int EC_GROUP_order_bits(const EC_GROUP *group) { return int(BN_num_bits(&group->order.N)); }

unsigned EC_GROUP_get_degree(const EC_GROUP *group) { return BN_num_bits(&group->field.N); }

int EC_GROUP_get_curve_name(const EC_GROUP *group) { return group->curve_name; }

// Outputs passed as null are skipped. a and b go through ec_felem_to_bignum, so the caller gets
// plain integers whatever form the method stores. A failure midway can leave the earlier outputs
// already set.
int EC_GROUP_get_curve_GFp(const EC_GROUP *group, BIGNUM *p, BIGNUM *a, BIGNUM *b, BN_CTX *) {
  if (p != nullptr && BN_copy(p, &group->field.N) == nullptr) return 0;
  if (a != nullptr && !ec_felem_to_bignum(group, a, &group->a)) return 0;
  if (b != nullptr && !ec_felem_to_bignum(group, b, &group->b)) return 0;
  return 1;
}

EC_POINT *EC_POINT_new(const EC_GROUP *group) {
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  // Zeroed memory means Z = 0, so a new point starts out as infinity.
  auto *point = static_cast<EC_POINT *>(OPENSSL_zalloc(sizeof(EC_POINT)));
  if (point == nullptr) return nullptr;
  point->group = EC_GROUP_dup(group);
  return point;
}

void EC_POINT_free(EC_POINT *point) {
  if (point == nullptr) return;
  EC_GROUP_free(point->group);
  OPENSSL_free(point);
}

int EC_POINT_copy(EC_POINT *dest, const EC_POINT *src) {
  if (!groups_match(dest->group, src->group)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  // Copies the coordinates only; the group pointers already match by the test above.
  if (dest != src) dest->raw = src->raw;
  return 1;
}

// The copy is attached to the given group, which must match that of src; otherwise the half-made
// point is freed and null is returned.
EC_POINT *EC_POINT_dup(const EC_POINT *src, const EC_GROUP *group) {
  if (src == nullptr) return nullptr;
  EC_POINT *ret = EC_POINT_new(group);
  if (ret == nullptr) return nullptr;
  if (!EC_POINT_copy(ret, src)) {
    EC_POINT_free(ret);
    return nullptr;
  }
  return ret;
}

int EC_POINT_is_at_infinity(const EC_GROUP *group, const EC_POINT *point) {
  if (!groups_match(group, point->group)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    // 0 also means "not at infinity", so a group mismatch can be told apart only by the error
    // queue.
    return 0;
  }
  return ec_felem_non_zero_mask(group, &point->raw.Z) == 0;
}

int EC_POINT_is_on_curve(const EC_GROUP *group, const EC_POINT *point, BN_CTX *) {
  if (!groups_match(group, point->group)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  return ec_point_is_on_curve(group, &point->raw);
}

// Three results: 0 for equal, 1 for different, -1 for mismatched groups. Testing for non-zero
// lumps the error together with "different".
int EC_POINT_cmp(const EC_GROUP *group, const EC_POINT *a, const EC_POINT *b, BN_CTX *) {
  if (!groups_match(group, a->group) || !groups_match(group, b->group)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return -1;
  }
  return ec_points_equal(group, &a->raw, &b->raw) ? 0 : 1;
}

int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP *group, const EC_POINT *point, BIGNUM *x, BIGNUM *y,
                                        BN_CTX *) {
  if (group->meth->point_get_affine_coordinates == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (!groups_match(group, point->group)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  EC_FELEM x_felem, y_felem;
  // Null is handed on for a coordinate the caller does not want, so the method need not compute
  // it.
  if (!group->meth->point_get_affine_coordinates(group, &point->raw, x == nullptr ? nullptr : &x_felem,
                                                 y == nullptr ? nullptr : &y_felem) ||
      (x != nullptr && !ec_felem_to_bignum(group, x, &x_felem)) ||
      (y != nullptr && !ec_felem_to_bignum(group, y, &y_felem))) {
    return 0;
  }
  return 1;
}

int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP *group, EC_POINT *point, const BIGNUM *x, const BIGNUM *y,
                                        BN_CTX *) {
  if (!groups_match(group, point->group)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  if (x == nullptr || y == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EC_FELEM x_felem, y_felem;
  EC_AFFINE affine;
  // The order matters: the range check against p comes first, then the curve equation. A
  // coordinate of p + 5 is refused rather than taken as 5.
  if (!ec_bignum_to_felem(group, &x_felem, x) || !ec_bignum_to_felem(group, &y_felem, y) ||
      !ec_point_set_affine_coordinates(group, &affine, &x_felem, &y_felem)) {
    // The point is overwritten on failure and does not keep its old value, unlike after a group
    // mismatch or a null coordinate.
    ec_set_to_safe_point(group, &point->raw);
    return 0;
  }
  ec_affine_to_jacobian(group, &point->raw, &affine);
  return 1;
}

}  // extern "C"
