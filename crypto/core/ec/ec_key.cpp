// EC key records: reference counting, setters with their checks, validation and generation.
#include "crypto/core/ec/internal.h"

using namespace OVX_LC_NAMESPACE;

namespace {

// Holds the ownership rules of a key: a key is counted by references and owns its public point and
// private scalar, while its group is shared. The group must be set first, since the setters and
// generation size and check their values by it. Setters build and check the new value aside and
// swap it in last, so a failure leaves the old one in place. EC_KEY_check_key ties the two halves
// together by recomputing the public point; the setters do not compare them.
CRYPTO_EX_DATA_CLASS g_ec_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

// Makes one allocation serve as both a scalar and a BIGNUM: bignum.d points into the same object,
// so the two views cannot drift apart and the object must not be copied by plain assignment.
EC_WRAPPED_SCALAR *new_wrapped_scalar(const EC_GROUP *group) {
  auto *wrapped = static_cast<EC_WRAPPED_SCALAR *>(OPENSSL_zalloc(sizeof(EC_WRAPPED_SCALAR)));
  if (wrapped == nullptr) return nullptr;
  wrapped->bignum.d = wrapped->scalar.words;
  // The full width of the order, even if the top words of the value are zero, so the width says
  // nothing about a private key's size.
  wrapped->bignum.width = group->order.N.width;
  wrapped->bignum.dmax = group->order.N.width;
  // Marks the words as not owned by the BIGNUM, which keeps BN code from freeing or growing memory
  // in the middle of this object.
  wrapped->bignum.flags = BN_FLG_STATIC_DATA;
  return wrapped;
}

void free_wrapped_scalar(EC_WRAPPED_SCALAR *scalar) { OPENSSL_free(scalar); }

}  // namespace

extern "C" {

const EC_KEY_METHOD *EC_KEY_get_default_method(void) {
  // All members are null or zero, so the default method has no init or finish hook and is not
  // opaque.
  static const EC_KEY_METHOD kDefault = {};
  return &kDefault;
}

EC_KEY *EC_KEY_new(void) { return EC_KEY_new_method(nullptr); }

EC_KEY *EC_KEY_new_method(const ENGINE *) {
  auto *key = static_cast<EC_KEY *>(OPENSSL_zalloc(sizeof(EC_KEY)));
  if (key == nullptr) return nullptr;
  key->eckey_method = EC_KEY_get_default_method();
  key->conv_form = POINT_CONVERSION_UNCOMPRESSED;
  // The caller owns this first reference and gives it up with EC_KEY_free.
  key->references = 1;
  CRYPTO_new_ex_data(&key->ex_data);
  // The hook runs last so that it sees a complete key. If it fails, the ex_data is released by
  // hand and finish is not called.
  if (key->eckey_method->init != nullptr && !key->eckey_method->init(key)) {
    CRYPTO_free_ex_data(&g_ec_ex_data_class, key, &key->ex_data);
    OPENSSL_free(key);
    return nullptr;
  }
  return key;
}

void EC_KEY_free(EC_KEY *key) {
  // Drops one reference; only the caller that brings the count to zero goes on to the teardown.
  if (key == nullptr || !CRYPTO_refcount_dec_and_test_zero(&key->references)) return;
  // Called while the group, both key halves and the ex_data still exist, as the hook may want to
  // read them.
  if (key->eckey_method->finish != nullptr) key->eckey_method->finish(key);
  CRYPTO_free_ex_data(&g_ec_ex_data_class, key, &key->ex_data);
  EC_GROUP_free(key->group);
  EC_POINT_free(key->pub_key);
  free_wrapped_scalar(key->priv_key);
  OPENSSL_free(key);
}

int EC_KEY_up_ref(EC_KEY *key) {
  CRYPTO_refcount_inc(&key->references);
  return 1;
}

int EC_KEY_is_opaque(const EC_KEY *key) {
  return key->eckey_method != nullptr && (key->eckey_method->flags & ECDSA_FLAG_OPAQUE);
}

const EC_GROUP *EC_KEY_get0_group(const EC_KEY *key) { return key->group; }

// A group can be set once. Setting an equal one again succeeds without effect; a different one is
// refused, because existing key halves would no longer fit it.
int EC_KEY_set_group(EC_KEY *key, const EC_GROUP *group) {
  if (key->group != nullptr) {
    if (EC_GROUP_cmp(key->group, group, nullptr) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
      return 0;
    }
    return 1;
  }
  OVX_LC_ASSERT(key->priv_key == nullptr);
  OVX_LC_ASSERT(key->pub_key == nullptr);
  key->group = EC_GROUP_dup(group);
  return key->group != nullptr;
}

// The result points into the key and becomes invalid when the private key is replaced or the key
// is freed.
const BIGNUM *EC_KEY_get0_private_key(const EC_KEY *key) {
  return key->priv_key != nullptr ? &key->priv_key->bignum : nullptr;
}

int EC_KEY_set_private_key(EC_KEY *key, const BIGNUM *priv) {
  if (key->group == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return 0;
  }
  EC_WRAPPED_SCALAR *scalar = new_wrapped_scalar(key->group);
  if (scalar == nullptr) return 0;
  // Accepts values from 1 to n - 1. Zero is refused since its public point would be infinity.
  if (!ec_bignum_to_scalar(key->group, &scalar->scalar, priv) ||
      constant_time_declassify_int(ec_scalar_is_zero(key->group, &scalar->scalar))) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_PRIVATE_KEY);
    free_wrapped_scalar(scalar);
    return 0;
  }
  // Released only after priv has been copied, so passing the key's own private BIGNUM works.
  free_wrapped_scalar(key->priv_key);
  key->priv_key = scalar;
  return 1;
}

