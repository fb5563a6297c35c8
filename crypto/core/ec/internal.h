// Private types of the elliptic-curve code: fixed-size field elements, scalars and points, the
// per-curve method record, the group record, and the internal operations the EC key, ECDSA and ECDH
// code build on. Everything here works on stack arrays of at most nine words, without allocation.
#ifndef OVX_LC_CRYPTO_CORE_EC_INTERNAL_H
#define OVX_LC_CRYPTO_CORE_EC_INTERNAL_H

#include "ovxlc/ec.h"
#include "ovxlc/ec_key.h"

#include "crypto/internal.h"
#include "crypto/core/bn/internal.h"

// A failure inside the big-number library, reported by the caller (reason = the library code). The
// public headers of DH, DSA and RSA give the same reason; a unit may include both.
#ifndef ERR_R_BN_LIB
#define ERR_R_BN_LIB ERR_LIB_BN
#endif
#define ERR_R_EC_LIB ERR_LIB_EC

#define EC_MAX_WORDS 9
#define EC_MAX_BYTES 66
#define EC_MAX_COMPRESSED (EC_MAX_BYTES + 1)
#define EC_MAX_UNCOMPRESSED (2 * EC_MAX_BYTES + 1)

// A field element in the method's representation (Montgomery form, except for the plain values of
// P-224 and P-521), always fully reduced. Words beyond the field's width are zero.
struct EC_FELEM {
  BN_ULONG words[EC_MAX_WORDS];
};
// A value below the group order, plain or in Montgomery form as each operation states.
struct EC_SCALAR {
  BN_ULONG words[EC_MAX_WORDS];
};
// (X/Z², Y/Z³); Z = 0 is the point at infinity whatever X and Y hold.
struct EC_JACOBIAN {
  EC_FELEM X, Y, Z;
};
struct EC_AFFINE {
  EC_FELEM X, Y;
};
// Comb table of a fixed point: entry k-1 is the sum of 2^(t*stride)*P over the set bits t of k.
struct EC_PRECOMP {
  EC_AFFINE comb[31];
};

struct EC_METHOD {
  int (*point_get_affine_coordinates)(const EC_GROUP *, const EC_JACOBIAN *, EC_FELEM *x, EC_FELEM *y);
  int (*jacobian_to_affine_batch)(const EC_GROUP *, EC_AFFINE *out, const EC_JACOBIAN *in, size_t num);
  void (*add)(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a, const EC_JACOBIAN *b);
  void (*dbl)(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *a);
  void (*mul)(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *scalar);
  void (*mul_base)(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *scalar);
  void (*mul_batch)(const EC_GROUP *, EC_JACOBIAN *r, const EC_JACOBIAN *p0, const EC_SCALAR *s0,
                    const EC_JACOBIAN *p1, const EC_SCALAR *s1, const EC_JACOBIAN *p2, const EC_SCALAR *s2);
  void (*mul_public)(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *g_scalar, const EC_JACOBIAN *p,
                     const EC_SCALAR *p_scalar);
  int (*mul_public_batch)(const EC_GROUP *, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                          const EC_JACOBIAN *points, const EC_SCALAR *scalars, size_t num);
  int (*init_precomp)(const EC_GROUP *, EC_PRECOMP *out, const EC_JACOBIAN *p);
  void (*mul_precomp)(const EC_GROUP *, EC_JACOBIAN *r, const EC_PRECOMP *p0, const EC_SCALAR *s0,
                      const EC_PRECOMP *p1, const EC_SCALAR *s1, const EC_PRECOMP *p2, const EC_SCALAR *s2);
  void (*felem_mul)(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a, const EC_FELEM *b);
  void (*felem_sqr)(const EC_GROUP *, EC_FELEM *r, const EC_FELEM *a);
  void (*felem_to_bytes)(const EC_GROUP *, uint8_t *out, size_t *out_len, const EC_FELEM *in);
  int (*felem_from_bytes)(const EC_GROUP *, EC_FELEM *out, const uint8_t *in, size_t len);
  void (*felem_reduce)(const EC_GROUP *, EC_FELEM *out, const BN_ULONG *words, size_t num);
  void (*felem_exp)(const EC_GROUP *, EC_FELEM *out, const EC_FELEM *a, const BN_ULONG *exp, size_t num_exp);
  void (*scalar_inv0_montgomery)(const EC_GROUP *, EC_SCALAR *out, const EC_SCALAR *in);
  int (*scalar_to_montgomery_inv_vartime)(const EC_GROUP *, EC_SCALAR *out, const EC_SCALAR *in);
  int (*cmp_x_coordinate)(const EC_GROUP *, const EC_JACOBIAN *p, const EC_SCALAR *r);
};

