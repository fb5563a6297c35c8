/* Elliptic-curve groups and points over the built-in prime-field curves.
 *
 * Groups are static, shared, read-only records: the accessors and EC_GROUP_new_by_curve_name return
 * the same pointer every time, and EC_GROUP_free of it does nothing. Points belong to their creator
 * and are freed with EC_POINT_free.
 *
 * Errors: functions return 1 on success and 0 on failure (NULL for constructors) and push one entry of
 * library ERR_LIB_EC with a reason below. Setters and decoders that fail leave a safe point (the
 * generator) in their output, so an ignored failure never leaves an unchecked point behind. */
#ifndef OVXLC_EC_H
#define OVXLC_EC_H

#include "ovxlc/base.h"
#include "ovxlc/bn.h"

OVX_LC_BEGIN_C

typedef struct ec_group_st EC_GROUP;
typedef struct ec_point_st EC_POINT;

/* Point encodings (SEC 1, 2.3.3). */
typedef enum {
  POINT_CONVERSION_COMPRESSED = 2,
  POINT_CONVERSION_UNCOMPRESSED = 4,
  POINT_CONVERSION_HYBRID = 6,
} point_conversion_form_t;

#define EC_R_BUFFER_TOO_SMALL 100
#define EC_R_COORDINATES_OUT_OF_RANGE 101
#define EC_R_D2I_ECPKPARAMETERS_FAILURE 102
#define EC_R_EC_GROUP_NEW_BY_NAME_FAILURE 103
#define EC_R_GROUP2PKPARAMETERS_FAILURE 104
#define EC_R_I2D_ECPKPARAMETERS_FAILURE 105
#define EC_R_INCOMPATIBLE_OBJECTS 106
#define EC_R_INVALID_COMPRESSED_POINT 107
#define EC_R_INVALID_COMPRESSION_BIT 108
#define EC_R_INVALID_ENCODING 109
#define EC_R_INVALID_FIELD 110
#define EC_R_INVALID_FORM 111
#define EC_R_INVALID_GROUP_ORDER 112
#define EC_R_INVALID_PRIVATE_KEY 113
#define EC_R_MISSING_PARAMETERS 114
#define EC_R_MISSING_PRIVATE_KEY 115
#define EC_R_NON_NAMED_CURVE 116
#define EC_R_NOT_INITIALIZED 117
#define EC_R_PKPARAMETERS2GROUP_FAILURE 118
#define EC_R_POINT_AT_INFINITY 119
#define EC_R_POINT_IS_NOT_ON_CURVE 120
#define EC_R_SLOT_FULL 121
#define EC_R_UNDEFINED_GENERATOR 122
#define EC_R_UNKNOWN_GROUP 123
#define EC_R_UNKNOWN_ORDER 124
#define EC_R_WRONG_ORDER 125
#define EC_R_BIGNUM_OUT_OF_RANGE 126
#define EC_R_WRONG_CURVE_PARAMETERS 127
#define EC_R_DECODE_ERROR 128
#define EC_R_ENCODE_ERROR 129
#define EC_R_GROUP_MISMATCH 130
#define EC_R_INVALID_COFACTOR 131
#define EC_R_PUBLIC_KEY_VALIDATION_FAILED 132
#define EC_R_INVALID_SCALAR 133

/* The built-in groups. They cannot fail. */
OVX_LC_EXPORT const EC_GROUP *EC_group_p224(void) OVX_LC_SYM(EC_group_p224);
OVX_LC_EXPORT const EC_GROUP *EC_group_p256(void) OVX_LC_SYM(EC_group_p256);
OVX_LC_EXPORT const EC_GROUP *EC_group_p384(void) OVX_LC_SYM(EC_group_p384);
OVX_LC_EXPORT const EC_GROUP *EC_group_p521(void) OVX_LC_SYM(EC_group_p521);
OVX_LC_EXPORT const EC_GROUP *EC_group_secp256k1(void) OVX_LC_SYM(EC_group_secp256k1);
OVX_LC_EXPORT const EC_GROUP *EC_group_brainpoolP224r1(void) OVX_LC_SYM(EC_group_brainpoolP224r1);
OVX_LC_EXPORT const EC_GROUP *EC_group_brainpoolP256r1(void) OVX_LC_SYM(EC_group_brainpoolP256r1);
OVX_LC_EXPORT const EC_GROUP *EC_group_brainpoolP320r1(void) OVX_LC_SYM(EC_group_brainpoolP320r1);
OVX_LC_EXPORT const EC_GROUP *EC_group_brainpoolP384r1(void) OVX_LC_SYM(EC_group_brainpoolP384r1);
OVX_LC_EXPORT const EC_GROUP *EC_group_brainpoolP512r1(void) OVX_LC_SYM(EC_group_brainpoolP512r1);

