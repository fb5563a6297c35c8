// DER forms of EC keys: ECPrivateKey (RFC 5915), EC parameters and the curve OID.
#include "crypto/core/ec/internal.h"
#include "ovxlc/bytestring.h"

using namespace OVX_LC_NAMESPACE;

namespace {

// Reads and writes the SEC 1 style DER of an EC private key and the curve identifiers inside it.
// Parsing resolves a curve to one of the built-in groups, either by its OID or by matching a full
// set of explicit parameters, and no new group is built from input. EC_KEY_parse_private_key uses
// EC_KEY_parse_parameters for the optional [0] field, then takes the public key from [1] or
// computes it from the private scalar. Writing goes through EC_KEY_marshal_curve_name, so a key
// read from explicit parameters is written back with a named curve.
constexpr CBS_ASN1_TAG kParametersTag = CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 0;
constexpr CBS_ASN1_TAG kPublicKeyTag = CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 1;
// 1.2.840.10045.1.1, prime-field.
constexpr uint8_t kPrimeField[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};

// A DER INTEGER or OCTET STRING body equals bn (leading zero bytes ignored).
bool integer_equals_bignum(CBS *cbs, const BIGNUM *bn) {
  while (CBS_len(cbs) > 0 && CBS_data(cbs)[0] == 0) CBS_skip(cbs, 1);
  // Bounds the copy into buf below, and must come after the zeros are skipped: a value padded with
  // many zeros is still accepted as long as its significant bytes fit.
  if (CBS_len(cbs) > EC_MAX_BYTES) return false;
  uint8_t buf[EC_MAX_BYTES];
  // Writes bn at exactly the width of the stripped body. A shorter bn gets a leading zero, which
  // cannot equal the body's nonzero first byte. An all-zero body has length 0 by now and matches
  // only a zero bn.
  if (!BN_bn2bin_padded(buf, CBS_len(cbs), bn)) {
    // A bn too wide for the body is an ordinary mismatch, not an error for the caller to see, so
    // the error queue is emptied.
    ERR_clear_error();
    return false;
  }
  return CBS_mem_equal(cbs, buf, CBS_len(cbs));
}

bool is_unsigned_integer(CBS *cbs) { return CBS_is_unsigned_asn1_integer(cbs) != 0; }

// Takes the input apart first, then looks for a built-in curve that agrees on the order, prime, a,
// b and generator. The result points to that shared built-in group, never to a newly made one.
EC_GROUP *parse_explicit_parameters(CBS *cbs) {
  CBS params, field_id, field_type, prime, curve, a, b, base, order, cofactor;
  uint64_t version;
  int has_cofactor;
  // The || chain consumes the fields in their DER order, so its terms cannot be reordered. The
  // length checks on field_id, curve and params reject extra elements at each level.
  if (!CBS_get_asn1(cbs, &params, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&params, &version) || version != 1 ||
      !CBS_get_asn1(&params, &field_id, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&field_id, &field_type, CBS_ASN1_OBJECT) ||
      !CBS_mem_equal(&field_type, kPrimeField, sizeof(kPrimeField)) ||
      !CBS_get_asn1(&field_id, &prime, CBS_ASN1_INTEGER) || !is_unsigned_integer(&prime) || CBS_len(&field_id) != 0 ||
      !CBS_get_asn1(&params, &curve, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&curve, &a, CBS_ASN1_OCTETSTRING) ||
      !CBS_get_asn1(&curve, &b, CBS_ASN1_OCTETSTRING) ||
      // The optional seed is ignored.
      !CBS_get_optional_asn1(&curve, nullptr, nullptr, CBS_ASN1_BITSTRING) || CBS_len(&curve) != 0 ||
      !CBS_get_asn1(&params, &base, CBS_ASN1_OCTETSTRING) || !CBS_get_asn1(&params, &order, CBS_ASN1_INTEGER) ||
      !is_unsigned_integer(&order) ||
      !CBS_get_optional_asn1(&params, &cofactor, &has_cofactor, CBS_ASN1_INTEGER) || CBS_len(&params) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return nullptr;
  }
  // Every built-in curve has cofactor one. Explicit parameters are a legacy form, and one that leaves
  // the cofactor out is not taken on trust.
  if (!has_cofactor || CBS_len(&cofactor) != 1 || CBS_data(&cofactor)[0] != 1) {
    OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    return nullptr;
  }
  uint8_t form;
  // Removes the form byte, leaving only the two coordinates. An empty base point fails here as
  // well.
  if (!CBS_get_u8(&base, &form) || form != POINT_CONVERSION_UNCOMPRESSED) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_FORM);
    return nullptr;
  }
  if (CBS_len(&base) % 2 != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return nullptr;
  }
  // X and Y have equal width: for a 256-bit curve the point is 65 bytes, 64 remain after the form
  // byte, and half is 32.
  size_t half = CBS_len(&base) / 2;
  CBS base_x, base_y;
  CBS_init(&base_x, CBS_data(&base), half);
  CBS_init(&base_y, CBS_data(&base) + half, half);

  EC_GROUP *ret = nullptr;
  BIGNUM *p = BN_new(), *a_bn = BN_new(), *b_bn = BN_new(), *x = BN_new(), *y = BN_new();
  if (p != nullptr && a_bn != nullptr && b_bn != nullptr && x != nullptr && y != nullptr) {
    for (size_t i = 0; i < kNumBuiltinCurves; i++) {
      const EC_GROUP *group = ec_builtin_curve(i);
      // integer_equals_bignum advances the CBS it is given past leading zeros, so each comparison
      // works on a copy and the parsed fields stay intact.
      CBS order_copy = order;
      if (!integer_equals_bignum(&order_copy, EC_GROUP_get0_order(group))) continue;
      // The order names at most one curve; everything else must match it.
      CBS p_copy = prime, a_copy = a, b_copy = b, x_copy = base_x, y_copy = base_y;
      if (EC_GROUP_get_curve_GFp(group, p, a_bn, b_bn, nullptr) &&
          EC_POINT_get_affine_coordinates_GFp(group, EC_GROUP_get0_generator(group), x, y, nullptr) &&
          integer_equals_bignum(&p_copy, p) && integer_equals_bignum(&a_copy, a_bn) &&
          integer_equals_bignum(&b_copy, b_bn) && integer_equals_bignum(&x_copy, x) &&
          integer_equals_bignum(&y_copy, y)) {
        ret = const_cast<EC_GROUP *>(group);
      }
      // Leaves the loop whether or not the other values matched. With a known order but, say, a
      // different generator, ret stays null and the group is reported as unknown.
      break;
    }
    if (ret == nullptr) OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
  }
  BN_free(p);
  BN_free(a_bn);
  BN_free(b_bn);
  BN_free(x);
  BN_free(y);
  return ret;
}

}  // namespace