struct ec_point_st {
  EC_GROUP *group;
  EC_JACOBIAN raw;
};

struct ec_group_st {
  const EC_METHOD *meth;
  EC_POINT generator;  // Z is the group's one, so X and Y are the affine coordinates
  BN_MONT_CTX order;
  BN_MONT_CTX field;
  EC_FELEM a, b;
  const char *comment;
  int curve_name;
  uint8_t oid[9];
  uint8_t oid_len;
  int a_is_minus3;
  int has_order;
  int field_greater_than_order;
  int conv_form;
  int mutable_ec_group;
};

namespace OVX_LC_NAMESPACE {

// The built-in groups in the order parsers search them.
inline constexpr size_t kNumBuiltinCurves = 10;
const EC_GROUP *ec_builtin_curve(size_t i);

// Method records: one generic Montgomery method per field width, and P-256's own.
const EC_METHOD *ec_mont_method(size_t width);
const EC_METHOD *ec_p256_method();
const EC_METHOD *ec_p384_method();
const EC_METHOD *ec_p521_method();
// P-224 on radix-2^56 limbs; its field elements are plain values, not Montgomery form.
const EC_METHOD *EC_GFp_nistp224_method();
namespace p224 {
// A reduced value (limbs 0-2 below 2^56, limb 3 at most 2^56 + 2^16) made canonical and packed.
void contract(EC_FELEM *out, const uint64_t in[4]);
// All ones when the reduced value is 0, p or 2p.
uint64_t is_zero(const uint64_t in[4]);
}  // namespace p224

// Field elements (constant time, width of p).
void ec_felem_add(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a, const EC_FELEM *b);
void ec_felem_sub(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a, const EC_FELEM *b);
void ec_felem_neg(const EC_GROUP *group, EC_FELEM *out, const EC_FELEM *a);
BN_ULONG ec_felem_non_zero_mask(const EC_GROUP *group, const EC_FELEM *a);
int ec_felem_equal(const EC_GROUP *group, const EC_FELEM *a, const EC_FELEM *b);
void ec_felem_select(const EC_GROUP *group, EC_FELEM *out, BN_ULONG mask, const EC_FELEM *a, const EC_FELEM *b);
const EC_FELEM *ec_felem_one(const EC_GROUP *group);
void ec_felem_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len, const EC_FELEM *in);
int ec_felem_from_bytes(const EC_GROUP *group, EC_FELEM *out, const uint8_t *in, size_t len);
int ec_felem_to_bignum(const EC_GROUP *group, BIGNUM *out, const EC_FELEM *in);
int ec_bignum_to_felem(const EC_GROUP *group, EC_FELEM *out, const BIGNUM *in);
size_t ec_field_bytes(const EC_GROUP *group);

// Scalars (constant time unless named vartime, width of n).
int ec_bignum_to_scalar(const EC_GROUP *group, EC_SCALAR *out, const BIGNUM *in);
int ec_scalar_is_zero(const EC_GROUP *group, const EC_SCALAR *a);
int ec_scalar_equal_vartime(const EC_GROUP *group, const EC_SCALAR *a, const EC_SCALAR *b);
void ec_scalar_add(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a, const EC_SCALAR *b);
void ec_scalar_to_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a);
void ec_scalar_from_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a);
void ec_scalar_mul_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a, const EC_SCALAR *b);
void ec_scalar_inv0_montgomery(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a);
int ec_scalar_to_montgomery_inv_vartime(const EC_GROUP *group, EC_SCALAR *r, const EC_SCALAR *a);
void ec_scalar_to_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len, const EC_SCALAR *in);
int ec_scalar_from_bytes(const EC_GROUP *group, EC_SCALAR *out, const uint8_t *in, size_t len);
// Leftmost order-bits of the digest, reduced once modulo n (ECDSA's digest to scalar).
void ec_scalar_from_digest(const EC_GROUP *group, EC_SCALAR *out, const uint8_t *digest, size_t len);
int ec_random_nonzero_scalar(const EC_GROUP *group, EC_SCALAR *out, const uint8_t additional_data[32]);
size_t ec_order_bytes(const EC_GROUP *group);