OVX_LC_EXPORT EC_GROUP *EC_GROUP_new_by_curve_name(int nid) OVX_LC_SYM(EC_GROUP_new_by_curve_name);
/* "P-224", "P-256", "P-384", "P-521" to their NIDs; anything else gives 0. */
OVX_LC_EXPORT int EC_curve_nist2nid(const char *name) OVX_LC_SYM(EC_curve_nist2nid);
OVX_LC_EXPORT void EC_GROUP_free(EC_GROUP *group) OVX_LC_SYM(EC_GROUP_free);
OVX_LC_EXPORT EC_GROUP *EC_GROUP_dup(const EC_GROUP *group) OVX_LC_SYM(EC_GROUP_dup);
/* 0 when equal, 1 when different; ctx is ignored. */
OVX_LC_EXPORT int EC_GROUP_cmp(const EC_GROUP *a, const EC_GROUP *b, BN_CTX *ctx) OVX_LC_SYM(EC_GROUP_cmp);
OVX_LC_EXPORT const EC_POINT *EC_GROUP_get0_generator(const EC_GROUP *group)
    OVX_LC_SYM(EC_GROUP_get0_generator);
OVX_LC_EXPORT const BIGNUM *EC_GROUP_get0_order(const EC_GROUP *group) OVX_LC_SYM(EC_GROUP_get0_order);
OVX_LC_EXPORT int EC_GROUP_order_bits(const EC_GROUP *group) OVX_LC_SYM(EC_GROUP_order_bits);
OVX_LC_EXPORT unsigned EC_GROUP_get_degree(const EC_GROUP *group) OVX_LC_SYM(EC_GROUP_get_degree);
OVX_LC_EXPORT int EC_GROUP_get_curve_name(const EC_GROUP *group) OVX_LC_SYM(EC_GROUP_get_curve_name);
/* p, a and b as plain integers; each output may be NULL. */
OVX_LC_EXPORT int EC_GROUP_get_curve_GFp(const EC_GROUP *group, BIGNUM *p, BIGNUM *a, BIGNUM *b,
                                         BN_CTX *ctx) OVX_LC_SYM(EC_GROUP_get_curve_GFp);

/* A new point at infinity. */
OVX_LC_EXPORT EC_POINT *EC_POINT_new(const EC_GROUP *group) OVX_LC_SYM(EC_POINT_new);
OVX_LC_EXPORT void EC_POINT_free(EC_POINT *point) OVX_LC_SYM(EC_POINT_free);
OVX_LC_EXPORT int EC_POINT_copy(EC_POINT *dest, const EC_POINT *src) OVX_LC_SYM(EC_POINT_copy);
OVX_LC_EXPORT EC_POINT *EC_POINT_dup(const EC_POINT *src, const EC_GROUP *group) OVX_LC_SYM(EC_POINT_dup);
OVX_LC_EXPORT int EC_POINT_is_at_infinity(const EC_GROUP *group, const EC_POINT *point)
    OVX_LC_SYM(EC_POINT_is_at_infinity);
OVX_LC_EXPORT int EC_POINT_is_on_curve(const EC_GROUP *group, const EC_POINT *point, BN_CTX *ctx)
    OVX_LC_SYM(EC_POINT_is_on_curve);
/* 0 equal, 1 different, -1 error. */
OVX_LC_EXPORT int EC_POINT_cmp(const EC_GROUP *group, const EC_POINT *a, const EC_POINT *b, BN_CTX *ctx)
    OVX_LC_SYM(EC_POINT_cmp);
OVX_LC_EXPORT int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP *group, const EC_POINT *point,
                                                      BIGNUM *x, BIGNUM *y, BN_CTX *ctx)
    OVX_LC_SYM(EC_POINT_get_affine_coordinates_GFp);
OVX_LC_EXPORT int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP *group, EC_POINT *point,
                                                      const BIGNUM *x, const BIGNUM *y, BN_CTX *ctx)
    OVX_LC_SYM(EC_POINT_set_affine_coordinates_GFp);
/* With buf NULL, the length the encoding needs; else the bytes written. 0 on error. */
OVX_LC_EXPORT size_t EC_POINT_point2oct(const EC_GROUP *group, const EC_POINT *point,
                                        point_conversion_form_t form, uint8_t *buf, size_t len, BN_CTX *ctx)
    OVX_LC_SYM(EC_POINT_point2oct);
OVX_LC_EXPORT int EC_POINT_point2cbb(CBB *out, const EC_GROUP *group, const EC_POINT *point,
                                     point_conversion_form_t form, BN_CTX *ctx) OVX_LC_SYM(EC_POINT_point2cbb);
OVX_LC_EXPORT int EC_POINT_oct2point(const EC_GROUP *group, EC_POINT *point, const uint8_t *buf, size_t len,
                                     BN_CTX *ctx) OVX_LC_SYM(EC_POINT_oct2point);
OVX_LC_EXPORT int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP *group, EC_POINT *point,
                                                          const BIGNUM *x, int y_bit, BN_CTX *ctx)
    OVX_LC_SYM(EC_POINT_set_compressed_coordinates_GFp);
OVX_LC_END_C

#endif