extern "C" {

// Consumes one OBJECT IDENTIFIER and compares its body, without tag and length, with the oid of
// each built-in group.
EC_GROUP *EC_KEY_parse_curve_name(CBS *cbs) {
  CBS named_curve;
  if (!CBS_get_asn1(cbs, &named_curve, CBS_ASN1_OBJECT)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return nullptr;
  }
  for (size_t i = 0; i < kNumBuiltinCurves; i++) {
    const EC_GROUP *group = ec_builtin_curve(i);
    if (CBS_mem_equal(&named_curve, group->oid, group->oid_len)) return const_cast<EC_GROUP *>(group);
  }
  OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
  return nullptr;
}

// A group without an OID has no named form and is refused before anything is written. The final
// flush closes the child, so the caller can go on writing to cbb.
int EC_KEY_marshal_curve_name(CBB *cbb, const EC_GROUP *group) {
  if (group->oid_len == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    return 0;
  }
  CBB child;
  return CBB_add_asn1(cbb, &child, CBS_ASN1_OBJECT) && CBB_add_bytes(&child, group->oid, group->oid_len) &&
         CBB_flush(cbb);
}

EC_GROUP *EC_KEY_parse_parameters(CBS *cbs, int *out_type) {
  if (out_type == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  *out_type = 0;
  // The tag alone selects the form: a SEQUENCE means explicit parameters, anything else must be a
  // curve OID. out_type ends as 1 for a name, 2 for explicit parameters and 0 on failure.
  if (!CBS_peek_asn1_tag(cbs, CBS_ASN1_SEQUENCE)) {
    EC_GROUP *group = EC_KEY_parse_curve_name(cbs);
    if (group != nullptr) *out_type = 1;
    return group;
  }
  EC_GROUP *group = parse_explicit_parameters(cbs);
  if (group != nullptr) *out_type = 2;
  return group;
}

// The group argument may be null, in which case the key has to carry its own parameters. If both
// are present they must agree. The caller owns the returned key. Bytes after the outer SEQUENCE
// stay in cbs, while leftovers inside it are an error.
EC_KEY *EC_KEY_parse_private_key(CBS *cbs, const EC_GROUP *group) {
  CBS ec_private_key, private_key;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &ec_private_key, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&ec_private_key, &version) ||
      version != 1 || !CBS_get_asn1(&ec_private_key, &private_key, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    return nullptr;
  }
  int explicit_params = 0;
  if (CBS_peek_asn1_tag(&ec_private_key, kParametersTag)) {
    CBS child;
    if (!CBS_get_asn1(&ec_private_key, &child, kParametersTag)) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      return nullptr;
    }
    int type;
    const EC_GROUP *inner = EC_KEY_parse_parameters(&child, &type);
    if (inner == nullptr) return nullptr;
    if (group != nullptr && EC_GROUP_cmp(group, inner, nullptr) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
      return nullptr;
    }
    if (group == nullptr) group = inner;
    // Remembered until the key object exists, where it is stored as decoded_from_explicit_params.
    explicit_params = type == 2;
    if (CBS_len(&child) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      return nullptr;
    }
  }
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return nullptr;
  }

  EC_KEY *ret = EC_KEY_new();
  BIGNUM *priv = nullptr;
  // The group comes first: the scalar and the point set below are interpreted relative to it.
  if (ret == nullptr || !EC_KEY_set_group(ret, group)) goto err;
  ret->decoded_from_explicit_params = explicit_params;
  // Any length with leading zeros is accepted; EC_KEY_set_private_key rejects 0 and n or more.
  priv = BN_bin2bn(CBS_data(&private_key), CBS_len(&private_key), nullptr);
  ret->pub_key = EC_POINT_new(group);
  if (priv == nullptr || ret->pub_key == nullptr || !EC_KEY_set_private_key(ret, priv)) goto err;

  if (CBS_peek_asn1_tag(&ec_private_key, kPublicKeyTag)) {
    CBS child, public_key;
    uint8_t padding;
    // The first byte of the BIT STRING counts unused bits and must be 0, since an encoded point is
    // whole bytes. At least one byte of point has to follow, which the read of the form byte below
    // relies on.
    if (!CBS_get_asn1(&ec_private_key, &child, kPublicKeyTag) ||
        !CBS_get_asn1(&child, &public_key, CBS_ASN1_BITSTRING) || !CBS_get_u8(&public_key, &padding) ||
        padding != 0 || CBS_len(&public_key) == 0 ||
        !EC_POINT_oct2point(group, ret->pub_key, CBS_data(&public_key), CBS_len(&public_key), nullptr) ||
        CBS_len(&child) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
      goto err;
    }
    // Clears the low bit, which carries the parity of y in compressed points: 0x02 and 0x03 both
    // give 2, and 0x04 stays 4. Writing the key with this form then matches how it was read.
    ret->conv_form = point_conversion_form_t(CBS_data(&public_key)[0] & ~1u);
  } else {
    // No public key was supplied, so it is computed as the private scalar times the generator.
    if (!ec_point_mul_scalar_base(group, &ret->pub_key->raw, &ret->priv_key->scalar)) goto err;
    // The point was derived from the secret scalar and still carries its secret marking. It is
    // public, so the mark is lifted before later code branches on it.
    CONSTTIME_DECLASSIFY(&ret->pub_key->raw, sizeof(ret->pub_key->raw));
    // Records that the input had no public key, so that passing enc_flag to
    // EC_KEY_marshal_private_key leaves it out again.
    ret->enc_flag |= EC_PKEY_NO_PUBKEY;
  }
  if (CBS_len(&ec_private_key) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_DECODE_ERROR);
    goto err;
  }
  // Runs last because it needs the group and both halves of the key in place.
  if (!EC_KEY_check_key(ret)) goto err;
  BN_free(priv);
  return ret;