const EC_POINT *EC_KEY_get0_public_key(const EC_KEY *key) { return key->pub_key; }

int EC_KEY_set_public_key(EC_KEY *key, const EC_POINT *pub) {
  if (key->group == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return 0;
  }
  // A failing setter leaves the key as it was, NULL included.
  if (pub == nullptr) return 0;
  // A point from another group makes this return 0 and queue an error; the group comparison that
  // follows then rejects it.
  if (EC_POINT_is_at_infinity(key->group, pub)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  if (EC_GROUP_cmp(key->group, pub->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
    return 0;
  }
  // The key keeps its own copy, and the caller still owns pub. Copying before the free below also
  // allows pub to be the key's present public point.
  EC_POINT *copy = EC_POINT_dup(pub, key->group);
  if (copy == nullptr) return 0;
  EC_POINT_free(key->pub_key);
  key->pub_key = copy;
  return 1;
}

unsigned EC_KEY_get_enc_flags(const EC_KEY *key) { return key->enc_flag; }

point_conversion_form_t EC_KEY_get_conv_form(const EC_KEY *key) { return key->conv_form; }

int EC_KEY_decoded_from_explicit_params(const EC_KEY *key) { return key->decoded_from_explicit_params; }

// Checks the public point first and on its own: not infinity, then on the curve. A key without a
// private half passes at that stage.
int EC_KEY_check_key(const EC_KEY *key) {
  if (key == nullptr || key->group == nullptr || key->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const EC_GROUP *group = key->group;
  // Must be tested separately, because the on-curve check accepts infinity.
  if (EC_POINT_is_at_infinity(group, key->pub_key)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  if (!EC_POINT_is_on_curve(group, key->pub_key, nullptr)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_IS_NOT_ON_CURVE);
    return 0;
  }
  if (key->priv_key == nullptr) return 1;
  EC_JACOBIAN point;
  if (!ec_point_mul_scalar_base(group, &point, &key->priv_key->scalar)) {
    OPENSSL_PUT_ERROR(EC, ERR_R_EC_LIB);
    return 0;
  }
  // The comparison result is public: the key is either consistent or it is rejected.
  int equal = ec_points_equal(group, &point, &key->pub_key->raw);
  // The recomputed point is derived from the private key, so it is wiped on both outcomes, before
  // the result is looked at.
  OPENSSL_cleanse(&point, sizeof(point));
  if (!constant_time_declassify_int(equal)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_PRIVATE_KEY);
    return 0;
  }
  return 1;
}

// Adds to EC_KEY_check_key a range check on the stored coordinates. Opaque keys are refused at
// once.
int EC_KEY_check_fips(const EC_KEY *key) {
  if (EC_KEY_is_opaque(key)) {
    OPENSSL_PUT_ERROR(EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  if (!EC_KEY_check_key(key)) return 0;
  const EC_GROUP *group = key->group;
  // Field elements are always fully reduced, so affine coordinates read out of a point stored with
  // Z = one are below p by construction; the check guards against a point set without reduction.
  if (ec_felem_equal(group, &key->pub_key->raw.Z, ec_felem_one(group))) {
    if (group->meth->felem_to_bytes == nullptr) {
      OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
      return 0;
    }
    // If one allocation fails, ok becomes 0, and both pointers are still freed below, which is
    // fine for null.
    BIGNUM *x = BN_new(), *y = BN_new();
    int ok = x != nullptr && y != nullptr && ec_felem_to_bignum(group, x, &key->pub_key->raw.X) &&
             ec_felem_to_bignum(group, y, &key->pub_key->raw.Y);
    if (ok && (BN_is_negative(x) || BN_is_negative(y) || BN_cmp(x, &group->field.N) >= 0 ||
               BN_cmp(y, &group->field.N) >= 0)) {
      OPENSSL_PUT_ERROR(EC, EC_R_COORDINATES_OUT_OF_RANGE);
      ok = 0;
    }
    BN_free(x);
    BN_free(y);
    if (!ok) return 0;
  }
  return 1;
}

// Replaces both halves together. They are built aside first, so when a step fails the key keeps
// the pair it had.
int EC_KEY_generate_key(EC_KEY *key) {
  if (key == nullptr || key->group == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Refuses groups whose order has fewer than 160 bits; the smallest built-in curves have 224.
  if (EC_GROUP_order_bits(key->group) < 160) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_GROUP_ORDER);
    return 0;
  }
  static const uint8_t kDefaultAdditionalData[32] = {0};
  EC_WRAPPED_SCALAR *priv = new_wrapped_scalar(key->group);
  EC_POINT *pub = EC_POINT_new(key->group);
  // The order of the tests matters: both allocations are checked before the scalar is drawn into
  // priv and then multiplied into pub.
  if (priv == nullptr || pub == nullptr ||
      !ec_random_nonzero_scalar(key->group, &priv->scalar, kDefaultAdditionalData) ||
      !ec_point_mul_scalar_base(key->group, &pub->raw, &priv->scalar)) {
    EC_POINT_free(pub);
    free_wrapped_scalar(priv);
    return 0;
  }
  // The public point is public.
  CONSTTIME_DECLASSIFY(&pub->raw, sizeof(pub->raw));
  free_wrapped_scalar(key->priv_key);
  key->priv_key = priv;
  EC_POINT_free(key->pub_key);
  key->pub_key = pub;
  return 1;
}

int EC_KEY_generate_key_fips(EC_KEY *key) {
  if (EC_KEY_generate_key(key) && EC_KEY_check_fips(key)) return 1;
  // On failure both halves are dropped, so no key that failed the check stays usable. This also
  // removes a pair held before the call.
  if (key != nullptr) {
    EC_POINT_free(key->pub_key);
    key->pub_key = nullptr;
    free_wrapped_scalar(key->priv_key);
    key->priv_key = nullptr;
  }
  return 0;
}

}  // extern "C"
