/* EC key pairs on the built-in groups, their validation and generation, and their DER forms:
 * ECPrivateKey (RFC 5915), EC parameters (a named curve, or explicit parameters that equal a
 * built-in curve) and the curve OID.
 *
 * Keys are reference counted (EC_KEY_up_ref, EC_KEY_free); the last release cleanses the private
 * scalar. A key must not be changed while it is shared. Errors are library ERR_LIB_EC. */
#ifndef OVXLC_EC_KEY_H
#define OVXLC_EC_KEY_H

#include "ovxlc/base.h"
#include "ovxlc/bn.h"
#include "ovxlc/ec.h"
#include "ovxlc/ex_data.h"

OVX_LC_BEGIN_C

typedef struct ec_key_st EC_KEY;
typedef struct ecdsa_sig_st ECDSA_SIG;
typedef struct ec_key_method_st EC_KEY_METHOD;

/* enc_flag bits of EC_KEY_marshal_private_key. */
#define EC_PKEY_NO_PARAMETERS 0x001
#define EC_PKEY_NO_PUBKEY 0x002

/* EC_KEY_METHOD flags. */
#define ECDSA_FLAG_OPAQUE 1

/* Hooks of a key's method; each may be NULL. */
struct ec_key_method_st {
  int (*init)(EC_KEY *key);
  void (*finish)(EC_KEY *key);
  int (*sign)(int type, const uint8_t *digest, int digest_len, uint8_t *sig, unsigned *sig_len,
              const BIGNUM *k_inv, const BIGNUM *r, EC_KEY *key);
  ECDSA_SIG *(*sign_sig)(const uint8_t *digest, int digest_len, const BIGNUM *k_inv, const BIGNUM *r,
                         EC_KEY *key);
  int flags;
};

OVX_LC_EXPORT const EC_KEY_METHOD *EC_KEY_get_default_method(void) OVX_LC_SYM(EC_KEY_get_default_method);
OVX_LC_EXPORT EC_KEY *EC_KEY_new(void) OVX_LC_SYM(EC_KEY_new);
/* engine is accepted for the interface's shape; this library has no engines, so the default
 * method is used. */
OVX_LC_EXPORT EC_KEY *EC_KEY_new_method(const ENGINE *engine) OVX_LC_SYM(EC_KEY_new_method);
OVX_LC_EXPORT void EC_KEY_free(EC_KEY *key) OVX_LC_SYM(EC_KEY_free);
OVX_LC_EXPORT int EC_KEY_up_ref(EC_KEY *key) OVX_LC_SYM(EC_KEY_up_ref);
OVX_LC_EXPORT int EC_KEY_is_opaque(const EC_KEY *key) OVX_LC_SYM(EC_KEY_is_opaque);

OVX_LC_EXPORT const EC_GROUP *EC_KEY_get0_group(const EC_KEY *key) OVX_LC_SYM(EC_KEY_get0_group);
/* The key's group can be set once; setting an equal group again succeeds. */
OVX_LC_EXPORT int EC_KEY_set_group(EC_KEY *key, const EC_GROUP *group) OVX_LC_SYM(EC_KEY_set_group);
OVX_LC_EXPORT const BIGNUM *EC_KEY_get0_private_key(const EC_KEY *key) OVX_LC_SYM(EC_KEY_get0_private_key);
/* Sets 0 < priv < n; the public point is neither computed nor checked. */
OVX_LC_EXPORT int EC_KEY_set_private_key(EC_KEY *key, const BIGNUM *priv) OVX_LC_SYM(EC_KEY_set_private_key);
OVX_LC_EXPORT const EC_POINT *EC_KEY_get0_public_key(const EC_KEY *key) OVX_LC_SYM(EC_KEY_get0_public_key);
/* Copies pub. NULL, infinity or a point of another group give 0 and leave the key unchanged. */
OVX_LC_EXPORT int EC_KEY_set_public_key(EC_KEY *key, const EC_POINT *pub) OVX_LC_SYM(EC_KEY_set_public_key);
OVX_LC_EXPORT unsigned EC_KEY_get_enc_flags(const EC_KEY *key) OVX_LC_SYM(EC_KEY_get_enc_flags);
OVX_LC_EXPORT point_conversion_form_t EC_KEY_get_conv_form(const EC_KEY *key) OVX_LC_SYM(EC_KEY_get_conv_form);

/* The public point is on the curve, not infinity, and matches the private key when there is one. */
OVX_LC_EXPORT int EC_KEY_check_key(const EC_KEY *key) OVX_LC_SYM(EC_KEY_check_key);
/* EC_KEY_check_key plus affine coordinates below p. */
OVX_LC_EXPORT int EC_KEY_check_fips(const EC_KEY *key) OVX_LC_SYM(EC_KEY_check_fips);
/* A fresh key pair; on failure the key is left as it was. */
OVX_LC_EXPORT int EC_KEY_generate_key(EC_KEY *key) OVX_LC_SYM(EC_KEY_generate_key);
OVX_LC_EXPORT int EC_KEY_generate_key_fips(EC_KEY *key) OVX_LC_SYM(EC_KEY_generate_key_fips);

/* ECPrivateKey. group may be NULL when the encoding names its curve. */
OVX_LC_EXPORT EC_KEY *EC_KEY_parse_private_key(CBS *cbs, const EC_GROUP *group) OVX_LC_SYM(EC_KEY_parse_private_key);
OVX_LC_EXPORT int EC_KEY_marshal_private_key(CBB *cbb, const EC_KEY *key, unsigned enc_flags)
    OVX_LC_SYM(EC_KEY_marshal_private_key);
/* Named curve (type 1) or explicit parameters equal to a built-in curve (type 2). */
OVX_LC_EXPORT EC_GROUP *EC_KEY_parse_parameters(CBS *cbs, int *out_type) OVX_LC_SYM(EC_KEY_parse_parameters);
OVX_LC_EXPORT EC_GROUP *EC_KEY_parse_curve_name(CBS *cbs) OVX_LC_SYM(EC_KEY_parse_curve_name);
OVX_LC_EXPORT int EC_KEY_marshal_curve_name(CBB *cbb, const EC_GROUP *group) OVX_LC_SYM(EC_KEY_marshal_curve_name);
/* 1 when the last EC_KEY_parse_private_key of this key read explicit parameters. */
OVX_LC_EXPORT int EC_KEY_decoded_from_explicit_params(const EC_KEY *key)
    OVX_LC_SYM(EC_KEY_decoded_from_explicit_params);

OVX_LC_END_C

#endif