err:
  // Both pointers may still be null here, which the two free functions accept. priv only carries
  // the value into the key, so the success path frees it too.
  EC_KEY_free(ret);
  BN_free(priv);
  return nullptr;
}

// What is written depends on the enc_flags argument, not on the key's own enc_flag. A key without
// a public point is written without the [1] field rather than refused.
int EC_KEY_marshal_private_key(CBB *cbb, const EC_KEY *key, unsigned enc_flags) {
  if (key == nullptr || key->group == nullptr || key->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  CBB ec_private_key, private_key;
  uint8_t *buf;
  // The private key is written at the full byte width of the order, leading zeros included, so its
  // length does not reveal a small scalar: 32 bytes for a 256-bit order, 66 for a 521-bit one.
  size_t len = ec_order_bytes(key->group), written;
  if (!CBB_add_asn1(cbb, &ec_private_key, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&ec_private_key, 1) ||
      !CBB_add_asn1(&ec_private_key, &private_key, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_space(&private_key, &buf, len)) {
    OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
    return 0;
  }
  // Fills the space reserved above. This must happen before the next write to the CBB, which may
  // move its buffer and leave buf dangling.
  ec_scalar_to_bytes(key->group, buf, &written, &key->priv_key->scalar);
  if (!(enc_flags & EC_PKEY_NO_PARAMETERS)) {
    CBB child;
    if (!CBB_add_asn1(&ec_private_key, &child, kParametersTag) || !EC_KEY_marshal_curve_name(&child, key->group) ||
        !CBB_flush(&ec_private_key)) {
      OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
      return 0;
    }
  }
  if (!(enc_flags & EC_PKEY_NO_PUBKEY) && key->pub_key != nullptr) {
    CBB child, public_key;
    // Mirrors the parser: a constructed [1] around a BIT STRING whose first byte, 0, says that no
    // bits are unused.
    if (!CBB_add_asn1(&ec_private_key, &child, kPublicKeyTag) ||
        !CBB_add_asn1(&child, &public_key, CBS_ASN1_BITSTRING) || !CBB_add_u8(&public_key, 0) ||
        !EC_POINT_point2cbb(&public_key, key->group, key->pub_key, key->conv_form, nullptr) ||
        !CBB_flush(&ec_private_key)) {
      OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
      return 0;
    }
  }
  if (!CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(EC, EC_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

}  // extern "C"
