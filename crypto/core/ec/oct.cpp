// Point encodings of SEC 1 (2.3.3 and 2.3.4): compressed, uncompressed and hybrid forms.
#include "crypto/core/ec/internal.h"
#include "ovxlc/bytestring.h"

namespace OVX_LC_NAMESPACE {

// EC_GROUP_cmp gives 0 for equal groups, so the result is inverted here into a plain match.
static bool oct_groups_match(const EC_GROUP *a, const EC_GROUP *b) { return EC_GROUP_cmp(a, b, nullptr) == 0; }

// The length follows from the form alone, so infinity, a single byte, is the caller's case. With a
// 48-byte field this gives 49 compressed and 97 otherwise. An unknown form queues an error and
// gives 0, which no real encoding has.
static size_t encoded_length(const EC_GROUP *group, point_conversion_form_t form) {
  size_t field_len = ec_field_bytes(group);
  switch (form) {
    case POINT_CONVERSION_COMPRESSED: return 1 + field_len;
    case POINT_CONVERSION_UNCOMPRESSED:
    case POINT_CONVERSION_HYBRID: return 1 + 2 * field_len;
  }
  OPENSSL_PUT_ERROR(EC, EC_R_INVALID_FORM);
  return 0;
}

// Takes an affine point, so infinity must be dealt with before the call. A buffer longer than
// needed is accepted, and out_len is set on success only.
int ec_point_to_bytes(const EC_GROUP *group, const EC_AFFINE *point, point_conversion_form_t form, uint8_t *buf,
                      size_t len, size_t *out_len) {
  size_t output_len = encoded_length(group, form);
  if (output_len == 0) return 0;
  if (len < output_len) {
    OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  size_t field_len;
  ec_felem_to_bytes(group, buf + 1, &field_len, &point->X);
  OVX_LC_ASSERT(field_len == ec_field_bytes(group));
  if (form == POINT_CONVERSION_UNCOMPRESSED) {
    ec_felem_to_bytes(group, buf + 1 + field_len, &field_len, &point->Y);
    buf[0] = form;
  } else {
    // Y goes through a scratch buffer because the compressed form needs just its parity and the
    // output may have no room for the rest.
    uint8_t y_buf[EC_MAX_BYTES];
    ec_felem_to_bytes(group, y_buf, &field_len, &point->Y);
    // Coordinates are big-endian, so the last byte holds the low bit of Y. An odd Y turns 2 into 3
    // (compressed) or 6 into 7 (hybrid).
    buf[0] = uint8_t(form + (y_buf[field_len - 1] & 1));
    if (form == POINT_CONVERSION_HYBRID) lc_memcpy(buf + 1 + field_len, y_buf, field_len);
  }
  *out_len = output_len;
  return 1;
}

int ec_point_from_uncompressed(const EC_GROUP *group, EC_AFFINE *out, const uint8_t *in, size_t len) {
  size_t field_len = ec_field_bytes(group);
  // The length is tested first, so in[0] is not read from an empty input.
  if (len != 1 + 2 * field_len || in[0] != POINT_CONVERSION_UNCOMPRESSED) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  EC_FELEM x, y;
  return ec_felem_from_bytes(group, &x, in + 1, field_len) &&
         ec_felem_from_bytes(group, &y, in + 1 + field_len, field_len) &&
         ec_point_set_affine_coordinates(group, out, &x, &y);
}

// Dispatches on the first byte: 0 is infinity, 4 uncompressed, 6 or 7 hybrid, 2 or 3 compressed.
// The caller has already matched the groups.
static int oct2point(const EC_GROUP *group, EC_POINT *point, const uint8_t *buf, size_t len, BN_CTX *ctx) {
  if (len == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  if (buf[0] == 0) {
    if (len != 1) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
      return 0;
    }
    // Z = 0 marks infinity in Jacobian coordinates.
    lc_memset(&point->raw, 0, sizeof(point->raw));
    return 1;
  }
  const int y_bit = buf[0] & 1;
  // Splitting off the low bit lets 5 pass as form 4, but ec_point_from_uncompressed compares the
  // whole byte and rejects it. A first byte of 1 becomes form 0 and fails the compressed test
  // below.
  const uint8_t form = buf[0] & ~1u;
  size_t field_len = ec_field_bytes(group);
  if (form == POINT_CONVERSION_UNCOMPRESSED || form == POINT_CONVERSION_HYBRID) {
    EC_AFFINE affine;
    bool ok;
    if (form == POINT_CONVERSION_UNCOMPRESSED) {
      ok = ec_point_from_uncompressed(group, &affine, buf, len);
    } else {
      // The parity bit of the first byte must agree with Y.
      if (len != 1 + 2 * field_len || y_bit != (buf[len - 1] & 1)) {
        OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
        ec_set_to_safe_point(group, &point->raw);
        return 0;
      }
      // Parsed here because ec_point_from_uncompressed accepts only a first byte of 4.
      EC_FELEM x, y;
      ok = ec_felem_from_bytes(group, &x, buf + 1, field_len) &&
           ec_felem_from_bytes(group, &y, buf + 1 + field_len, field_len) &&
           ec_point_set_affine_coordinates(group, &affine, &x, &y);
    }
    if (!ok) {
      ec_set_to_safe_point(group, &point->raw);
      return 0;
    }
    ec_affine_to_jacobian(group, &point->raw, &affine);
    return 1;
  }
  if (form != POINT_CONVERSION_COMPRESSED || len != 1 + field_len) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  // Stays null when the caller supplies a context, so the free at the end releases only one made
  // here.
  BN_CTX *new_ctx = nullptr;
  if (ctx == nullptr) {
    ctx = new_ctx = BN_CTX_new();
    if (ctx == nullptr) return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *x = BN_CTX_get(ctx);
  if (x != nullptr && BN_bin2bn(buf + 1, field_len, x) != nullptr) {
    // An x at or above the field prime is refused, not reduced, so two encodings cannot stand for
    // the same x.
    if (BN_ucmp(x, &group->field.N) >= 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    } else {
      ret = EC_POINT_set_compressed_coordinates_GFp(group, point, x, y_bit, ctx);
    }
  }
  BN_CTX_end(ctx);
  BN_CTX_free(new_ctx);
  return ret;
}

}  // namespace OVX_LC_NAMESPACE

using namespace OVX_LC_NAMESPACE;

extern "C" {

// Returns the bytes written, or 0 on failure. With a null buf it returns the size needed, so
// callers can ask first and write second.
size_t EC_POINT_point2oct(const EC_GROUP *group, const EC_POINT *point, point_conversion_form_t form, uint8_t *buf,
                          size_t len, BN_CTX *) {
  if (!oct_groups_match(group, point->group)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  // Infinity has no affine form, so it is handled before the conversion, as one zero byte whatever
  // the form.
  if (ec_felem_non_zero_mask(group, &point->raw.Z) == 0) {
    if (buf == nullptr) return 1;
    if (len < 1) {
      OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
      return 0;
    }
    buf[0] = 0;
    return 1;
  }
  if (buf == nullptr) return encoded_length(group, form);
  if (encoded_length(group, form) == 0) return 0;
  EC_AFFINE affine;
  size_t written;
  if (!ec_jacobian_to_affine(group, &affine, &point->raw) ||
      !ec_point_to_bytes(group, &affine, form, buf, len, &written)) {
    return 0;
  }
  return written;
}

// The first call measures, the second fills the reserved space, and both lengths must agree.
int EC_POINT_point2cbb(CBB *out, const EC_GROUP *group, const EC_POINT *point, point_conversion_form_t form,
                       BN_CTX *ctx) {
  size_t len = EC_POINT_point2oct(group, point, form, nullptr, 0, ctx);
  uint8_t *p;
  return len != 0 && CBB_add_space(out, &p, len) &&
         EC_POINT_point2oct(group, point, form, p, len, ctx) == len;
}

int EC_POINT_oct2point(const EC_GROUP *group, EC_POINT *point, const uint8_t *buf, size_t len, BN_CTX *ctx) {
  if (!oct_groups_match(group, point->group)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  return oct2point(group, point, buf, len, ctx);
}

// Solves y^2 = x^3 + a*x + b for y and picks the root whose parity is y_bit, which is compared
// directly with 0 or 1.
int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP *group, EC_POINT *point, const BIGNUM *x, int y_bit,
                                            BN_CTX *ctx) {
  if (!oct_groups_match(group, point->group)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  const BIGNUM *field = &group->field.N;
  if (BN_is_negative(x) || BN_cmp(x, field) >= 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSED_POINT);
    return 0;
  }
  BN_CTX *new_ctx = nullptr;
  if (ctx == nullptr) {
    ctx = new_ctx = BN_CTX_new();
    if (ctx == nullptr) return 0;
  }
  // Drops errors queued earlier, the caller's included, so the peek after BN_mod_sqrt sees only
  // errors raised from here on.
  ERR_clear_error();
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM *tmp1 = BN_CTX_get(ctx), *tmp2 = BN_CTX_get(ctx), *a = BN_CTX_get(ctx), *b = BN_CTX_get(ctx),
         *y = BN_CTX_get(ctx);
  // Once BN_CTX_get fails, later calls on that context fail too, so testing the last value covers
  // all five.
  if (y == nullptr || !EC_GROUP_get_curve_GFp(group, nullptr, a, b, ctx)) goto err;
  // tmp1 = x^3 + a*x + b
  if (!BN_mod_sqr(tmp2, x, field, ctx) || !BN_mod_mul(tmp1, tmp2, x, field, ctx)) goto err;
  // With a = -3 the term a*x is a subtraction of 2x + x, which saves a multiplication. tmp2 is
  // free for reuse, as x^2 is already folded into tmp1.
  if (group->a_is_minus3) {
    if (!bn_mod_lshift1_consttime(tmp2, x, field, ctx) || !bn_mod_add_consttime(tmp2, tmp2, x, field, ctx) ||
        !bn_mod_sub_consttime(tmp1, tmp1, tmp2, field, ctx)) {
      goto err;
    }
  } else {
    if (!BN_mod_mul(tmp2, a, x, field, ctx) || !bn_mod_add_consttime(tmp1, tmp1, tmp2, field, ctx)) goto err;
  }
  if (!bn_mod_add_consttime(tmp1, tmp1, b, field, ctx)) goto err;
  if (BN_mod_sqrt(y, tmp1, field, ctx) == nullptr) {
    uint32_t err = ERR_peek_last_error();
    // A non-square means no point has this x, which is bad input and not a BN failure, so it gets
    // its own error.
    if (ERR_GET_LIB(err) == ERR_LIB_BN && ERR_GET_REASON(err) == BN_R_NOT_A_SQUARE) {
      ERR_clear_error();
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSED_POINT);
    } else {
      OPENSSL_PUT_ERROR(EC, ERR_R_BN_LIB);
    }
    goto err;
  }
  // The roots y and p - y have opposite parity because p is odd: for p = 7, 2 pairs with 5.
  if (y_bit != BN_is_odd(y)) {
    // Zero is its own negative and even, so an odd bit cannot be met; subtracting would give p
    // itself, which is out of range.
    if (BN_is_zero(y)) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSION_BIT);
      goto err;
    }
    if (!BN_usub(y, field, y)) goto err;
  }
  if (y_bit != BN_is_odd(y)) {
    OPENSSL_PUT_ERROR(EC, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  ret = EC_POINT_set_affine_coordinates_GFp(group, point, x, y, ctx);

// Success also passes through here; ret stays 0 until the final call sets it.
err:
  BN_CTX_end(ctx);
  BN_CTX_free(new_ctx);
  return ret;
}

}  // extern "C"