// Points.
void ec_set_to_safe_point(const EC_GROUP *group, EC_JACOBIAN *out);
int ec_point_set_affine_coordinates(const EC_GROUP *group, EC_AFFINE *out, const EC_FELEM *x, const EC_FELEM *y);
void ec_affine_to_jacobian(const EC_GROUP *group, EC_JACOBIAN *out, const EC_AFFINE *in);
int ec_jacobian_to_affine(const EC_GROUP *group, EC_AFFINE *out, const EC_JACOBIAN *in);
int ec_jacobian_to_affine_batch(const EC_GROUP *group, EC_AFFINE *out, const EC_JACOBIAN *in, size_t num);
int ec_point_is_on_curve(const EC_GROUP *group, const EC_JACOBIAN *p);
int ec_points_equal(const EC_GROUP *group, const EC_JACOBIAN *a, const EC_JACOBIAN *b);
void ec_point_select(const EC_GROUP *group, EC_JACOBIAN *out, BN_ULONG mask, const EC_JACOBIAN *a,
                     const EC_JACOBIAN *b);
int ec_get_x_coordinate_as_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len, size_t max_out,
                                 const EC_JACOBIAN *p);
int ec_get_x_coordinate_as_scalar(const EC_GROUP *group, EC_SCALAR *out, const EC_JACOBIAN *p);
int ec_cmp_x_coordinate(const EC_GROUP *group, const EC_JACOBIAN *p, const EC_SCALAR *r);
int ec_point_to_bytes(const EC_GROUP *group, const EC_AFFINE *point, point_conversion_form_t form, uint8_t *buf,
                      size_t len, size_t *out_len);
int ec_point_from_uncompressed(const EC_GROUP *group, EC_AFFINE *out, const uint8_t *in, size_t len);

// Scalar multiplication entry points. The constant-time ones check that the result is on the curve.
int ec_point_mul_scalar(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p, const EC_SCALAR *scalar);
int ec_point_mul_scalar_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar);
int ec_point_mul_scalar_batch(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p0, const EC_SCALAR *s0,
                              const EC_JACOBIAN *p1, const EC_SCALAR *s1, const EC_JACOBIAN *p2,
                              const EC_SCALAR *s2);
int ec_init_precomp(const EC_GROUP *group, EC_PRECOMP *out, const EC_JACOBIAN *p);
int ec_point_mul_scalar_precomp(const EC_GROUP *group, EC_JACOBIAN *r, const EC_PRECOMP *p0, const EC_SCALAR *s0,
                                const EC_PRECOMP *p1, const EC_SCALAR *s1, const EC_PRECOMP *p2,
                                const EC_SCALAR *s2);
// Variable time: public scalars only.
int ec_point_mul_scalar_public(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                               const EC_JACOBIAN *p, const EC_SCALAR *p_scalar);
int ec_point_mul_scalar_public_batch(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                                     const EC_JACOBIAN *points, const EC_SCALAR *scalars, size_t num);

// Recodings.
void ec_compute_wNAF(const EC_GROUP *group, int8_t *out, const EC_SCALAR *scalar, size_t bits, int w);
void ec_GFp_nistp_recode_scalar_bits(crypto_word_t *sign, crypto_word_t *digit, crypto_word_t in);
// Regular signed 5-bit windows of the scalar made odd: digits d_i, odd, |d_i| < 32, with
// sum d_i * 2^(5i) = scalar | 1.
void ec_scalar_signed_window_recode(int16_t *out, const EC_SCALAR *scalar, size_t bits);

}  // namespace OVX_LC_NAMESPACE



// A private scalar visible as a BIGNUM (bignum.d points at scalar.words) without a second copy.
struct EC_WRAPPED_SCALAR {
  BIGNUM bignum;
  EC_SCALAR scalar;
};

struct ec_key_st {
  EC_GROUP *group;
  EC_POINT *pub_key;
  EC_WRAPPED_SCALAR *priv_key;
  unsigned enc_flag;
  point_conversion_form_t conv_form;
  CRYPTO_refcount_t references;
  const EC_KEY_METHOD *eckey_method;
  int decoded_from_explicit_params;
  CRYPTO_EX_DATA ex_data;
};

#endif
