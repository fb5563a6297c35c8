// ECDH: the shared x coordinate after validating the peer's point.
#include "crypto/core/ec/internal.h"
#include "ovxlc/ecdh.h"

extern "C" {

// Validates the peer's point, multiplies it by the caller's private scalar and writes the x
// coordinate of the product to out. The peer goes through a temporary EC_KEY so that
// EC_KEY_check_fips runs before the private scalar is used. On entry *out_len holds the capacity
// of out.
int ECDH_compute_key_fips(uint8_t *out, size_t *out_len, const EC_POINT *pub_key, const EC_KEY *priv_key) {
  using namespace OVX_LC_NAMESPACE;
  if (priv_key->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(ECDH, ECDH_R_NO_PRIVATE_VALUE);
    return 0;
  }
  const EC_GROUP *group = priv_key->group;
  if (EC_GROUP_cmp(group, pub_key->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  int ret = 0;
  EC_JACOBIAN shared;
  EC_KEY *peer = EC_KEY_new();
  if (peer == nullptr) return 0;
  if (!EC_KEY_set_group(peer, group) || !EC_KEY_set_public_key(peer, pub_key) || !EC_KEY_check_fips(peer)) {
    OPENSSL_PUT_ERROR(EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);
    goto err;
  }
  if (!ec_point_mul_scalar(group, &shared, &pub_key->raw, &priv_key->priv_key->scalar) ||
      !ec_get_x_coordinate_as_bytes(group, out, out_len, *out_len, &shared)) {
    OPENSSL_PUT_ERROR(ECDH, ECDH_R_POINT_ARITHMETIC_FAILURE);
    goto err;
  }
  ret = 1;
err:
  // The product is secret, so failure paths wipe it too.
  OPENSSL_cleanse(&shared, sizeof(shared));
  EC_KEY_free(peer);
  return ret;
}

}  // extern "C"
